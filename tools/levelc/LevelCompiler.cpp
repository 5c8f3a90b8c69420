// The level compiler. The description format is documented in tools/levelc/levels/README.md.
#include "LevelCompiler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <sstream>
#include <tuple>

#include "game/LevelRules.h"
#include "game/LevelView.h"

namespace levelc {

namespace {
// Neighbour bits of a wall: AutoTile ORs in one bit for each side that joins, so a wall with walls
// above and to its right gets N | E = 3, and ShapeOfMask turns that mask into the shape index kept
// in the wall's Param.
constexpr uint8_t N = 1, E = 2, S = 4, W = 8;
// Size of one cell in the units of the decor pictures. A decor centre given in cells, such as 2.5,
// is multiplied by it (2.5 * 84 = 210) before half the picture is subtracted, and dividing Bounds
// by it gives back a row.
constexpr int kCell = 84;

// door frames are drawn only for these shapes of the walls beside a door
const std::set<int> kAbove = {2, 11, 15, 3, 5, 8};
// Validate looks up the shape (Param) of the wall below a door in a vertical wall here and of the
// wall above it in kAbove; kLeft and kRight serve a door in a horizontal wall. A shape missing
// from its set fails the level.
const std::set<int> kBelow = {0, 12, 15, 3, 6, 14};
const std::set<int> kRight = {0, 1, 3, 7, 12, 2, 9, 11, 15};
const std::set<int> kLeft = {3, 6, 7, 12, 13, 8, 10, 11, 15};

// One index serves the names and the steps: 0 right, 1 up, 2 left, 3 down. ToDir returns this
// index, and it is stored as the facing of the player and of each smoker.
const char* kDirNames[4] = {"right", "up", "left", "down"};
const int kDx[4] = {1, 0, -1, 0};
// Up is -1 because rows grow downward, row 0 being the grid's first text line.
const int kDy[4] = {0, -1, 0, 1};

// Every compile error goes through here. A positive line gives "file:line: msg"; zero drops the
// line number, which the checks that run after parsing use (OrientDoors, Validate and the closing
// checks of Compile).
[[noreturn]] void Fail(const std::string& file, int line, const std::string& msg) {
  if (line > 0) throw ECompileError(file + ":" + std::to_string(line) + ": " + msg);
  throw ECompileError(file + ": " + msg);
}

// Little-endian: 0x11223344 is appended as 44 33 22 11. Every integer of the output goes through
// here; a negative int arrives as its modular uint32_t value.
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// memcpy takes the float's bit pattern, so its four bytes of representation are written as they
// are, not a value converted to an integer.
void PutF(std::vector<uint8_t>& o, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(o, v);
}

// Splits a description line on spaces, tabs and carriage returns. A token that starts with '"'
// runs to the next '"' and keeps both quotes, so `name "Big Hall"` gives two tokens, the second
// `"Big Hall"` with its quotes. An unclosed quote takes the rest of the line.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') { ++i; continue; }
    // '#' opens a comment at the start of a token unless a colour's hex digits follow
    if (line[i] == '#' && (i + 1 >= line.size() || !std::isxdigit(static_cast<unsigned char>(line[i + 1]))))
      break;
    if (line[i] == '"') {
      size_t j = line.find('"', i + 1);
      if (j == std::string::npos) j = line.size();
      // j - i + 1 keeps the closing quote. When no quote closes, j is the line's size and substr
      // simply stops at the end.
      out.push_back(line.substr(i, j - i + 1));
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// strtol must use up the whole token: "12" passes, while "12x" fails, and so does a value outside
// lo..hi, such as "300" with the range 0..255.
int ToInt(const std::string& s, const std::string& file, int line, int lo, int hi) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // The empty test is needed: strtol on "" leaves end on the terminator, so the *end test alone
  // would take "" as 0.
  if (s.empty() || *end != 0) Fail(file, line, "not a whole number: \"" + s + "\"");
  if (v < lo || v > hi)
    Fail(file, line, s + " is out of range (" + std::to_string(lo) + ".." + std::to_string(hi) + ")");
  return static_cast<int>(v);
}

double ToReal(const std::string& s, const std::string& file, int line) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // isfinite rejects "inf" and "nan", which strtod accepts.
  if (s.empty() || *end != 0 || !std::isfinite(v)) Fail(file, line, "not a number: \"" + s + "\"");
  return v;
}

// "#RRGGBB" gets full opacity added: "#FF8000" builds 0xFF8000 and returns 0xFFFF8000. The
// nine-character form is returned as written, alpha first.
uint32_t ToColor(const std::string& s, const std::string& file, int line) {
  if (s.size() != 7 && s.size() != 9) Fail(file, line, "a colour is #RRGGBB or #AARRGGBB: \"" + s + "\"");
  if (s[0] != '#') Fail(file, line, "a colour starts with '#': \"" + s + "\"");
  uint32_t v = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) Fail(file, line, "bad colour \"" + s + "\"");
    // One hex digit at a time, the value shifted four bits left at each step.
    v = v * 16 + static_cast<uint32_t>(std::stoi(std::string(1, s[i]), nullptr, 16));
  }
  return s.size() == 7 ? (0xFF000000u | v) : v;
}

// Accepts only the four names of kDirNames and returns the index found. Fail does not return, so
// nothing follows the loop.
int ToDir(const std::string& s, const std::string& file, int line) {
  for (int d = 0; d < 4; ++d)
    if (s == kDirNames[d]) return d;
  Fail(file, line, "a direction is right, up, left or down: \"" + s + "\"");
}

// What a legend character or a group line makes of a cell.
struct Kind {
  // Start and Exit come only from '@' and 'E' in the grid, never from ParseKind. ApplyKind writes
  // Start as plain floor.
  enum { Floor, Wall, Void, Obstacle, Key, Door, Switch, Fire, Energy, Heart, Super, Diamond,
         Exit, Start, Laser } What = Floor;
  // Param holds the key number (1..15), the door number (0..15) or the switch's group (0..31).
  int Param = 0;
  int FloorTile = -1;  // -1: the level's default
  // Flags: bit 0 marks a turned fire; bits 1 and 2 are the laser's sides (left 2, top 4, both 6).
  // They are copied to the cell as they are.
  uint8_t Flags = 0;
  // With HasColor set, Color replaces all four floor corner colours, and for a wall its four wall
  // colours too.
  bool HasColor = false;
  uint32_t Color = 0;
};

// Reads tokens from index i: a kind word, then its number or laser side where it takes one, then
// the options "on TILE", "turned" (fires only) and "color #..". For example "door 3 on 2" gives
// Door with Param 3 on tile 2. Any token left over fails.
Kind ParseKind(const std::vector<std::string>& t, size_t i, const std::string& file, int line) {
  if (i >= t.size()) Fail(file, line, "missing cell kind");
  Kind k;
  const std::string& w = t[i++];
  auto need = [&](int lo, int hi) {
    if (i >= t.size()) Fail(file, line, "\"" + w + "\" needs a number");
    return ToInt(t[i++], file, line, lo, hi);
  };
  if (w == "floor") {
    k.What = Kind::Floor;
    // A bare digit after "floor" is the tile, so "floor 4" means the same as "floor on 4".
    if (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i][0]))) k.FloorTile = need(1, 8);
  }
  else if (w == "wall") k.What = Kind::Wall;
  else if (w == "void") k.What = Kind::Void;
  else if (w == "obstacle") k.What = Kind::Obstacle;
  else if (w == "key") { k.What = Kind::Key; k.Param = need(1, 15); }
  else if (w == "door") { k.What = Kind::Door; k.Param = need(0, 15); }
  else if (w == "switch") { k.What = Kind::Switch; k.Param = need(0, 31); }
  else if (w == "fire") k.What = Kind::Fire;
  else if (w == "energy") k.What = Kind::Energy;
  else if (w == "heart") k.What = Kind::Heart;
  else if (w == "super") k.What = Kind::Super;
  else if (w == "diamond") k.What = Kind::Diamond;
  else if (w == "laser") {
    k.What = Kind::Laser;
    if (i >= t.size()) Fail(file, line, "laser needs left, top or both");
    const std::string& e = t[i++];
    if (e == "left") k.Flags = 2;
    else if (e == "top") k.Flags = 4;
    else if (e == "both") k.Flags = 6;
    else Fail(file, line, "laser needs left, top or both, not \"" + e + "\"");
  } else Fail(file, line, "unknown cell kind \"" + w + "\"");
  while (i < t.size()) {
    const std::string& o = t[i++];
    if (o == "on" && i < t.size()) { k.FloorTile = ToInt(t[i++], file, line, 1, 8); }
    else if (o == "turned" && k.What == Kind::Fire) k.Flags |= 1;
    else if (o == "color" && i < t.size()) { k.HasColor = true; k.Color = ToColor(t[i++], file, line); }
    else Fail(file, line, "unexpected \"" + o + "\"");
  }
  return k;
}

// Holds everything Compile gathers before it builds any cell. Rows are the grid lines as written
// and may be shorter than the widest. Group and decor lines keep their own line numbers for
// errors, because they are resolved only once the grid is known.
struct Source {
  std::string File;
  std::map<char, Kind> Legend;
  std::vector<std::string> Rows;
  // The line of the "grid" keyword; row y of the grid stands on GridLine + 1 + y of the file.
  int GridLine = 0;
  int DefaultFloor = 1;
  // Corner colours, opaque white unless "floorcolor" or "wallcolor" replaces them.
  uint32_t FloorColors[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint32_t WallColors[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  struct GroupLine { int Group, X, Y, Line; Kind K; };
  std::vector<GroupLine> Groups;
  struct DecorLine { std::vector<std::string> T; int Line; };
  std::vector<DecorLine> Decors;
};

// Two tokens give all four corners one colour; five give each corner its own, in token order.
void ReadColors(const std::vector<std::string>& t, uint32_t out[4], const std::string& file, int line) {
  if (t.size() != 2 && t.size() != 5) Fail(file, line, t[0] + " takes one colour or four corner colours");
  for (int c = 0; c < 4; ++c) out[c] = ToColor(t[t.size() == 2 ? 1 : 1 + c], file, line);
}

// Applies a cell kind on top of a cell (keeping its floor unless the kind names one).
void ApplyKind(Cell& c, const Kind& k, const Source& src, bool keepFloor) {
  auto white = [&](uint32_t* o) { for (int i = 0; i < 4; ++i) o[i] = 0xFFFFFFFF; };
  // With no "on TILE" the kind falls back to the level's default floor.
  int tile = k.FloorTile >= 0 ? k.FloorTile : src.DefaultFloor;
  // Grid cells always get a floor here. Group lines pass keepFloor, so the cell keeps its tile and
  // colours unless the kind names a tile.
  if (!keepFloor || k.FloorTile >= 0) {
    // Void leaves no floor (0), which later checks test for (the markers, the exit pad, the
    // player's start).
    c.Floor = k.What == Kind::Void ? 0 : static_cast<uint8_t>(tile);
    for (int i = 0; i < 4; ++i) c.FloorColors[i] = k.HasColor ? k.Color : src.FloorColors[i];
    if (k.What == Kind::Void)
      for (int i = 0; i < 4; ++i) c.FloorColors[i] = 0xFFFFFFFF;
  }
  // The object state is reset before the switch, so a kind never inherits a door's orientation or
  // a key's number from what the cell held before.
  white(c.ObjectColors);
  c.Flags = 0;
  c.ImageSet = 0;
  c.Param = 0;
  switch (k.What) {
    case Kind::Floor: case Kind::Start: c.ActionCode = acFloor; break;
    case Kind::Wall:
      c.ActionCode = acWall;
      for (int i = 0; i < 4; ++i) c.ObjectColors[i] = k.HasColor ? k.Color : src.WallColors[i];
      break;
    // Void and obstacle share acObstacle; only Floor tells them apart.
    case Kind::Void: case Kind::Obstacle: c.ActionCode = acObstacle; break;
    case Kind::Key: c.ActionCode = acKey; c.Param = static_cast<uint8_t>(k.Param); break;
    case Kind::Door: c.ActionCode = acDoor; c.Param = static_cast<uint8_t>(k.Param); break;
    case Kind::Switch: c.ActionCode = acSwitch; c.Param = static_cast<uint8_t>(k.Param); break;
    case Kind::Fire: c.ActionCode = acFire; c.Flags = k.Flags; break;
    case Kind::Energy: c.ActionCode = acEnergy; break;
    case Kind::Heart: c.ActionCode = acHeart; break;
    case Kind::Super: c.ActionCode = acSuper; break;
    case Kind::Diamond: c.ActionCode = acDiamond; break;
    case Kind::Exit: c.ActionCode = acExit; break;
    // A laser is a floor cell carrying its side bits.
    case Kind::Laser: c.ActionCode = acFloor; c.Flags = k.Flags; break;
  }
}

// Outside the map counts as wall, so a door on the edge still has a wall on that side and a wall
// on the edge joins outwards.
bool IsWallAt(const Level& lv, int x, int y) {
  if (x < 0 || y < 0 || x >= lv.Width || y >= lv.Height) return true;  // walls run off the map
  return lv.At(x, y).ActionCode == acWall;
}

// Doors take their orientation from the walls round them: bit 0 clear for walls above and
// below (a door in a vertical wall), set for walls left and right.
void OrientDoors(Level& lv, const std::string& file, bool strict) {
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x) {
      Cell& c = lv.At(x, y);
      if (c.ActionCode != acDoor) continue;
      bool vert = IsWallAt(lv, x, y - 1) && IsWallAt(lv, x, y + 1);
      bool horz = IsWallAt(lv, x - 1, y) && IsWallAt(lv, x + 1, y);
      // vert == horz: walls on all four sides or on neither pair. Compile's grid is strict.
      // Switched states skip such a door, and its bit 0 stays as it was.
      if (vert == horz) {
        if (!strict) continue;
        Fail(file, 0, "door at " + std::to_string(x) + "," + std::to_string(y) +
                          (vert ? " has walls on all sides" : " needs walls on two opposite sides"));
      }
      // Only bit 0 is replaced; the other Flags bits are kept.
      c.Flags = static_cast<uint8_t>((c.Flags & ~1) | (horz ? 1 : 0));
    }
}

// Sets each wall's Param to its shape: the mask of the neighbours that join it (walls, the map's
// edge, doors in line with it) put through ShapeOfMask. Doors join by their bit 0, so OrientDoors
// must run first.
void AutoTile(Level& lv) {
  auto joins = [&](int x, int y, bool vertical) {
    if (x < 0 || y < 0 || x >= lv.Width || y >= lv.Height) return true;
    const Cell& c = lv.At(x, y);
    if (c.ActionCode == acWall) return true;
    // a door continues the wall line it stands in
    if (c.ActionCode == acDoor) return vertical ? (c.Flags & 1) == 0 : (c.Flags & 1) != 0;
    return false;
  };
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x) {
      Cell& c = lv.At(x, y);
      if (c.ActionCode != acWall) continue;
      int m = 0;
      if (joins(x, y - 1, true)) m |= N;
      if (joins(x, y + 1, true)) m |= S;
      if (joins(x + 1, y, false)) m |= E;
      if (joins(x - 1, y, false)) m |= W;
      c.Param = static_cast<uint8_t>(ShapeOfMask(m));
    }
}

// InsideRing decides which cells are inside; Validate treats every other cell as the outer ring.
bool Inner(const Level& lv, int x, int y) { return InsideRing(x, y, lv.Width, lv.Height); }

std::string At(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

}  // namespace

// ShapeMask[s] is the neighbour mask of shape s. Each of the sixteen masks 0..15 appears exactly
// once.
const uint8_t ShapeMask[16] = {N | S | W, W, S | W, N | S, 0, S, N | E, E | W,
                               E | S, N | W, E, E | S | W, N | E | W, N | E | S | W, N, N | E | S};

// Searches from mask to shape: N | S (5) is found at index 3. Returns 4, which is also the index
// of the empty mask, when no entry matches.
int ShapeOfMask(int mask) {
  for (int s = 0; s < 16; ++s)
    if (ShapeMask[s] == mask) return s;
  return 4;
}

// Writes a cell's 20 object bytes: four colours of four bytes each, then the four single bytes.
// Compile compares these bytes to find the cells a group changes, so a field not written here
// would not count as a change.
void Cell::WriteB(std::vector<uint8_t>& out) const {
  for (uint32_t c : ObjectColors) Put32(out, c);
  out.push_back(ActionCode);
  out.push_back(Flags);
  out.push_back(ImageSet);
  out.push_back(Param);
}

// Reads 48 records of 17 bytes (816 bytes), followed by 816 more bytes laid out the same way; the
// byte at the record's own offset in that second half tells whether the image has a shadow.
std::vector<DecorImage> ReadDecorTable(const std::vector<uint8_t>& b) {
  if (b.size() != 1632) throw ECompileError("decorb.dat: expected 1632 bytes, found " + std::to_string(b.size()));
  auto i32 = [&](size_t o) {
    // Assembles a little-endian int32. The top byte goes through uint32_t so that shifting it by
    // 24 cannot overflow an int.
    return static_cast<int32_t>(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24));
  };
  std::vector<DecorImage> out(48);
  for (int k = 0; k < 48; ++k) {
    size_t o = static_cast<size_t>(k) * 17;
    out[k].Used = b[o] != 0;
    // The width and height are differences of the int32 values at offsets 9 and 1, and 13 and 5,
    // of the record.
    out[k].Width = i32(o + 9) - i32(o + 1);
    out[k].Height = i32(o + 13) - i32(o + 5);
    // HasShadow is set only for images marked Used.
    out[k].HasShadow = out[k].Used && b[816 + o] != 0;
  }
  return out;
}

// Works in two passes. The first reads keywords line by line and copies grid rows between "grid"
// and "end" as they are. The second builds the cells, the exit pad, door orientation, wall shapes,
// smokers, switch groups and decor, then runs Validate and the time and first-area checks. The
// first fault throws ECompileError.
Level Compile(const std::string& text, const std::string& file, const std::vector<DecorImage>& decor) {
  Source src;
  src.File = file;
  Level lv;
  bool haveName = false, haveTime = false;
  int playerDir = 0, firstLine = 0;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  bool inGrid = false, gridDone = false;
  std::vector<Smoker> smokers;
  struct SmokerLine { std::vector<std::string> T; int Line; };
  std::vector<SmokerLine> smokerLines;
  std::map<char, std::pair<int, int>> points;
  while (std::getline(in, raw)) {
    ++line;
    // Without this a CRLF file would give every grid row an extra '\r' cell, and "end" would never
    // match.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // Grid lines are not split into tokens, so '#' there is a wall, not a comment.
    if (inGrid) {
      if (raw == "end") { inGrid = false; gridDone = true; continue; }
      src.Rows.push_back(raw);
      continue;
    }
    auto t = Tokens(raw);
    if (t.empty()) continue;
    const std::string& key = t[0];
    if (key == "name") {
      if (t.size() != 2 || t[1].size() < 2 || t[1].front() != '"' || t[1].back() != '"')
        Fail(file, line, "name takes one text in double quotes");
      lv.Name = t[1].substr(1, t[1].size() - 2);
      // 25 is the size of the name field Serialize writes.
      if (lv.Name.empty() || lv.Name.size() > 25) Fail(file, line, "a name has 1 to 25 characters");
      haveName = true;
    } else if (key == "time") {
      if (t.size() != 2) Fail(file, line, "time takes the limit in seconds");
      lv.TimeLimit = ToInt(t[1], file, line, 10, 3600);
      haveTime = true;
    } else if (key == "intro") {
      if (t.size() != 1) Fail(file, line, "intro takes nothing");
      lv.Intro = true;
    } else if (key == "first") {
      if (t.size() != 5) Fail(file, line, "first takes the area's corners x0 y0 x1 y1");
      lv.FirstArea = {ToInt(t[1], file, line, 0, 65535), ToInt(t[2], file, line, 0, 65535),
                      ToInt(t[3], file, line, 0, 65535), ToInt(t[4], file, line, 0, 65535)};
      if (lv.FirstArea.Empty()) Fail(file, line, "the first area's second corner lies before its first");
      firstLine = line;
    } else if (key == "method") {
      if (t.size() != 2 || (t[1] != "lzrw1" && t[1] != "lzh")) Fail(file, line, "method is lzrw1 or lzh");
      // lzrw1 stores 1, lzh 0.
      lv.Method = t[1] == "lzrw1" ? 1 : 0;
    } else if (key == "shadow") {
      if (t.size() != 2) Fail(file, line, "shadow takes an alpha of 0..255");
      lv.ShadowAlpha = ToInt(t[1], file, line, 0, 255);
    } else if (key == "floor") {
      if (t.size() != 2) Fail(file, line, "floor takes a tile number 1..8");
      src.DefaultFloor = ToInt(t[1], file, line, 1, 8);
    } else if (key == "floorcolor") {
      ReadColors(t, src.FloorColors, file, line);
    } else if (key == "wallcolor") {
      ReadColors(t, src.WallColors, file, line);
    } else if (key == "player") {
      if (t.size() != 2) Fail(file, line, "player takes the direction the player faces");
      playerDir = ToDir(t[1], file, line);
    } else if (key == "legend") {
      if (t.size() < 3 || t[1].size() != 1) Fail(file, line, "legend takes one character and a cell kind");
      char ch = t[1][0];
      // Characters with a fixed meaning in the grid cannot be redefined. Legend characters and
      // points share one set, so a character is either one or the other, whichever line comes
      // first.
      if (std::string("#.~@E").find(ch) != std::string::npos)
        Fail(file, line, std::string("'") + ch + "' has a fixed meaning");
      if (src.Legend.count(ch) || points.count(ch))
        Fail(file, line, std::string("'") + ch + "' is already in the legend or a point");
      // Only the kind is kept here. Grid rows are resolved after every line is read, so legend
      // lines may also follow the grid.
      src.Legend[ch] = ParseKind(t, 2, file, line);
    } else if (key == "grid") {
      if (gridDone) Fail(file, line, "a second grid");
      inGrid = true;
      src.GridLine = line;
    } else if (key == "smoker") {
      if (t.size() < 3) Fail(file, line, "smoker takes its start, a direction, then waypoints");
      // Smoker lines are resolved after the grid, because they may name points whose place is
      // known only then.
      smokerLines.push_back({t, line});
    } else if (key == "point") {
      if (t.size() < 2) Fail(file, line, "point takes the characters that mark points in the grid");
      for (size_t i = 1; i < t.size(); ++i) {
        if (t[i].size() != 1 || std::isdigit(static_cast<unsigned char>(t[i][0])) ||
            std::string("#.~@E ").find(t[i][0]) != std::string::npos || src.Legend.count(t[i][0]))
          Fail(file, line, "\"" + t[i] + "\" cannot mark a point");
        // {-1, -1} marks a point that is declared but not yet found. The grid fills it in, and
        // finding it a second time fails.
        points[t[i][0]] = {-1, -1};
      }
    } else if (key == "decor") {
      src.Decors.push_back({t, line});
    } else if (key == "group") {
      if (t.size() < 5) Fail(file, line, "group takes a group number, x y and the switched cell kind");
      Source::GroupLine g;
      g.Group = ToInt(t[1], file, line, 0, 31);
      g.X = ToInt(t[2], file, line, 0, 65535);
      g.Y = ToInt(t[3], file, line, 0, 65535);
      // The group number must match the Param of some switch; Validate checks both directions.
      g.K = ParseKind(t, 4, file, line);
      g.Line = line;
      src.Groups.push_back(g);
    } else {
      Fail(file, line, "unknown keyword \"" + key + "\"");
    }
  }
  if (inGrid) Fail(file, line, "the grid has no \"end\" line");
  if (!gridDone) Fail(file, 0, "no grid");
  if (!haveName) Fail(file, 0, "no name");
  if (!haveTime) Fail(file, 0, "no time limit");

  // ---- cells
  lv.Height = static_cast<int>(src.Rows.size());
  lv.Width = 0;
  // The grid is as wide as its longest row; shorter rows are padded with void.
  for (auto& r : src.Rows) lv.Width = std::max(lv.Width, static_cast<int>(r.size()));
  // Validate enforces the 22 x 22 minimum again, for levels that do not pass through here.
  if (lv.Width < 22 || lv.Height < 22)
    Fail(file, src.GridLine, "a level needs at least 22 x 22 cells, this one has " + std::to_string(lv.Width) +
                                 " x " + std::to_string(lv.Height));
  if (lv.Width > 200 || lv.Height > 200) Fail(file, src.GridLine, "a level has at most 200 x 200 cells");
  lv.Cells.assign(static_cast<size_t>(lv.Width) * lv.Height, Cell());
  int starts = 0, exits = 0, exitX = 0, exitY = 0;
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x) {
      // Characters past a row's end read as ' ', that is, void.
      char ch = x < static_cast<int>(src.Rows[y].size()) ? src.Rows[y][x] : ' ';
      Kind k;
      switch (ch) {
        case '#': k.What = Kind::Wall; break;
        case '.': k.What = Kind::Floor; break;
        case ' ': case '~': k.What = Kind::Void; break;
        case '@': k.What = Kind::Start; break;
        case 'E': k.What = Kind::Exit; break;
        default:
          if (points.count(ch)) {
            if (points[ch].first >= 0) Fail(file, src.GridLine + 1 + y, std::string("point '") + ch + "' appears twice");
            points[ch] = {x, y};
            k.What = Kind::Floor;
            break;
          }
          if (!src.Legend.count(ch))
            Fail(file, src.GridLine + 1 + y, std::string("'") + ch + "' is not in the legend");
          k = src.Legend[ch];
      }
      ApplyKind(lv.At(x, y), k, src, false);
      // markers lie on the floor round them: take it from the nearest floor to the left
      bool marker = k.What == Kind::Start || k.What == Kind::Exit || points.count(ch);
      // Walks left past other markers to the first real cell. If it is floor, the marker takes its
      // tile and colours: "f@", with f defined as "floor on 3", starts the player on tile 3. If it
      // is wall, obstacle or void, the loop stops and the marker keeps the default floor.
      for (int lx = x - 1; marker && lx >= 0; --lx) {
        char lc = src.Rows[y][lx];
        if (lc == '@' || lc == 'E' || points.count(lc)) continue;
        const Cell& l = lv.At(lx, y);
        if (l.Floor != 0 && l.ActionCode != acWall && l.ActionCode != acObstacle) {
          lv.At(x, y).Floor = l.Floor;
          std::memcpy(lv.At(x, y).FloorColors, l.FloorColors, sizeof l.FloorColors);
        }
        break;
      }
      if (k.What == Kind::Start) { ++starts; lv.PlayerX = x; lv.PlayerY = y; }
      if (k.What == Kind::Exit) { ++exits; exitX = x; exitY = y; }
    }
  // Exactly one start and one exit, or the error gives the count found.
  if (starts != 1) Fail(file, src.GridLine, "the grid needs exactly one player start '@', found " + std::to_string(starts));
  if (exits != 1) Fail(file, src.GridLine, "the grid needs exactly one exit 'E', found " + std::to_string(exits));
  lv.PlayerDirection = playerDir;

  // ---- the exit's pad: the gate stands on the two cells to the right and the row below
  {
    // The exit at (x, y) needs x + 2 inside the map and a row above and below it.
    int x = exitX, y = exitY;
    if (x + 2 > lv.Width - 1 || y - 1 < 0 || y + 1 > lv.Height - 1)
      Fail(file, src.GridLine + 1 + y, "no room for the exit's pad at " + At(x, y) +
                                           ": it needs two cells to its right and a row above and below");
    // Offsets from the exit of the cells that become obstacles: the two cells to its right, the
    // row below from x to x + 2, and (x + 2, y - 1). Each must be floor or obstacle beforehand,
    // and one without a floor gets the default tile.
    const int solid[6][2] = {{1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {2, -1}};
    for (auto& o : solid) {
      Cell& c = lv.At(x + o[0], y + o[1]);
      if (c.ActionCode != acFloor && c.ActionCode != acObstacle)
        Fail(file, src.GridLine + 1 + y + o[1], "the exit's pad needs floor at " + At(x + o[0], y + o[1]));
      if (c.Floor == 0) c.Floor = static_cast<uint8_t>(src.DefaultFloor);
      c.ActionCode = acObstacle;
    }
    // (x, y - 1) and (x + 1, y - 1) stay walkable and must be plain floor with a tile. Their error
    // names GridLine + y, the file line of row y - 1.
    for (int dx = 0; dx <= 1; ++dx) {
      const Cell& c = lv.At(x + dx, y - 1);
      if (c.ActionCode != acFloor || c.Floor == 0)
        Fail(file, src.GridLine + y, "the exit's pad needs plain floor at " + At(x + dx, y - 1));
    }
  }

  // Strict: every grid door needs walls on exactly one opposite pair. AutoTile follows, because it
  // reads the bits set here.
  OrientDoors(lv, file, true);
  AutoTile(lv);

  // ---- smokers: positions are grid points or x y numbers
  for (auto& sl : smokerLines) {
    const auto& t = sl.T;
    size_t i = 1;
    // A single character that names a point is read as that point; otherwise two numbers x y are
    // read. A point that is declared but absent from the grid fails.
    auto pos = [&](std::pair<int, int>& out) {
      if (i >= t.size()) Fail(file, sl.Line, "missing position");
      if (t[i].size() == 1 && points.count(t[i][0])) {
        out = points[t[i][0]];
        if (out.first < 0) Fail(file, sl.Line, "point '" + t[i] + "' is not in the grid");
        ++i;
        return;
      }
      if (i + 1 >= t.size()) Fail(file, sl.Line, "a position is a point or x y");
      out = {ToInt(t[i], file, sl.Line, 0, 65535), ToInt(t[i + 1], file, sl.Line, 0, 65535)};
      i += 2;
    };
    Smoker sm;
    std::pair<int, int> p;
    pos(p);
    sm.X = p.first;
    sm.Y = p.second;
    if (i >= t.size()) Fail(file, sl.Line, "smoker needs a direction");
    // The start is followed by exactly one direction; every token after it belongs to a waypoint.
    sm.Direction = ToDir(t[i++], file, sl.Line);
    while (i < t.size()) {
      pos(p);
      sm.Waypoints.push_back(p);
    }
    sm.Line = sl.Line;
    smokers.push_back(sm);
  }
  // Whether the positions lie on walkable cells is left to Validate.
  lv.Smokers = smokers;

  // ---- switch groups: each group's switched state is the level with its cells changed and the
  // walls round them tiled again; every cell whose bytes 17..36 change becomes a group entry
  std::map<int, std::vector<const Source::GroupLine*>> byGroup;
  for (auto& g : src.Groups) {
    // Only the upper bound is tested here; ToInt already keeps X and Y at 0 or more.
    if (g.X >= lv.Width || g.Y >= lv.Height) Fail(file, g.Line, "cell " + At(g.X, g.Y) + " is outside the grid");
    byGroup[g.Group].push_back(&g);
  }
  for (auto& [grp, lines] : byGroup) {
    // Each group is applied to its own copy of the unswitched level, so groups never see one
    // another's changes. Walls that change shape because of the group count as changed too:
    // removing a wall re-tiles the walls next to it, and those walls become entries.
    Level sw = lv;
    for (auto* g : lines) {
      if (g->K.What == Kind::Exit || g->K.What == Kind::Start || g->K.What == Kind::Void)
        Fail(file, g->Line, "a switch cannot make an exit, a start or void");
      Cell& c = sw.At(g->X, g->Y);
      if (c.ActionCode == acExit || c.ActionCode == acSwitch)
        Fail(file, g->Line, "a switch cannot change the exit or a switch");
      ApplyKind(c, g->K, src, true);
    }
    // Not strict: a door that a group leaves between unsuited walls keeps its old orientation
    // here, and Validate then checks its frame.
    OrientDoors(sw, file, false);
    AutoTile(sw);
    int count = 0;
    for (int y = 0; y < lv.Height; ++y)
      for (int x = 0; x < lv.Width; ++x) {
        // Only the 20 WriteB bytes are compared, so a change of tile made with "on" in a group
        // line is not recorded.
        std::vector<uint8_t> a, b;
        lv.At(x, y).WriteB(a);
        sw.At(x, y).WriteB(b);
        if (a != b) {
          // The entry carries the whole switched cell.
          lv.GroupCells.push_back({x, y, grp, sw.At(x, y)});
          ++count;
        }
      }
    // More than 100 changed cells fails, and so does a group that changes nothing.
    if (count > 100) Fail(file, lines.front()->Line, "group " + std::to_string(grp) + " changes " +
                                                          std::to_string(count) + " cells; at most 100");
    if (count == 0) Fail(file, lines.front()->Line, "group " + std::to_string(grp) + " changes nothing");
  }

  // ---- decor
  for (auto& d : src.Decors) {
    const auto& t = d.T;
    if (t.size() < 4) Fail(file, d.Line, "decor takes an image number and the centre x y in cells");
    Decor dc;
    // 0..47 matches the 48 records of the decor table.
    dc.Image = ToInt(t[1], file, d.Line, 0, 47);
    if (dc.Image >= static_cast<int>(decor.size()) || !decor[dc.Image].Used)
      Fail(file, d.Line, "decor image " + t[1] + " does not exist");
    double cx = ToReal(t[2], file, d.Line), cy = ToReal(t[3], file, d.Line);
    // The default layer follows the image number: 24..31 floor, 32..39 over, all others stand.
    std::string layer = dc.Image >= 24 && dc.Image < 32 ? "floor" : dc.Image >= 32 && dc.Image < 40 ? "over" : "stand";
    bool shadow = true;
    double rotDeg = 0;
    for (size_t i = 4; i < t.size(); ++i) {
      if (t[i] == "layer" && i + 1 < t.size()) layer = t[++i];
      else if (t[i] == "scale" && i + 1 < t.size()) {
        dc.ScaleX = dc.ScaleY = static_cast<float>(ToReal(t[++i], file, d.Line));
        // A second number after "scale" sets ScaleY on its own. Only a token starting with a digit
        // counts as that number, so "-1" goes on to be read as an option and fails.
        if (i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1][0])))
          dc.ScaleY = static_cast<float>(ToReal(t[++i], file, d.Line));
        if (dc.ScaleX <= 0 || dc.ScaleY <= 0 || dc.ScaleX > 8 || dc.ScaleY > 8)
          Fail(file, d.Line, "a scale lies between 0 and 8");
      } else if (t[i] == "rot" && i + 1 < t.size()) rotDeg = ToReal(t[++i], file, d.Line);
      else if (t[i] == "color" && i + 1 < t.size()) {
        uint32_t c = ToColor(t[++i], file, d.Line);
        for (auto& k : dc.Colors) k = c;
      } else if (t[i] == "noshadow") shadow = false;
      else Fail(file, d.Line, "unexpected \"" + t[i] + "\"");
    }
    // The picture's size after scaling.
    double w = decor[dc.Image].Width * dc.ScaleX, h = decor[dc.Image].Height * dc.ScaleY;
    double r = rotDeg * M_PI / 180.0;
    dc.Rotation = static_cast<float>(r);
    // the picture turns about its top-left corner: place it so its centre lands on (cx, cy)
    double c = std::cos(r), s = std::sin(r);
    // (mx, my) is the picture's centre relative to its top-left corner after turning by r. Take a
    // 100 x 50 picture centred on 2.5 3 at rot 0: mx is 50 and my is 25, so X = 210 - 50 = 160 and
    // Y = 252 - 25 = 227.
    double mx = (w / 2) * c - (h / 2) * s, my = (w / 2) * s + (h / 2) * c;
    dc.X = static_cast<int>(std::lround(cx * kCell - mx));
    dc.Y = static_cast<int>(std::lround(cy * kCell - my));
    // The four corners of the turned picture relative to (X, Y). Bounds is their box, rounded
    // outward; for the example it runs from 160,227 to 260,277.
    double xs[4] = {0, w * c, w * c - h * s, -h * s}, ys[4] = {0, w * s, w * s + h * c, h * c};
    dc.Bounds[0] = dc.X + static_cast<int>(std::floor(*std::min_element(xs, xs + 4)));
    dc.Bounds[1] = dc.Y + static_cast<int>(std::floor(*std::min_element(ys, ys + 4)));
    dc.Bounds[2] = dc.X + static_cast<int>(std::ceil(*std::max_element(xs, xs + 4)));
    dc.Bounds[3] = dc.Y + static_cast<int>(std::ceil(*std::max_element(ys, ys + 4)));
    // The centre may lie anywhere from 0 to Width and from 0 to Height cells, the edges included.
    if (cx < 0 || cy < 0 || cx > lv.Width || cy > lv.Height)
      Fail(file, d.Line, "decor centre " + t[2] + " " + t[3] + " lies outside the level");
    // baseRow is the row holding the box's bottom pixel (276 / 84 = 3 in the example); baseCol is
    // the centre's column. Both are clamped to the grid.
    int baseRow = std::clamp(static_cast<int>((dc.Bounds[3] - 1) / kCell), 0, lv.Height - 1);
    int baseCol = std::clamp(static_cast<int>(cx), 0, lv.Width - 1);
    if (layer == "floor") dc.Layer = 1500;
    else if (layer == "over") dc.Layer = 3002000;
    else if (layer == "stand") dc.Layer = 2500 * baseRow + 60000 - 10 * baseCol + 6;
    else dc.Layer = ToInt(layer, file, d.Line, 1, 0x7FFFFFFE);
    // Only stand decor whose image has a shadow gets a shadow layer, and "noshadow" removes it.
    dc.ShadowLayer = shadow && layer == "stand" && decor[dc.Image].HasShadow ? 45200 : 0;
    lv.Decors.push_back(dc);
  }
  Validate(lv, file);
  // the smokers guard the way out: a run straight for the exit, every door and switch on its
  // way played out, takes a third of the time limit or more (200 ms a cell; turns not counted)
  const ExitRun run = FastestExitRun(lv);
  // Intro levels are exempt. At 200 ms a cell and a limit of 120 s, 150 moves give 90000, less
  // than 120000, and fail; 200 moves give 120000 and pass.
  if (!lv.Intro && run.Moves * 3 * kMsPerCell < lv.TimeLimit * 1000) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", run.Moves * kMsPerCell / 1000.0);
    Fail(file, 0, std::string("the fastest run to the exit takes ") + secs + " s (" + std::to_string(run.Moves) +
                      " cells), less than a third of the time limit; gate the exit");
  }
  if (!lv.FirstArea.Empty()) {
    // The player's start must lie in the first area. CheckNewcomer's faults, eight at most, are
    // then joined into one message.
    if (!lv.FirstArea.Contains(lv.PlayerX, lv.PlayerY)) Fail(file, firstLine, "the first area holds the player's start");
    const NewcomerReport r = CheckNewcomer(lv);
    if (!r.Faults.empty()) {
      std::string all = "the first area breaks the newcomer rules:";
      for (auto& f : r.Faults) all += "\n  " + f;
      Fail(file, firstLine, all);
    }
  }
  return lv;
}

// ------------------------------------------------------------------------------- validation

namespace {

// Doors aside (the callers know whether one is open): the game's walkers' rule.
bool PlayerWalkable(uint8_t code) { return CellWalkable(code, true); }

}  // namespace

// Checks a built level in turn: the outer ring, group cells on the ring, door frames in the base
// state and in switched states, the pairing of switches and groups, the start cells of the player
// and the smokers, whether waypoints can be reached, whether the exit, keys and switches can be
// reached, and that the exit is not visible at the start. Only smoker faults carry a line number.
void Validate(const Level& lv, const std::string& file) {
  if (lv.Width < 22 || lv.Height < 22) Fail(file, 0, "a level needs at least 22 x 22 cells");
  // the outer ring is never entered: nothing there may be meant for use
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x) {
      if (Inner(lv, x, y)) continue;
      uint8_t a = lv.At(x, y).ActionCode;
      if (a != acWall && a != acObstacle)
        Fail(file, 0, "cell " + At(x, y) + " on the outer ring must be wall or void");
      // Bits 1 and 2 are the laser's sides; they fail on the ring even on a wall.
      if (lv.At(x, y).Flags & 6) Fail(file, 0, "laser on the outer ring at " + At(x, y));
    }
  // A group may switch a ring cell only to wall or obstacle.
  for (auto& g : lv.GroupCells)
    if (!Inner(lv, g.X, g.Y) && g.Switched.ActionCode != acWall && g.Switched.ActionCode != acObstacle)
      Fail(file, 0, "group " + std::to_string(g.Group) + " makes " + At(g.X, g.Y) + " on the outer ring usable");
  // door frames must fit the walls beside each door, and the passage must be open
  auto checkDoors = [&](const Level& l, const std::string& state) {
    // The loops skip the map's border rows and columns, so x ± 1 and y ± 1 always lie inside.
    for (int y = 1; y < l.Height - 1; ++y)
      for (int x = 1; x < l.Width - 1; ++x) {
        const Cell& c = l.At(x, y);
        if (c.ActionCode != acDoor) continue;
        std::string where = "door at " + At(x, y) + state;
        // Bit 0 clear is a door in a vertical wall: walls above and below, open cells to the left
        // and right.
        if ((c.Flags & 1) == 0) {
          if (l.At(x, y - 1).ActionCode != acWall || l.At(x, y + 1).ActionCode != acWall)
            Fail(file, 0, where + " needs walls above and below");
          if (!kAbove.count(l.At(x, y - 1).Param) || !kBelow.count(l.At(x, y + 1).Param))
            Fail(file, 0, where + ": its door frame cannot join the wall junction beside it; move the door");
          if (!PlayerWalkable(l.At(x - 1, y).ActionCode) || !PlayerWalkable(l.At(x + 1, y).ActionCode))
            Fail(file, 0, where + ": the cells left and right of it must be open");
        } else {
          if (l.At(x - 1, y).ActionCode != acWall || l.At(x + 1, y).ActionCode != acWall)
            Fail(file, 0, where + " needs walls left and right");
          if (!kLeft.count(l.At(x - 1, y).Param) || !kRight.count(l.At(x + 1, y).Param))
            Fail(file, 0, where + ": its door frame cannot join the wall junction beside it; move the door");
          if (!PlayerWalkable(l.At(x, y - 1).ActionCode) || !PlayerWalkable(l.At(x, y + 1).ActionCode))
            Fail(file, 0, where + ": the cells above and below it must be open");
        }
      }
  };
  checkDoors(lv, "");
  std::set<int> groups, switchGroups;
  for (auto& g : lv.GroupCells) groups.insert(g.Group);
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x) {
      const Cell& c = lv.At(x, y);
      if (c.ActionCode == acSwitch) {
        switchGroups.insert(c.Param);
        // Each switch's group must have cells, and below, each group must have a switch.
        if (!groups.count(c.Param))
          Fail(file, 0, "switch at " + At(x, y) + " works group " + std::to_string(c.Param) + ", which has no cells");
      }
    }
  for (int g : groups)
    if (!switchGroups.count(g)) Fail(file, 0, "group " + std::to_string(g) + " has no switch");
  std::vector<int> groupList(groups.begin(), groups.end());
  std::map<int, int> groupBit;
  // Groups get dense bits in ascending order of number: groups 3 and 7 get bits 0 and 1.
  for (size_t i = 0; i < groupList.size(); ++i) groupBit[groupList[i]] = static_cast<int>(i);
  // the cell as it stands with a set of groups switched
  auto cellIn = [&](int x, int y, uint32_t on) -> const Cell& {
    const Cell* c = &lv.At(x, y);
    for (auto& g : lv.GroupCells)
      if (g.X == x && g.Y == y && (on >> groupBit[g.Group] & 1)) c = &g.Switched;
    return *c;
  };
  // Every non-empty set of thrown groups is rebuilt and checked: 2 groups give 3 states, 4 give
  // 15. With more than four groups the loop condition fails at once and no switched state is
  // checked.
  for (uint32_t on = 1; on < (1u << groupList.size()) && groupList.size() <= 4; ++on) {
    Level sw = lv;
    for (int y = 0; y < lv.Height; ++y)
      for (int x = 0; x < lv.Width; ++x) {
        const Cell& c = cellIn(x, y, on);
        Cell& d = sw.At(x, y);
        // Floors stay as in the base level; only the object bytes come from the switched state.
        std::memcpy(d.ObjectColors, c.ObjectColors, sizeof d.ObjectColors);
        d.ActionCode = c.ActionCode; d.Flags = c.Flags; d.ImageSet = c.ImageSet; d.Param = c.Param;
      }
    checkDoors(sw, " (with switches thrown)");
  }
  // starts
  const Cell& ps = lv.At(lv.PlayerX, lv.PlayerY);
  // The start must be inside the ring, have a tile, and be plain floor rather than a key, exit or
  // other object.
  if (!Inner(lv, lv.PlayerX, lv.PlayerY) || ps.Floor == 0 || ps.ActionCode != acFloor)
    Fail(file, 0, "the player must start on plain floor inside the ring");
  // Holds the start cells, so no smoker starts on the player's cell or on another smoker's.
  std::set<std::pair<int, int>> taken = {{lv.PlayerX, lv.PlayerY}};
  for (auto& s : lv.Smokers) {
    // x and y below 0 are already excluded by the parser.
    if (s.X >= lv.Width || s.Y >= lv.Height || !Inner(lv, s.X, s.Y))
      Fail(file, s.Line, "smoker start " + At(s.X, s.Y) + " is on the outer ring or outside");
    const Cell& c = lv.At(s.X, s.Y);
    if (!SmokerPasses(s.X, s.Y, lv.Width, lv.Height, c.ActionCode, false))
      Fail(file, s.Line, "smoker start " + At(s.X, s.Y) + " is not a walkable cell");
    if (!taken.insert({s.X, s.Y}).second) Fail(file, s.Line, "two figures start on " + At(s.X, s.Y));
    // waypoints: reachable from the start through cells a smoker may walk (doors may open)
    std::vector<char> seen(lv.Cells.size(), 0);
    std::deque<std::pair<int, int>> q = {{s.X, s.Y}};
    seen[static_cast<size_t>(s.Y) * lv.Width + s.X] = 1;
    while (!q.empty()) {
      auto [x, y] = q.front();
      q.pop_front();
      for (int d = 0; d < 4; ++d) {
        int nx = x + kDx[d], ny = y + kDy[d];
        if (!SmokerPasses(nx, ny, lv.Width, lv.Height, lv.At(nx, ny).ActionCode, true)) continue;
        size_t i = static_cast<size_t>(ny) * lv.Width + nx;
        if (!seen[i]) { seen[i] = 1; q.push_back({nx, ny}); }
      }
    }
    for (auto& [wx, wy] : s.Waypoints) {
      if (wx >= lv.Width || wy >= lv.Height || !seen[static_cast<size_t>(wy) * lv.Width + wx])
        Fail(file, s.Line, "waypoint " + At(wx, wy) + " cannot be reached from the smoker's start " + At(s.X, s.Y));
    }
  }
  // A negative Moves means the search never entered the exit.
  ExitRun run = FastestExitRun(lv);
  if (run.Moves < 0) Fail(file, 0, "the exit cannot be reached from the player's start");
  // a key or switch nobody can reach is a broken promise to the player
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x) {
      uint8_t a = lv.At(x, y).ActionCode;
      // Reached covers every cell the search entered in any state, not just the cells on the
      // fastest route.
      if ((a == acKey || a == acSwitch) && !run.Reached[static_cast<size_t>(y) * lv.Width + x])
        Fail(file, 0, std::string(a == acKey ? "key" : "switch") + " at " + At(x, y) + " cannot be reached");
    }
  // the exit is found, not seen: it lies outside the first screen and out of sight of the start
  int ex = -1, ey = -1;
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x)
      if (lv.At(x, y).ActionCode == acExit) ex = x, ey = y;
  // The camera is placed as for the player at the centre of the start cell. The exit cell [ex, ex
  // + 1) is on screen when it overlaps [camX, camX + the view's width in cells) and likewise for
  // rows.
  const float camX = CameraLeft(static_cast<float>(lv.PlayerX) + 0.5f, lv.Width);
  const float camY = CameraTop(static_cast<float>(lv.PlayerY) + 0.5f, lv.Height);
  if (ex + 1 > camX && ex < camX + kViewWidth / kViewCell && ey + 1 > camY && ey < camY + kViewHeight / kViewCell)
    Fail(file, 0, "the exit at " + At(ex, ey) + " is on the screen the player starts on");
}

namespace {

// A search state: the cell, Keys as TakeKey keeps it, and bit sets of keys taken, doors unlocked
// and groups thrown, indexed as in FastestExitRun. operator< orders the fields one after another
// for std::map, and two states are equal when neither is less than the other.
struct RunState {
  int X, Y;
  uint16_t Keys;
  uint32_t Taken, Unlocked, On;
  bool operator<(const RunState& o) const {
    return std::tie(X, Y, Keys, Taken, Unlocked, On) < std::tie(o.X, o.Y, o.Keys, o.Taken, o.Unlocked, o.On);
  }
};

}  // namespace

// Searches breadth first from the player's start and fills Moves, Route and Events on the first
// entry to the exit; Reached marks every cell entered. Throws ECompileError when the bit sets
// would be too small or the states exceed four million.
ExitRun FastestExitRun(const Level& lv) {
  ExitRun run;
  run.Reached.assign(lv.Cells.size(), 0);
  std::set<int> groups;
  for (auto& g : lv.GroupCells) groups.insert(g.Group);
  std::map<int, int> groupBit;
  // C++17 evaluates the right side of the assignment first, so the size is read before g is
  // inserted: groups get 0, 1, 2 in ascending order. Keys and doors below are numbered the same
  // way.
  for (int g : groups) groupBit[g] = static_cast<int>(groupBit.size());
  std::map<std::pair<int, int>, int> keyIndex, doorIndex;
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x) {
      const Cell& c = lv.At(x, y);
      if (c.ActionCode == acKey) keyIndex[{x, y}] = static_cast<int>(keyIndex.size());
      if (c.ActionCode == acDoor) doorIndex[{x, y}] = static_cast<int>(doorIndex.size());
    }
  // Taken, Unlocked and On are 32-bit sets, which sets these limits; beyond them the check refuses
  // to run.
  if (keyIndex.size() > 32 || doorIndex.size() > 32 || groups.size() > 16)
    throw ECompileError("too many keys, doors or groups to check (32, 32, 16)");
  auto cellIn = [&](int x, int y, uint32_t on) -> const Cell& {
    const Cell* c = &lv.At(x, y);
    for (auto& g : lv.GroupCells)
      if (g.X == x && g.Y == y && (on >> groupBit[g.Group] & 1)) c = &g.Switched;
    return *c;
  };
  // breadth first over (cell, keys held, keys taken, doors unlocked, groups thrown): the first
  // time the exit is entered is the fastest run; the search goes on to see every cell reachable
  std::map<RunState, RunState> parent;
  std::deque<std::pair<RunState, int>> q;
  RunState st{lv.PlayerX, lv.PlayerY, 0, 0, 0, 0};
  parent.emplace(st, st);
  q.push_back({st, 0});
  run.Reached[static_cast<size_t>(st.Y) * lv.Width + st.X] = 1;
  while (!q.empty()) {
    auto [s, dist] = q.front();
    q.pop_front();
    for (int d = 0; d < 4; ++d) {
      int nx = s.X + kDx[d], ny = s.Y + kDy[d];
      // The player never enters a cell outside the ring.
      if (!Inner(lv, nx, ny)) continue;
      const Cell& c = cellIn(nx, ny, s.On);
      if (!PlayerWalkable(c.ActionCode)) continue;
      // A door passes only once its bit in Unlocked is set.
      if (c.ActionCode == acDoor) {
        auto it = doorIndex.find({nx, ny});
        if (it == doorIndex.end() || !(s.Unlocked >> it->second & 1)) continue;
      }
      run.Reached[static_cast<size_t>(ny) * lv.Width + nx] = 1;
      // The queue holds states in order of distance, so the first entry to the exit is a shortest
      // run. Later entries only mark Reached, and the exit is never expanded.
      if (c.ActionCode == acExit) {
        if (run.Moves < 0) {
          run.Moves = dist + 1;
          run.Route.push_back({nx, ny});
          run.Events.push_back(1);
          // Walks back from s through parent to the start, whose parent is itself. After the
          // reversal Route runs from the start to the exit and is one cell longer than Moves: an
          // exit two steps away gives three cells and Moves 2. Events[k] is true where entering
          // Route[k] changed the state, and for the exit.
          for (RunState r = s;; r = parent.at(r)) {
            const RunState& p = parent.at(r);
            run.Route.push_back({r.X, r.Y});
            run.Events.push_back(std::tie(r.Keys, r.Taken, r.Unlocked, r.On) != std::tie(p.Keys, p.Taken, p.Unlocked, p.On));
            if (!(r < st) && !(st < r)) break;
          }
          std::reverse(run.Route.begin(), run.Route.end());
          std::reverse(run.Events.begin(), run.Events.end());
        }
        continue;  // the level ends there
      }
      RunState n = s;
      n.X = nx;
      n.Y = ny;
      if (c.ActionCode == acKey) {
        auto it = keyIndex.find({nx, ny});
        // Each key cell counts once; TakeKey updates Keys by the key's Param.
        if (it != keyIndex.end() && !(n.Taken >> it->second & 1)) {
          n.Taken |= 1u << it->second;
          TakeKey(c.Param, n.Keys);
        }
      }
      // A switch flips its group's bit on every entry, so passing over it twice undoes it.
      if (c.ActionCode == acSwitch && groupBit.count(c.Param)) n.On ^= 1u << groupBit[c.Param];
      // entering a cell opens the doors beside it that the player may open
      for (int e = 0; e < 4; ++e) {
        // Looks at the neighbours of the new cell as they stand in the switched state. A door not
        // yet unlocked is unlocked when OpenDoorWithKeys allows it with the keys held; the door's
        // number comes from the unswitched cell.
        int dx = nx + kDx[e], dy = ny + kDy[e];
        if (dx < 0 || dy < 0 || dx >= lv.Width || dy >= lv.Height) continue;
        const Cell& dc = cellIn(dx, dy, n.On);
        auto it = doorIndex.find({dx, dy});
        if (dc.ActionCode != acDoor || it == doorIndex.end() || (n.Unlocked >> it->second & 1)) continue;
        if (OpenDoorWithKeys(lv.At(dx, dy).Param, n.Keys)) n.Unlocked |= 1u << it->second;
      }
      // A state already seen is not queued again, and its first parent stays, which keeps the
      // traced route shortest.
      if (parent.emplace(n, s).second) q.push_back({n, dist + 1});
      if (parent.size() > 4000000) throw ECompileError("the level is too intricate to check");
    }
  }
  return run;
}

// ------------------------------------------------------------------------------- newcomer rules

bool OnScreen(const Level& lv, int px, int py, int x, int y) {
  // Whether the centre of cell (x, y) is on the picture when the camera follows the player at the
  // centre of (px, py).
  return OnPicture(CameraLeft(static_cast<float>(px) + 0.5f, lv.Width), CameraTop(static_cast<float>(py) + 0.5f, lv.Height),
                   static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
}

// doorsOpen treats every door along the line as open, or every one as closed.
bool LineOfSight(const Level& lv, int x, int y, int dx, int dy, bool doorsOpen) {
  return SightLine(x, y, dx, dy, lv.Width, lv.Height, [&](int cx, int cy) {
    return StopsSightAndShots(lv.At(cx, cy).ActionCode, doorsOpen);
  });
}

namespace {

// Per cell (y * Width + x): when the player first opens the door there, as an index into the
// route (kNever: not on this run).
constexpr int kNever = 1 << 30;

// A smoker's path search (the game's SmokerPasses), a door open from the route index openedAt
// gives, at `when` on.
bool SmokerWalkable(const Level& lv, int x, int y, const std::vector<int>& openedAt, int when) {
  // The bounds test also keeps the openedAt index inside the vector.
  if (x < 0 || y < 0 || x >= lv.Width || y >= lv.Height) return false;
  // A door counts as open when the route opened it at an index no later than when; kNever is never
  // reached.
  return SmokerPasses(x, y, lv.Width, lv.Height, lv.At(x, y).ActionCode,
                      openedAt[static_cast<size_t>(y) * lv.Width + x] <= when);
}

// Breadth-first step counts from (x0, y0), -1 for cells not reached. The start gets 0 whether or
// not it is walkable.
std::vector<int> WalkDistances(const Level& lv, int x0, int y0, const std::vector<int>& openedAt, int when) {
  std::vector<int> dist(lv.Cells.size(), -1);
  std::deque<std::pair<int, int>> q = {{x0, y0}};
  dist[static_cast<size_t>(y0) * lv.Width + x0] = 0;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    for (int d = 0; d < 4; ++d) {
      const int nx = x + kDx[d], ny = y + kDy[d];
      if (!SmokerWalkable(lv, nx, ny, openedAt, when)) continue;
      int& dn = dist[static_cast<size_t>(ny) * lv.Width + nx];
      if (dn < 0) {
        dn = dist[static_cast<size_t>(y) * lv.Width + x] + 1;
        q.push_back({nx, ny});
      }
    }
  }
  return dist;
}

// The doors the player opens along the route, as the game opens them: entering a cell beside a
// door opens it by the game's door and key rule. The start is not entered: its doors wait for
// the first step.
std::vector<int> DoorsOpened(const Level& lv, const std::vector<std::pair<int, int>>& route) {
  // at[c] is the route index at which the door at c opens, or kNever.
  std::vector<int> at(lv.Cells.size(), kNever);
  std::set<std::pair<int, int>> taken;
  uint16_t keys = 0;
  // Starts at 1: the start cell is not entered.
  for (size_t i = 1; i < route.size(); ++i) {
    const auto [x, y] = route[i];
    const Cell& c = lv.At(x, y);
    // A key counts once even if the route passes it twice.
    if (c.ActionCode == acKey && taken.insert(route[i]).second) TakeKey(c.Param, keys);
    for (int e = 0; e < 4; ++e) {
      const int dx = x + kDx[e], dy = y + kDy[e];
      if (dx < 0 || dy < 0 || dx >= lv.Width || dy >= lv.Height) continue;
      const Cell& d = lv.At(dx, dy);
      int& open = at[static_cast<size_t>(dy) * lv.Width + dx];
      // A door that is already open keeps the index at which it first opened.
      if (d.ActionCode != acDoor || open != kNever || !OpenDoorWithKeys(d.Param, keys)) continue;
      open = static_cast<int>(i);
    }
  }
  return at;
}

// Every cell on a shortest walk of each leg: the start to the first waypoint, then waypoint to
// waypoint round the cycle (the game's planner picks one of them), the doors closed as they are
// while the smoker patrols unseen. A leg no walk serves is one the game skips: it is named in
// `skipped`.
std::vector<std::pair<int, int>> PatrolCells(const Level& lv, const Smoker& s, const std::vector<int>& closed,
                                             std::string& skipped) {
  // The patrol always includes the start cell.
  std::set<std::pair<int, int>> cells = {{s.X, s.Y}};
  std::vector<std::pair<int, int>> stops = {{s.X, s.Y}};
  stops.insert(stops.end(), s.Waypoints.begin(), s.Waypoints.end());
  // The closing leg back to the first waypoint: with waypoints A and B the legs are start to A, A
  // to B, and B to A. Without waypoints there is no leg, and the patrol is the start cell alone.
  if (!s.Waypoints.empty()) stops.push_back(s.Waypoints.front());
  for (size_t i = 0; i + 1 < stops.size(); ++i) {
    const auto from = WalkDistances(lv, stops[i].first, stops[i].second, closed, 0);
    const auto to = WalkDistances(lv, stops[i + 1].first, stops[i + 1].second, closed, 0);
    // The leg's length in steps, or -1 when it cannot be walked.
    const int len = from[static_cast<size_t>(stops[i + 1].second) * lv.Width + stops[i + 1].first];
    if (len < 0) {
      // Only the first leg that cannot be walked is named.
      if (skipped.empty())
        skipped = "cannot walk from " + At(stops[i].first, stops[i].second) + " to " +
                  At(stops[i + 1].first, stops[i + 1].second) + " with the doors closed: the game skips that leg";
      continue;
    }
    // A cell lies on a shortest walk exactly when its distances from both ends add up to the leg's
    // length: in a 4-step leg, a cell 1 step from the start and 3 from the end qualifies.
    for (size_t c = 0; c < from.size(); ++c)
      if (from[c] >= 0 && to[c] >= 0 && from[c] + to[c] == len)
        cells.insert({static_cast<int>(c % lv.Width), static_cast<int>(c / lv.Width)});
  }
  // Returned in std::set order, which the binary_search in CheckNewcomer needs.
  return {cells.begin(), cells.end()};
}

std::string Cells(const std::pair<int, int>& c) { return At(c.first, c.second); }

}  // namespace

// Way is the part of the fastest run from the start until it first leaves the first area. For each
// smoker it follows each step of Way: when its patrol first sees the player, how far its chase can
// spread, whether it engages, and whether it can throw from off the screen. It then checks
// crowding, the first smoker met alone, and energy and a heart before the first pair. Faults stop
// at eight.
NewcomerReport CheckNewcomer(const Level& lv) {
  NewcomerReport r;
  const Area& a = lv.FirstArea;
  const ExitRun run = FastestExitRun(lv);
  for (auto& c : run.Route) {
    // Stops at the first route cell outside the area, even if the route comes back into it later.
    if (!a.Contains(c.first, c.second)) break;
    r.Way.push_back(c);
  }
  const int ways = static_cast<int>(r.Way.size());
  std::vector<char> onRoute(lv.Cells.size(), 0);
  for (auto [x, y] : run.Route) onRoute[static_cast<size_t>(y) * lv.Width + x] = 1;
  r.Engaging.assign(r.Way.size(), {});
  const std::vector<int> opened = DoorsOpened(lv, run.Route);
  // All doors shut, as they are while a smoker patrols unseen.
  const std::vector<int> closed(lv.Cells.size(), kNever);
  // Way indices equal route indices because Way is a prefix of the route, so the door opening
  // times apply directly.
  auto isOpen = [&](int x, int y, int w) { return opened[static_cast<size_t>(y) * lv.Width + x] <= w; };
  // sight and throws while the player stands on Way[w]: walls block them, and doors not yet opened
  auto sees = [&](int x, int y, int tx, int ty, int w) {
    return SpotsPlayer(x, y, tx, ty, [&](int sx, int sy, int dx, int dy) {
      return SightLine(sx, sy, dx, dy, lv.Width, lv.Height, [&](int cx, int cy) {
        return StopsSightAndShots(lv.At(cx, cy).ActionCode, isOpen(cx, cy, w));
      });
    });
  };
  // How a smoker walks from the player's start with the doors opened by the end of Way; a smoker
  // start reached from here can walk to the player's start.
  const auto reach = WalkDistances(lv, lv.PlayerX, lv.PlayerY, opened, ways);
  auto fault = [&](const std::string& f) {
    if (r.Faults.size() < 8) r.Faults.push_back(f);
  };
  for (size_t i = 0; i < lv.Smokers.size(); ++i) {
    const Smoker& s = lv.Smokers[i];
    const std::string who = "the smoker of line " + std::to_string(s.Line);
    std::string skipped;
    const auto patrol = PatrolCells(lv, s, closed, skipped);
    if (!skipped.empty()) fault(who + " " + skipped);
    // A smoker without waypoints that is connected to the player's start is a fault, and its other
    // checks are skipped.
    if (s.Waypoints.empty() && reach[static_cast<size_t>(s.Y) * lv.Width + s.X] >= 0) {
      fault(who + " wanders and can reach the first area: give it waypoints");
      continue;
    }
    // Where it stands: on its patrol until it first spots the player; from then on it chases by
    // path search, so it may stand on any cell its search reaches from the patrol through the
    // doors the player has opened.
    std::vector<char> on(lv.Cells.size(), 0);
    for (auto [x, y] : patrol) on[static_cast<size_t>(y) * lv.Width + x] = 1;
    // offSpot and offThrow keep each kind of fault to one per smoker.
    bool chasing = false, offSpot = false, offThrow = false;
    int spreadAt = -1;
    // Floods on from every marked cell through cells a smoker may walk, with the doors open by
    // step w; the set only grows.
    auto spread = [&](int w) {
      std::deque<std::pair<int, int>> q;
      for (size_t c = 0; c < on.size(); ++c)
        if (on[c]) q.push_back({static_cast<int>(c % lv.Width), static_cast<int>(c / lv.Width)});
      while (!q.empty()) {
        auto [x, y] = q.front();
        q.pop_front();
        for (int d = 0; d < 4; ++d) {
          const int nx = x + kDx[d], ny = y + kDy[d];
          char& seen = on[static_cast<size_t>(ny) * lv.Width + nx];
          if (!seen && SmokerWalkable(lv, nx, ny, opened, w)) {
            seen = 1;
            q.push_back({nx, ny});
          }
        }
      }
      spreadAt = w;
    };
    for (int w = 0; w < ways; ++w) {
      const auto [px, py] = r.Way[static_cast<size_t>(w)];
      // Until a patrol cell sees the player only the patrol is tested; once chasing, it stays
      // chasing.
      if (!chasing) {
        for (auto [sx, sy] : patrol) {
          if (!sees(sx, sy, px, py, w)) continue;
          chasing = true;
          if (!offSpot && !OnScreen(lv, px, py, sx, sy)) {
            offSpot = true;
            fault(who + " spots the player on " + At(px, py) + " from " + At(sx, sy) + ", off the screen");
          }
        }
      }
      // a door opened since the last spread lets the chase on
      bool newDoor = false;
      // Looks for a door that opened after the last spread and by this step.
      for (size_t c = 0; chasing && c < opened.size() && !newDoor; ++c)
        newDoor = opened[c] <= w && opened[c] > spreadAt;
      // The first spread happens on the step the chase begins.
      if (chasing && (spreadAt < 0 || newDoor)) spread(w);
      // engaged: it sees the player from where it may stand
      bool engages = false;
      // A square of cells within kSpottingRange - 1 of the player in x and y: a range of 5 checks
      // a 9 x 9 square.
      const int reach = kSpottingRange - 1;
      for (int y = std::max(0, py - reach); chasing && !engages && y <= std::min(lv.Height - 1, py + reach); ++y)
        for (int x = std::max(0, px - reach); !engages && x <= std::min(lv.Width - 1, px + reach); ++x)
          engages = on[static_cast<size_t>(y) * lv.Width + x] && sees(x, y, px, py, w);
      if (engages) r.Engaging[static_cast<size_t>(w)].push_back(static_cast<int>(i));
      // cigarettes fly straight until a wall or a closed door: from the patrol, and once it
      // chases or flees from the exit run too, where a chase follows the player and a flight
      // runs ahead of it
      for (int d = 0; d < 4 && !offThrow; ++d)
        for (int x = px + kDx[d], y = py + kDy[d]; Inner(lv, x, y); x += kDx[d], y += kDy[d]) {
          if (StopsSightAndShots(lv.At(x, y).ActionCode, isOpen(x, y, w))) break;
          const size_t c = static_cast<size_t>(y) * lv.Width + x;
          // patrol is sorted, so binary_search works. Chase cells count as throwers only where
          // they lie on the route.
          const bool thrower = std::binary_search(patrol.begin(), patrol.end(), std::make_pair(x, y)) ||
                               (chasing && on[c] && onRoute[c]);
          if (thrower && !OnScreen(lv, px, py, x, y)) {
            offThrow = true;
            fault(who + " can throw from " + At(x, y) + " at " + At(px, py) + " on the main way, off the screen");
            break;
          }
        }
    }
  }
  // first is the smoker engaged earliest, the lowest index on that step.
  int first = -1;
  bool crowd = false, joined = false;
  for (size_t w = 0; w < r.Way.size(); ++w) {
    const auto& e = r.Engaging[w];
    if (e.size() > 2 && !crowd) {
      crowd = true;
      fault(std::to_string(e.size()) + " smokers engage on " + Cells(r.Way[w]) + ": two at most");
    }
    if (first < 0 && !e.empty()) first = e.front();
    // A fault when a step has several smokers engaged and the first smoker is among them.
    if (first >= 0 && e.size() > 1 && std::count(e.begin(), e.end(), first) && !joined) {
      joined = true;
      fault("the first smoker (line " + std::to_string(lv.Smokers[static_cast<size_t>(first)].Line) +
            ") is not met alone: another engages on " + Cells(r.Way[w]));
    }
    // FirstPair is the first step with two or more smokers engaged, -1 if none.
    if (r.FirstPair < 0 && e.size() > 1) r.FirstPair = static_cast<int>(w);
  }
  bool energy = false, heart = false;
  // Searches up to FirstPair, or the whole Way when no pair ever engages.
  const size_t end = r.FirstPair < 0 ? r.Way.size() : static_cast<size_t>(r.FirstPair);
  for (size_t w = 0; w < end; ++w) {
    const uint8_t code = lv.At(r.Way[w].first, r.Way[w].second).ActionCode;
    energy |= code == acEnergy;
    heart |= code == acHeart;
  }
  if (!energy) fault("no energy field on the main way before the first pair of smokers");
  if (!heart) fault("no heart on the main way before the first pair of smokers");
  return r;
}

// ------------------------------------------------------------------------------- output

std::vector<uint8_t> Serialize(const Level& lv) {
  // 37 bytes a cell: 17 of floor (the tile and four colours) and 20 from WriteB; 64 covers part of
  // the rest.
  std::vector<uint8_t> o;
  o.reserve(64 + static_cast<size_t>(lv.Width) * lv.Height * 37);
  auto magic = [&o] {
    for (char ch : std::string("zrc2l")) o.push_back(static_cast<uint8_t>(ch));
  };
  // The same five-byte magic opens and closes the output.
  magic();
  Put32(o, 0);
  // A length byte, then 25 name bytes padded with zeros.
  o.push_back(static_cast<uint8_t>(lv.Name.size()));
  for (size_t i = 0; i < 25; ++i) o.push_back(i < lv.Name.size() ? static_cast<uint8_t>(lv.Name[i]) : 0);
  Put32(o, static_cast<uint32_t>(lv.TimeLimit));
  Put32(o, static_cast<uint32_t>(lv.Width));
  Put32(o, static_cast<uint32_t>(lv.Height));
  // Every floor first, then every cell's object bytes, both row by row.
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x) {
      const Cell& c = lv.At(x, y);
      o.push_back(c.Floor);
      for (uint32_t k : c.FloorColors) Put32(o, k);
    }
  for (int y = 0; y < lv.Height; ++y)
    for (int x = 0; x < lv.Width; ++x) lv.At(x, y).WriteB(o);
  Put32(o, static_cast<uint32_t>(lv.Decors.size()));
  for (auto& d : lv.Decors) {
    // Two zero bytes, then the image number as two little-endian bytes.
    o.push_back(0);
    o.push_back(0);
    o.push_back(static_cast<uint8_t>(d.Image));
    o.push_back(static_cast<uint8_t>(d.Image >> 8));
    Put32(o, static_cast<uint32_t>(d.X));
    Put32(o, static_cast<uint32_t>(d.Y));
    Put32(o, static_cast<uint32_t>(d.Layer));
    Put32(o, static_cast<uint32_t>(d.ShadowLayer));
    PutF(o, d.ScaleX);
    PutF(o, d.ScaleY);
    PutF(o, d.Rotation);
    for (uint32_t c : d.Colors) Put32(o, c);
    for (int b : d.Bounds) Put32(o, static_cast<uint32_t>(b));
  }
  Put32(o, static_cast<uint32_t>(lv.PlayerX));
  Put32(o, static_cast<uint32_t>(lv.PlayerY));
  o.push_back(static_cast<uint8_t>(lv.PlayerDirection));
  Put32(o, static_cast<uint32_t>(lv.Smokers.size()));
  for (auto& s : lv.Smokers) {
    Put32(o, static_cast<uint32_t>(s.X));
    Put32(o, static_cast<uint32_t>(s.Y));
    o.push_back(static_cast<uint8_t>(s.Direction));
    Put32(o, static_cast<uint32_t>(s.Waypoints.size()));
    // x and y share one word, x in the low 16 bits: 5,7 becomes 0x00070005.
    for (auto& [x, y] : s.Waypoints) Put32(o, static_cast<uint32_t>(x & 0xFFFF) | (static_cast<uint32_t>(y & 0xFFFF) << 16));
  }
  Put32(o, static_cast<uint32_t>(lv.GroupCells.size()));
  for (auto& g : lv.GroupCells) {
    Put32(o, static_cast<uint32_t>(g.X));
    Put32(o, static_cast<uint32_t>(g.Y));
    // Each group entry is x, y, the switched cell's 20 bytes and the group number.
    g.Switched.WriteB(o);
    Put32(o, static_cast<uint32_t>(g.Group));
  }
  Put32(o, static_cast<uint32_t>(lv.ShadowAlpha));
  magic();
  return o;
}

}  // namespace levelc

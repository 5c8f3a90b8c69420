// The autopilot. It decides once per 20 ms step from what the game shows (cells, figures, the
// player's energy and keys) and hands the game one input word, exactly as the keyboard would.
#include "Autopilot.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>

#include "LevelCompiler.h"
#include "LevelFile.h"
#include "base/Streams.h"
#include "game/GameElements.h"
#include "game/GameLogic.h"
#include "game/KTInput.h"
#include "game/LevelData.h"
#include "game/LevelRules.h"
#include "game/LevelView.h"
#include "game/ReplayPack.h"

namespace autopilot {

namespace {

constexpr uint32_t kDirBit[4] = {kInputRight, kInputUp, kInputLeft, kInputDown};
constexpr int kFar = INT_MAX / 4;

int DirectionTo(int dx, int dy) {
  if (dx > 0) return 0;
  if (dy < 0) return 1;
  if (dx < 0) return 2;
  return 3;
}

int CountPickups(const TQVGameLevel& level) {
  int n = 0;
  for (const TLevelCell& c : level.Cells) n += c.Action == caOption1 || c.Action == caOption2 || c.Action == caDiamond;
  return n;
}

class Pilot {
public:
  Pilot(TGameLogic& game, const Options& options)
      : G(game), Opt(options), Rng(options.Seed), Contacts(options.FacedNotice, options.AsideNotice) {
    const levelc::ExitRun run = levelc::FastestExitRun(levelc::FromGameLevel(*G.Level));
    for (size_t i = 1; i < run.Route.size(); ++i)
      if (run.Events[i]) {
        Checkpoints.push_back(run.Route[i]);
        CheckpointIndex.push_back(static_cast<int>(i));
      }
  }

  // The input word for the next step.
  uint32_t Decide() {
    TGEPlayer& p = *G.Player();
    TQVGameLevel& l = *G.Level;
    uint32_t word = 1;
    if (!G.IsRunning() || p.Done) return word;
    if (Opt.Play == Model::Newcomer) return word | ScreenStep(p);
    Search(p.X, p.Y);
    while (Next + 1 < Checkpoints.size() && p.X == Checkpoints[Next].first && p.Y == Checkpoints[Next].second) ++Next;
    // a key taken on the way needs no second visit
    while (Next + 1 < Checkpoints.size() && l.Cell(Checkpoints[Next].first, Checkpoints[Next].second).Action != caKey &&
           RouteKey(Next))
      ++Next;

    if (Opt.Play == Model::Guided) return word | GuidedStep(p);

    // the option keys act on release: press for one step, then let go
    if (OptionKey) {
      OptionKey = 0;
    } else if (Hunting()) {
      TGEOption* hearts = G.Option(0);
      TGEOption* super = G.Option(1);
      if (hearts && hearts->Count > 0 && !hearts->Selected) word |= OptionKey = kInputKey1;
      else if (super && super->Count > 0 && !super->Selected && !(hearts && hearts->Selected)) word |= OptionKey = kInputKey2;
    }

    // a smoker in line: face it and throw
    if (const TGESmoker* s = SmokerInLine(p)) {
      const int d = DirectionTo(s->X - p.X, s->Y - p.Y);
      word |= kInputFire;
      if (p.TargetAngle != static_cast<float>(d) && !p.Walking) word |= kDirBit[d];
      Stuck = 0;
      return word;
    }
    if (p.Walking) return word;

    if (p.Energy < 0.35f) Healing = true;
    if (p.Energy >= 0.95f) Healing = false;
    int gx = -1, gy = -1;
    if (Healing && !FinalRun()) {
      if (l.Cell(p.X, p.Y).Action == caEnergy) return word;
      if (!Nearest([&](int x, int y) { return l.Cell(x, y).Action == caEnergy; }, 40, gx, gy)) Healing = false;
    }
    if (gx < 0 && Hunting()) {
      if (!Nearest([&](int x, int y) {
            uint8_t a = l.Cell(x, y).Action;
            return a == caOption1 || a == caOption2 || a == caDiamond;
          }, Opt.PickupReach, gx, gy))
        FiringCell(gx, gy);
    }
    if (gx < 0 && Next < Checkpoints.size()) {
      gx = Checkpoints[Next].first;
      gy = Checkpoints[Next].second;
    }
    int d = -1;
    if (Wander > 0) {
      --Wander;
      d = WanderDir;
      if (!Passable(p.X + kDirDX[d], p.Y + kDirDY[d])) Wander = 0;
    } else if (gx >= 0 && Dist[Index(gx, gy)] < kFar) {
      d = FirstStep(gx, gy);
    }
    if (d < 0) {
      if (++Stuck > 60) StartWander();
      return word;
    }
    // lasers: cross only while they are dark long enough for the whole step
    if (l.CrossesLaserEdge(p.X, p.Y, static_cast<uint8_t>(d)) && (l.LaserOn || l.LaserValue < 14)) return word;
    CountStuck(p, 120);
    return word | kDirBit[d];
  }

private:
  // Stands and throws at a smoker straight ahead on the screen, else walks the exit run; where a
  // smoker blocks the way it pushes towards it. A smoker that reaches the figure is drawn over it
  // while the figure blinks under its hits, and a newcomer does not watch the energy bar: until
  // it notices the smoker (Options::FacedNotice, AsideNotice) it neither throws at it nor turns
  // to it, and keeps pressing its way as if the cell were free (it turns on the spot when the
  // smoker stands in it). Once noticed, it turns to the smoker and throws.
  uint32_t GuidedStep(const TGEPlayer& p) {
    const int facing = static_cast<int>(p.TargetAngle) & 3;
    std::array<bool, 4> unseen{};
    const int noticed = WatchContacts(p, unseen);
    if (noticed >= 0) return noticed == facing ? kInputFire : (p.Walking ? 0 : kDirBit[noticed]);
    const bool anyUnseen = unseen[0] || unseen[1] || unseen[2] || unseen[3];
    for (const auto& e : G.GetList(1)) {
      const auto* s = static_cast<const TGESmoker*>(e.get());
      if (s->Converted || AtFigure(p, s, unseen)) continue;
      const int dx = s->X - p.X, dy = s->Y - p.Y;
      if ((dx != 0 && dy != 0) || (dx == 0 && dy == 0) || DirectionTo(dx, dy) != facing) continue;
      if (!OnScreen(p, s->CenterX(), s->CenterY()) || !Clear(p.X, p.Y, dx, dy)) continue;
      if (ShotLaneFree(p, dx, dy, std::abs(dx) + std::abs(dy))) return kInputFire;
    }
    if (p.Walking || Next >= Checkpoints.size()) return 0;
    if (anyUnseen) {
      Search(p.X, p.Y, true);
      return LaserChecked(p, FirstStep(Checkpoints[Next].first, Checkpoints[Next].second));
    }
    const int d = FirstStep(Checkpoints[Next].first, Checkpoints[Next].second);
    return LaserChecked(p, d < 0 ? PushTowardsSmoker(p, facing) : d);
  }

  // The smokers at the figure this step (ContactWatch); the direction of a noticed one or -1.
  int WatchContacts(const TGEPlayer& p, std::array<bool, 4>& unnoticed) {
    std::array<const void*, 4> at{};
    for (int k = 0; k < 4; ++k) {
      const auto* s = dynamic_cast<const TGESmoker*>(G.Level->GetOccupant(p.X + kDirDX[k], p.Y + kDirDY[k]));
      if (s && !s->Converted) at[static_cast<size_t>(k)] = s;
    }
    return Contacts.Step(at, static_cast<int>(p.TargetAngle) & 3, Rng, unnoticed);
  }

  bool AtFigure(const TGEPlayer& p, const TGESmoker* s, const std::array<bool, 4>& unnoticed) const {
    for (int k = 0; k < 4; ++k)
      if (unnoticed[static_cast<size_t>(k)] && s->X == p.X + kDirDX[k] && s->Y == p.Y + kDirDY[k]) return true;
    return false;
  }

  // A smoker in the way: push towards it as a person would, which turns the player to face it.
  int PushTowardsSmoker(const TGEPlayer& p, int facing) const {
    for (int k = 0; k < 4; ++k) {
      const auto* s = dynamic_cast<const TGESmoker*>(G.Level->GetOccupant(p.X + kDirDX[k], p.Y + kDirDY[k]));
      if (s && !s->Converted && k != facing) return k;
    }
    return -1;
  }

  // The step's key, unless it crosses a lit laser or one about to light. A smoker at the figure
  // does not make a player forget the beam.
  uint32_t LaserChecked(const TGEPlayer& p, int d) const {
    if (d < 0) return 0;
    if (G.Level->CrossesLaserEdge(p.X, p.Y, static_cast<uint8_t>(d)) && (G.Level->LaserOn || G.Level->LaserValue < 14))
      return 0;
    return kDirBit[d];
  }

  // ---- the newcomer: only what has been on its screen ----

  uint32_t ScreenStep(const TGEPlayer& p) {
    ++Step;
    Look(p);
    const int facing = static_cast<int>(p.TargetAngle) & 3;
    std::array<bool, 4> unseen{};
    const int noticed = WatchContacts(p, unseen);
    if (noticed >= 0) {
      Throw.Until = 0;
      return noticed == facing ? kInputFire : (p.Walking ? 0 : kDirBit[noticed]);
    }
    uint32_t keys = 0;
    if (Throwing(p, unseen, keys)) return keys;
    if (p.Walking) return 0;
    const bool anyUnseen = unseen[0] || unseen[1] || unseen[2] || unseen[3];
    int d = ScreenPlan(p, anyUnseen);
    if (d < 0 && !anyUnseen) d = PushTowardsSmoker(p, facing);
    if (Wander > 0) {
      --Wander;
      if (Passable(p.X + kDirDX[WanderDir], p.Y + kDirDY[WanderDir])) d = WanderDir;
    }
    CountStuck(p, 150);
    return d < 0 ? 0 : BeamChecked(p, d);
  }

  // What the screen shows this step: its cells, and where the smokers on it stand. A smoker
  // remembered at a cell now on the screen, but no longer there, is forgotten.
  void Look(const TGEPlayer& p) {
    const TQVGameLevel& l = *G.Level;
    if (Seen.empty()) Seen.assign(static_cast<size_t>(l.Width) * l.Height, 0);
    const float cx = CameraLeft(p.CenterX(), l.Width), cy = CameraTop(p.CenterY(), l.Height);
    const int x0 = std::max(0, static_cast<int>(cx) - 1), y0 = std::max(0, static_cast<int>(cy) - 1);
    for (int y = y0; y < std::min(l.Height, y0 + 10); ++y)
      for (int x = x0; x < std::min(l.Width, x0 + 12); ++x)
        if (OnPicture(cx, cy, x + 0.5f, y + 0.5f)) Seen[Index(x, y)] = 1;
    if (l.Cell(p.X, p.Y).Action == caSwitch) Thrown.insert(Index(p.X, p.Y));
    for (const auto& e : G.GetList(1)) {
      const auto* s = static_cast<const TGESmoker*>(e.get());
      if (OnScreen(p, s->CenterX(), s->CenterY())) Known[s] = {s->X, s->Y};
      else if (auto it = Known.find(s); it != Known.end() && OnPicture(cx, cy, it->second.first + 0.5f, it->second.second + 0.5f))
        Known.erase(it);
    }
  }

  // A smoker that lines up on the screen, in throwing range with a free lane, gets a throw after
  // a reaction; one throw in five starts a step late or early, and a late one also stops a step
  // late. The throw goes the way the smoker lined up while it stays in that line.
  // True while a throw is coming or going on: `keys` then holds the step's keys.
  bool Throwing(const TGEPlayer& p, const std::array<bool, 4>& unnoticed, uint32_t& keys) {
    keys = 0;
    if (Throw.Until > 0) {
      const TGESmoker* s = Throw.Target;
      const bool inLine = !s->Converted && InLine(p, s) == Throw.Dir;
      if (!inLine && Throw.Until == INT_MAX) Throw.Until = Step + Throw.Tail;
      if (Step >= Throw.Until) {
        Throw.Until = 0;
      } else {
        const int facing = static_cast<int>(p.TargetAngle) & 3;
        if (Step >= Throw.From) keys = kInputFire | (facing != Throw.Dir && !p.Walking ? kDirBit[Throw.Dir] : 0);
        return true;
      }
    }
    for (const auto& e : G.GetList(1)) {
      const auto* s = static_cast<const TGESmoker*>(e.get());
      if (s->Converted || AtFigure(p, s, unnoticed) || !OnScreen(p, s->CenterX(), s->CenterY())) continue;
      const int d = InLine(p, s);
      if (d < 0) continue;
      int from = Step + Draw(Rng, Opt.ThrowReaction), tail = 0;
      if (Rng() % 5 == 0) {
        const bool late = Rng() % 2 == 0;
        from = std::max(Step + 1, from + (late ? Opt.ThrowSlip : -Opt.ThrowSlip));
        tail = late ? Opt.ThrowSlip : 0;
      }
      Throw = {s, d, from, INT_MAX, tail};
      return true;
    }
    return false;
  }

  // The direction of a smoker straight in line within throwing range and a free lane, or -1.
  int InLine(const TGEPlayer& p, const TGESmoker* s) const {
    const int dx = s->X - p.X, dy = s->Y - p.Y;
    if ((dx != 0 && dy != 0) || (dx == 0 && dy == 0)) return -1;
    const int n = std::abs(dx) + std::abs(dy);
    if (n > Opt.FireRange || !Clear(p.X, p.Y, dx, dy) || !ShotLaneFree(p, dx, dy, n)) return -1;
    return DirectionTo(dx, dy);
  }

  // The first step towards what the newcomer wants now: the exit once seen and reachable, an
  // energy field when low, a key, then a switch not yet thrown, else the nearest unseen cell.
  int ScreenPlan(const TGEPlayer& p, bool ignoreSmokers) {
    const TQVGameLevel& l = *G.Level;
    SearchSeen(p.X, p.Y, ignoreSmokers);
    if (p.Energy < 0.35f) Healing = true;
    if (p.Energy >= 0.95f) Healing = false;
    if (Healing && l.Cell(p.X, p.Y).Action == caEnergy) return -1;
    int gx = -1, gy = -1;
    auto want = [&](auto pred, int reach) { return gx < 0 && Nearest([&](int x, int y) { return Seen[Index(x, y)] && pred(l.Cell(x, y).Action, x, y); }, reach, gx, gy); };
    want([](uint8_t a, int, int) { return a == caExit; }, kFar - 1);
    if (Healing) want([](uint8_t a, int, int) { return a == caEnergy; }, 40);
    want([](uint8_t a, int, int) { return a == caKey; }, kFar - 1);
    want([&](uint8_t a, int x, int y) { return a == caSwitch && !Thrown.count(Index(x, y)); }, kFar - 1);
    if (gx < 0) {
      int best = kFar;
      for (size_t i = 0; i < Seen.size(); ++i)
        if (!Seen[i] && Dist[i] < best) best = Dist[i], gx = static_cast<int>(i) % l.Width, gy = static_cast<int>(i) / l.Width;
    }
    // all seen and nothing left: the switches may be thrown again
    if (gx < 0 && !Thrown.empty()) Thrown.clear();
    return gx < 0 ? -1 : FirstStep(gx, gy);
  }

  // Cheapest paths over the cells seen, round the smokers seen where they were last seen; an
  // unseen cell, a switch and the exit end a path.
  void SearchSeen(int x, int y, bool ignoreSmokers) {
    const TQVGameLevel& l = *G.Level;
    std::vector<uint8_t> blocked(Seen.size(), 0);
    if (!ignoreSmokers)
      for (const auto& [s, cell] : Known)
        if (!(cell.first == x && cell.second == y)) blocked[Index(cell.first, cell.second)] = 1;
    Search(x, y, [&](int nx, int ny) {
      if (!InsideRing(nx, ny, l.Width, l.Height)) return false;
      const size_t i = Index(nx, ny);
      if (!Seen[i]) return true;
      if (blocked[i]) return false;
      const TLevelCell& c = l.Cell(nx, ny);
      return CellWalkable(c.Action, c.Action != caDoor || DoorOpen(c.StateCounter) || DoorOpensFor(c.Param, G.Player()->Keys));
    }, [&](size_t i) { return !Seen[i]; });
  }

  // A step across a laser's edge waits until the newcomer has seen the beam go dark and then a
  // reaction: it cannot know how long the beam stays dark. The watch holds while the player
  // stands at that edge looking at it (a first press may only turn it); a step spent on
  // anything else ends it.
  uint32_t BeamChecked(const TGEPlayer& p, int d) {
    const TQVGameLevel& l = *G.Level;
    if (!l.CrossesLaserEdge(p.X, p.Y, static_cast<uint8_t>(d))) return kDirBit[d];
    const std::array<int, 3> edge{p.X, p.Y, d};
    if (edge != Beam.Edge || Step != Beam.Last + 1) Beam = {edge, false, -1, Step};
    Beam.Last = Step;
    if (l.LaserOn) {
      Beam.Lit = true;
      Beam.CrossAt = -1;
      return 0;
    }
    if (!Beam.Lit) return 0;
    if (Beam.CrossAt < 0) Beam.CrossAt = Step + Draw(Rng, Opt.LaserReaction);
    return Step < Beam.CrossAt ? 0 : kDirBit[d];
  }

public:
  // Whether a point (cells) is on the picture the camera shows round the player.
  bool OnScreen(const TGEPlayer& p, float x, float y) const {
    const TQVGameLevel& l = *G.Level;
    return OnPicture(CameraLeft(p.CenterX(), l.Width), CameraTop(p.CenterY(), l.Height), x, y);
  }

private:
  TGameLogic& G;
  Options Opt;
  std::mt19937 Rng;
  std::vector<std::pair<int, int>> Checkpoints;
  std::vector<int> CheckpointIndex;
  size_t Next = 0;
  uint32_t OptionKey = 0;
  bool Healing = false;
  int Stuck = 0, LastX = -1, LastY = -1;
  int Wander = 0, WanderDir = 0;
  ContactWatch Contacts;  // the smokers at the figure (guided player and newcomer)
  // the newcomer's knowledge: the cells that have been on its screen, where it last saw each
  // smoker, the switches it has thrown
  int Step = 0;
  std::vector<uint8_t> Seen;
  std::map<const TGESmoker*, std::pair<int, int>> Known;
  std::set<size_t> Thrown;
  struct ThrowPlan {
    const TGESmoker* Target = nullptr;
    int Dir = 0, From = 0, Until = 0, Tail = 0;  // Until: 0 none, INT_MAX while in line
  } Throw;
  struct BeamWatch {
    std::array<int, 3> Edge{-1, -1, -1};  // the cell and the direction of the crossing
    bool Lit = false;                     // seen lit while waiting there
    int CrossAt = -1;                     // the step it crosses the dark beam
    int Last = -2;                        // the last step it watched
  } Beam;
  std::vector<int> Dist, From;

  size_t Index(int x, int y) const { return static_cast<size_t>(y) * G.Level->Width + x; }

  bool RouteKey(size_t i) const {
    // the checkpoint was a key cell when the level started (its code is now 0)
    const TQVGameLevel& l = *G.Level;
    const auto [x, y] = Checkpoints[i];
    return l.Cell(x, y).Action == caFloor && KeyCells.count(Index(x, y));
  }

  // Steps on the same cell; past `limit` the player wanders a while.
  void CountStuck(const TGEPlayer& p, int limit) {
    if (p.X == LastX && p.Y == LastY) {
      if (++Stuck > limit) StartWander();
    } else {
      Stuck = 0;
      LastX = p.X;
      LastY = p.Y;
    }
  }

  void StartWander() {
    Stuck = 0;
    Wander = 10 + static_cast<int>(Rng() % 15);
    WanderDir = static_cast<int>(Rng() % 4);
  }

  // Cells the player may walk into now, a closed door that opens for its keys as it comes near
  // too; the exit and a switch only when they are the checkpoint. Figures block unless ignored.
  bool Passable(int x, int y, bool ignoreFigures = false) const {
    const TQVGameLevel& l = *G.Level;
    if (!InsideRing(x, y, l.Width, l.Height)) return false;
    const TLevelCell& c = l.Cell(x, y);
    const bool opens = DoorOpen(c.StateCounter) || DoorOpensFor(c.Param, G.Player()->Keys);
    if (!CellWalkable(c.Action, c.Action != caDoor || opens)) return false;
    if (c.Action == caExit || c.Action == caSwitch) return IsCheckpoint(x, y);
    return ignoreFigures || c.Occupant == nullptr || c.Occupant == G.Player();
  }

  // Cheapest paths from (x, y); fires cost more than floor. A switch or the exit ends a path:
  // walking over one acts.
  void Search(int x, int y, bool ignoreFigures = false) {
    Search(x, y, [&](int nx, int ny) { return Passable(nx, ny, ignoreFigures); }, [](size_t) { return false; });
  }

  // The same over the cells `passable` allows; a cell where `ends` holds ends a path too.
  void Search(int x, int y, const std::function<bool(int, int)>& passable, const std::function<bool(size_t)>& ends) {
    const TQVGameLevel& l = *G.Level;
    Dist.assign(static_cast<size_t>(l.Width) * l.Height, kFar);
    From.assign(Dist.size(), -1);
    using Item = std::pair<int, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    Dist[Index(x, y)] = 0;
    q.push({0, static_cast<int>(Index(x, y))});
    while (!q.empty()) {
      auto [dist, i] = q.top();
      q.pop();
      if (dist > Dist[static_cast<size_t>(i)]) continue;
      const int cx = i % l.Width, cy = i / l.Width;
      const uint8_t a = l.Cell(cx, cy).Action;
      if (dist > 0 && (a == caSwitch || a == caExit || ends(static_cast<size_t>(i)))) continue;
      for (int d = 0; d < 4; ++d) {
        const int nx = cx + kDirDX[d], ny = cy + kDirDY[d];
        if (!passable(nx, ny)) continue;
        const int cost = l.Cell(nx, ny).Action == caFire ? 6 : 1;
        const size_t j = Index(nx, ny);
        if (dist + cost < Dist[j]) {
          Dist[j] = dist + cost;
          From[j] = i;
          q.push({Dist[j], static_cast<int>(j)});
        }
      }
    }
  }

  bool IsCheckpoint(int x, int y) const {
    return Next < Checkpoints.size() && Checkpoints[Next].first == x && Checkpoints[Next].second == y;
  }

  int FirstStep(int gx, int gy) const {
    const TGEPlayer& p = *G.Player();
    int i = static_cast<int>(Index(gx, gy));
    const int start = static_cast<int>(Index(p.X, p.Y));
    if (i == start) return -1;
    while (From[static_cast<size_t>(i)] != start) {
      i = From[static_cast<size_t>(i)];
      if (i < 0) return -1;
    }
    const int w = G.Level->Width;
    return DirectionTo(i % w - p.X, i / w - p.Y);
  }

  bool Nearest(const std::function<bool(int, int)>& want, int reach, int& gx, int& gy) const {
    const TQVGameLevel& l = *G.Level;
    int best = kFar;
    for (int y = 1; y < l.Height - 1; ++y)
      for (int x = 1; x < l.Width - 1; ++x)
        if (want(x, y) && Dist[Index(x, y)] <= reach && Dist[Index(x, y)] < best) {
          best = Dist[Index(x, y)];
          gx = x;
          gy = y;
        }
    return best < kFar;
  }

  bool Clear(int x, int y, int dx, int dy) const { return G.Level->LineOfSight(x, y, dx, dy); }

  const TGESmoker* SmokerInLine(const TGEPlayer& p) const {
    const TGESmoker* best = nullptr;
    int bestD = INT_MAX;
    for (const auto& e : G.GetList(1)) {
      const auto* s = static_cast<const TGESmoker*>(e.get());
      if (s->Converted) continue;
      const int dx = s->X - p.X, dy = s->Y - p.Y;
      if ((dx != 0 && dy != 0) || (dx == 0 && dy == 0)) continue;
      const int d = std::abs(dx) + std::abs(dy);
      if (d > Opt.FireRange || !Clear(p.X, p.Y, dx, dy)) continue;
      if (!ShotLaneFree(p, dx, dy, d)) continue;
      if (d < bestD) bestD = d, best = s;
    }
    return best;
  }

  // A converted smoker in the lane would take the shot.
  bool ShotLaneFree(const TGEPlayer& p, int dx, int dy, int d) const {
    const int sx = dx ? (dx > 0 ? 1 : -1) : 0, sy = dy ? (dy > 0 ? 1 : -1) : 0;
    for (int k = 1; k < d; ++k) {
      const TGameElement* o = G.Level->Cell(p.X + sx * k, p.Y + sy * k).Occupant;
      if (o && o != &p) return false;
    }
    return true;
  }

  // The nearest cell in line with a smoker that still smokes, from which it can be shot.
  void FiringCell(int& gx, int& gy) const {
    int best = kFar;
    for (const auto& e : G.GetList(1)) {
      const auto* s = static_cast<const TGESmoker*>(e.get());
      if (s->Converted) continue;
      for (int d = 0; d < 4; ++d)
        for (int k = 2; k <= Opt.FireRange - 1; ++k) {
          const int x = s->X - kDirDX[d] * k, y = s->Y - kDirDY[d] * k;
          if (!InsideRing(x, y, G.Level->Width, G.Level->Height)) break;
          const TLevelCell& c = G.Level->Cell(x, y);
          if (StopsSightAndShots(c.Action, DoorOpen(c.StateCounter))) break;
          const int dist = Dist[Index(x, y)];
          if (dist < best && Clear(x, y, s->X - x, s->Y - y)) {
            best = dist;
            gx = x;
            gy = y;
          }
        }
    }
  }

  int RemainingRunMs() const {
    if (Next >= Checkpoints.size()) return 0;
    const int leg = Dist[Index(Checkpoints[Next].first, Checkpoints[Next].second)];
    const int rest = CheckpointIndex.back() - CheckpointIndex[Next];
    return (std::min(leg, 400) + rest) * 300 + 6000;
  }

  bool FinalRun() const { return G.GameTime + RemainingRunMs() > G.Level->TimeLimit * 1000 * Opt.HuntShare; }
  bool Hunting() const { return !FinalRun(); }

public:
  std::set<size_t> KeyCells;
};

}  // namespace

int Draw(std::mt19937& rng, const std::array<int, 2>& range) {
  if (range[1] <= range[0]) return range[0];
  return range[0] + static_cast<int>(rng() % static_cast<uint32_t>(range[1] - range[0] + 1));
}

int ContactWatch::Step(const std::array<const void*, 4>& at, int facing, std::mt19937& rng, std::array<bool, 4>& unnoticed) {
  std::vector<std::pair<const void*, Contact>> now;
  int noticed = -1;
  for (int k = 0; k < 4; ++k) {
    unnoticed[static_cast<size_t>(k)] = false;
    const void* s = at[static_cast<size_t>(k)];
    if (!s) continue;
    auto it = std::find_if(Now.begin(), Now.end(), [&](const auto& c) { return c.first == s; });
    Contact c = it != Now.end() ? it->second : Contact{0, Draw(rng, Faced), Draw(rng, Aside)};
    ++c.Steps;
    now.push_back({s, c});
    if (c.Steps >= (k == facing ? c.Faced : c.Aside)) {
      if (noticed < 0 || k == facing) noticed = k;
    } else {
      unnoticed[static_cast<size_t>(k)] = true;
    }
  }
  Now = std::move(now);
  return noticed;
}

Result PlayLevel(const std::vector<uint8_t>& levelFile, int32_t levelNumber, int32_t startScore,
                 std::array<int32_t, 2> startOptions, const Options& options) {
  TGameLogic g{TGameLogicSetup{}};
  g.LevelNumber = levelNumber;
  g.StartScore = startScore;
  g.StartOptions = startOptions;
  g.RandomSeed = static_cast<int32_t>(options.Seed);
  g.ReplayMode = rmNone;
  g.LiveInput.Clear();
  g.ReplayInput.Clear();
  g.SetState(gsPlaying);
  TReadOnlyMemoryStream file(levelFile.data(), levelFile.size());
  g.LoadLevelFrom(file);

  Result r;
  r.TimeLimitMs = g.Level->TimeLimit * 1000;
  r.Smokers = static_cast<int32_t>(g.GetList(1).size());
  const int pickups = CountPickups(*g.Level);
  Pilot pilot(g, options);
  for (int x = 0; x < g.Level->Width; ++x)
    for (int y = 0; y < g.Level->Height; ++y)
      if (g.Level->Cell(x, y).Action == caKey) pilot.KeyCells.insert(static_cast<size_t>(y) * g.Level->Width + x);
  // the time limit twice over, then the run is given up
  const int maxSteps = 200 + 2 * r.TimeLimitMs / 20;
  const std::array<int, 4>& area = options.FirstArea;
  const bool watchArea = area[2] >= area[0];
  bool inArea = watchArea;
  // each flying cigarette: whether its thrower stood off the screen when it was thrown, and
  // where its tip was
  struct Flight {
    bool Off;
    float TipX, TipY;
  };
  std::map<const TGameElement*, Flight> cigarettes;
  for (int i = 0; i < maxSteps && g.GameState == gsPlaying; ++i) {
    const float before = g.Player()->Energy;
    const uint32_t word = pilot.Decide();
    {
      // the game's own test, a step ahead: this step's walk meets a lit beam
      const TGEPlayer& p = *g.Player();
      r.LaserHits += p.Walking && p.CrossesLaser && std::abs(p.Progress) > 2 && g.Level->LaserOn;
    }
    const int x = g.Player()->X, y = g.Player()->Y;
    g.SimulationStep(word);
    const TGEPlayer& moved = *g.Player();
    if (moved.X != x || moved.Y != y) {
      r.LaserCrossings += g.Level->CrossesLaserEdge(x, y, static_cast<uint8_t>(DirectionTo(moved.X - x, moved.Y - y)));
      r.Path.push_back({moved.X, moved.Y});
    }
    if (!inArea) continue;
    TGEPlayer& p = *g.Player();
    std::map<const TGameElement*, Flight> now;
    for (const auto& e : g.GetList(5)) {
      auto it = cigarettes.find(e.get());
      const auto* c = static_cast<const TGECigarette*>(e.get());
      const bool off = it != cigarettes.end() ? it->second.Off
                                              : !(c->Thrower && pilot.OnScreen(p, c->Thrower->CenterX(), c->Thrower->CenterY()));
      now[e.get()] = {off, c->X + c->TipX, c->Y + c->TipY};
    }
    // a cigarette costs 0.1 at once, nothing else as much in one step: the one that hit is the
    // vanished one whose tip was nearest
    if (before - p.Energy > 0.09f) {
      const Flight* hit = nullptr;
      float best = 2;
      for (auto& [e, f] : cigarettes) {
        const float d = std::abs(f.TipX - p.CenterX()) + std::abs(f.TipY - p.CenterY());
        if (!now.count(e) && d < best) best = d, hit = &f;
      }
      if (hit && hit->Off) ++r.OffScreenHits;
    }
    cigarettes = std::move(now);
    int engaged = 0;
    for (const auto& e : g.GetList(1)) {
      const auto* s = static_cast<const TGESmoker*>(e.get());
      // chasing or fleeing where it can see the player or be seen
      const bool near = g.Level->SpotsPlayer(s->X, s->Y, p.X, p.Y);
      engaged += !s->Converted && (s->State == 1 || s->State == 2) && (near || pilot.OnScreen(p, s->CenterX(), s->CenterY()));
    }
    r.MostEngaged = std::max(r.MostEngaged, engaged);
    if (p.Done || g.GameState != gsPlaying || p.X < area[0] || p.X > area[2] || p.Y < area[1] || p.Y > area[3]) {
      inArea = false;
      r.AreaEnergy = p.Energy;
      r.AreaTime = g.GameTime;
      if (options.StopAtAreaExit) return r;
    }
  }
  if (g.GameState != gsLevelEnd) return r;
  r.Won = g.LevelWon != 0;
  r.GameTime = g.GameTime;
  for (const auto& e : g.GetList(1)) r.Converted += static_cast<const TGESmoker*>(e.get())->Converted;
  r.Pickups = pickups - CountPickups(*g.Level);
  r.EndScore = g.Score;
  r.EndEnergy = g.Player()->Energy;
  r.EndX = g.Player()->X;
  r.EndY = g.Player()->Y;
  r.EndOptions = {g.Option(0)->Count, g.Option(1)->Count};
  TMemoryStream record;
  g.WriteReplayRecord(record);
  r.Record.assign(record.Data.begin(), record.Data.end());
  return r;
}

Result PlayBack(const std::vector<uint8_t>& levelFile, const std::string& record) {
  TGameLogic g{TGameLogicSetup{}};
  TStringStream rec(record);
  g.LoadReplayRecord(rec);
  g.ReplayMode = rmDemo;
  g.SetState(gsPlaying);
  TReadOnlyMemoryStream file(levelFile.data(), levelFile.size());
  g.LoadLevelFrom(file);
  Result r;
  r.TimeLimitMs = g.Level->TimeLimit * 1000;
  r.Smokers = static_cast<int32_t>(g.GetList(1).size());
  const int pickups = CountPickups(*g.Level);
  for (int i = 0; i < 200 + g.ReplayEndTime / 20 && g.GameState == gsPlaying; ++i) g.SimulationStep(0);
  r.Won = g.GameState == gsLevelEnd && g.LevelWon != 0;
  r.GameTime = g.GameTime;
  if (g.Level) {
    for (const auto& e : g.GetList(1)) r.Converted += static_cast<const TGESmoker*>(e.get())->Converted;
    r.Pickups = pickups - CountPickups(*g.Level);
  }
  r.EndScore = g.Score;
  if (g.Player()) r.EndEnergy = g.Player()->Energy;
  r.Record = record;
  return r;
}

}  // namespace autopilot

#pragma once
// The autopilot: plays a level through the real game logic, headless, as a player would press
// the keys. The expert follows the level's fastest exit run (keys, doors and switches in that
// order), hunts the smokers it can reach while the time allows, takes the pick-ups near its way,
// heals on energy fields and crosses lasers while they are dark. The game records its input as in
// a live game, so the result is a replay record that plays back exactly.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace autopilot {

// Who plays. The expert knows the level. The guided player walks the fastest exit run and nothing
// else (no hunting, detours or healing), throws oxygen only at a smoker straight ahead on the
// screen, standing, and never dodges; it selects no option (hearts, super weapon) either. The
// newcomer knows only what has been on its screen: it explores towards the nearest cell not yet
// seen, heads for a key, switch, door, exit or energy field once it has seen one, plans round the
// smokers it sees or has seen, waits at a laser until it sees the beam go dark and crosses after
// a reaction, and throws a reaction after a smoker lines up (one throw in five a step off).
enum class Model { Expert, Guided, Newcomer };

struct Options {
  uint32_t Seed = 1;         // the level's random seed (recorded in the replay) and the player's draws
  Model Play = Model::Expert;
  double HuntShare = 0.75;   // hunt while less than this share of the time limit is planned away
  int PickupReach = 8;       // detour for a pick-up at most this many cells away
  int FireRange = 6;         // shoot at smokers up to this many cells away
  // Steps a smoker stands at the figure of the guided player or the newcomer before it is
  // noticed, drawn per contact from [min, max] (0, 0: at once). The figure blinks under the smoker that hides it;
  // one in the cell the figure faces is seen within a second, one beside or behind only when the
  // energy bar has gone down a good way.
  std::array<int, 2> FacedNotice{25, 50};
  std::array<int, 2> AsideNotice{50, 150};
  // The newcomer: steps from a smoker lining up to the throw, from a laser's beam going dark to
  // the crossing, and the steps one throw in five comes late or early (a cell's walk).
  std::array<int, 2> ThrowReaction{13, 25};
  std::array<int, 2> LaserReaction{15, 30};
  int ThrowSlip = 10;
  // Cells x0, y0, x1, y1 of the level's first area (none when x1 < x0): the run reports how it
  // left the area.
  std::array<int, 4> FirstArea{0, 0, -1, -1};
  // The run stops where the player first leaves the first area (no replay record then).
  bool StopAtAreaExit = false;
};

// Draws a count from [min, max] (min when max <= min).
int Draw(std::mt19937& rng, const std::array<int, 2>& range);

// The smokers standing at a figure, in the four cells round it. Each is noticed after a delay
// drawn when it arrives: Options::FacedNotice while it stands in the cell the figure faces,
// AsideNotice beside or behind.
class ContactWatch {
public:
  ContactWatch(const std::array<int, 2>& faced, const std::array<int, 2>& aside) : Faced(faced), Aside(aside) {}
  // One step: at[k] is the figure in the cell in direction k (null: none). Returns the direction
  // of a noticed one (the faced one first) or -1; unnoticed[k] tells who stands there unnoticed.
  int Step(const std::array<const void*, 4>& at, int facing, std::mt19937& rng, std::array<bool, 4>& unnoticed);

private:
  struct Contact {
    int Steps, Faced, Aside;
  };
  std::array<int, 2> Faced, Aside;
  std::vector<std::pair<const void*, Contact>> Now;
};

struct Result {
  bool Won = false;
  int32_t GameTime = 0;      // ms at the level's end
  int32_t TimeLimitMs = 0;
  int32_t Smokers = 0;
  int32_t Converted = 0;
  int32_t Pickups = 0;       // hearts, super weapons and diamonds taken
  int32_t EndScore = 0;
  float EndEnergy = 0;       // the player's energy at the level's end
  int32_t EndX = 0, EndY = 0;  // the player's cell at the level's end
  std::array<int32_t, 2> EndOptions{};
  int32_t LaserHits = 0;       // steps the player walked into a lit beam
  int32_t LaserCrossings = 0;  // laser edges crossed
  std::vector<std::array<int32_t, 2>> Path;  // each cell the player walked into, in order
  std::string Record;        // the level's replay record ("zrc2r" ...)
  // The first area (Options::FirstArea): the energy and game time when the player first left
  // it (or the level ended in it), the most smokers chasing or fleeing at once in sight of the
  // player or on its screen while the player was in it, and the cigarettes that hit the player there thrown from off the screen.
  float AreaEnergy = -1;
  int32_t AreaTime = 0;
  int32_t MostEngaged = 0;
  int32_t OffScreenHits = 0;
};

// Plays level `levelNumber` from the level file's bytes, starting with the given score and
// option counts. Needs UserDataDir to be a writable folder (the game saves its settings).
Result PlayLevel(const std::vector<uint8_t>& levelFile, int32_t levelNumber, int32_t startScore,
                 std::array<int32_t, 2> startOptions, const Options& options);

// Plays a replay record back through the game logic (the level from the level file's bytes) and
// reports how it ended: Won, GameTime, Converted and Pickups as the playback saw them.
Result PlayBack(const std::vector<uint8_t>& levelFile, const std::string& record);

}  // namespace autopilot

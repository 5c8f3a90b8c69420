#pragma once
// The rules the cells of a level set for the figures: where walkers and smokers may go, what
// stops sight and thrown things, how far a smoker spots the player, and which doors open for the
// player's keys. The game plays by these functions and the level tools judge levels by the same
// ones, so a rule changes in one place. They take what a cell holds (its action code, whether its
// door stands open), so a tool can ask them about a level it models itself.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "game/LevelData.h"

// A door is open for walking, sight and shots from its counter 13 on.
inline bool DoorOpen(int32_t counter) { return counter >= 13; }

// Walkers never enter the outermost ring of the level.
inline bool InsideRing(int32_t x, int32_t y, int32_t width, int32_t height) {
  return x >= 1 && y >= 1 && x < width - 1 && y < height - 1;
}

// Whether a walker may stand on a cell: not on walls, obstacles or closed doors.
inline bool CellWalkable(uint8_t action, bool doorOpen) {
  return action != caWall && action != caObstacle && (action != caDoor || doorOpen);
}

// The smokers' path cost of a cell (an occupied cell costs kPathBlocked on top of this rule):
// fire slows a path; walls, obstacles, the exit and closed doors block it. The planner refuses a
// cell whose cost reaches kPathBlocked, so a smoker never plans through the exit although a
// walker could stand on it.
constexpr int32_t kPathBlocked = 255;
inline int32_t SmokerPathCost(uint8_t action, bool doorOpen) {
  switch (action) {
    case caFire: return 15;
    case caDoor: return doorOpen ? 0 : kPathBlocked;
    case caWall:
    case caObstacle:
    case caExit: return kPathBlocked;
    default: return 0;
  }
}

// Whether a smoker can walk onto a cell of a width x height level: inside the ring, and a cell
// its path may lead through.
inline bool SmokerPasses(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t action, bool doorOpen) {
  return InsideRing(x, y, width, height) && SmokerPathCost(action, doorOpen) < kPathBlocked;
}

// Walls and closed doors stop both the line of sight and everything thrown (a shot ends at the
// margin of such a cell); an obstacle blocks walking only.
inline bool StopsSightAndShots(uint8_t action, bool doorOpen) {
  return action == caWall || (action == caDoor && !doorOpen);
}

// A patrolling smoker spots the player closer than 10 cells on both axes, in its line of sight
// (`sight(x, y, dx, dy)`, the level's LineOfSight).
constexpr int32_t kSpottingRange = 10;
inline bool WithinSpottingRange(int32_t dx, int32_t dy) {
  return std::abs(dx) < kSpottingRange && std::abs(dy) < kSpottingRange;
}
template <class Sight>
bool SpotsPlayer(int32_t x, int32_t y, int32_t px, int32_t py, const Sight& sight) {
  return WithinSpottingRange(px - x, py - y) && sight(x, y, px - x, py - y);
}

// The player's keys: the game holds one flag per key number, the tools a bit per key number.
using TKeyFlags = std::array<uint8_t, 16>;
inline bool HoldsKey(const TKeyFlags& keys, int32_t k) { return keys[static_cast<size_t>(k & 15)] != 0; }
inline bool HoldsKey(uint16_t keys, int32_t k) { return (keys >> (k & 15) & 1) != 0; }
inline void SetKey(TKeyFlags& keys, int32_t k, bool held) { keys[static_cast<size_t>(k & 15)] = held ? 1 : 0; }
inline void SetKey(uint16_t& keys, int32_t k, bool held) {
  const uint16_t bit = static_cast<uint16_t>(1u << (k & 15));
  keys = static_cast<uint16_t>(held ? keys | bit : keys & ~bit);
}

// Taking a key cell gives the key of its parameter.
template <class Keys>
void TakeKey(uint8_t keyParam, Keys& keys) {
  SetKey(keys, keyParam & 15, true);
}

// The door and key rule: entering a cell beside a door, the player opens it when the door takes
// no key (key number 0 in its parameter) or the player holds its key.
template <class Keys>
bool DoorOpensFor(uint8_t doorParam, const Keys& keys) {
  const int32_t k = doorParam & 15;
  return k == 0 || HoldsKey(keys, k);
}
// Opening it: the door keeps the key (the player loses it) and stays unlocked. False, and no
// change, when the door stays shut.
template <class Keys>
bool OpenDoorWithKeys(uint8_t doorParam, Keys& keys) {
  if (!DoorOpensFor(doorParam, keys)) return false;
  if ((doorParam & 15) != 0) SetKey(keys, doorParam & 15, false);
  return true;
}

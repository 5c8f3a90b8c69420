/*
 * Stores found paths in a fixed 1,000-slot array and reverses them, builds a map's row-major node
 * grid with edge bits on its borders, and provides the default search, which reads each cell's
 * cost through the map's callback.
 */
#include "game/PathPlanner.h"

#include <cstdlib>
#include <string>

int32_t TPath::Add(TPathPoint p) {
  if (FCount >= kCapacity) return -1;
  Points[static_cast<size_t>(FCount)] = p;
  // Returns the new point's index.
  return FCount++;
}

TPathPoint TPath::GetPoint(int32_t i) const {
  if (i < 0 || i >= FCount) throw EListError("List index out of bounds (" + std::to_string(i) + ")");
  return Points[static_cast<size_t>(i)];
}

void TPath::Reverse() {
  // With an odd count, the middle point stays where it is.
  for (int32_t i = 0; i < FCount / 2; ++i) std::swap(Points[i], Points[FCount - 1 - i]);
}

TMapLocation::TMapLocation(TSearchableMap* map, int32_t y, int32_t x) : Y(y), X(x), Map(map) {
  // Bit d blocks direction d: 1 is +x, 2 is -y, 4 is -x and 8 is +y; a one-cell-wide map sets both
  // side bits.
  if (x == map->Width() - 1) EdgeFlags |= kEdgeRight;
  if (y == 0) EdgeFlags |= kEdgeTop;
  if (x == 0) EdgeFlags |= kEdgeLeft;
  if (y == map->Height() - 1) EdgeFlags |= kEdgeBottom;
}

TSearchableMap::TSearchableMap(int32_t width, int32_t height)
    : FWidth(width > 0 ? width : 0), FHeight(height > 0 ? height : 0) {
  Nodes.reserve(static_cast<size_t>(FWidth) * FHeight);
  // Node (x, y) lands at index y*Width+x, e.g. (2,1) on width 5 is 7.
  for (int32_t y = 0; y < FHeight; ++y)
    for (int32_t x = 0; x < FWidth; ++x) Nodes.emplace_back(this, y, x);
}

TAStarPathPlanner::TAStarPathPlanner() = default;
TAStarPathPlanner::~TAStarPathPlanner() = default;

int32_t TAStarPathPlanner::FindPathBetween(TPathPoint start, TPathPoint goal) {
  // The map's callback, looked up when a cell is asked: the map may be set only in the search.
  return FindPathBetween(start, goal, [this](int32_t x, int32_t y) {
    const TCostCallback& callback = Map->CostCallback;
    // With no callback the cost is 0, so the search's +1 makes a free cell cost 1.
    return callback ? callback(x, y) : 0;
  });
}

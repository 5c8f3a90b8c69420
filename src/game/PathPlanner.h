#pragma once
// Path finding for the smokers: a uniform-cost search (ordered by the cost so far alone) over a
// grid with four neighbours. Directions: 0 = +x, 1 = -y, 2 = -x, 3 = +y.
// The search is deterministic: ties of cost are resolved by the priority queue's fixed rules, so
// the same level state gives the same path on every run (replays rely on it).
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "game/PriorityQueue.h"

KT_DECLARE_EXCEPTION(EPathException, Exception)

struct TPathPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TPathPoint&) const = default;
};

// Up to 1,000 points; Add on a full path drops the point and returns -1.
class TPath {
public:
  static constexpr int32_t kCapacity = 1000;
  int32_t Add(TPathPoint p);
  void Clear() { FCount = 0; }
  TPathPoint GetPoint(int32_t i) const;  // EListError outside 0..Count-1
  void Reverse();
  int32_t Count() const { return FCount; }

private:
  std::array<TPathPoint, kCapacity> Points{};
  int32_t FCount = 0;
};

class TSearchableMap;

// One node per cell. The fields a search touches come first, so a node's search state shares
// one cache line.
class TMapLocation {
public:
  enum : uint8_t { kEdgeRight = 1, kEdgeTop = 2, kEdgeLeft = 4, kEdgeBottom = 8 };  // bit d: no neighbour d
  enum : uint8_t { kOpen = 2, kClosed = 4 };

  TMapLocation(TSearchableMap* map, int32_t y, int32_t x);
  bool IsSame(const TMapLocation* other) const { return this == other; }
  void ClearCosts() {  // G, Parent and the state flags
    G = 0;
    Parent = nullptr;
    State = 0;
  }
  void Reset();  // ClearCosts, forget the cell cost, join the map's current search
  // The cell's cost: the map's callback + 1, asked once per search (1 free, 16 fire, 256 blocked).
  int32_t GetCost();

  int32_t G = 0;
  int32_t CellCost = 0;  // 0 = not asked yet
  int32_t Generation = 0;
  uint8_t State = 0;
  uint8_t EdgeFlags = 0;
  int32_t Y, X;
  TMapLocation* Parent = nullptr;
  TSearchableMap* Map;
};

// Cost of entering cell (x, y), added to the step cost; above 254 blocks the cell. Holds any
// callable like std::function does, but a call is one indirect call with x and y in registers:
// a search asks it for every cell it reaches, and std::function's call passes its arguments
// through memory behind a second layer.
class TCostCallback {
public:
  TCostCallback() = default;
  TCostCallback(std::nullptr_t) {}
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TCostCallback> &&
                                              !std::is_same_v<std::decay_t<F>, std::nullptr_t>>>
  TCostCallback(F&& f) {
    using Fn = std::decay_t<F>;
    if constexpr (std::is_constructible_v<bool, const Fn&>)
      if (!static_cast<bool>(f)) return;  // an empty std::function or a null pointer: no callback
    auto held = std::make_shared<Fn>(std::forward<F>(f));
    Object = held.get();
    Call = [](void* o, int32_t x, int32_t y) -> int32_t { return (*static_cast<Fn*>(o))(x, y); };
    Owner = std::move(held);
  }
  explicit operator bool() const { return Call != nullptr; }
  int32_t operator()(int32_t x, int32_t y) const { return Call(Object, x, y); }

private:
  std::shared_ptr<void> Owner;
  void* Object = nullptr;
  int32_t (*Call)(void*, int32_t, int32_t) = nullptr;
};

class TSearchableMap {
public:
  using TCostCallback = ::TCostCallback;

  TSearchableMap(int32_t width, int32_t height);
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  TMapLocation* Node(int32_t x, int32_t y) { return &Nodes[static_cast<size_t>(y) * FWidth + x]; }
  TMapLocation* FirstNode() { return Nodes.data(); }
  int32_t NodeCount() const { return static_cast<int32_t>(Nodes.size()); }
  // Starts a new search: every node met from now on is reset on first touch.
  void NewSearch() { ++Generation; }
  int32_t CurrentGeneration() const { return Generation; }

  TCostCallback CostCallback;
  int32_t BlockingThreshold = 255;

private:
  int32_t FWidth, FHeight;
  std::vector<TMapLocation> Nodes;  // y * Width + x, built row by row
  int32_t Generation = 1;
};

// Whether the compiler can be told that a condition is data it cannot predict.
#if defined(__has_builtin)
#if __has_builtin(__builtin_unpredictable)
#define KT_PLANNER_UNPREDICTABLE 1
#endif
#endif

// The planner's open list: a binary heap of map locations in a flat array, ordered by G alone
// with the priority queue's tie rules (HeapMoves). Each entry is 8 bytes: a copy of its
// location's G, so the heap moves compare without reaching into the nodes, and the location's
// index in the map's node array. A location is in it at most once, so the array never holds more
// than the map's nodes; it grows only when a larger map comes.
// The list is a view made for one search, a local of it: its count and arrays then stay in
// registers, where as a member they were stored and read again around every write to a node.
class TOpenList {
public:
  struct TEntry {
    int32_t G;
    int32_t Index;
  };
  // The arrays kept between searches, grown for a map of `nodes` locations.
  struct TStorage {
    static constexpr int32_t kTabledCounts = 256;
    std::vector<TEntry> Items{TEntry{0, 0}};  // heap positions 1..Count and two sentinels
    std::vector<TEntry> Scratch;  // the old heap during a re-sort
    // The positions of a heap of n items in post-order, by n up to kTabledCounts, made on first
    // use: the shape depends on the count alone. A larger count has its walk made each time
    // in LongOrder, so that the tables stay small.
    std::vector<std::vector<int32_t>> PostOrders;
    std::vector<int32_t> LongOrder;
    std::vector<int32_t> Positions;  // 0, 1, 2, ...: the walk's input
  };
  // An empty list for a search on a map of `nodes` locations starting at `base`.
  TOpenList(TStorage& storage, TMapLocation* base, int32_t nodes) : Base(base) {
    if (static_cast<size_t>(nodes) + 2 > storage.Items.size()) {
      storage.Items.resize(static_cast<size_t>(nodes) + 2);
      storage.Scratch.resize(static_cast<size_t>(nodes) + 1);
    }
    Items = storage.Items.data();
    Scratch = storage.Scratch.data();
    Orders = &storage;
  }
  void Insert(TMapLocation* n) {
    ++FCount;
    HeapMoves::SiftUp(Items, FCount, TEntry{n->G, static_cast<int32_t>(n - Base)}, ByG{});
  }
  // HeapMoves::SiftDownFromRoot with the same rules (equal children: the right one; only past
  // children strictly smaller), without a branch on where the item stops: that is data, and
  // was mispredicted about once a pop. The walk follows the smaller child (the right one on
  // ties) from the root to the bottom level, as the sift would, and on that path, whose keys only
  // grow, the sift is a compare-exchange of each place with the next. Past the last item the walk
  // runs over the two slots after it, which hold a key no item reaches.
  TMapLocation* Pop() {  // the open list is not empty
    TEntry* const items = Items;
    TMapLocation* result = Base + items[1].Index;
    uint64_t at = Bits(items[FCount]);
    const int32_t count = --FCount;
    if (count > 0) {
      items[count + 1] = items[count + 2] = TEntry{INT32_MAX, 0};
      const int depth = std::bit_width(static_cast<uint32_t>(count)) - 1;
      int32_t p = 1;
      auto down = [&](int32_t c) {
        c += items[c + 1].G <= items[c].G;
        uint64_t below = Bits(items[c]);
        Order(at, below);
        items[p] = Entry(at);
        at = below;
        p = c;
      };
      // Above the bottom level every place has both children.
      for (int k = 1; k < depth; ++k) down(2 * p);
      if (depth > 0) down(std::min(2 * p, count + 1));
      items[p] = Entry(at);
    }
    return result;
  }
  // After the key of `changed`, an item of the list, went down: every item inserted again in the
  // old tree's post-order. A sift of the one item would be cheaper but orders equal keys
  // differently, and the smokers' paths (and so the replays) follow that order. The other
  // items' key copies are current, and the location is in the list once. This is
  // HeapMoves::Rebuild with the post-order read from a table of positions made once per count
  // (the walk's turns were data to the branch predictor) and the changed key set on the way.
  void Resort(const TMapLocation* changed) {
    const int32_t count = FCount;
    if (count < 2) {
      Items[1].G = changed->G;
      return;
    }
    const int32_t index = static_cast<int32_t>(changed - Base);
    const int32_t* order = PostOrderOf(count);
    TEntry* const items = Items;
    TEntry* const old = Scratch;
    std::copy(items + 1, items + count + 1, old + 1);
    // The i-th item in post-order, the changed one with its new key; as one 8-byte word, which
    // the compiler keeps in one register (as a pair of fields it packs them anew each time).
    const uint64_t now = Bits(TEntry{changed->G, index});
    auto next = [&](int32_t i) {
      const uint64_t v = Bits(old[order[i - 1]]);
      return Entry(v).Index == index ? now : v;
    };
    const int32_t head = count < 7 ? count : 7;
    for (int32_t i = 1; i <= head; ++i) HeapMoves::SiftUp(items, i, Entry(next(i)), ByG{});
    // Two siblings at a time under their parent and grandparent, which are held in registers
    // between them. Most items stay where they land or rise a place or two, and which is data, so
    // a branch on it is mispredicted often: those moves are made without one, and only a pair
    // where one rises past the great-grandparent takes the loop.
    int32_t i = 8;
    for (; i + 1 <= count; i += 2) {
      const uint64_t av = next(i), bv = next(i + 1);
      const int32_t aKey = KeyOf(av), bKey = KeyOf(bv);
      if (items[i / 8].G > std::min(aKey, bKey)) {
        HeapMoves::SiftUp(items, i, Entry(av), ByG{});
        HeapMoves::SiftUp(items, i + 1, Entry(bv), ByG{});
        continue;
      }
      // On a sorted path an insert is a compare-exchange with the parent, then one of the
      // parent with the grandparent (strictly greater moves down, as in the sift).
      uint64_t parent = Bits(items[i / 2]), grand = Bits(items[i / 4]);
      uint64_t at = av;
      Order(parent, at);
      Order(grand, parent);
      items[i] = Entry(at);
      at = bv;
      Order(parent, at);
      Order(grand, parent);
      items[i + 1] = Entry(at);
      items[i / 2] = Entry(parent);
      items[i / 4] = Entry(grand);
    }
    if (i == count) HeapMoves::SiftUp(items, i, Entry(next(i)), ByG{});
  }
  bool IsEmpty() const { return FCount == 0; }
  int32_t Count() const { return FCount; }
  const TEntry* Entries() const { return Items; }  // heap positions 1..Count

private:
  struct ByG {
    int32_t operator()(const TEntry& a, const TEntry& b) const { return a.G - b.G; }
  };
  static uint64_t Bits(TEntry e) { return std::bit_cast<uint64_t>(e); }
  static TEntry Entry(uint64_t v) { return std::bit_cast<TEntry>(v); }
  static int32_t KeyOf(uint64_t v) { return Entry(v).G; }
  // Swaps the two when the upper's key is strictly greater, without a branch: which it is, is
  // data the branch predictor cannot know, and a compiler makes a branch of a select as it sees
  // fit. Where the select can be marked unpredictable it becomes conditional moves; elsewhere a
  // mask of the comparison's outcome is arithmetic, which no compiler turns into a branch.
  static void Order(uint64_t& upper, uint64_t& lower) {
    const uint64_t u = upper, l = lower;
#ifdef KT_PLANNER_UNPREDICTABLE
    const bool swap = __builtin_unpredictable(KeyOf(u) > KeyOf(l));
    upper = swap ? l : u;
    lower = swap ? u : l;
#else
    const uint64_t swap = uint64_t{0} - static_cast<uint64_t>(KeyOf(u) > KeyOf(l));
    const uint64_t differ = (u ^ l) & swap;
    upper = u ^ differ;
    lower = l ^ differ;
#endif
  }
  const int32_t* PostOrderOf(int32_t count) {
    const bool tabled = count <= TStorage::kTabledCounts;
    std::vector<std::vector<int32_t>>& all = Orders->PostOrders;
    if (tabled && all.size() <= static_cast<size_t>(count)) all.resize(static_cast<size_t>(count) + 1);
    std::vector<int32_t>& order = tabled ? all[static_cast<size_t>(count)] : Orders->LongOrder;
    if (!tabled || order.empty()) {
      std::vector<int32_t>& positions = Orders->Positions;
      while (positions.size() <= static_cast<size_t>(count)) positions.push_back(static_cast<int32_t>(positions.size()));
      order.resize(static_cast<size_t>(count));
      HeapMoves::PostOrder(positions.data(), count, order.data());
    }
    return order.data();
  }
  TMapLocation* Base;
  TEntry* Items;
  TEntry* Scratch;
  TStorage* Orders;
  int32_t FCount = 0;
};

class TAStarPathPlanner {
public:
  TAStarPathPlanner();
  ~TAStarPathPlanner();
  void SetMap(TSearchableMap* map) { Map = map; }  // not owned
  void ClearPath() { FPath.Clear(); }
  const TPath& Path() const { return FPath; }

  // 0 when start = goal (empty path); 1 when the goal is a neighbour of the start (path
  // [start, goal], no cell asked); otherwise the number of nodes taken from the open list before
  // the last one, with the path start, ..., the goal's neighbour, goal; -1 when there is no path
  // (empty path). The goal's own cell is never costed, so an occupied goal is still reached.
  // Points outside the map give -1. No map: EPathException.
  int32_t FindPathBetween(TPathPoint start, TPathPoint goal);
  // The same search with the cell costs from `cellCostOf(x, y)` in place of the map's callback
  // (the same values): a caller whose cost function is known here gets it inlined.
  template <class Cost>
  int32_t FindPathBetween(TPathPoint start, TPathPoint goal, const Cost& cellCostOf);

private:
  TSearchableMap* Map = nullptr;
  TPathPoint Start, Goal;
  TPath FPath;
  TOpenList::TStorage OpenStorage;
  std::vector<TMapLocation*> Chain;  // scratch for building the path
};

inline void TMapLocation::Reset() {
  ClearCosts();
  CellCost = 0;
  Generation = Map->CurrentGeneration();
}

inline int32_t TMapLocation::GetCost() {
  if (CellCost == 0) CellCost = (Map->CostCallback ? Map->CostCallback(X, Y) : 0) + 1;
  return CellCost;
}

// Directions 0 = +x, 1 = -y, 2 = -x, 3 = +y.
inline constexpr int kPlannerDX[4] = {1, 0, -1, 0};
inline constexpr int kPlannerDY[4] = {0, -1, 0, 1};

template <class Cost>
int32_t TAStarPathPlanner::FindPathBetween(TPathPoint start, TPathPoint goal, const Cost& cellCostOf) {
  Start = start;
  Goal = goal;
  FPath.Clear();
  if (start == goal) return 0;
  for (int d = 0; d < 4; ++d) {
    if (start.X + kPlannerDX[d] == goal.X && start.Y + kPlannerDY[d] == goal.Y) {
      FPath.Add(start);
      FPath.Add(goal);
      return 1;
    }
  }
  if (!Map) throw EPathException("Unable to start search, missing factory");
  auto inside = [this](TPathPoint p) { return p.X >= 0 && p.Y >= 0 && p.X < Map->Width() && p.Y < Map->Height(); };
  if (!inside(start) || !inside(goal)) return -1;

  // Every search is a new generation, whether or not the caller started one.
  Map->NewSearch();
  const int32_t generation = Map->CurrentGeneration();
  const int32_t threshold = Map->BlockingThreshold;
  // Neighbour d of a node is the node at this distance in the row-major node array.
  const ptrdiff_t step[4] = {1, -static_cast<ptrdiff_t>(Map->Width()), -1, Map->Width()};
  auto cellCost = [&](const TMapLocation* n) { return cellCostOf(n->X, n->Y) + 1; };
  // The neighbour in direction d, reset on first touch in this search and costed once; nullptr
  // beyond the map's edge or when the cell blocks.
  auto neighbour = [&](TMapLocation* node, int d) -> TMapLocation* {
    if (node->EdgeFlags & (1 << d)) return nullptr;
    TMapLocation* n = node + step[d];
    if (n->Generation != generation) {
      n->ClearCosts();
      n->CellCost = 0;
      n->Generation = generation;
    }
    if (n->CellCost == 0) n->CellCost = cellCost(n);
    return n->CellCost > threshold ? nullptr : n;
  };

  TOpenList Open(OpenStorage, Map->FirstNode(), Map->NodeCount());
  // Neighbour d of `node`: reached at the step cost, and opened or its cost lowered when that
  // is better than what it has.
  auto visit = [&]<int D>(TMapLocation* node, int32_t base) {
    if (node->EdgeFlags & (1 << D)) return;
    TMapLocation* n = node + step[D];
    if (n->Generation != generation) {
      // First touch in this search (the common case): reset, costed and, unless it blocks,
      // opened, as the general case below would do it, without its tests.
      n->Generation = generation;
      const int32_t cost = cellCost(n);
      n->CellCost = cost;
      if (cost > threshold) {
        n->Parent = nullptr;
        n->G = 0;
        n->State = 0;
        return;
      }
      n->Parent = node;
      n->G = cost + base;
      n->State = TMapLocation::kOpen;
      Open.Insert(n);
      return;
    }
    if (n->CellCost == 0) n->CellCost = cellCost(n);  // the start node
    if (n->CellCost > threshold) return;
    const int32_t g = n->CellCost + base;
    if ((n->State & (TMapLocation::kOpen | TMapLocation::kClosed)) && g >= n->G) return;
    n->Parent = node;
    n->G = g;
    n->State &= static_cast<uint8_t>(~TMapLocation::kClosed);
    if (n->State & TMapLocation::kOpen) Open.Resort(n);
    else Open.Insert(n);
    n->State |= TMapLocation::kOpen;
  };

  TMapLocation* startNode = Map->Node(start.X, start.Y);
  TMapLocation* goalNode = Map->Node(goal.X, goal.Y);
  startNode->Reset();
  goalNode->Reset();
  TMapLocation* targets[4];
  for (int d = 0; d < 4; ++d) targets[d] = neighbour(goalNode, d);
  startNode->G = 0;
  startNode->Parent = nullptr;
  Open.Insert(startNode);
  int32_t count = -1;
  TMapLocation* found = nullptr;
  while (!found) {
    if (Open.IsEmpty()) return -1;
    TMapLocation* node = Open.Pop();
    ++count;
    if (node == targets[0] || node == targets[1] || node == targets[2] || node == targets[3]) {
      node->State &= static_cast<uint8_t>(~TMapLocation::kOpen);
      found = node;
      break;
    }
    // Closed now: the updates below never reach the node itself.
    node->State = static_cast<uint8_t>((node->State & ~TMapLocation::kOpen) | TMapLocation::kClosed);
    // One step to a neighbour costs the entered cell + 1, and 1 more from a node off the goal's
    // row and column.
    const int32_t base = node->G + 1 + ((node->X != goal.X && node->Y != goal.Y) ? 1 : 0);
    // The four directions unrolled: each one's offset and edge bit are constants.
    visit.template operator()<0>(node, base);
    visit.template operator()<1>(node, base);
    visit.template operator()<2>(node, base);
    visit.template operator()<3>(node, base);
  }
  // goal, then the chain back to the start; reversed it runs start ... goal. A path longer than
  // the path's places keeps its first points from the start on.
  Chain.clear();
  for (TMapLocation* n = found; n; n = n->Parent) Chain.push_back(n);
  FPath.Add(start);
  for (size_t i = Chain.size() - 1; i-- > 0;) FPath.Add({Chain[i]->X, Chain[i]->Y});
  FPath.Add(goal);
  return count;
}

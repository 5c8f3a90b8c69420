// Path searches per second of the planner (pooled heap nodes, lazy node resets) against a plain
// Dijkstra over an array binary heap with the same step costs and the same stopping rule, on a
// 64 x 64 maze and on open ground; and the time to load a level.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "base/Streams.h"
#include "game/LevelData.h"
#include "game/PathPlanner.h"

namespace {

constexpr int kSide = 64;

struct Board {
  std::vector<uint8_t> Blocked;  // y * kSide + x
  std::vector<std::pair<TPathPoint, TPathPoint>> Queries;
};

// A perfect maze carved by a depth-first walk (fixed seed), walls on even rows and columns.
Board Maze() {
  Board b;
  b.Blocked.assign(kSide * kSide, 1);
  std::mt19937 rng(1234);
  std::vector<std::pair<int, int>> stack = {{1, 1}};
  b.Blocked[1 * kSide + 1] = 0;
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    int dirs[4] = {0, 1, 2, 3};
    std::shuffle(dirs, dirs + 4, rng);
    bool moved = false;
    for (int d : dirs) {
      int dx = d == 0 ? 2 : d == 2 ? -2 : 0, dy = d == 1 ? -2 : d == 3 ? 2 : 0;
      int nx = x + dx, ny = y + dy;
      if (nx < 1 || ny < 1 || nx > kSide - 2 || ny > kSide - 2 || !b.Blocked[ny * kSide + nx]) continue;
      b.Blocked[(y + dy / 2) * kSide + x + dx / 2] = 0;
      b.Blocked[ny * kSide + nx] = 0;
      stack.push_back({nx, ny});
      moved = true;
      break;
    }
    if (!moved) stack.pop_back();
  }
  // A few extra openings so routes of equal cost exist.
  for (int i = 0; i < 120; ++i) {
    int x = 1 + static_cast<int>(rng() % (kSide - 2)), y = 1 + static_cast<int>(rng() % (kSide - 2));
    b.Blocked[y * kSide + x] = 0;
  }
  return b;
}

Board Open() {
  Board b;
  b.Blocked.assign(kSide * kSide, 0);
  return b;
}

void AddQueries(Board& b) {
  std::mt19937 rng(99);
  while (b.Queries.size() < 64) {
    TPathPoint s{static_cast<int>(rng() % kSide), static_cast<int>(rng() % kSide)};
    TPathPoint t{static_cast<int>(rng() % kSide), static_cast<int>(rng() % kSide)};
    if (b.Blocked[s.Y * kSide + s.X] || b.Blocked[t.Y * kSide + t.X]) continue;
    if (std::abs(s.X - t.X) + std::abs(s.Y - t.Y) < kSide / 2) continue;
    b.Queries.push_back({s, t});
  }
}

const Board& MazeBoard() {
  static Board b = [] { Board m = Maze(); AddQueries(m); return m; }();
  return b;
}
const Board& OpenBoard() {
  static Board b = [] { Board m = Open(); AddQueries(m); return m; }();
  return b;
}

// The peer: Dijkstra over an array binary heap with lazy deletion.
struct Dijkstra {
  const Board& B;
  std::vector<int> Dist, Parent;
  std::vector<std::pair<int, int>> Heap;  // (cost, cell)
  explicit Dijkstra(const Board& b) : B(b), Dist(kSide * kSide), Parent(kSide * kSide) {}

  void Push(int d, int c) {
    Heap.push_back({d, c});
    size_t i = Heap.size() - 1;
    while (i > 0 && Heap[(i - 1) / 2].first > Heap[i].first) {
      std::swap(Heap[(i - 1) / 2], Heap[i]);
      i = (i - 1) / 2;
    }
  }
  std::pair<int, int> PopMin() {
    auto top = Heap[0];
    Heap[0] = Heap.back();
    Heap.pop_back();
    size_t i = 0;
    for (;;) {
      size_t l = 2 * i + 1, r = l + 1, m = i;
      if (l < Heap.size() && Heap[l].first < Heap[m].first) m = l;
      if (r < Heap.size() && Heap[r].first < Heap[m].first) m = r;
      if (m == i) break;
      std::swap(Heap[i], Heap[m]);
      i = m;
    }
    return top;
  }
  int Find(TPathPoint s, TPathPoint g, std::vector<int>& path) {
    std::fill(Dist.begin(), Dist.end(), INT32_MAX);
    Heap.clear();
    int start = s.Y * kSide + s.X;
    Dist[start] = 0;
    Parent[start] = -1;
    Push(0, start);
    const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, -1, 0, 1};
    while (!Heap.empty()) {
      auto [d, c] = PopMin();
      if (d > Dist[c]) continue;
      int x = c % kSide, y = c / kSide;
      if (std::abs(x - g.X) + std::abs(y - g.Y) == 1) {
        path.clear();
        for (int p = c; p >= 0; p = Parent[p]) path.push_back(p);
        return d;
      }
      int extra = (x != g.X && y != g.Y) ? 1 : 0;
      for (int k = 0; k < 4; ++k) {
        int nx = x + dx[k], ny = y + dy[k];
        if (nx < 0 || ny < 0 || nx >= kSide || ny >= kSide) continue;
        int n = ny * kSide + nx;
        if (B.Blocked[n] || (nx == g.X && ny == g.Y)) continue;
        int nd = d + 2 + extra;
        if (nd < Dist[n]) {
          Dist[n] = nd;
          Parent[n] = c;
          Push(nd, n);
        }
      }
    }
    return -1;
  }
};

// The cell cost the planner asks: the map's callback and, inlined, the cost function as the game
// passes its own (the peer reads the same array inline).
struct BoardCost {
  const Board* B;
  int32_t operator()(int32_t x, int32_t y) const { return B->Blocked[y * kSide + x] ? 255 : 0; }
};

void RunPlanner(benchmark::State& state, const Board& b) {
  TSearchableMap map(kSide, kSide);
  map.CostCallback = BoardCost{&b};
  TAStarPathPlanner planner;
  planner.SetMap(&map);
  size_t q = 0;
  for (auto _ : state) {
    auto& [s, t] = b.Queries[q++ % b.Queries.size()];
    map.NewSearch();
    benchmark::DoNotOptimize(planner.FindPathBetween(s, t, BoardCost{&b}));
  }
  state.SetItemsProcessed(state.iterations());
}

void RunDijkstra(benchmark::State& state, const Board& b) {
  Dijkstra d(b);
  std::vector<int> path;
  size_t q = 0;
  for (auto _ : state) {
    auto& [s, t] = b.Queries[q++ % b.Queries.size()];
    benchmark::DoNotOptimize(d.Find(s, t, path));
  }
  state.SetItemsProcessed(state.iterations());
}

// The planner and its peer by turns, each all the board's queries a turn, so that both see the
// same load on a busy machine: mean seconds per search, CPU and wall.
struct TByTurns {
  double PlannerCpu = 0, PeerCpu = 0, PlannerWall = 0, PeerWall = 0;
};
// The planner on a board's map, and the peer on the same board.
struct TSearchers {
  explicit TSearchers(const Board& b) : Map(kSide, kSide), Peer(b) {
    Map.CostCallback = BoardCost{&b};
    Planner.SetMap(&Map);
  }
  TSearchableMap Map;
  TAStarPathPlanner Planner;
  Dijkstra Peer;
  std::vector<int> PeerPath;
};
TByTurns ByTurns(const Board& b, int rounds, bool throughCallback) {
  TSearchers searchers(b);
  TSearchableMap& map = searchers.Map;
  TAStarPathPlanner& planner = searchers.Planner;
  Dijkstra& peer = searchers.Peer;
  std::vector<int>& path = searchers.PeerPath;
  int64_t sink = 0;
  const kt_bench::TTurns t = kt_bench::ByTurns(
      rounds,
      [&] {
        for (auto& [s, g] : b.Queries) {
          map.NewSearch();
          sink += throughCallback ? planner.FindPathBetween(s, g) : planner.FindPathBetween(s, g, BoardCost{&b});
        }
      },
      [&] {
        for (auto& [s, g] : b.Queries) sink += peer.Find(s, g, path);
      });
  benchmark::DoNotOptimize(sink);
  const double n = static_cast<double>(b.Queries.size());
  using kt_bench::Mean;
  return {Mean(t.OursCpu) / n, Mean(t.PeerCpu) / n, Mean(t.OursWall) / n, Mean(t.PeerWall) / n};
}

// The planner's paths against the peer's before any timing: for every query of the board, a
// path of free neighbouring cells from the start to the goal whose cost, by the peer's rule,
// equals the peer's (routes of equal cost may differ); both or neither find one. The number of
// queries that differ, each said on stdout.
int PathsThatDiffer(const char* name, const Board& b) {
  TSearchers searchers(b);
  int differ = 0;
  for (auto& [s, g] : b.Queries) {
    searchers.Map.NewSearch();
    const bool found = searchers.Planner.FindPathBetween(s, g, BoardCost{&b}) >= 0;
    const int peerCost = searchers.Peer.Find(s, g, searchers.PeerPath);
    const TPath& path = searchers.Planner.Path();
    int cost = found ? 0 : -1;
    bool valid = !found || (path.Count() >= 2 && path.GetPoint(0) == s && path.GetPoint(path.Count() - 1) == g);
    for (int32_t i = 0; valid && i + 2 < path.Count(); ++i) {  // the last step, onto the goal, costs nothing
      const TPathPoint a = path.GetPoint(i), n = path.GetPoint(i + 1);
      valid = std::abs(a.X - n.X) + std::abs(a.Y - n.Y) == 1 && !b.Blocked[n.Y * kSide + n.X];
      cost += 2 + ((a.X != g.X && a.Y != g.Y) ? 1 : 0);
    }
    if (valid && cost == peerCost) continue;
    ++differ;
    std::printf("%s: the planner's path from (%d,%d) to (%d,%d) %s cost %d, the peer's %d\n", name, s.X, s.Y, g.X,
                g.Y, valid ? "has" : "is no path of free neighbouring cells;", cost, peerCost);
  }
  return differ;
}

void BM_Maze_Planner(benchmark::State& s) { RunPlanner(s, MazeBoard()); }
void BM_Maze_Dijkstra(benchmark::State& s) { RunDijkstra(s, MazeBoard()); }
void BM_Open_Planner(benchmark::State& s) { RunPlanner(s, OpenBoard()); }
void BM_Open_Dijkstra(benchmark::State& s) { RunDijkstra(s, OpenBoard()); }
BENCHMARK(BM_Maze_Planner);
BENCHMARK(BM_Maze_Dijkstra);
BENCHMARK(BM_Open_Planner);
BENCHMARK(BM_Open_Dijkstra);

// A 64 x 64 level with walls, fires, doors, decor and enemies, as a level file.
TLevelFile BenchLevel() {
  TLevelFile f;
  f.Name = "Bench";
  f.TimeLimit = 300;
  f.Resize(kSide, kSide);
  const Board& b = MazeBoard();
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      TLevelCell& c = f.Cell(x, y);
      c.FloorImage = 1;
      for (uint32_t& col : c.FloorColors) col = 0xFF808080u;
      c.Action = b.Blocked[y * kSide + x] ? caWall : ((x * 7 + y * 3) % 23 == 0 ? caFire : caFloor);
      if ((x + y) % 17 == 0) c.Flags = cfLaserLeft;
    }
  f.Decor.resize(400);
  f.PlayerStart = {1, 1, 0};
  for (int i = 0; i < 20; ++i) {
    TEnemyStart e;
    e.X = 1 + 2 * i;
    e.Y = 1;
    for (int k = 0; k < 8; ++k) e.AddWaypoint(1 + 2 * k, 1 + 2 * i);
    f.Enemies.push_back(e);
  }
  for (int i = 0; i < 64; ++i) {
    TGroupCellRecord g;
    g.X = i;
    g.Y = 0;
    g.Group = i % 32;
    f.GroupCells.push_back(g);
  }
  f.ShadowAlpha = 100;
  return f;
}

void BM_LevelLoad(benchmark::State& state) {
  TMemoryStream container;
  SaveLevelContainer(container, BenchLevel());
  for (auto _ : state) {
    container.SetPosition(0);
    TQVGameLevel level(nullptr, container, nullptr);
    benchmark::DoNotOptimize(level.Width);
  }
  state.counters["file bytes"] = static_cast<double>(container.GetSize());
}
BENCHMARK(BM_LevelLoad)->Unit(benchmark::kMicrosecond);

void BM_LevelParsePlain(benchmark::State& state) {
  TStringStream plain;
  WriteLevelFile(plain, BenchLevel());
  for (auto _ : state) {
    TReadOnlyMemoryStream s(plain.DataString.data(), plain.DataString.size());
    TLevelFile f;
    ReadLevelFile(s, f);
    TQVGameLevel level(nullptr, std::move(f), nullptr);
    benchmark::DoNotOptimize(level.Width);
  }
  state.counters["plain bytes"] = static_cast<double>(plain.DataString.size());
}
BENCHMARK(BM_LevelParsePlain)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kt_bench::TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each planner's time as a ratio to its Dijkstra peer, measured by turns (the benchmarks above
  // run one after the other, and a busy machine moves even CPU times between them): on CPU time,
  // the figure to trust, with the wall time beside it; the benchmarks' medians for comparison.
  for (const char* board : {"Maze", "Open"}) {
    const std::string b = board, planner = "BM_" + b + "_Planner", peer = "BM_" + b + "_Dijkstra";
    if (!reporter.Has(planner) || !reporter.Has(peer)) continue;
    const Board& boardData = b == "Maze" ? MazeBoard() : OpenBoard();
    const std::string rowName = std::string("Path search, ") + (b == "Maze" ? "maze" : "open ground");
    if (const int differ = PathsThatDiffer(board, boardData)) {
      kt_bench::PrintResult(rowName + ": " + std::to_string(differ) + " of " + std::to_string(boardData.Queries.size()) +
                                " paths differ from the peer's in cost, not timed",
                            "-", "-", "-", "<= 1.0", false);
      continue;
    }
    std::printf("%s: all %zu paths of the planner cost what the peer's cost\n", board, boardData.Queries.size());
    const TByTurns t = ByTurns(boardData, 100, false);
    const TByTurns viaCallback = ByTurns(boardData, 100, true);
    const double p = t.PlannerCpu, d = t.PeerCpu;
    std::printf("%s: planner / Dijkstra time per search, by turns: %.2f CPU, %.2f wall; the benchmarks' medians: %.2f "
                "CPU, %.2f wall\n",
                board, p / d, t.PlannerWall / t.PeerWall, reporter.CpuSeconds(planner) / reporter.CpuSeconds(peer),
                reporter.Seconds(planner) / reporter.Seconds(peer));
    std::printf("%s: with the cost through the map's callback: %.2f CPU, %.2f wall\n", board,
                viaCallback.PlannerCpu / viaCallback.PeerCpu, viaCallback.PlannerWall / viaCallback.PeerWall);
    kt_bench::PrintResult(rowName + ", paths checked against the peer's (" + std::to_string(boardData.Queries.size()) +
                              " equal costs), planner / Dijkstra by turns, CPU (wall " + kt_bench::Fixed(t.PlannerWall * 1e6, 1) +
                              " / " + kt_bench::Fixed(t.PeerWall * 1e6, 1) +
                              " us = " + kt_bench::Fixed(t.PlannerWall / t.PeerWall, 2) + ")",
                          kt_bench::Fixed(p * 1e6, 1) + " us", kt_bench::Fixed(d * 1e6, 1) + " us",
                          kt_bench::Fixed(p / d, 2), "<= 1.0", p / d <= 1.0);
  }
  benchmark::Shutdown();
  return 0;
}

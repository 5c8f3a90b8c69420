// The game's own time per 20 ms step, without a peer: the budget is the step itself.
// - BM_Level/N (steps timed on the thread's CPU clock, the worst wall time beside them): every
//   shipped level played from its start with scripted input (the smokers walk,
//   search paths and throw), then won, through the level-end screens into the next level (the
//   replay and the settings are saved there). Counters, in microseconds: the mean and the worst
//   step while playing, the worst step of the level end (the step that ends it and the screens
//   after it) and the step that finishes the level and loads the next one. The steps run as the
//   game's frame runs them: saves deferred to the save worker, shipped levels built ahead.
// - BM_Frame{Fake,GL}: one whole frame (step, scene, flush, present, the driver finishing) in
//   the busiest scene: the level with the most smokers at full detail and smoke, on the fake
//   device and on the OpenGL backend (headless: SDL's offscreen driver and Mesa).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "engine/tools.h"
#include "engine/zrD3D.h"
#include "game/GameLogic.h"
#include "game/KTGlobal.h"
#include "game/LevelData.h"
#include "game/Options.h"
#include "game/SaveQueue.h"
#include "platform/D3D8Fake.h"
#include "platform/D3D8GL.h"

namespace {

constexpr int kLevels = 10;
constexpr int kPlaySteps = 1500;  // 30 s of play per level
constexpr int kFrameWarmUp = 500;

std::string DataDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/kt-bench-game-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    return std::string(d) + "/";
  }();
  return dir;
}

void FreshEnvironment() {
  UserDataDir = DataDir();
  ResetEnvironment(GameEnvironment);
  GameEnvironment.GraphicsDetail = 1;
  GameEnvironment.SmokeDensity = 3;
}

// Input as a player gives it: a held direction that changes now and then, fire, options.
struct TScript {
  std::mt19937 Rng{7};
  uint32_t Held = 0;
  uint32_t Next() {
    if (Rng() % 12 == 0) Held = kInputRight << (Rng() % 4);
    uint32_t w = 1 | Held;
    if (Rng() % 3 == 0) w |= kInputFire;
    if (Rng() % 40 == 0) w |= kInputKey1;
    if (Rng() % 50 == 0) w |= kInputKey2;
    return w;
  }
};

using kt_bench::ThreadCpuNow;

// Every timed step of every run, on the thread's CPU time: for the percentile over the game.
std::vector<double>& AllStepsCpu() {
  static std::vector<double> all;
  return all;
}

// The worst end of a frame's steps (the save guard's end, which wakes the save worker for what
// they queued), thread CPU time.
double& WorstGuardEnd() {
  static double worst = 0;
  return worst;
}

// One step as DoFrame runs it (the step's saves go to the save worker), in seconds of the
// thread's CPU time, which a busy machine does not inflate; its wall time goes to `wall`. The
// guard's end is timed apart (WorstGuardEnd): in a frame it comes once after all due steps.
double TimedStep(TGameLogic& g, uint32_t word, double& wall) {
  double cpu, end;
  {
    TDeferredSaves deferred;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpuNow();
    g.SimulationStep(word);
    cpu = ThreadCpuNow() - c0;
    wall = std::max(wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    end = ThreadCpuNow();
  }
  WorstGuardEnd() = std::max(WorstGuardEnd(), ThreadCpuNow() - end);
  AllStepsCpu().push_back(cpu);
  return cpu;
}

std::unique_ptr<TGameLogic> NewGame(TzrD3Device8* device) {
  TGameLogicSetup setup;
  setup.Device = device;
  auto g = std::make_unique<TGameLogic>(setup);
  g->NewSeed = [] { return 4242u; };
  return g;
}

void BM_Level(benchmark::State& state) {
  const int level = int(state.range(0));
  double sum = 0, worstPlay = 0, worstEnd = 0, worstNext = 0, worstWall = 0;
  int steps = 0, smokers = 0;
  for (auto _ : state) {
    FreshEnvironment();
    GameEnvironment.StartLevel = level;
    auto g = NewGame(nullptr);
    g->SetState(gsTitle);
    g->StartGame();
    smokers = g->SmokersLeft;
    TScript script;
    sum = worstPlay = worstEnd = worstNext = worstWall = 0;
    steps = 0;
    for (int i = 0; i < kPlaySteps && g->GameState == gsPlaying; ++i) {
      const double t = TimedStep(*g, script.Next(), worstWall);
      sum += t;
      worstPlay = std::max(worstPlay, t);
      ++steps;
    }
    // Won: the step that sees it ends the level (replay saved), then the level-end screens,
    // then the step that finishes the level (settings saved) and loads the next one.
    if (TGEPlayer* p = g->Player(); p && g->GameState == gsPlaying) {
      p->Done = 1;
      p->Won = 1;
    }
    for (int i = 0; i < 600 && g->GameState == gsPlaying; ++i) worstEnd = std::max(worstEnd, TimedStep(*g, 0, worstWall));
    for (int i = 0; i < 600 && g->GameState == gsLevelEnd && g->EndPhase != 3; ++i)
      worstEnd = std::max(worstEnd, TimedStep(*g, 0, worstWall));
    g->EndPhase = 4;
    g->ContinueChosen = true;
    for (int i = 0; i < 600 && g->GameState == gsLevelEnd; ++i) worstNext = std::max(worstNext, TimedStep(*g, 0, worstWall));
    if (g->GameState == gsLevelEnd) state.SkipWithError("the level did not end");
  }
  state.counters["smokers"] = smokers;
  state.counters["mean_us"] = steps ? sum / steps * 1e6 : 0;
  state.counters["worst_play_us"] = worstPlay * 1e6;
  state.counters["worst_end_us"] = worstEnd * 1e6;
  state.counters["worst_next_us"] = worstNext * 1e6;
  state.counters["worst_wall_us"] = worstWall * 1e6;
}
BENCHMARK(BM_Level)->DenseRange(1, kLevels)->Iterations(1)->Unit(benchmark::kMillisecond);

// The level with the most smokers.
int BusiestLevel() {
  static const int busiest = [] {
    int best = 1, most = -1;
    for (int n = 1; n <= kLevels; ++n) {
      auto stream = OpenGfxResource("LVL", std::to_string(n));
      TQVGameLevel level(nullptr, *stream, nullptr);
      if (level.EnemyStartCount() > most) most = level.EnemyStartCount(), best = n;
    }
    return best;
  }();
  return busiest;
}

struct TFrameScene {
  std::unique_ptr<TFakeD3D8> Fake;
  SDL_Window* Window = nullptr;
  std::unique_ptr<TzrD3D8> D3D;
  std::unique_ptr<TzrD3Device8> Dev;
  std::unique_ptr<TGameLogic> Game;
  TScript Script;

  explicit TFrameScene(bool fake) {
    FreshEnvironment();
    if (fake) {
      Fake = std::make_unique<TFakeD3D8>();
      Fake->Adapters.push_back(TFakeD3D8::CapableAdapter());
      Fake->Displays.push_back(TFakeDisplay{});
    } else {
      Window = D3DCreateDeviceWindow("bench", 800, 600, SDL_WINDOW_HIDDEN);
      if (!Window) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        std::exit(1);
      }
    }
    D3D = std::make_unique<TzrD3D8>();
    D3D->EnumAdapters();
    TzrD3DDeviceInfo* info = D3D->GetAdapter(0)->GetDevice(0);
    Dev = std::make_unique<TzrD3Device8>(info, Window, Window, true,
                                         TzrD3DMode{800, 600, D3DFMT_X8R8G8B8, info->WindowedMode.Behavior, 0});
    Game = NewGame(Dev.get());
    Game->Start();
    GameEnvironment.StartLevel = BusiestLevel();
    Game->SetState(gsTitle);
    Game->StartGame();
    // Smoke and cigarettes build up before the frames are measured.
    for (int i = 0; i < kFrameWarmUp && Game->GameState == gsPlaying; ++i) Frame();
  }
  ~TFrameScene() {
    Game.reset();
    Dev.reset();
    D3D.reset();
    if (Window) SDL_DestroyWindow(Window);
  }
  void Frame() {
    Game->SimulationStep(Script.Next());
    Game->Render();
    Dev->FlushScene();
    if (Fake) {
      Draws = Fake->CountCalls("DrawIndexedPrimitive") + Fake->CountCalls("DrawPrimitive");
      Presents += Fake->CountCalls("Present");
      Fake->ClearRecords();
    }
  }
  int Draws = 0, Presents = 0;  // on the fake: draw calls of the last frame, frames presented
};

void Frame(benchmark::State& state, bool fake) {
  auto scene = std::make_unique<TFrameScene>(fake);
  size_t elements = 0;
  for (auto& l : scene->Game->Lists) elements += l.size();
  scene->Presents = 0;
  for (auto _ : state) scene->Frame();
  if (scene->Game->GameState != gsPlaying) state.SkipWithError("the level ended while measuring");
  if (fake && scene->Presents != int(state.iterations())) state.SkipWithError("a frame was not presented");
  if (fake) state.counters["draw_calls"] = scene->Draws;
  state.counters["level"] = BusiestLevel();
  state.counters["elements"] = double(elements);
}
void BM_FrameFake(benchmark::State& state) { Frame(state, true); }
void BM_FrameGL(benchmark::State& state) { Frame(state, false); }
// A fixed number of frames: every repetition sees the same scenes.
BENCHMARK(BM_FrameFake)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameGL)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  SetLogFile(DataDir() + "bench.log");
  kt_bench::TMedianReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf(
      "\nSimulation step per level, thread CPU time (us): mean and worst while playing, worst of the level end\n"
      "(the step that ends it and the screens after it), the step that finishes it and loads the next level;\n"
      "the worst step's wall time\n");
  double worst = 0, worstMean = 0, worstWall = 0;
  int worstLevel = 0;
  for (int n = 1; n <= kLevels; ++n) {
    const std::string name = "BM_Level/" + std::to_string(n);
    if (!rep.Has(name)) continue;
    const double mean = rep.Counter(name, "mean_us"), play = rep.Counter(name, "worst_play_us"),
                 end = rep.Counter(name, "worst_end_us"), next = rep.Counter(name, "worst_next_us"),
                 wall = rep.Counter(name, "worst_wall_us");
    std::printf("  level %2d (%2.0f smokers): %8.1f %8.1f %8.1f %8.1f   wall %8.1f\n", n, rep.Counter(name, "smokers"),
                mean, play, end, next, wall);
    worstMean = std::max(worstMean, mean);
    worstWall = std::max(worstWall, wall);
    const double w = std::max({play, end, next});
    if (w > worst) worst = w, worstLevel = n;
  }
  std::printf("  worst end of a step's save guard (wakes the save worker): %.1f us CPU\n", WorstGuardEnd() * 1e6);
  std::vector<double>& all = AllStepsCpu();
  if (worstLevel && !all.empty()) {
    // The 99.9th percentile of every step of every run, level ends included.
    const size_t k = std::min(all.size() - 1, static_cast<size_t>(0.999 * static_cast<double>(all.size())));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
    const double p999 = all[k] * 1e6;
    std::printf("  worst step: %.3f ms CPU (level %d), 99.9th percentile %.3f ms CPU of %zu steps; worst wall %.3f ms\n",
                worst / 1e3, worstLevel, p999 / 1e3, all.size(), worstWall / 1e3);
    kt_bench::PrintResult("Simulation step, worst step of a game incl. the level end, thread CPU (level " +
                              std::to_string(worstLevel) + "; 99.9th percentile " + kt_bench::Fixed(p999 / 1e3, 3) +
                              " ms; worst mean " + kt_bench::Fixed(worstMean, 0) + " us; worst wall " +
                              kt_bench::Fixed(worstWall / 1e3, 3) + " ms)",
                          kt_bench::Fixed(worst / 1e3, 3) + " ms", "-", "-", "<= 0.2 ms", worst / 1e3 <= 0.2);
  }
  for (const char* n : {"BM_FrameFake", "BM_FrameGL"})
    if (rep.Has(n))
      std::printf("  whole frame, %s, level %.0f (%.0f elements, %.0f draw calls): %.0f us (CPU %.0f us)\n", n + 8,
                  rep.Counter(n, "level"), rep.Counter("BM_FrameFake", "elements"),
                  rep.Counter("BM_FrameFake", "draw_calls"), rep.Seconds(n) * 1e6, rep.CpuSeconds(n) * 1e6);
  std::error_code ec;
  std::filesystem::remove_all(DataDir(), ec);
  benchmark::Shutdown();
  return 0;
}

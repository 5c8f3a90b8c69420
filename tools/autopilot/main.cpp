// autopilot: plays the ten levels in a row (score and options carried from level to level, as a
// game does) and writes the winning replays and the demo.
//   autopilot LEVELDIR WINS.gmp DEMO.gmp [LEVELS]
// LEVELDIR holds 1.lvl .. 10.lvl. Each level is tried with a few seeds and hunting plans; the
// winning run with the most smokers converted (then pick-ups, then the shortest time) is kept.
// WINS.gmp gets all levels, DEMO.gmp the first three. LEVELS plays only the first LEVELS levels.
//   autopilot --newcomer LEVEL.lvl N X0 Y0 X1 Y1 [RUNS [NOTICE]]
// plays level number N as the guided player (Model::Guided; NOTICE: it notices a smoker at its
// figure after that many steps, wherever it stands) with RUNS seeds (8, from 7001 on),
// prints how each run left the first area X0 Y0 X1 Y1 and how it ended, then the count of runs
// that left it with energy left and of runs won. Exits 1 when a run lost in the first area.
//   autopilot --wins LEVELDIR [newcomer|guided|expert] FIRST COUNT [JOBS [LEVEL]]
// plays each of the ten levels (or only LEVEL) on its own (score 0, no options) with the seeds
// FIRST .. FIRST+COUNT-1 as the newcomer, the guided player (both with the default delays) or
// the expert (the plan the demo uses first), or without a model as all three, in JOBS processes
// (1), and prints the runs won per level, a column a model, and whether the newcomer's and the
// expert's counts meet the levels' goals; with AUTOPILOT_LOSSES set it tells each lost run on
// stderr.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Autopilot.h"
#include "base/Streams.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/ReplayPack.h"

namespace {

constexpr int kDemoLevels = 3;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error(path + ": cannot open");
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Better(const autopilot::Result& a, const autopilot::Result& b) {
  if (a.Converted != b.Converted) return a.Converted > b.Converted;
  if (a.Pickups != b.Pickups) return a.Pickups > b.Pickups;
  return a.GameTime < b.GameTime;
}

void WritePack(const std::string& path, const std::vector<std::string>& records) {
  std::filesystem::remove(path);
  TReplayPack pack(path);
  for (size_t i = 0; i < records.size(); ++i)
    pack.AddReplay(static_cast<int32_t>(i + 1), [&](TStream& s) {
      s.WriteBuffer(records[i].data(), static_cast<int32_t>(records[i].size()));
    });
}

}  // namespace

int Newcomer(int argc, char** argv) {
  const std::vector<uint8_t> file = ReadFile(argv[2]);
  const int level = std::atoi(argv[3]);
  const int runs = argc >= 9 ? std::atoi(argv[8]) : 8;
  autopilot::Options o;
  o.Play = autopilot::Model::Guided;
  if (argc == 10) o.FacedNotice = o.AsideNotice = {std::atoi(argv[9]), std::atoi(argv[9])};
  for (int i = 0; i < 4; ++i) o.FirstArea[static_cast<size_t>(i)] = std::atoi(argv[4 + i]);
  int bad = 0, won = 0;
  std::string lost;
  for (int k = 0; k < runs; ++k) {
    o.Seed = static_cast<uint32_t>(7001 + k);
    const autopilot::Result r = autopilot::PlayLevel(file, level, 0, {0, 0}, o);
    std::printf("seed %u: left the first area at %.2f s with energy %.2f, at most %d engaged, %d off-screen hits;"
                " %s at %.2f s with energy %.2f\n", o.Seed, r.AreaTime / 1000.0, r.AreaEnergy, r.MostEngaged,
                r.OffScreenHits, r.Won ? "won" : "not won", r.GameTime / 1000.0, r.EndEnergy);
    if (r.AreaEnergy <= 0) {
      ++bad;
      lost += " " + std::to_string(o.Seed);
    }
    won += r.Won;
  }
  std::printf("level %d, %d seeds: %d left the first area with energy left, %d won%s%s\n", level, runs, runs - bad, won,
              bad ? "; lost in the first area:" : "", lost.c_str());
  return bad ? 1 : 0;
}

constexpr int kLevels = 10;

const char* ModelName(autopilot::Model m) {
  return m == autopilot::Model::Newcomer ? "newcomer" : m == autopilot::Model::Guided ? "guided" : "expert";
}

// The levels' goals over COUNT seeds: for the newcomer, levels 1-3 won at least 90 %, every level
// 40 %, and no level won more than 3 % more often than the one before; the expert 97 %
// everywhere. Tells each miss; true when none.
bool MeetsGoals(autopilot::Model m, const int (&won)[kLevels], int count, int only) {
  bool ok = true;
  auto miss = [&](int n, const char* what) {
    std::printf("  %s level %d: %s\n", ModelName(m), n, what);
    ok = false;
  };
  for (int n = 1; n <= kLevels; ++n) {
    if (only != 0 && only != n) continue;
    const int w = won[n - 1];
    if (m == autopilot::Model::Expert) {
      if (w * 100 < count * 97) miss(n, "the expert wins less than 97 %");
      continue;
    }
    if (n <= 3 && w * 100 < count * 90) miss(n, "won less than 90 %");
    if (w * 100 < count * 40) miss(n, "won less than 40 %");
    if (n > 1 && only == 0 && (w - won[n - 2]) * 100 > count * 3) miss(n, "won more than 3 % more often than the level before");
  }
  return ok;
}

// Runs won per level and model, seeds split over `jobs` forked processes (the game logic keeps
// globals, so no threads).
int Wins(const std::string& dir, const std::vector<autopilot::Model>& models, uint32_t first, int count, int jobs, int only) {
  constexpr int kModels = 3;
  using Table = int[kModels][kLevels];
  std::vector<std::vector<uint8_t>> files(kLevels);
  for (int n = 1; n <= kLevels; ++n)
    if (only == 0 || only == n) files[static_cast<size_t>(n - 1)] = ReadFile(dir + "/" + std::to_string(n) + ".lvl");
  std::vector<std::pair<pid_t, int>> children;
  for (int j = 0; j < jobs; ++j) {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      ::close(fds[0]);
      Table won = {};
      for (size_t m = 0; m < models.size(); ++m)
        for (int n = 1; n <= kLevels; ++n)
          for (int k = j; k < count && !files[static_cast<size_t>(n - 1)].empty(); k += jobs) {
            autopilot::Options o;
            o.Play = models[m];
            o.Seed = first + static_cast<uint32_t>(k);
            const autopilot::Result r = autopilot::PlayLevel(files[static_cast<size_t>(n - 1)], n, 0, {0, 0}, o);
            won[m][n - 1] += r.Won;
            if (!r.Won && std::getenv("AUTOPILOT_LOSSES"))
              std::fprintf(stderr, "%s level %d seed %u lost at %.2f s of %d s on cell %d %d, energy %.2f, %d of %d converted\n",
                           ModelName(models[m]), n, o.Seed, r.GameTime / 1000.0, r.TimeLimitMs / 1000, r.EndX, r.EndY,
                           r.EndEnergy, r.Converted, r.Smokers);
          }
      const bool ok = ::write(fds[1], won, sizeof won) == static_cast<ssize_t>(sizeof won);
      ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    children.push_back({pid, fds[0]});
  }
  Table total = {};
  int rc = 0;
  for (auto [pid, fd] : children) {
    Table won = {};
    if (::read(fd, won, sizeof won) != static_cast<ssize_t>(sizeof won)) rc = 1;
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
    for (size_t m = 0; m < models.size(); ++m)
      for (int n = 0; n < kLevels; ++n) total[m][n] += won[m][n];
  }
  std::printf("seeds %u..%u, runs won of %d:\n      ", first, first + static_cast<uint32_t>(count) - 1, count);
  for (autopilot::Model m : models) std::printf(" %9s", ModelName(m));
  std::printf("\n");
  for (int n = 0; n < kLevels; ++n) {
    if (only != 0 && only != n + 1) continue;
    std::printf("level %2d", n + 1);
    for (size_t m = 0; m < models.size(); ++m) std::printf(" %9d", total[m][n]);
    std::printf("\n");
  }
  bool goals = true;
  for (size_t m = 0; m < models.size(); ++m)
    if (models[m] != autopilot::Model::Guided) goals = MeetsGoals(models[m], total[m], count, only) && goals;
  std::printf("goals %s\n", goals ? "met" : "missed");
  return rc;
}

int main(int argc, char** argv) {
  if (argc >= 5 && argc <= 8 && std::string(argv[1]) == "--wins") {
    // without a model name: all three
    const std::string model = argv[3];
    const bool all = model.find_first_not_of("0123456789") == std::string::npos;
    std::vector<autopilot::Model> models;
    for (autopilot::Model m : {autopilot::Model::Newcomer, autopilot::Model::Guided, autopilot::Model::Expert})
      if (all || model == ModelName(m)) models.push_back(m);
    if (models.empty() || argc < (all ? 5 : 6)) {
      std::fprintf(stderr, "usage: autopilot --wins LEVELDIR [newcomer|guided|expert] FIRST COUNT [JOBS [LEVEL]]\n");
      return 2;
    }
    const int a = all ? 3 : 4;
    ResetEnvironment(GameEnvironment);
    UserDataDir = (std::filesystem::temp_directory_path() / ("kestrune-wins-" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::create_directories(UserDataDir);
    int rc = 1;
    try {
      rc = Wins(argv[2], models, static_cast<uint32_t>(std::atol(argv[a])), std::atoi(argv[a + 1]),
                std::max(1, argc > a + 2 ? std::atoi(argv[a + 2]) : 1), argc > a + 3 ? std::atoi(argv[a + 3]) : 0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "autopilot: %s\n", e.what());
    }
    std::filesystem::remove_all(UserDataDir);
    return rc;
  }
  if (argc >= 8 && argc <= 10 && std::string(argv[1]) == "--newcomer") {
    ResetEnvironment(GameEnvironment);
    UserDataDir = (std::filesystem::temp_directory_path() / ("kestrune-newcomer-" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::create_directories(UserDataDir);
    const int rc = Newcomer(argc, argv);
    std::filesystem::remove_all(UserDataDir);
    return rc;
  }
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: autopilot LEVELDIR WINS.gmp DEMO.gmp [LEVELS]\n");
    return 2;
  }
  const int levels = argc == 5 ? std::atoi(argv[4]) : 10;
  // the game saves its settings as a level loads: into a folder of our own
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("kestrune-autopilot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  UserDataDir = scratch.string() + "/";
  ResetEnvironment(GameEnvironment);
  int rc = 0;
  try {
    std::vector<std::string> records;
    int32_t score = 0;
    std::array<int32_t, 2> options{};
    for (int n = 1; n <= levels; ++n) {
      const std::vector<uint8_t> file = ReadFile(std::string(argv[1]) + "/" + std::to_string(n) + ".lvl");
      autopilot::Result best;
      const double shares[] = {0.75, 0.65, 0.85, 0.55};
      for (int attempt = 0; attempt < 12; ++attempt) {
        autopilot::Options o;
        o.Seed = static_cast<uint32_t>(1000 * n + attempt);
        o.HuntShare = shares[attempt % 4];
        o.FireRange = attempt % 3 == 2 ? 5 : 6;
        autopilot::Result r = autopilot::PlayLevel(file, n, score, options, o);
        if (!r.Won || r.GameTime > r.TimeLimitMs) continue;
        // the record must play back to the same end
        autopilot::Result back = autopilot::PlayBack(file, r.Record);
        if (!back.Won || back.GameTime != r.GameTime) {
          std::fprintf(stderr, "level %d: seed %u does not play back (%d ms, recorded %d ms)\n", n, o.Seed,
                       back.GameTime, r.GameTime);
          continue;
        }
        if (best.Record.empty() || Better(r, best)) best = r;
      }
      if (best.Record.empty()) throw std::runtime_error("level " + std::to_string(n) + ": no winning run found");
      std::printf("level %d: won in %.2f s of %d s, %d of %d smokers converted, %d pick-ups, score %d, energy %.2f\n",
                  n, best.GameTime / 1000.0, best.TimeLimitMs / 1000, best.Converted, best.Smokers, best.Pickups,
                  best.EndScore, best.EndEnergy);
      records.push_back(best.Record);
      score = best.EndScore;
      options = best.EndOptions;
    }
    WritePack(argv[2], records);
    WritePack(argv[3], std::vector<std::string>(records.begin(), records.begin() + std::min<size_t>(kDemoLevels, records.size())));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "autopilot: %s\n", e.what());
    rc = 1;
  }
  std::filesystem::remove_all(scratch);
  return rc;
}

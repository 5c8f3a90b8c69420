#pragma once
// Shared by the benchmark programs. TMedianReporter keeps one figure per benchmark for the ratios
// printed after the table: the median aggregate when --benchmark_repetitions ran (the plain runs
// are only its inputs), else the plain run. PrintResult writes the one-line results that
// tools/bench.sh gathers into its table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kt_bench {

class TMedianReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      std::map<std::string, TFigure>* to = nullptr;
      if (r.run_type == Run::RT_Iteration)
        to = &Plain;
      else if (r.aggregate_name == "median")
        to = &Median;
      if (!to) continue;
      TFigure& f = (*to)[Key(r)];
      const double unit = benchmark::GetTimeUnitMultiplier(r.time_unit);
      f.Real = r.GetAdjustedRealTime() / unit;
      f.Cpu = r.GetAdjustedCPUTime() / unit;
      f.Counters.clear();
      for (const auto& c : r.counters) f.Counters[c.first] = c.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool Has(const std::string& name) const { return Find(name) != nullptr; }
  // Seconds per iteration, wall clock and CPU; 0 when the benchmark did not run.
  double Seconds(const std::string& name) const {
    const TFigure* f = Find(name);
    return f ? f->Real : 0.0;
  }
  double CpuSeconds(const std::string& name) const {
    const TFigure* f = Find(name);
    return f ? f->Cpu : 0.0;
  }
  // A user counter (rates already per second); 0 when absent.
  double Counter(const std::string& name, const std::string& counter) const {
    const TFigure* f = Find(name);
    if (!f) return 0.0;
    auto it = f->Counters.find(counter);
    return it == f->Counters.end() ? 0.0 : it->second;
  }

private:
  struct TFigure {
    double Real = 0, Cpu = 0;
    std::map<std::string, double> Counters;
  };
  // "BM_Name/args": without the suffixes that options add (iterations:, real_time, repeats:).
  static std::string Key(const Run& r) {
    return r.run_name.args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + r.run_name.args;
  }
  const TFigure* Find(const std::string& name) const {
    auto m = Median.find(name);
    if (m != Median.end()) return &m->second;
    auto p = Plain.find(name);
    return p == Plain.end() ? nullptr : &p->second;
  }
  std::map<std::string, TFigure> Plain, Median;
};

// "RESULT|measure|ours|peer|ratio|goal|met or missed": one row of the goal table.
inline void PrintResult(const std::string& measure, const std::string& ours, const std::string& peer,
                        const std::string& ratio, const std::string& goal, bool met) {
  std::printf("RESULT|%s|%s|%s|%s|%s|%s\n", measure.c_str(), ours.c_str(), peer.c_str(), ratio.c_str(),
              goal.c_str(), met ? "met" : "missed");
  std::fflush(stdout);
}

// The calling thread's CPU time and the steady clock, in seconds.
inline double ThreadCpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
inline double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Two pieces of work by turns, so that both see the same load (benchmarks that run one after the
// other see a busy machine move even their CPU times between them): each turn's CPU and wall
// seconds of each. `untimed`, when given, runs before each turn outside the clocks (to check the
// last turn's output and clear it).
struct TTurns {
  std::vector<double> OursCpu, PeerCpu, OursWall, PeerWall;
};
template <class TOurs, class TPeer>
TTurns ByTurns(int rounds, TOurs&& ours, TPeer&& peer, const std::function<void()>& untimed = nullptr) {
  TTurns t;
  for (int round = 0; round < rounds; ++round) {
    if (untimed) untimed();
    const double c0 = ThreadCpuNow(), w0 = WallNow();
    ours();
    const double c1 = ThreadCpuNow(), w1 = WallNow();
    peer();
    t.PeerCpu.push_back(ThreadCpuNow() - c1);
    t.PeerWall.push_back(WallNow() - w1);
    t.OursCpu.push_back(c1 - c0);
    t.OursWall.push_back(w1 - w0);
  }
  return t;
}
inline double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}
// The value below which a share q (0..1) of the samples lie (nearest rank); 0 for none.
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[k < v.size() ? k : v.size() - 1];
}

inline std::string Fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace kt_bench

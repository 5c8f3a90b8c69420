// The error lookup as the program runs it, with hostile error lists from the server over trace
// logs of a megabyte: every search and the whole walk end with an answer or the budget's error,
// and the cancel flag ends the walk of any list. The tests assert what ended the walk and the
// units it charged; times are printed, and a watchdog fails a walk that runs on by name.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "OnlineTestSupport.h"
#include "shell/ErrorSolutions.h"
#include "shell/RegularExpressions.h"

namespace {

// 30,000 lines, "error" and "x" on many of them, never "notavailable" nor "z".
std::string TraceLogOfAMegabyte() {
  std::string s;
  std::mt19937 rng(3);
  const char* words[] = {"texture", "loaded", "error", "device", "mode", "800x600", "frame", "TGameLogic.DoFrame",
                         "Error:", "queue", "x", "aaaa", "1234567", "TGameLogic.Reset"};
  for (int line = 0; line < 30000; ++line) {
    s += "* Info:";
    const int n = 4 + static_cast<int>(rng() % 8);
    for (int w = 0; w < n; ++w) {
      s += ' ';
      s += words[rng() % std::size(words)];
    }
    s += "\r\n";
  }
  return s;
}

// Sets Cancel once `seconds` have passed (a walk that looks at it then ends as cancelled, which
// its test does not expect), and ends the process with the test's name should even that not
// end it. Far above what the walks take on a loaded machine under the sanitizers.
class TWatchdog {
public:
  explicit TWatchdog(int seconds = 120) : FThread([this, seconds] { Watch(seconds); }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FDone = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  std::atomic<bool> Cancel{false};
  bool Fired() const { return Cancel.load(); }

private:
  void Watch(int seconds) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::unique_lock<std::mutex> lock(FMutex);
    if (FWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return FDone; })) return;
    std::fprintf(stderr, "watchdog: %s.%s still runs after %d s: cancelling\n", test ? test->test_suite_name() : "?",
                 test ? test->name() : "?", seconds);
    Cancel = true;
    if (FWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return FDone; })) return;
    std::fprintf(stderr, "watchdog: %s.%s did not end when cancelled\n", test ? test->test_suite_name() : "?",
                 test ? test->name() : "?");
    std::abort();
  }
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FDone = false;
  std::thread FThread;
};

// A list of the server's size limit: its first line has `expression`, every other `rest`.
std::vector<TErrorListEntry> ListOf(const std::string& expression, const std::string& rest) {
  std::vector<TErrorListEntry> entries;
  size_t bytes = 0;
  for (int n = 0;; ++n) {
    const std::string line = "p" + std::to_string(n) + ".htm,N," + (n == 0 ? expression : rest);
    bytes += line.size() + 2;
    if (bytes > kMaxErrorListBytes) break;
    TErrorListEntry e;
    EXPECT_TRUE(ParseErrorListLine(line, e));
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string Repeated(const std::string& piece, int times) {
  std::string s;
  for (int k = 0; k < times; ++k) s += piece;
  return s;
}

// Lists that held the program for minutes, each over the log it was hostile on: searches that
// never try a start (the first set passes everywhere and the prefix nowhere, or the sets are
// too large for the vector scan) and a literal that is missing, over a megabyte or four, the
// required literal of a case-sensitive piece that is missing, and one that backtracks within its
// own budget over a short log (over a long one its first search spends that budget and ends the
// walk as a failing expression). Each ends by the walk's budget. And lists whose set-up grew
// with the log (a memo of failures cleared for the whole log per search, the log read through
// for a NUL per search): the memo's work is charged as it is done, so the long memo list ends by
// the budget too; the others end at the list's end, no match, with few units.
struct THostile {
  std::string Expression;
  int LogMegabytes;  // 0: the short log
  int End;           // reeStepLimitExceeded, or 0 for the list's end without a match
  std::string Rest;  // the expression of the lines after the first; by default the first's
};
std::vector<THostile> Hostiles() {
  const std::string memo = "\\A(?-s)" + Repeated(".{0,}", 198) + "#";
  return {
      {".{15}[\\x01-\\x05]", 1, reeStepLimitExceeded, ""},
      {"[r-z][r-z][r-z][r-z][r-z][r-z][r-z][r-z]", 1, reeStepLimitExceeded, ""},
      {"D3DERR_NEVERSEEN", 1, reeStepLimitExceeded, ""},
      {".*(?-i)D3DERR_NEVERSEEN", 4, reeStepLimitExceeded, ""},
      {"(.*.)*#", 0, reeStepLimitExceeded, ""},
      {memo, 4, reeStepLimitExceeded, ""},  // its probes of the memo are charged
      {"\\A(?-s)" + Repeated(".{0,99999999}", 76) + "#", 4, 0, ""},
      {"\\Azz", 4, 0, ""},
      {"\\Azz", 4, 0, "\\Azz"},
      {"\\Azz", 4, 0, " "},  // empty expressions: each runs the one before again
  };
}
std::string ShortLog() {
  std::string s;
  for (int i = 0; i < 30; ++i) s += "* Info: Frame " + std::to_string(i) + ": textures, sounds and the level are ready\r\n";
  return s + "* Error: Direct3D device lost\r\n";
}

struct TWalkEnd {
  int Code = 0;  // 0: the walk ended without an error
  TErrorListWalk Walk;
  double Seconds = 0;
};

TWalkEnd Walk(const std::vector<TErrorListEntry>& entries, const std::string& log, const std::atomic<bool>* cancel,
              int64_t budget = kErrorLookupUnits) {
  TWalkEnd end;
  const auto t0 = std::chrono::steady_clock::now();
  try {
    WalkErrorList(entries, log, cancel, end.Walk, budget);
  } catch (const ERegularExpression& e) {
    end.Code = e.ErrorCode;
  }
  end.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return end;
}

// The logs of the table: a short one, the megabyte's log (some two megabytes), and that twice.
const std::string& HostileLog(int megabytes) {
  static const std::string shortLog = ShortLog(), one = TraceLogOfAMegabyte(), four = one + one;
  return megabytes == 0 ? shortLog : megabytes == 1 ? one : four;
}

std::vector<TErrorListEntry> ListOf(const THostile& h) {
  return ListOf(h.Expression, h.Rest.empty() ? h.Expression : h.Rest);
}

TEST(ErrorListWalk, EveryHostileListEndsWithinTheWalksBudget) {
  for (const THostile& h : Hostiles()) {
    const std::string name = h.Expression.substr(0, 40) + (h.Rest.empty() ? "" : " then '" + h.Rest + "'");
    SCOPED_TRACE(name);
    const std::string& log = HostileLog(h.LogMegabytes);
    const std::vector<TErrorListEntry> entries = ListOf(h);
    TWatchdog watchdog;
    const TWalkEnd end = Walk(entries, log, &watchdog.Cancel);
    std::printf("  walk %6.2f s  %6d of %zu lines  %11lld units  %-5s %s over %zu bytes\n", end.Seconds,
                end.Walk.LinesSearched, entries.size(), static_cast<long long>(end.Walk.UnitsUsed),
                end.Code == 0 ? "end" : "error", name.c_str(), log.size());
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(end.Code, h.End);
    EXPECT_EQ(end.Walk.Matched, -1);
    if (h.End == reeStepLimitExceeded) {
      // each line costs little: it is the walk's budget that ends it, well before the list's end
      EXPECT_GE(end.Walk.UnitsUsed, kErrorLookupUnits);
      EXPECT_GT(end.Walk.LinesSearched, 1);
      EXPECT_LT(static_cast<size_t>(end.Walk.LinesSearched), entries.size());
    } else {
      EXPECT_EQ(static_cast<size_t>(end.Walk.LinesSearched), entries.size());
      EXPECT_LT(end.Walk.UnitsUsed, kErrorLookupUnits);
    }
  }
}

// The flag ends the walk of every list: set before it, at the first line; set while it runs
// (a budget ten times the program's keeps it going meanwhile, and ends it with the budget's
// error should the flag go unread).
TEST(ErrorListWalk, TheCancelFlagEndsTheWalkOfEveryHostileList) {
  for (const THostile& h : Hostiles()) {
    const std::string expression = h.Expression.substr(0, 40);
    SCOPED_TRACE(expression);
    const std::string& log = HostileLog(h.LogMegabytes);
    const std::vector<TErrorListEntry> entries = ListOf(h);
    std::atomic<bool> cancel{true};
    TWalkEnd end = Walk(entries, log, &cancel);
    EXPECT_EQ(end.Code, reeSearchCancelled);
    EXPECT_EQ(end.Walk.LinesSearched, 0);
    if (h.End != reeStepLimitExceeded) continue;  // the others end soon, flag or not

    cancel = false;
    std::thread later([&cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel = true;
    });
    end = Walk(entries, log, &cancel, 10 * kErrorLookupUnits);
    later.join();
    std::printf("  cancelled after %5.2f s, %6d lines, %11lld units  %s\n", end.Seconds, end.Walk.LinesSearched,
                static_cast<long long>(end.Walk.UnitsUsed), expression.c_str());
    EXPECT_EQ(end.Code, reeSearchCancelled);
    EXPECT_LT(end.Walk.UnitsUsed, 10 * kErrorLookupUnits);
  }
}

// The units of one known walk, part by part. The walk reads the log through once (its
// conversion and the look for its end: a unit and one per 64 bytes), charges each line's compile
// (16 and one per character of its expression), and each search charges its set-up (a unit and
// one per 16 bytes of its program) and its work. The first two lines look for a literal that is
// missing (a unit and one per 64 characters looked at); the third backtracks through a loop over
// a run of 1,000 places whose failures the memo keeps in pages of 512 places, each page made
// charged 4 units: that search's count is the engine's, recorded here, so a change of the unit
// rules changes it and is to be recounted on purpose.
TEST(ErrorListWalk, AKnownWalkIsChargedUnitByUnit) {
  std::string log;
  for (int i = 0; log.size() < 3000; ++i) log += "* Info: Frame " + std::to_string(i) + " is ready\r\n";
  // short enough for the instrumented build's larger frames to stay within the recursion bound
  log += "* Error: " + std::string(1000, 'a') + "\r\n";
  const int64_t L = static_cast<int64_t>(log.size());
  const std::vector<std::string> expressions = {"(?-i)" + std::string(40, 'z'),
                                                "(?-i)D3DERR_" + std::string(100, 'Q'), "(a|bc)*#"};
  std::vector<TErrorListEntry> entries;
  for (const std::string& e : expressions) {
    entries.emplace_back();
    ASSERT_TRUE(ParseErrorListLine("p.htm,N," + e, entries.back()));
  }
  // the program of an expression as the walk compiles it
  auto programBytes = [](const std::string& e) {
    TRegularExpression r;
    r.SetModifier(1, true);
    r.SetModifier(5, true);
    r.SetModifier(2, false);
    r.SetExpression(e);
    r.Compile();
    return static_cast<int64_t>(r.Program().size());
  };
  const int64_t kMemoSearchUnits = 35032;
  int64_t expected = 1 + L / 64;
  for (size_t i = 0; i < expressions.size(); ++i) {
    expected += 16 + static_cast<int64_t>(expressions[i].size()) + 1 + programBytes(expressions[i]) / 16;
    expected += i < 2 ? 1 + L / 64 : kMemoSearchUnits;
  }
  const TWalkEnd end = Walk(entries, log, nullptr);
  std::printf("  walk of %zu lines over %lld bytes: %lld units\n", entries.size(), static_cast<long long>(L),
              static_cast<long long>(end.Walk.UnitsUsed));
  EXPECT_EQ(end.Code, 0);
  EXPECT_EQ(end.Walk.Matched, -1);
  EXPECT_EQ(end.Walk.LinesSearched, 3);
  EXPECT_EQ(end.Walk.UnitsUsed, expected);
}

class ErrorLookupBudget : public OnlineTest {
protected:
  // One lookup as the program runs it: the previous run's log with an error, the served list,
  // Yes to the question; the seconds it took (for the printout only).
  double LookUp(const std::string& log, const std::string& list) {
    WriteAll(Dir + "qv.log", log);
    Log("Boom", ltError);
    Serve("int/errors.txt", list);
    TErrorSolutions solutions;  // a fresh list each time
    Questions.clear();
    Pages.clear();
    Answers = {true, false};
    bool armed = true;
    const auto t0 = std::chrono::steady_clock::now();
    solutions.LookUpErrorSolution(armed, true, Ui);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

TEST_F(ErrorLookupBudget, HostileListOverAMegabyteLogEndsEverySearchQuickly) {
  const char* const kFirst =
      "An error occurred during the execution of the program. Would you like the program to look at our "
      "errors&&solutions internet page if the error already is known and if there is a way to fix it?";
  const char* const kUnknown = "Sorry, this error is unknown. Would you like to send us an error report?";
  const std::string log = TraceLogOfAMegabyte();
  ASSERT_GT(log.size(), 1000000u);
  // What ends each search over that log: no match found, or the budget of one search.
  struct Case {
    const char* expression;
    bool budget;
  } const cases[] = {
      {"error.*notavailable", false},
      {".*x.*z", false},
      {"((a|a)+)+[bc]", true},
      {"(.+)*z", true},
      {"(.*)\\1\\1q", true},
      {"(a+)\\1*b", false},
      {"(\\w+)\\s\\1\\s\\1Q", true},
      {"^(.*?,){11}P", false},
      {"[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*1q", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const double ms = 1000 * LookUp(log, std::string("page.html,Y,") + c.expression + "\r\n");
    const std::string text = GetLogText();
    const bool budget = text.find("Error searching for a solution: TRegularExpression(exec): Step Limit Exceeded") !=
                        std::string::npos;
    std::printf("  lookup %8.1f ms  %-13s %s\n", ms, budget ? "step budget" : "no match", c.expression);
    EXPECT_EQ(budget, c.budget);
    EXPECT_EQ(text.find("Error searching for a solution: TRegularExpression(exec): Search Cancelled"),
              std::string::npos);
    EXPECT_LT(ms, 120000.0);  // hang guard only: each takes well under a second when quiet
    EXPECT_EQ(Questions, (std::vector<std::string>{kFirst, kUnknown}));
    EXPECT_TRUE(Pages.empty());
  }
}

// Lists whose searches each cost little, over a log of four megabytes, as the program fetches
// and walks them: each ends at the list's end, as unknown, and no search gives up on the budget.
TEST_F(ErrorLookupBudget, CheapListsOverAFourMegabyteLogEndAtTheListsEnd) {
  const char* const kFirst =
      "An error occurred during the execution of the program. Would you like the program to look at our "
      "errors&&solutions internet page if the error already is known and if there is a way to fix it?";
  const char* const kUnknown = "Sorry, this error is unknown. Would you like to send us an error report?";
  const std::string log = HostileLog(4);
  for (const THostile& h : Hostiles()) {
    if (h.LogMegabytes != 4 || h.End != 0) continue;
    const std::string name = h.Expression.substr(0, 40) + (h.Rest.empty() ? "" : " then '" + h.Rest + "'");
    SCOPED_TRACE(name);
    std::string list;
    for (const TErrorListEntry& e : ListOf(h)) list += e.Page + ",N," + e.Expression + "\r\n";
    const double s = LookUp(log, list);
    const std::string text = GetLogText();
    std::printf("  lookup %6.2f s over %zu bytes  %s\n", s, text.size(), name.c_str());
    EXPECT_EQ(text.find("Error searching for a solution"), std::string::npos);
    EXPECT_EQ(Questions, (std::vector<std::string>{kFirst, kUnknown}));
    EXPECT_TRUE(Pages.empty());
  }
}

}  // namespace

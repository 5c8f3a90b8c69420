#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/Classes.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "engine/Inet.h"
#include "engine/tools.h"
#include "support/Mounts.h"
#include "support/TestSupport.h"

namespace {
class TraceLog : public ::testing::Test {
protected:
  void SetUp() override {
    File = TestDir() + "qv.log";
    SetLogFile(File);
  }
  void TearDown() override { SetLogFile(""); }
  std::vector<std::string> Lines() {
    TStringList l;
    l.LoadFromFile(File);
    return l.Strings;
  }
  std::string File;
};
}  // namespace

TEST_F(TraceLog, SetLogFileCreatesEmptyFileAndKeepsExisting) {
  EXPECT_TRUE(FileExists(File));
  EXPECT_EQ(ReadAll(File), "");
  Log("x", ltInfo);
  SetLogFile(File);
  EXPECT_EQ(ReadAll(File), "* Info: x\r\n");
}

TEST_F(TraceLog, KindsAreMaskedAndCodesUnmasked) {
  struct Case { bool code; uint32_t kind; const char* line; } cases[] = {
      {false, 1, "* Info: t"},         {false, 2, "* Warning: t"},    {false, 0x83, "* Error: t"},
      {false, 4, "* Checkpoint: t"},   {false, 5, "* Note: t"},       {false, 6, "* Entering: t"},
      {false, 7, "* Exiting: t"},      {false, 8, "* Separator: t"},  {false, 9, "* Unknown: t"},
      {false, 0, "* Unknown: t"},      {false, 0x181, "* Unknown: t"}, // 0x181 & 0x7F = 1? no: 0x01 -> Info
      {true, 0x81060001, "* Msg 81060001: t"}, {true, 255, "* Unknown: t"}, {true, 256, "* Msg 00000100: t"},
      {true, 3, "* Error: t"},
  };
  cases[10].line = "* Info: t";  // Log masks with 0x7F: 0x181 becomes 1
  for (const Case& c : cases) {
    if (c.code) LogCode("t", c.kind);
    else Log("t", c.kind);
  }
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].line) << i;
  EXPECT_NE(ReadAll(File).find("\r\n"), std::string::npos);
}

TEST_F(TraceLog, LogPlainJoinsPiecesUntilNextLineOrEnd) {
  LogPlain("1");
  LogPlain("2");
  Log("x", ltInfo);
  LogPlain("3");
  LogEnd();
  EXPECT_EQ(ReadAll(File), "! 12 !\r\n* Info: x\r\n! 3 !\r\n<*** End ***>\r\n");
  // Marking the errors reported rewrites the file: a line still open stays open.
  WriteAll(File, "");
  Log("e", ltError);
  LogPlain("4");
  MarkLogReported();
  LogPlain("5");
  LogEnd();
  EXPECT_EQ(ReadAll(File), "> Error: e\r\n! 45 !\r\n<*** End ***>\r\n");
  // A line left open in one file is not continued in the next: its Begin line stays whole.
  LogPlain("6");
  const std::string other = TestDir() + "other.log";
  SetLogFile(other);
  LogBegin();
  LogPlain("7");
  LogEnd();
  EXPECT_EQ(ReadAll(other), "<*** Begin ***>\r\n! 7 !\r\n<*** End ***>\r\n");
}

namespace {
std::vector<std::function<void()>> Diverted;
void Collect(std::function<void()> write) { Diverted.push_back(std::move(write)); }
}  // namespace

// A diverted thread's lines reach the file only when their writes run, in the order made; other
// threads write as ever.
TEST_F(TraceLog, ADivertedThreadsLinesAreWrittenWhenHandedOnInOrder) {
  Log("before", ltInfo);
  ASSERT_EQ(SetThreadLogDivert(Collect), nullptr);
  LogPlain("1");
  Log("w", ltWarning);
  LogPlain("2");
  LogCode("c", 256);
  std::thread([] { Log("other thread", ltInfo); }).join();
  EXPECT_EQ(SetThreadLogDivert(nullptr), &Collect);
  EXPECT_EQ(ReadAll(File), "* Info: before\r\n* Info: other thread\r\n");
  std::thread([] {
    for (auto& write : Diverted) write();
  }).join();
  Diverted.clear();
  LogEnd();
  EXPECT_EQ(ReadAll(File), "* Info: before\r\n* Info: other thread\r\n! 1 !\r\n* Warning: w\r\n! 2 !\r\n"
                           "* Msg 00000100: c\r\n<*** End ***>\r\n");
}

TEST_F(TraceLog, LogBeginKeepsOnlyTheLastRun) {
  WriteAll(File, "old\r\n<*** Begin ***>\r\nA\r\n<*** End ***>\r\n<*** begin ***>\r\nB\r\n<*** End ***>\r\n");
  LogBegin();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"<*** begin ***>", "B", "<*** End ***>", "<*** Begin ***>"}));
  // A file without a Begin line loses nothing.
  WriteAll(File, "a\r\nb\r\n");
  LogBegin();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"a", "b", "<*** Begin ***>"}));
}

// The start's rewrite that drops the runs before the last: when the new file cannot be made (here
// a folder in the way of its temporary name), the old log stays whole and the run's Begin is
// appended to it; when it is made, the new file holds the run's end room again, so a disk that
// fills up cannot cost the run its end.
TEST_F(TraceLog, TheStartsRewriteFallsBackToAnAppendAndHoldsTheEndsRoom) {
  const std::string old = "<*** Begin ***>\r\nA\r\n<*** End ***>\r\n<*** Begin ***>\r\nB\r\n<*** End ***>\r\n";
  WriteAll(File, old);
  const std::string tmp = File + ".tmp" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  LogBegin();
  ::rmdir(tmp.c_str());
  EXPECT_EQ(ReadAll(File), old + "<*** Begin ***>\r\n");

  // 8,092 bytes after the rewrite: two 4 KB blocks hold the text but not 256 bytes more.
  const std::string filler(8033, 'f');
  const std::string shorter = old.substr(0, 17 + 3 + 15);  // the first run
  WriteAll(File, shorter + "<*** Begin ***>\r\n* Info: " + filler + "\r\n<*** End ***>\r\n");
  const int probe = ::open(File.c_str(), O_WRONLY);
  ASSERT_GE(probe, 0);
  const bool canHold = ::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 1) == 0;
  ::close(probe);
  if (!canHold) GTEST_SKIP() << "the test folder's file system holds no room ahead";
  LogBegin();
  struct stat st {};
  ASSERT_EQ(::stat(File.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 8092);
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, st.st_size + 256);
}

TEST_F(TraceLog, ErrorsAndUnfinishedRunsAreFoundAndMarked) {
  // Clean runs: no errors.
  WriteAll(File, "<*** Begin ***>\r\n* Info: a\r\n<*** End ***>\r\n<*** Begin ***>\r\n");
  EXPECT_FALSE(LogHasErrors());
  // An Error line with leading blanks does not count; a lower-case "* msg" does.
  WriteAll(File, "<*** Begin ***>\r\n  * Error: a\r\n<*** End ***>\r\n");
  EXPECT_FALSE(LogHasErrors());
  WriteAll(File, "<*** Begin ***>\r\n* msg 81010003: a\r\n<*** End ***>\r\n");
  EXPECT_TRUE(LogHasErrors());
  MarkLogReported();
  EXPECT_FALSE(LogHasErrors());
  EXPECT_EQ(Lines()[1], "> msg 81010003: a");
  // A run without its End, then the new Begin.
  WriteAll(File, "<*** Begin ***>\r\n* Info: a\r\n<*** BEGIN ***>\r\n");
  EXPECT_TRUE(LogHasErrors());
  MarkLogReported();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"<*** Begin ***>", "* Info: a", "<*** End ***>", "<*** BEGIN ***>"}));
  EXPECT_FALSE(LogHasErrors());
}

TEST_F(TraceLog, MarkingCutsLongLinesAndLongLinesElsewhereSurvive) {
  std::string longText(25000, 'q');
  Log(longText, ltError);
  Log(longText, ltInfo);
  EXPECT_EQ(Lines()[1], "* Info: " + longText);
  MarkLogReported();
  std::vector<std::string> l = Lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].size(), 10001u);
  EXPECT_EQ(l[0].substr(0, 9), "> Error: ");
  EXPECT_EQ(l[1], "* Info: " + longText);
  EXPECT_EQ(GetLogText(), l[0] + "\r\n" + l[1] + "\r\n");
}

TEST_F(TraceLog, LogAndRaiseLogsContextButRaisesMessageAlone) {
  try {
    LogAndRaise("Failed", 0, "");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Failed");
  }
  try {
    LogAndRaise("Failed", 0x81010003, "Load");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Failed");
  }
  EXPECT_EQ(Lines(), (std::vector<std::string>{"* Error: Failed", "* Msg 81010003: Failed (Load)"}));
}

TEST_F(TraceLog, UnwritableLogDropsWritesSilently) {
  // No file name, a folder in the file's place, a full disk: nothing reaches the caller.
  SetLogFile("");
  EXPECT_NO_THROW(Log("x", ltInfo));
  std::string dir = TestDir();
  SetLogFile(dir);
  EXPECT_NO_THROW(Log("x", ltInfo));
  EXPECT_NO_THROW(LogBegin());
  EXPECT_NO_THROW(MarkLogReported());
  EXPECT_FALSE(LogHasErrors());
  EXPECT_EQ(GetLogText(), "");
  SetLogFile("/dev/full");
  EXPECT_NO_THROW(Log("x", ltInfo));
  EXPECT_NO_THROW(LogPlain("x"));
  EXPECT_NO_THROW(LogEnd());
  if (!RunningAsRoot()) {
    SetLogFile(File);
    Log("kept", ltInfo);
    chmod(File.c_str(), 0444);
    EXPECT_NO_THROW(Log("dropped", ltInfo));
    EXPECT_NO_THROW(LogBegin());
    chmod(File.c_str(), 0644);
    EXPECT_EQ(ReadAll(File), "* Info: kept\r\n");
  }
}

TEST_F(TraceLog, ConcurrentWritersLoseAndTearNoLine) {
  const int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Log("thread " + std::to_string(t) + " line " + std::to_string(i), ltNote);
    });
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> seen(lines.begin(), lines.end());
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      EXPECT_TRUE(seen.count("* Note: thread " + std::to_string(t) + " line " + std::to_string(i)));
}

TEST_F(TraceLog, LogBeginKeepsAHugeLogBoundedAndDropsTheOldestLines) {
  SetLogKeepBytes(64 * 1024);
  // One run of 1 MB without an end: only its last lines are kept, cut at a line start.
  std::string big = "<*** Begin ***>\r\n";
  for (int i = 0; big.size() < (1u << 20); ++i) big += "* Info: line " + std::to_string(i) + "\r\n";
  big += "* Error: the last thing that went wrong\r\n";
  WriteAll(File, big);
  LogBegin();
  const std::string kept = ReadAll(File);
  EXPECT_LE(kept.size(), 64u * 1024 + 32);
  EXPECT_GT(kept.size(), 60u * 1024);
  EXPECT_EQ(kept.rfind("* Info: line ", 0), 0u);  // a whole line first
  EXPECT_NE(kept.find("* Error: the last thing that went wrong\r\n<*** Begin ***>\r\n"), std::string::npos);
  EXPECT_TRUE(LogHasErrors());
  const std::string text = GetLogText();  // read bounded too: the tail, from a line start
  EXPECT_GT(text.size(), 60u * 1024);
  EXPECT_TRUE(kept.size() >= text.size() && kept.compare(kept.size() - text.size(), text.size(), text) == 0);
  // Nothing is rewritten when nothing is dropped.
  WriteAll(File, "<*** Begin ***>\r\nB\r\n<*** End ***>\r\n");
  struct stat before {}, after {};
  ASSERT_EQ(stat(File.c_str(), &before), 0);
  LogBegin();
  ASSERT_EQ(stat(File.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"<*** Begin ***>", "B", "<*** End ***>", "<*** Begin ***>"}));
  SetLogKeepBytes(4u << 20);
}

TEST_F(TraceLog, WhatIsNoReadableFileIsNeverRewrittenNorWaitedFor) {
  // A FIFO without a reader: every call returns at once (it used to block for ever).
  const std::string fifo = TestDir() + "qv.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  WithWatchdog(120, [&] {  // a blocked open never returns: the watchdog names the test
    SetLogFile(fifo);
    LogBegin();
    Log("x", ltError);
    LogPlain("p");
    LogEnd();
    EXPECT_FALSE(LogHasErrors());
    EXPECT_EQ(GetLogText(), "");
    MarkLogReported();
  });
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // An unreadable log keeps the previous run: the new run is only appended.
  if (!RunningAsRoot()) {
    SetLogFile(File);
    WriteAll(File, "<*** Begin ***>\r\nA\r\n<*** Begin ***>\r\nB\r\n");
    chmod(File.c_str(), 0200);
    LogBegin();
    chmod(File.c_str(), 0644);
    EXPECT_EQ(ReadAll(File), "<*** Begin ***>\r\nA\r\n<*** Begin ***>\r\nB\r\n<*** Begin ***>\r\n");
  }
}

TEST_F(TraceLog, KilledDuringTheRewriteTheLogHoldsTheOldOrTheNewRuns) {
  // 2 MB of old runs so that the rewrite takes a while; each child cuts the log once.
  std::string old = "<*** Begin ***>\r\nold run\r\n<*** End ***>\r\n<*** Begin ***>\r\n";
  for (int i = 0; old.size() < (2u << 20); ++i) old += "* Info: previous run line " + std::to_string(i) + "\r\n";
  old += "<*** End ***>\r\n";
  const std::string cut = old.substr(old.find("<*** Begin ***>", 10)) + "<*** Begin ***>\r\n";
  WriteAll(File, old);
  const std::string dir = ExtractFilePath(File);
  KillDuringSaves(
      20, 30000,
      [&](int i) {
        if (i > 0) ::pause();  // one rewrite per child
        SetLogFile(File);
        LogBegin();
      },
      [&] {
        const std::string now = ReadAll(File);
        EXPECT_TRUE(now == old || now == cut) << now.size();
        RemoveStaleTempFiles(dir, {"qv.log"}, {});
        WriteAll(File, old);
      });
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left += e.path().filename() != "qv.log";
  EXPECT_EQ(left, 0) << "temporary files of the killed rewrites stay behind";
}

// The log is the one file written in place: a link in its place, symbolic or a second (hard)
// name of another file, is replaced by a new log at the start; one that turns up during the run
// takes no line and gives no line to a report.
TEST_F(TraceLog, ALinkInTheLogsPlaceIsReplacedAndNeverWrittenThrough) {
  const std::string dir = ExtractFilePath(File);
  const std::string other = dir + "other.txt";
  const std::string secret = "<*** Begin ***>\r\n* Error: the other file's line\r\n";
  for (const char* kind : {"symbolic", "hard"}) {
    SCOPED_TRACE(kind);
    SetLogFile("");
    std::remove(File.c_str());
    WriteAll(other, secret);
    ASSERT_EQ(std::string(kind) == "hard" ? link(other.c_str(), File.c_str()) : symlink(other.c_str(), File.c_str()), 0);
    SetLogFile(File);
    LogBegin();
    Log("ours", ltInfo);
    LogEnd();
    EXPECT_EQ(ReadAll(File),
              "<*** Begin ***>\r\n* Warning: The trace log was a link to another file; a new log was started\r\n"
              "* Info: ours\r\n<*** End ***>\r\n");
    EXPECT_EQ(ReadAll(other), secret);

    // Planted while the program runs.
    std::remove(File.c_str());
    ASSERT_EQ(std::string(kind) == "hard" ? link(other.c_str(), File.c_str()) : symlink(other.c_str(), File.c_str()), 0);
    Log("dropped", ltError);
    LogPlain("p");
    LogEnd();
    EXPECT_FALSE(LogHasErrors());
    EXPECT_EQ(GetLogText(), "");
    MarkLogReported();
    EXPECT_EQ(ReadAll(other), secret);
    std::remove(File.c_str());
  }
}

namespace {
// The run limits of a test, the program's own again afterwards.
struct TRunLimits {
  TRunLimits(std::size_t cap, std::size_t ceiling) { SetLogRunLimits(cap, ceiling); }
  ~TRunLimits() { SetLogRunLimits(1u << 20, 2u << 20); }
};

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool IsWarningOrError(const std::string& s) {
  return StartsWith(s, "* Warning: ") || StartsWith(s, "* Error: ") || StartsWith(s, "* Msg ");
}
}  // namespace

// A run that logs on and on: past the cap only warnings and errors, past the ceiling nothing but
// its end; each limit said once, and the next start keeps the whole run.
TEST_F(TraceLog, ARunsLogStopsAtItsCapAndItsWarningsAtTheCeiling) {
  struct Case {
    std::size_t cap, ceiling;  // 0: the program's own
    const char *capLine, *ceilingLine;
  } cases[] = {
      {4096, 8192, "* Warning: This run's log has reached 4 KB: from here on only its warnings and errors are written",
       "* Warning: This run's log has reached 8 KB: nothing more is written until it ends"},
      {0, 0, "* Warning: This run's log has reached 1 MB: from here on only its warnings and errors are written",
       "* Warning: This run's log has reached 2 MB: nothing more is written until it ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capLine);
    std::optional<TRunLimits> limits;
    if (c.cap) limits.emplace(c.cap, c.ceiling);
    const std::size_t cap = c.cap ? c.cap : 1u << 20, ceiling = c.ceiling ? c.ceiling : 2u << 20;
    WriteAll(File, "<*** Begin ***>\r\n* Info: the previous run\r\n<*** End ***>\r\n");
    const std::size_t previous = ReadAll(File).size();
    LogBegin();
    // Each round: a state trace, an info line, a warning, an error code, a page note.
    const std::string filler(cap / 64, 'f');
    for (int i = 0; i < 400; ++i) {
      LogPlain(std::to_string(i % 10));
      Log("info " + std::to_string(i) + " " + filler, ltInfo);
      Log("warning " + std::to_string(i) + " " + filler, ltWarning);
      LogCode("code " + std::to_string(i), 0x81010003);
      LogPageNote("dialog", "note " + std::to_string(i));
    }
    LogPlain("open");
    LogEnd();
    const std::string text = ReadAll(File);
    EXPECT_LE(text.size() - previous, ceiling + 400);
    std::vector<std::string> lines = Lines();
    const auto at = [&](const char* line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    const std::size_t capAt = at(c.capLine), ceilingAt = at(c.ceilingLine);
    ASSERT_LT(ceilingAt, lines.size());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.capLine), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.ceilingLine), 1);
    // before the cap: every kind, within the cap
    std::size_t before = 0;
    for (std::size_t i = 3; i < capAt; ++i) before += lines[i].size() + 2;
    EXPECT_LE(before, cap);
    EXPECT_GT(before, cap - cap / 16);
    EXPECT_EQ(lines[4], "! 0 !");  // the trace piece closed by the next line, as ever
    EXPECT_EQ(lines[8], "* Note: note 0");
    // between the limits: warnings and errors only, and they fill the room
    ASSERT_LT(capAt + 1, ceilingAt);
    for (std::size_t i = capAt + 1; i < ceilingAt; ++i) EXPECT_TRUE(IsWarningOrError(lines[i])) << lines[i];
    std::size_t between = 0;
    for (std::size_t i = capAt; i < ceilingAt; ++i) between += lines[i].size() + 2;
    EXPECT_GT(before + between, ceiling - cap / 16);
    // after the ceiling: the left-out notes and the end, always
    EXPECT_EQ(std::vector<std::string>(lines.begin() + std::ptrdiff_t(ceilingAt) + 1, lines.end()),
              (std::vector<std::string>{"* Note: 399 further page notes were left out (each kind is noted once per run)",
                                        "<*** End ***>"}));
    EXPECT_TRUE(LogHasErrors());
    // the next start keeps the whole run
    LogBegin();
    EXPECT_EQ(ReadAll(File), text.substr(previous) + "<*** Begin ***>\r\n");
  }
}

TEST_F(TraceLog, PageNotesAreWrittenOncePerKindAndRunAndTheRestCounted) {
  LogBegin();
  for (int i = 0; i < 50; ++i) {
    LogPageNote("dialog", "dialog " + std::to_string(i));
    if (i < 3) LogPageNote("leave", "leave " + std::to_string(i));
  }
  for (int k = 0; k < 100; ++k) LogPageNote("kind " + std::to_string(k), "kind " + std::to_string(k));
  LogEnd();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u + 64u + 2u);
  EXPECT_EQ(lines[1], "* Note: dialog 0");
  EXPECT_EQ(lines[2], "* Note: leave 0");
  EXPECT_EQ(lines[3], "* Note: kind 0");
  EXPECT_EQ(lines[64], "* Note: kind 61");  // a bounded number of kinds
  EXPECT_EQ(lines[65], "* Note: 89 further page notes were left out (each kind is noted once per run)");
  EXPECT_EQ(lines[66], "<*** End ***>");
  // a new run notes again; a run that refused none says nothing of it
  LogBegin();
  LogPageNote("dialog", "again");
  LogEnd();
  lines = Lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"<*** Begin ***>", "* Note: again", "<*** End ***>"}));
}

namespace {
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}
}  // namespace

// What a line's text becomes: UTF-8 whatever it came as, control characters shown, a text's own
// line breaks kept as indented lines that no reader takes for a line kind or a run marker.
TEST_F(TraceLog, EveryLineIsUtf8WithItsControlCharactersShown) {
  struct Case {
    const char* text;
    const char* file;  // what the Info line of the text puts in the file
  } cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC", "* Info: caf\xC3\xA9 \xE2\x82\xAC\r\n"},           // UTF-8 stays
      // The door takes UTF-8 only: a byte that starts no UTF-8 character (Windows-1252 that
      // was not converted where it entered, a cut character, an overlong form, a surrogate) is
      // shown, never guessed at.
      {"f\xFCr \x80 \x93q\x94", "* Info: f\\xFCr \\x80 \\x93q\\x94\r\n"},
      {"mixed \xC3\xA9 and \xE9", "* Info: mixed \xC3\xA9 and \\xE9\r\n"},
      {"cut \xE2\x82", "* Info: cut \\xE2\\x82\r\n"},
      {"overlong \xC0\xAF surrogate \xED\xA0\x80", "* Info: overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80\r\n"},
      {"bell\x07 esc\x1B del\x7F tab\tc1\x81", "* Info: bell\\x07 esc\\x1B del\\x7F tab\tc1\\x81\r\n"},
      {"U+0085 \xC2\x85", "* Info: U+0085 \\x85\r\n"},
      {"SEITE=4711\r\nID=7\nUpload=f\r\rX\r\n", "* Info: SEITE=4711\r\n  ID=7\r\n  Upload=f\r\n  \r\n  X\r\n"},
      {"reply:\r\n* Error: forged\r\n<*** Begin ***>",
       "* Info: reply:\r\n  * Error: forged\r\n  <*** Begin ***>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteAll(File, "");
    Log(c.text, ltInfo);
    const std::string file = ReadAll(File);
    EXPECT_EQ(file, c.file);
    EXPECT_TRUE(DecodesAsUtf8(file));
    EXPECT_FALSE(LogHasErrors());
  }
  // A state-trace piece stays on its line: its breaks are shown too.
  WriteAll(File, "");
  LogPlain("1\r\n\xC3\xBC\xFC");
  LogEnd();
  EXPECT_EQ(ReadAll(File), "! 1\\r\\n\xC3\xBC\\xFC !\r\n<*** End ***>\r\n");
  // Excerpts for boxes and lines: UTF-8, shown controls, line breaks on request.
  EXPECT_EQ(TextExcerpt("a\r\nb\x01\xE9", 120), "a\\r\\nb\\x01\xC3\xA9");
  EXPECT_EQ(TextExcerpt("a\r\nb\x01\xE9", 120, true), "a\r\nb\\x01\xC3\xA9");
  EXPECT_EQ(TextExcerpt("\xE9\xE9\xE9", 3), "\xC3\xA9...");
}

// A write that is dropped (the file read-only for a while) neither opens a state-trace line that
// is not there, nor counts one as closed whose close never reached the file.
TEST_F(TraceLog, ADroppedWriteLeavesNoLineHalfOpenOrRunTogether) {
  const std::string dir = TestDir() + "spell/";
  ForceDirectories(dir);
  File = dir + "qv.log";
  SetLogFile(File);
  std::unique_ptr<TScopedMount> mount;
  std::string why;
  auto readOnly = [&](bool on) {
    if (!RunningAsRoot()) {
      chmod(File.c_str(), on ? 0444 : 0644);
      return true;
    }
    if (on) mount = TScopedMount::ReadOnly(dir, why);
    else mount.reset();
    return !on || mount != nullptr;
  };
  {
    SCOPED_TRACE("the open line's close dropped");
    LogPlain("1");
    if (!readOnly(true)) GTEST_SKIP() << why;
    LogPlain("2");
    Log("Error publishing highscore: lost", ltInfo);
    readOnly(false);
    Log("after", ltInfo);
    EXPECT_EQ(ReadAll(File), "! 1 !\r\n* Info: after\r\n");
  }
  {
    SCOPED_TRACE("the line's first piece dropped");
    WriteAll(File, "");
    readOnly(true);
    LogPlain("3");
    readOnly(false);
    Log("after", ltInfo);
    LogPlain("4");
    LogEnd();
    EXPECT_EQ(ReadAll(File), "* Info: after\r\n! 4 !\r\n<*** End ***>\r\n");
  }
}

// Every cut the log makes falls between characters: one huge line, a line joined from LogPlain
// pieces, and the short excerpts of outside text (alerts, page names, download errors).
TEST_F(TraceLog, EveryCutFallsOnAWholeCharacter) {
  const std::string euro = "\xE2\x82\xAC";
  // `lead`: one-byte characters before the others
  auto expectCut = [](const std::string& kept, const std::string& text, size_t max, size_t charBytes, size_t lead = 0) {
    ASSERT_GE(kept.size(), 3u);
    EXPECT_EQ(kept.substr(kept.size() - 3), "...");
    const std::string body = kept.substr(0, kept.size() - 3);
    EXPECT_TRUE(IsUtf8(kept));
    ASSERT_GE(body.size(), std::min(lead, max));
    EXPECT_EQ((body.size() - std::min(lead, body.size())) % charBytes, 0u);
    EXPECT_LE(body.size(), max);
    EXPECT_GT(body.size() + charBytes, max);  // no more than the one character is left out
    EXPECT_EQ(text.compare(0, body.size(), body), 0);
  };
  {
    SCOPED_TRACE("one line");
    std::string text;
    while (text.size() < 200 * 1024) text += euro;
    Log(text, ltWarning);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    expectCut(lines[0].substr(std::strlen("* Warning: ")), text, 64 * 1024, 3);
  }
  {
    SCOPED_TRACE("joined pieces");
    WriteAll(File, "");
    std::string piece;
    while (piece.size() < 40 * 1024) piece += euro;
    for (int i = 0; i < 5; ++i) LogPlain(piece);
    Log("after", ltInfo);
    LogPlain("1");
    LogPlain("2");
    LogEnd();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(lines[0].rfind("! ", 0), 0u);
    ASSERT_EQ(lines[0].substr(lines[0].size() - 2), " !");
    std::string joined;
    for (int i = 0; i < 5; ++i) joined += piece;
    expectCut(lines[0].substr(2, lines[0].size() - 4), joined, 64 * 1024, 3);
    EXPECT_EQ(lines[1], "* Info: after");
    EXPECT_EQ(lines[2], "! 12 !");  // the next line starts afresh
    EXPECT_EQ(lines[3], "<*** End ***>");
  }
  for (const std::string ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    SCOPED_TRACE("excerpt of " + std::to_string(ch.size()) + "-byte characters");
    std::string text;
    for (int i = 0; i < 40; ++i) text += ch;
    for (size_t max : {1u, 2u, 3u, 5u, 59u, 60u, 61u}) {
      SCOPED_TRACE(max);
      expectCut(TextExcerpt(text, max), text, max, ch.size());
      expectCut(TextExcerpt("a" + text, max), "a" + text, max, ch.size(), 1);
    }
  }
}

TEST_F(TraceLog, WritersOnManyThreadsShareOneCapAndOneNotePerKind) {
  TRunLimits limits(16 * 1024, 32 * 1024);
  LogBegin();
  const int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string id = std::to_string(t) + "." + std::to_string(i);
        Log("info " + id, ltInfo);
        Log("warning " + id, ltWarning);
        LogPageNote(std::to_string(i % 3), "note " + id);
      }
    });
  for (auto& th : threads) th.join();
  LogEnd();
  EXPECT_LE(ReadAll(File).size(), 32u * 1024 + 400);
  const std::vector<std::string> lines = Lines();
  int capLines = 0, ceilingLines = 0, notes = 0;
  bool capped = false;
  for (const std::string& s : lines) {
    capLines += s.find("has reached 16 KB") != std::string::npos;
    ceilingLines += s.find("has reached 32 KB") != std::string::npos;
    if (StartsWith(s, "* Note: note ")) ++notes;
    if (capped && s != "<*** End ***>" && s.find("further page notes") == std::string::npos) {
      EXPECT_TRUE(IsWarningOrError(s)) << s;
    }
    capped = capped || capLines > 0;
    EXPECT_TRUE(s == "<*** Begin ***>" || s == "<*** End ***>" || StartsWith(s, "* ")) << s;  // none torn
  }
  EXPECT_EQ(capLines, 1);
  EXPECT_EQ(ceilingLines, 1);
  EXPECT_EQ(notes, 3);
  EXPECT_EQ(lines[lines.size() - 2], "* Note: " + std::to_string(kThreads * kLines - 3) +
                                         " further page notes were left out (each kind is noted once per run)");
  EXPECT_EQ(lines.back(), "<*** End ***>");
  EXPECT_FALSE(LogHasErrors());  // the limits' own lines are no errors of the run
}

// A disk that fills up during a run cannot keep the run from ending: the lines that would take
// the end's room are dropped, the end marker is written, and the next start finds no crash.
TEST_F(TraceLog, ARunOnADiskThatFillsUpStillEnds) {
  const std::string disk = TestDir() + "small/";
  ForceDirectories(disk);
  std::string why;
  auto small = TScopedMount::SmallDisk(disk, 64 * 1024, why);
  if (!small) GTEST_SKIP() << why;
  File = disk + "qv.log";
  SetLogFile(File);
  LogBegin();
  Log("a run", ltInfo);
  ASSERT_TRUE(TScopedMount::Fill(disk + "filler"));
  for (int i = 0; i < 200; ++i) Log("a line on a full disk " + std::to_string(i), ltWarning);
  LogPlain("7");
  LogPageNote("kind", "a page note");
  LogPageNote("kind", "left out");
  LogEnd();
  DeleteFile(disk + "filler");  // the space comes back
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "<*** End ***>");
  EXPECT_FALSE(LogHasErrors());
  LogBegin();
  EXPECT_FALSE(LogHasErrors()) << GetLogText();
  SetLogFile("");
}

namespace {
// A line the log writes: one of its kinds, a marked error, a run marker, a state trace, or an
// indented line of a text that had breaks (with something on it).
bool IsLineOfAKind(const std::string& line) {
  for (const char* start : {"* ", "> ", "<*** ", "! "})
    if (line.rfind(start, 0) == 0) return true;
  return line.rfind("  ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos;
}
}  // namespace

// A text longer than a line may be is cut at 64 KB; wherever the cut falls among the CR LF and
// indent of the text's breaks, every line that is left is whole, of a kind, and ends in the
// text's own characters before the "...".
TEST_F(TraceLog, ACutAmongATextsLineBreaksLeavesEveryLineOfAKind) {
  const size_t kMax = 64 * 1024;
  const std::string a = "a", b(200, 'b');
  struct Case {
    const char* where;
    std::string text;
    std::vector<std::string> lines;  // what the Info line of the text becomes
  } cases[] = {
      {"in the indent", std::string(kMax - 3, 'a') + "\r\n" + b, {"* Info: " + std::string(kMax - 3, 'a') + "..."}},
      {"after the indent", std::string(kMax - 4, 'a') + "\r\n" + b, {"* Info: " + std::string(kMax - 4, 'a') + "..."}},
      {"right after the break", std::string(kMax - 2, 'a') + "\r\n" + b,
       {"* Info: " + std::string(kMax - 2, 'a') + "..."}},
      {"between CR and LF", std::string(kMax - 1, 'a') + "\r\n" + b, {"* Info: " + std::string(kMax - 1, 'a') + "..."}},
      {"after blank lines", std::string(kMax - 10, 'a') + "\n\n\n\n" + b,
       {"* Info: " + std::string(kMax - 10, 'a') + "..."}},
      {"in a continued line", "head\r\n" + std::string(kMax, 'c'),
       {"* Info: head", "  " + std::string(kMax - 8, 'c') + "..."}},
      {"before a character", std::string(kMax - 1, 'a') + "\xE2\x82\xAC", {"* Info: " + std::string(kMax - 1, 'a') + "..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    WriteAll(File, "");
    Log(c.text, ltInfo);
    Log("next", ltInfo);
    const std::string file = ReadAll(File);
    EXPECT_TRUE(IsUtf8(file));
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\r\n";
    EXPECT_EQ(file.size(), expected.size() + std::strlen("* Info: next\r\n"));
    EXPECT_TRUE(file == expected + "* Info: next\r\n") << "ends: ..." << file.substr(file.size() > 80 ? file.size() - 80 : 0);
    for (const std::string& line : Lines()) EXPECT_TRUE(IsLineOfAKind(line)) << line.substr(0, 40);
  }
}

// Marking an error line keeps at most 10,000 characters after its ">": whole UTF-8 characters,
// however many bytes each takes, so the line stays UTF-8.
TEST_F(TraceLog, MarkingCutsALongErrorLineAtAWholeCharacter) {
  const std::string euro = "\xE2\x82\xAC", e = "\xC3\xA9";
  auto times = [](const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    size_t bytes;  // of the marked line
  } cases[] = {
      // "> Error: " is 9 characters; 9,992 more fill the 10,001
      {"three-byte characters", "x" + times(euro, 12000), 9 + 1 + 3 * 9991},
      {"a character across byte 10,001", std::string(9990, 'x') + euro + euro + euro, 9 + 9990 + 3 * 2},
      {"two-byte characters", times(e, 12000), 9 + 2 * 9992},
      {"ASCII", std::string(25000, 'q'), 10001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(File, "");
    Log(c.text, ltError);
    MarkLogReported();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_TRUE(IsUtf8(line));
    EXPECT_EQ(line.size(), c.bytes);
    size_t chars = 0;
    for (char ch : line) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_EQ(chars, 10001u);
    EXPECT_EQ(line.substr(0, 9), "> Error: ");
    EXPECT_EQ(c.text.compare(0, line.size() - 9, line, 9), 0);
    EXPECT_FALSE(LogHasErrors());
  }
}

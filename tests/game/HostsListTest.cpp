// The hosts list against a small HTTP server on loopback (Python's standard library), started
// and stopped by each test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game/KTGlobal.h"
#include "game/Options.h"
#include "support/TestSupport.h"

namespace {

// The server binds port 0, so the system picks a free port, and prints it as its first line. A
// daemon thread blocks on stdin and calls `_exit` at end of file. In "silent" mode the handler
// sleeps 120 seconds without sending anything, which holds the client's connection open with no
// answer.
const char* kServerScript = R"PY(
import http.server, os, sys, threading, time
mode, body_file = sys.argv[1], sys.argv[2]
body = open(body_file, 'rb').read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if mode == 'silent':
            time.sleep(120)
            return
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
# End with the test: stdin closes when the test process goes away.
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
server.serve_forever()
)PY";

// Serves one body for every GET ("serve"), or accepts and never answers ("silent").
class LoopbackServer {
public:
  // Writes the script and the body into the test's directory and starts python3 with two pipes:
  // its stdin reads `in[0]`, and its stdout writes `out[1]`. Port stays 0 when a pipe cannot be
  // made, and when the script never prints a line (exec failing exits 127). Either way the tests'
  // `ASSERT_GT(server.Port, 0)` stops them.
  LoopbackServer(const std::string& dir, const std::string& mode, const std::string& body) {
    WriteAll(dir + "server.py", kServerScript);
    WriteAll(dir + "body.txt", body);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child drops its copy of the pipe's write end; otherwise its own stdin would never
      // reach end of file when the parent closes `Stdin`.
      close(in[1]);
      close(out[0]);
      execlp("python3", "python3", (dir + "server.py").c_str(), mode.c_str(), (dir + "body.txt").c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // The parent must close its copy of the child's stdout, or the read below would block forever
    // if the child died before printing a newline.
    close(out[1]);
    Stdin = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // `atoi` gives 0 for an empty or non-numeric line, which the tests' `ASSERT_GT` catches.
    Port = atoi(line.c_str());
  }
  ~LoopbackServer() {
    // Closing stdin first lets the script's reader thread end it with status 0; SIGTERM and
    // `waitpid` then make sure the child is gone and reaped before the next case reuses the
    // directory.
    if (Stdin >= 0) close(Stdin);
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
  // The handler ignores the path: any GET gets the same body.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/kthosts.txt"; }
  int Port = 0;

private:
  // -1 means no child: a failed fork leaves it there, and the destructor then signals nothing.
  pid_t Pid = -1;
  int Stdin = -1;
};

// A loopback port with nothing listening on it.
int ClosedPort() {
  // Binding to port 0 lets the system assign a free loopback port. The socket never listens and is
  // closed at once, so a connection to that port is refused and the fetch fails quickly.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

struct HostsListFixture : ::testing::Test {
  std::string Dir;
  void SetUp() override {
    // Each test starts as a first run: environment reset and the once-per-run flag cleared.
    Dir = TestDir();
    ResetEnvironment(GameEnvironment);
    HostsListApplied = false;
  }
  void TearDown() override {
    // Destroys the global fetcher so no fetch outlives the test's loopback server.
    HostsListThread.reset();
    HostsListApplied = false;
  }
  // Replaces the global fetcher; `ApplyHostsList` and `CheckInternet` read it from there.
  void UseList(const std::string& url) { HostsListThread = std::make_unique<TThreadedHttpGet>(url); }
};

}  // namespace

TEST_F(HostsListFixture, ValuesComeFromTheListAndAMissingKeyKeepsTheStoredValue) {
  // CRLF and LF endings, a line without '=', and a second `HighScoreBase` all come in one body.
  // `SupportURL` is absent, so its stored value must survive.
  LoopbackServer server(Dir, "serve",
                        "HighScoreHost=scores.test:8080\r\nHighScoreBase=/hs/\nInternalHost=pages.test\r\n"
                        "junk line\nInternalBase=/in/\nHighScoreBase=/second/\n");
  ASSERT_GT(server.Port, 0);
  GameEnvironment.SupportURL = "http://stored.test/help";
  UseList(server.Url());
  ApplyHostsList();
  EXPECT_TRUE(HostsListApplied);
  EXPECT_EQ(GameEnvironment.HighScoreHost, "scores.test:8080");
  EXPECT_EQ(GameEnvironment.HighScoreBase, "/hs/");  // the first line with the name wins
  EXPECT_EQ(GameEnvironment.InternalHost, "pages.test");
  EXPECT_EQ(GameEnvironment.InternalBase, "/in/");
  EXPECT_EQ(GameEnvironment.SupportURL, "http://stored.test/help");

  // Applied once per run.
  GameEnvironment.HighScoreHost = "changed";
  // `HostsListApplied` is now true, so this call changes nothing.
  ApplyHostsList();
  EXPECT_EQ(GameEnvironment.HighScoreHost, "changed");
}

TEST_F(HostsListFixture, ValuesAreCutTo150Characters) {
  std::string longHost(200, 'h');
  const std::string longURL = "http://" + std::string(151, 's');
  LoopbackServer server(Dir, "serve", "HighScoreHost=" + longHost + "\nSupportURL=" + longURL + "\n");
  ASSERT_GT(server.Port, 0);
  UseList(server.Url());
  ApplyHostsList();
  EXPECT_EQ(GameEnvironment.HighScoreHost, std::string(150, 'h'));
  EXPECT_EQ(GameEnvironment.SupportURL, longURL.substr(0, 150));
}

// An HTML page, empty values, and values failing their checks (a path in a host, a space, "..", a
// backslash, a file URL). The fetch itself succeeds, yet every field falls back to the built-in
// value.
TEST_F(HostsListFixture, APageWithoutTheKeysOrWithBadValuesTakesTheBuiltInValuesOnAFirstRun) {
  struct Case {
    const char* body;
  } cases[] = {
      {"<html><body>Please log in to the hotel network</body></html>"},
      {"HighScoreHost=\nInternalHost=\nHighScoreBase=\nInternalBase=\nSupportURL=\n"},
      {"HighScoreHost=evil.test/../x\nInternalHost=a b\nHighScoreBase=../\nInternalBase=/a\\b/\n"
       "SupportURL=file:///etc/passwd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    LoopbackServer server(Dir, "serve", c.body);
    ASSERT_GT(server.Port, 0);
    // Reset inside the loop, since the previous case applied the list and set the flag.
    ResetEnvironment(GameEnvironment);  // a first run: nothing stored
    HostsListApplied = false;
    UseList(server.Url());
    ApplyHostsList();
    EXPECT_TRUE(HostsListThread->Success);
    EXPECT_EQ(GameEnvironment.HighScoreHost, DefaultHighScoreHost());
    EXPECT_EQ(GameEnvironment.HighScoreBase, "/");
    EXPECT_EQ(GameEnvironment.InternalHost, DefaultInternalHost());
    EXPECT_EQ(GameEnvironment.InternalBase, "/kestruneinternal/");
    EXPECT_EQ(GameEnvironment.SupportURL, DefaultSupportURL());
  }
}

TEST_F(HostsListFixture, AFailedFetchGivesTheDefaults) {
  // Set only around the call and unset right after, so no later test sees it. The high-score
  // default is taken from it.
  setenv("KESTRUNE_HIGHSCORE_HOST", "127.0.0.1:9", 1);
  UseList("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/kthosts.txt");
  // A stale base does not survive a failed fetch on a first run: the default replaces it.
  GameEnvironment.InternalBase = "/old/";
  ApplyHostsList();
  unsetenv("KESTRUNE_HIGHSCORE_HOST");
  EXPECT_TRUE(HostsListApplied);
  EXPECT_FALSE(HostsListThread->Success);
  EXPECT_EQ(GameEnvironment.HighScoreHost, "127.0.0.1:9");
  EXPECT_EQ(GameEnvironment.HighScoreBase, "/");
  EXPECT_EQ(GameEnvironment.InternalHost, DefaultInternalHost());
  EXPECT_EQ(GameEnvironment.InternalBase, "/kestruneinternal/");
  EXPECT_EQ(GameEnvironment.SupportURL, DefaultSupportURL());
}

TEST_F(HostsListFixture, AFailedFetchGivesTheDefaultsWithoutWaitingToo) {
  UseList("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/kthosts.txt");
  // With false the call does not wait: the flag stays clear until a later call finds the fetch
  // done.
  ApplyHostsList(false);  // the timer's way: starts the fetch and returns
  EXPECT_FALSE(HostsListApplied);
  ASSERT_TRUE(HostsListThread->WaitFor(60000));
  ApplyHostsList(false);
  EXPECT_TRUE(HostsListApplied);
  EXPECT_EQ(GameEnvironment.InternalHost, DefaultInternalHost());
  EXPECT_EQ(GameEnvironment.InternalBase, "/kestruneinternal/");
}

TEST_F(HostsListFixture, StoredHostsDoNotWaitForTheFetch) {
  LoopbackServer server(Dir, "serve", "HighScoreHost=fresh.test\n");
  ASSERT_GT(server.Port, 0);
  // A stored host is what lets `ApplyHostsList` return before the fetch ends.
  GameEnvironment.HighScoreHost = "stored.test";
  UseList(server.Url());
  ApplyHostsList();  // starts the fetch and returns
  EXPECT_FALSE(HostsListApplied);
  ASSERT_TRUE(HostsListThread->WaitFor(60000));
  ApplyHostsList();  // the fetch is done: applied now
  EXPECT_TRUE(HostsListApplied);
  EXPECT_EQ(GameEnvironment.HighScoreHost, "fresh.test");
}

TEST_F(HostsListFixture, AServerThatNeverAnswersCannotHangTheProgram) {
  LoopbackServer server(Dir, "silent", "");
  ASSERT_GT(server.Port, 0);
  // The transfer time-out ends a fetch that gets no answer: the defaults apply.
  UseList(server.Url());
  // 300 ms bounds the wait on the silent server, so `ApplyHostsList` returns and applies the
  // defaults.
  HostsListThread->TimeoutMs = 300;
  ApplyHostsList();
  EXPECT_TRUE(HostsListApplied);
  EXPECT_EQ(GameEnvironment.InternalBase, "/kestruneinternal/");

  // At the program's end a fetch still waiting is cancelled, however long its time-out.
  UseList(server.Url());
  // A fresh fetcher with its default time-out: cancelling must end it well within 30 seconds,
  // leaving it neither done nor successful.
  HostsListThread->Start();
  EXPECT_TRUE(HostsListThread->CancelAndWait(30000));
  EXPECT_FALSE(HostsListThread->Done);
  EXPECT_FALSE(HostsListThread->Success);
}

TEST_F(HostsListFixture, CheckInternetReportsOfflineOrAppliesTheList) {
  std::string shown;
  ErrorMessageHook = [&](const std::string& text) { shown = text; };
  ConnectionTestHook = [] { return false; };
  // With the hook saying offline, the argument only decides whether the message is shown; the list
  // is not applied either way.
  EXPECT_FALSE(CheckInternet(false));
  EXPECT_EQ(shown, "");
  EXPECT_FALSE(CheckInternet(true));
  EXPECT_EQ(shown, "Unable to connect to the internet");
  EXPECT_FALSE(HostsListApplied);
  ConnectionTestHook = nullptr;  // connected
  // Connected but the list cannot be fetched: `CheckInternet` still returns true and applies the
  // defaults.
  UseList("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/kthosts.txt");
  EXPECT_TRUE(CheckInternet(true));
  EXPECT_TRUE(HostsListApplied);
  ErrorMessageHook = nullptr;
}

// Whatever the list hands out at the edges of the fields' length is stored in a form the next
// start loads as it stands: a value is cut only where the cut still passes its check (a host's
// port never is), and one that cannot be kept counts as missing (the stored value stays).
TEST_F(HostsListFixture, WhatTheListStoresLoadsAgainAsItStands) {
  const std::string stored = "stored.test";
  struct Case {
    std::string body;
    std::string highScoreHost, internalHost, highScoreBase, internalBase, supportURL;
  } cases[] = {
      {"HighScoreHost=" + std::string(149, 'h') + ":8080\nInternalHost=" + std::string(145, 'p') + ":8080\n" +
           "HighScoreBase=/" + std::string(148, 'b') + "/\nInternalBase=/" + std::string(149, 'i') + "/\n" +
           "SupportURL=http://" + std::string(200, 's') + "\n",
       stored, std::string(145, 'p') + ":8080", "/" + std::string(148, 'b') + "/", "/in/",
       "http://" + std::string(143, 's')},
      {"HighScoreHost=" + std::string(200, 'h') + "\nInternalHost=" + std::string(148, 'p') + ":12345\n" +
           "SupportURL=https://help.test/" + std::string(132, 'u') + "\n",
       std::string(150, 'h'), stored, "/hs/", "/in/", "https://help.test/" + std::string(132, 'u')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    LoopbackServer server(Dir, "serve", c.body);
    ASSERT_GT(server.Port, 0);
    GameEnvironment.HighScoreHost = GameEnvironment.InternalHost = stored;
    GameEnvironment.HighScoreBase = "/hs/";
    GameEnvironment.InternalBase = "/in/";
    HostsListApplied = false;
    UseList(server.Url());
    // Hosts are stored, so this only starts the fetch; the second call after `WaitFor` applies it.
    ApplyHostsList();  // hosts are stored: starts the fetch and returns
    ASSERT_TRUE(HostsListThread->WaitFor(60000));
    ApplyHostsList();
    ASSERT_TRUE(HostsListApplied);
    EXPECT_EQ(GameEnvironment.HighScoreHost, c.highScoreHost);
    EXPECT_EQ(GameEnvironment.InternalHost, c.internalHost);
    EXPECT_EQ(GameEnvironment.HighScoreBase, c.highScoreBase);
    EXPECT_EQ(GameEnvironment.InternalBase, c.internalBase);
    EXPECT_EQ(GameEnvironment.SupportURL, c.supportURL);
    std::string error;
    ASSERT_TRUE(SaveEnvironmentFile(Dir + "env.dat", GameEnvironment, error)) << error;
    TGameEnvironment loaded;
    std::vector<std::string> defaulted, cleaned;
    // Both lists empty means the loader neither replaced nor trimmed any field that was saved.
    ASSERT_TRUE(LoadEnvironmentFile(Dir + "env.dat", loaded, &defaulted, nullptr, &cleaned));
    EXPECT_TRUE(defaulted.empty()) << defaulted.front();
    EXPECT_TRUE(cleaned.empty()) << cleaned.front();
    EXPECT_EQ(loaded.HighScoreHost, GameEnvironment.HighScoreHost);
    EXPECT_EQ(loaded.InternalHost, GameEnvironment.InternalHost);
    EXPECT_EQ(loaded.SupportURL, GameEnvironment.SupportURL);
  }
}

/*
 * Tests the engine's internet helpers against local test servers and hooks. These helpers are the
 * form-field scrambler, the HTTP get and post calls with their time-out and progress bounds, the
 * error-report mail and the browser opener. The Inet fixture sends every message box into
 * Messages, tagged "E:" or "I:", and writes the log to a per-test file. InetHttp starts one HTTP
 * server for its whole suite, and InetMail starts a mail sink per test whose received mails land
 * as numbered files. Hooks, environment values and the log file set by a test are cleared again in
 * TearDown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Random.h"
#include "base/Streams.h"
#include "base/SysUtils.h"
#include "engine/Inet.h"
#include "engine/tools.h"
#include "platform/Http.h"
#include "platform/ShellServices.h"
#include "platform/Smtp.h"
#include "platform/WinInet.h"
#include "support/TestServers.h"
#include "support/TestSupport.h"

namespace {

// The exact text both the posts and the mail report give when the connected-state hook says there
// is no connection.
const std::string Offline = "Operation Failed: Can't connect to the Internet";

// Applies the seed's multiply-and-add step, wrapping at 2^32, the given number of times, so a test
// can predict RandSeed after a known number of draws.
uint32_t StepSeed(uint32_t seed, int steps) {
  for (int i = 0; i < steps; ++i) seed = seed * 134775813u + 1u;
  return seed;
}

// Undoes the %XX escapes of the scrambler's output.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a '%' with two characters after it is decoded; one nearer the end is copied as it
    // stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Reads 6 bits per alphabet character and emits a byte each time 8 or more bits are held, so
// trailing bits short of a byte are dropped.
std::string Base64Decode(const std::string& s) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : s) {
    size_t v = abc.find(ch);
    // Skipping unknown characters lets '=' padding and CRLF line breaks pass without ending the
    // decode.
    if (v == std::string::npos) continue;  // line breaks, padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Example "QQ==": the first Q gives acc=16 with 6 bits, and the second gives acc=1040 with 12
    // bits, so bits becomes 4 and (1040>>4)&0xFF = 65 = 'A'.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Captures what the helpers show and log, and restores the defaults afterwards.
class Inet : public ::testing::Test {
protected:
  // Each test gets its own directory and log, so log-line checks see only this test's output.
  void SetUp() override {
    Dir = TestDir();
    LogName = Dir + "qv.log";
    SetLogFile(LogName);
    SetMessageBoxHook([this](const std::string& text, TMessageKind kind) {
      Messages.push_back((kind == TMessageKind::Error ? "E:" : "I:") + text);
    });
  }
  // Hooks and environment values are reset here, so a test that fails part way does not leak them
  // into later tests.
  void TearDown() override {
    SetMessageBoxHook(nullptr);
    SetShellOpenHook(nullptr);
    SetClipboardHook(nullptr);
    SetConnectedStateHook(nullptr);
    unsetenv("KESTRUNE_MAIL_SERVER");
    unsetenv("KESTRUNE_REPORT_ADDRESS");
    SetLogFile("");
  }
  std::string Dir, LogName;
  std::vector<std::string> Messages;
};

class InetHttp : public Inet {
protected:
  // The server is made once per suite and shared by every InetHttp test; Url() is only valid
  // between these two calls.
  static void SetUpTestSuite() { Server = new TTestServer("http_server.py"); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  static std::string Url(const std::string& path) { return "http://" + Server->HostPort() + path; }
  static TTestServer* Server;
};
TTestServer* InetHttp::Server = nullptr;

}  // namespace

// ---- scrambler ----

TEST(ScrambleFormField, WorkedExampleFromSeedZero) {
  // A fixed seed makes the permutation, and so the whole output, predictable.
  RandSeed = 0;
  std::string out = ScrambleFormField("abc");
  // 254 characters make one block: 64 alphabet characters, where '+' and '-' each grow to a
  // three-character escape (68 in all), followed by the 64 scattered bytes in escaped form.
  ASSERT_EQ(out.size(), 254u);
  const std::string alphabetPart = "HiaprRKBZPx4Ok1S8Q7u3CDV0n%2BGNmeJEIXhv%2DWYwzbLdost9qcA5gUj2FfM6lyT";
  EXPECT_EQ(out.substr(0, alphabetPart.size()), alphabetPart);
  std::string scattered = Unescape(out.substr(alphabetPart.size()));
  ASSERT_EQ(scattered.size(), 64u);
  std::string expected(64, ' ');
  // Text byte i lands at the alphabet position of the permutation's i-th character: H, i and a sit
  // at 7, 34 and 26.
  expected[7] = 'a';
  expected[34] = 'b';
  expected[26] = 'c';
  EXPECT_EQ(scattered, expected);
  // One block draws 2000 times from the generator.
  EXPECT_EQ(RandSeed, StepSeed(0, 2000));
}

TEST(ScrambleFormField, EmptyTextDrawsNothing) {
  RandSeed = 12345;
  // Empty text gives no block at all, so the seed stays where it was.
  EXPECT_EQ(ScrambleFormField(""), "");
  EXPECT_EQ(RandSeed, 12345u);
}

TEST(ScrambleFormField, BlocksPermutationsAndDraws) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
  // A block holds 64 text bytes, so 65 bytes need 2 blocks and 200 need ceil(200/64) = 4.
  struct Case { size_t length; size_t blocks; } cases[] = {{1, 1}, {64, 1}, {65, 2}, {200, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text;
    // Bytes 1 to 251 cycle; zero never appears in the text.
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>(i % 251 + 1);  // every kind of byte
    RandSeed = 0xC0FFEE;
    std::string out = ScrambleFormField(text);
    // Each block makes 2000 draws, so the seed after the call shows how many blocks were made.
    EXPECT_EQ(RandSeed, StepSeed(0xC0FFEE, static_cast<int>(2000 * c.blocks)));
    RandSeed = 0xC0FFEE;
    EXPECT_EQ(ScrambleFormField(text), out) << "same seed, same output";

    // only letters, digits and %XX escapes in the result
    for (size_t i = 0; i < out.size(); ++i) {
      char ch = out[i];
      bool plain = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
      if (!plain) {
        ASSERT_EQ(ch, '%') << "at " << i;
        ASSERT_LT(i + 2, out.size());
        // Escapes use upper-case hex digits only.
        EXPECT_TRUE(std::isxdigit(out[i + 1]) && std::isxdigit(out[i + 2]) && !std::islower(out[i + 1]) &&
                    !std::islower(out[i + 2]));
      }
    }
    EXPECT_EQ(out.find("%2b"), std::string::npos);

    // each block: the permutation in the alphabet, then the text bytes scattered by it
    std::string raw = Unescape(out);
    // Each block decodes to 128 raw bytes: 64 permutation characters followed by 64 scattered
    // bytes.
    ASSERT_EQ(raw.size(), 128 * c.blocks);
    std::string restored;
    for (size_t k = 0; k < c.blocks; ++k) {
      std::string perm = raw.substr(128 * k, 64);
      EXPECT_EQ(std::set<char>(perm.begin(), perm.end()), std::set<char>(alphabet.begin(), alphabet.end()));
      // Inverts the scatter: slot i of the text comes from the position that perm[i] has in the
      // alphabet.
      for (size_t i = 0; i < 64; ++i) restored += raw[128 * k + 64 + alphabet.find(perm[i])];
    }
    // The last block is filled out with spaces up to 64 bytes.
    std::string padded = text + std::string(64 * c.blocks - text.size(), ' ');
    EXPECT_EQ(restored, padded);
  }
}

TEST(ScrambleFormField, PlusAndMinusOfTheAlphabetAreEscaped) {
  RandSeed = 0;
  std::string out = ScrambleFormField("abc");
  // 68 is the length of the escaped permutation: 64 characters, with two of them written as three.
  std::string alphabetPart = out.substr(0, 68);
  EXPECT_EQ(alphabetPart.find('+'), std::string::npos);
  EXPECT_EQ(alphabetPart.find('-'), std::string::npos);
  EXPECT_NE(alphabetPart.find("%2B"), std::string::npos);
  EXPECT_NE(alphabetPart.find("%2D"), std::string::npos);
}

// ---- HTTP ----

TEST_F(InetHttp, GetTextTurnsEveryLineBreakIntoCrLf) {
  // Lone CR, lone LF and CR LF in the served text all come out as CR LF, and the blank line is
  // kept.
  EXPECT_EQ(HttpGetText(Url("/lines")), "one\r\ntwo\r\nthree\r\nfour\r\n\r\nend");
}

// The body is appended at the stream's current position, after the existing "head:", and its bytes
// 0 to 255 pass unchanged.
TEST_F(InetHttp, GetToStreamWritesTheBodyAsReceived) {
  TMemoryStream stream;
  stream.WriteString("head:");
  HttpGetToStream(Url("/bytes"), stream);
  std::string expected;
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 256; ++b) expected += static_cast<char>(b);
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadString(static_cast<int32_t>(stream.GetSize())), "head:" + expected);
}

TEST_F(InetHttp, RequestFailuresRaise) {
  // A port with no listener makes the connection fail with a refusal.
  std::string refused = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/x";
  TMemoryStream stream;
  EXPECT_THROW(HttpGetText(refused), Exception);
  EXPECT_THROW(HttpGetToStream(refused, stream), Exception);
  EXPECT_THROW(HttpGetText(Url("/status/404")), Exception);
  EXPECT_THROW(HttpGetToStream(Url("/status/500"), stream), Exception);
  // Both failed stream calls left the stream empty.
  EXPECT_EQ(stream.GetSize(), 0) << "an error page never lands in the caller's stream";
  EXPECT_THROW(HttpPostForm(Server->HostPort(), "/status/503", "a=1"), Exception);
  TMemoryStream body, response;
  body.WriteString("x");
  EXPECT_THROW(HttpPostMultipart(Server->HostPort(), "/status/500", "B", body, response), Exception);
  EXPECT_EQ(response.GetSize(), 0);
  // The host from the URL must appear in the message of the refused request.
  try {
    HttpGetText(refused);
  } catch (const Exception& e) {
    EXPECT_NE(e.Message.find("127.0.0.1"), std::string::npos) << e.Message;
  }
}

TEST_F(InetHttp, ClientGivesUpOnAStalledServer) {
  THttpClient client;
  // The test depends on the time-out being short, 300 ms, against the server's delay.
  client.TimeoutMs = 300;  // the server answers only after 10 s: without the time-out it succeeds
  EXPECT_THROW(client.Get(Url("/stall")), EHttpError);
}

// Every request ends once it stops moving: headers trickled a byte a second by their own bound,
// a silent server by the stall bound, and after a stop anything that hardly moves; a reply that
// flows still finishes after a stop.
TEST_F(InetHttp, ProgressBoundsEndATrickleAStallOrAStoppedCrawl) {
  // Each case sets only the bound it tests, leaving the other at 0; the stop flag starts already
  // set in the stopped cases.
  struct Case {
    const char* what;
    const char* path;
    uint32_t headersMs, stallMs;
    bool stopped;
    const char* cause;  // nullptr: the reply arrives
  } const cases[] = {
      {"headers a byte a second", "/slow-headers", 2000, 0, false, "the reply's headers did not come within 2 s"},
      {"nothing for 10 s", "/stall", 0, 2000, false, "nothing came for 2 s"},
      {"headers a byte a second, stopped", "/slow-headers", 0, 0, true, "stopped: the transfer hardly moved"},
      {"a flowing reply, stopped", "/bytes", 0, 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> stop{c.stopped};
    THttpClient client;
    client.TimeoutMs = 120000;  // the bounds end it long before
    client.HeadersMs = c.headersMs;
    client.StallMs = c.stallMs;
    client.StopFlag = &stop;
    try {
      const std::string body = client.Get(Url(c.path));
      EXPECT_EQ(c.cause, nullptr);
      // The /bytes reply is 64 rounds of all 256 byte values.
      EXPECT_EQ(body.size(), 256u * 64u);
    } catch (const EHttpError& e) {
      ASSERT_NE(c.cause, nullptr) << e.Message;
      EXPECT_EQ(e.Cause, c.cause);
      // Only a stop-caused failure counts as a stopped transfer.
      EXPECT_EQ(IsStoppedTransfer(e), c.stopped);
    }
  }
}

// Each bound is set again where progress shows: the headers' end is found on either line end,
// a redirect's reply and the reply after a slow upload get their own headers bound, every byte
// restarts the stall bound, and after a stop each window is judged by its own bytes. Every case
// outlasts its bound several times over with the reply moving all the while; the cases run side
// by side, each on a thread that owns its outcome.
TEST_F(InetHttp, ProgressBoundsStartAgainWithTheReplysProgress) {
  // Each case needs at least 6 s, so running them one by one would add their times together.
  struct Case {
    const char* what;
    const char* path;
    size_t upload;  // bytes POSTed; 0: a GET
    uint32_t headersMs, stallMs;
    bool stopped;
    const char* cause;  // nullptr: the reply arrives
    size_t size;        // of the reply that arrives
  } const cases[] = {
      {"headers ended by CR LF, body over 6 s", "/flow/crlf/6", 0, 2000, 0, false, nullptr, 256 * 64},
      {"headers ended by LF, body over 6 s", "/flow/lf/6", 0, 2000, 0, false, nullptr, 256 * 64},
      {"a part every 0.3 s for 6 s", "/flow/crlf/6", 0, 0, 2000, false, nullptr, 256 * 64},
      {"a part every 0.3 s for 6 s, stopped", "/flow/crlf/6", 0, 0, 0, true, nullptr, 256 * 64},
      {"a redirect to headers a byte a second", "/redirect/slow-headers", 0, 2000, 0, false,
       "the reply's headers did not come within 2 s", 0},
      {"an upload taken over 8 s", "/slow-read/8", 32u << 20, 4000, 0, false, nullptr, 8},  // "33554432"
      {"4 KB at once, then a byte every 0.5 s, stopped", "/burst-then-trickle", 0, 0, 0, true,
       "stopped: the transfer hardly moved", 0},
  };
  struct TOutcome {
    bool Arrived = false;
    size_t Size = 0;
    std::string Cause;
  };
  // Outcomes are shared_ptrs captured by value, so each thread writes only its own record; the
  // main thread reads them only after every join.
  std::vector<std::shared_ptr<TOutcome>> outcomes;
  std::vector<std::thread> runs;
  for (const Case& c : cases) {
    auto outcome = std::make_shared<TOutcome>();
    outcomes.push_back(outcome);
    const std::string url = Url(c.path);
    // Case and URL are copied into the lambda; the stop flag and the client live on the thread
    // itself.
    runs.emplace_back([c, url, outcome] {
      std::atomic<bool> stop{c.stopped};
      THttpClient client;
      client.TimeoutMs = 240000;  // a watchdog: the bounds end it long before
      client.HeadersMs = c.headersMs;
      client.StallMs = c.stallMs;
      client.StopFlag = &stop;
      try {
        // An upload of c.upload bytes of 'u' is POSTed; otherwise a plain GET is made.
        const THttpResponse r = c.upload ? client.Request("POST", url, {}, std::string(c.upload, 'u'))
                                         : client.Request("GET", url);
        outcome->Arrived = true;
        outcome->Size = r.Body.size();
      } catch (const EHttpError& e) {
        outcome->Cause = e.Cause;
      }
    });
  }
  // All threads must finish before any outcome is read.
  for (std::thread& t : runs) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (c.cause) {
      EXPECT_FALSE(outcomes[i]->Arrived);
      EXPECT_EQ(outcomes[i]->Cause, c.cause);
    } else {
      EXPECT_TRUE(outcomes[i]->Arrived) << outcomes[i]->Cause;
      EXPECT_EQ(outcomes[i]->Size, c.size);
    }
  }
}

namespace {
// The echo of the stand-in server: request line, header map, body.
struct TEcho {
  std::string RequestLine;
  std::map<std::string, std::string> Headers;  // names lower-cased
  std::string Body;
};
// The first blank line ends the head. The first head line is the request line, and every later
// line is split at ": " with its name lower-cased. A name that repeats keeps its last value.
TEcho ParseEcho(const std::string& text) {
  TEcho e;
  size_t end = text.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos);
  std::string head = text.substr(0, end);
  e.Body = text.substr(end + 4);
  size_t pos = head.find("\r\n");
  e.RequestLine = head.substr(0, pos);
  while (pos != std::string::npos) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    size_t colon = line.find(": ");
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    e.Headers[name] = line.substr(colon + 2);
    pos = next;
  }
  return e;
}
}  // namespace

TEST_F(InetHttp, PostFormSendsTheFixedHeadersAndTheFormAsItStands) {
  // The scrambled field and the literal "%41+b" must reach the server byte for byte, with nothing
  // re-encoded.
  const std::string form = "name=" + ScrambleFormField("x") + "&a=%41+b";
  std::string host = Server->HostPort();
  TEcho e = ParseEcho(HttpPostForm(host, "/kestrune/score.php", form));
  EXPECT_EQ(e.RequestLine, "POST /kestrune/score.php HTTP/1.0");
  EXPECT_EQ(e.Headers["accept"], "*/*");
  EXPECT_EQ(e.Headers["connection"], "Keep-Alive");
  EXPECT_EQ(e.Headers["content-length"], std::to_string(form.size()));
  EXPECT_EQ(e.Headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(e.Headers["referer"], "http://" + host);
  EXPECT_EQ(e.Headers["user-agent"], "NVX/2.0 (Win)");
  EXPECT_EQ(e.Headers["host"], host);
  // No Expect header is sent, so the server never has to answer 100-continue.
  EXPECT_EQ(e.Headers.count("expect"), 0u);
  EXPECT_EQ(e.Body, form);
}

TEST_F(InetHttp, PostMultipartSendsTheWholeBodyStreamAndWritesTheResponse) {
  // binary content, bigger than one network buffer, with the stream's position at the end
  std::string framed = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"mybest.gmp\"\r\n\r\n";
  // 100000 bytes of the cycle (i*7)&0xFF make the body span many network buffers and hold every
  // byte value.
  for (int i = 0; i < 100000; ++i) framed += static_cast<char>((i * 7) & 0xFF);
  framed += "\r\n--XyZ--\r\n";
  TMemoryStream body, response;
  // Writing leaves the position at the end, so the call must send the stream from its start.
  body.WriteString(framed);
  // The reply is appended after "R:", which the later check expects to find still in front.
  response.WriteString("R:");
  HttpPostMultipart(Server->HostPort(), "/upload.php", "XyZ", body, response);
  response.SetPosition(0);
  std::string got = response.ReadString(static_cast<int32_t>(response.GetSize()));
  ASSERT_EQ(got.substr(0, 2), "R:");
  TEcho e = ParseEcho(got.substr(2));
  EXPECT_EQ(e.RequestLine, "POST /upload.php HTTP/1.0");
  EXPECT_EQ(e.Headers["content-type"], "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(e.Headers["content-length"], std::to_string(framed.size()));
  EXPECT_EQ(e.Headers["user-agent"], "NVX/2.0 (Win)");
  EXPECT_EQ(e.Headers["referer"], "http://" + Server->HostPort());
  EXPECT_EQ(e.Body, framed);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(Inet, OfflineBranchesOfThePosts) {
  // The hook makes IsConnected report no connection, whatever the machine's real state.
  SetConnectedStateHook([] { return false; });
  EXPECT_FALSE(IsConnected());
  // a port nobody listens on: a request that was made would fail with another message
  std::string host = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  try {
    HttpPostForm(host, "/x", "a=1");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The form post raises with the offline text itself.
    EXPECT_EQ(e.Message, Offline);
  }
  TMemoryStream body, response;
  body.WriteString("data");
  // The multipart post does not raise; it shows the offline text as an info message and writes
  // nothing to the response.
  EXPECT_NO_THROW(HttpPostMultipart(host, "/x", "B", body, response));
  EXPECT_EQ(response.GetSize(), 0);
  EXPECT_EQ(Messages, std::vector<std::string>{"I:" + Offline});
  SetConnectedStateHook(nullptr);
  // With the hook cleared, IsConnected must report true.
  EXPECT_TRUE(IsConnected());
}

// ---- error-report mail ----

namespace {
struct TMail {
  std::string Envelope, Data;
};
// Reads mail-1, mail-2 and so on until the first missing number; each .env file holds the envelope
// and each .eml file the data.
std::vector<TMail> Mails(const std::string& dir) {
  std::vector<TMail> out;
  for (int n = 1; FileExists(dir + "mail-" + std::to_string(n) + ".env"); ++n)
    out.push_back({ReadAll(dir + "mail-" + std::to_string(n) + ".env"),
                   ReadAll(dir + "mail-" + std::to_string(n) + ".eml")});
  return out;
}
bool HasHeader(const std::string& data, const std::string& line) {
  // Keeps the head up to the CR LF that ends its last line, so a line is matched whole, either
  // after a CR LF or at the head's start.
  std::string head = data.substr(0, data.find("\r\n\r\n") + 2);
  return head.find("\r\n" + line + "\r\n") != std::string::npos || head.rfind(line + "\r\n", 0) == 0;
}
}  // namespace

class InetMail : public Inet {
protected:
  void SetUp() override {
    Inet::SetUp();
    // Every test gets its own sink directory, so Mails() sees only this test's mail.
    SinkDir = Dir + "sink/";
    ForceDirectories(SinkDir);
  }
  void StartSink(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {SinkDir};
    args.insert(args.end(), extra.begin(), extra.end());
    // Replacing Sink destroys any earlier sink before this one takes over the environment values.
    Sink = std::make_unique<TTestServer>("smtp_sink.py", args);
    setenv("KESTRUNE_MAIL_SERVER", Sink->HostPort().c_str(), 1);
    setenv("KESTRUNE_REPORT_ADDRESS", "reports@test.example", 1);
  }
  std::string SinkDir;
  std::unique_ptr<TTestServer> Sink;
};

TEST_F(InetMail, ReportWithAttachment) {
  StartSink();
  std::string file = Dir + "qv.log";
  std::string content = "* Error: something\r\n";
  for (int i = 0; i < 3000; ++i) content += static_cast<char>(i & 0xFF);
  WriteAll(file, content);
  // The body mixes bare LF line ends with a line holding only a dot.
  SendErrorReportMail("player@home.example", "It crashed.\nTwice.\n.\nReally.", file);
  EXPECT_EQ(Messages, std::vector<std::string>{"I:Thanks for your help!"});
  std::vector<TMail> mails = Mails(SinkDir);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Envelope, "FROM <player@home.example>\nTO <reports@test.example>\n");
  const std::string& d = mails[0].Data;
  EXPECT_TRUE(HasHeader(d, "From: player@home.example")) << d.substr(0, 400);
  EXPECT_TRUE(HasHeader(d, "To: reports@test.example"));
  EXPECT_TRUE(HasHeader(d, "Subject: QV Error Report"));
  EXPECT_TRUE(HasHeader(d, "X-Priority: 3"));
  // Bare LFs arrive as CR LF and the dot line is still in the stored mail.
  EXPECT_NE(d.find("It crashed.\r\nTwice.\r\n.\r\nReally."), std::string::npos) << "body with its lone dot line";
  EXPECT_NE(d.find("filename=\"qv.log\""), std::string::npos);
  // the attachment's base64 lines sit between its part headers and the closing boundary
  size_t part = d.find("filename=\"qv.log\"");
  // The base64 lines begin after the blank line that ends the attachment part's headers.
  size_t start = d.find("\r\n\r\n", part) + 4;
  size_t end = d.find("\r\n--", start);
  EXPECT_EQ(Base64Decode(d.substr(start, end - start)), content);
}

TEST_F(InetMail, ReportWithoutAttachmentCarriesTheBodyOnly) {
  StartSink();
  SendErrorReportMail("player@home.example", "No file this time.", "");
  std::vector<TMail> mails = Mails(SinkDir);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].Data.find("No file this time."), std::string::npos);
  EXPECT_EQ(mails[0].Data.find("filename="), std::string::npos);
  EXPECT_EQ(Messages, std::vector<std::string>{"I:Thanks for your help!"});
}

TEST_F(InetMail, SenderTextCannotAddHeaders) {
  StartSink();
  // A CR LF inside the sender text tries to add a Bcc line.
  SendErrorReportMail("me@home.example\r\nBcc: victim@else.example", "x", "");
  std::vector<TMail> mails = Mails(SinkDir);
  ASSERT_EQ(mails.size(), 1u);
  // Neither the envelope nor the data may gain the added recipient.
  EXPECT_EQ(mails[0].Envelope.find("TO <victim"), std::string::npos) << mails[0].Envelope;
  EXPECT_FALSE(HasHeader(mails[0].Data, "Bcc: victim@else.example"));
}

TEST_F(InetMail, FailuresAreLoggedAndShownNeverRaised) {
  struct Case { const char* name; bool sink; bool reject; bool missingFile; } cases[] = {
      {"refused", false, false, false},
      {"recipient rejected", true, true, false},
      {"attachment missing", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages.clear();
    // Emptying the log lets each case check only its own warning line.
    WriteAll(LogName, "");
    if (c.sink) {
      StartSink(c.reject ? std::vector<std::string>{"--reject-rcpt"} : std::vector<std::string>{});
    } else {
      // The refused case drops any sink and points the server value at a port with no listener.
      Sink.reset();
      setenv("KESTRUNE_MAIL_SERVER", ("127.0.0.1:" + std::to_string(UnusedLoopbackPort())).c_str(), 1);
    }
    // The missing-file case names a file that was never written.
    EXPECT_NO_THROW(SendErrorReportMail("p@home.example", "x", c.missingFile ? Dir + "nothere.txt" : ""));
    // Each case gives one error box and nothing else.
    EXPECT_EQ(Messages, std::vector<std::string>{"E:Error sending email"});
    EXPECT_TRUE(FileHasLinePrefix(LogName, "* Warning: Error sending email: ")) << ReadAll(LogName);
    EXPECT_TRUE(Mails(SinkDir).empty());
  }
}

TEST_F(InetMail, OfflineLogsAndShowsWithoutSending) {
  StartSink();
  // A sink is running, so an empty sink shows the call skipped sending and did not just fail.
  SetConnectedStateHook([] { return false; });
  SendErrorReportMail("p@home.example", "x", "");
  EXPECT_TRUE(Mails(SinkDir).empty());
  EXPECT_EQ(Messages, std::vector<std::string>{"I:" + Offline});
  EXPECT_TRUE(FileHasLine(LogName, "* Info: " + Offline));
}

TEST_F(InetMail, ClientGivesUpOnAStalledServer) {
  StartSink({"--stall"});
  TSmtpClient client;
  client.Server = Sink->HostPort();
  // 300 ms must run out long before the delayed greeting arrives.
  client.TimeoutMs = 300;  // the greeting comes after 120 s: without the time-out the mail goes
  TMailMessage m;
  m.From = "p@home.example";
  m.To = "reports@test.example";
  m.Body = "x";
  EXPECT_THROW(client.Send(m), ESmtpError);
}

TEST(InetDeployment, MailValuesHaveBuiltInDefaultsAndEnvironmentOverrides) {
  unsetenv("KESTRUNE_MAIL_SERVER");
  unsetenv("KESTRUNE_REPORT_ADDRESS");
  // With no environment values set, both helpers still return usable built-in values.
  EXPECT_NE(ErrorReportMailServer().find(".example"), std::string::npos);
  EXPECT_NE(ErrorReportAddress().find("@"), std::string::npos);
  setenv("KESTRUNE_MAIL_SERVER", "127.0.0.1:2525", 1);
  EXPECT_EQ(ErrorReportMailServer(), "127.0.0.1:2525");
  unsetenv("KESTRUNE_MAIL_SERVER");
}

// ---- browser ----

TEST_F(Inet, BrowserFailureLogsCopiesTheAddressAndTellsTheUser) {
  std::vector<std::string> opened, clipped;
  // This opener reports failure, so the fallback path runs.
  SetShellOpenHook([&](const std::string& url) {
    opened.push_back(url);
    return false;
  });
  SetClipboardHook([&](const std::string& text) {
    clipped.push_back(text);
    return true;
  });
  OpenURLInBrowser("http://www.orvalent.example/ranking?x=1&y=2");
  EXPECT_EQ(opened, std::vector<std::string>{"http://www.orvalent.example/ranking?x=1&y=2"});
  // The address that failed to open is copied to the clipboard exactly as given.
  EXPECT_EQ(clipped, opened);
  EXPECT_TRUE(FileHasLine(LogName, "* Warning: Unable to start Browser."));
  EXPECT_EQ(Messages, std::vector<std::string>{
                          "E:Unable to start Browser. The web address was copied to the clipboard, you may paste "
                          "it manually into your browser."});

  Messages.clear();
  // A successful open shows no message at all.
  SetShellOpenHook([](const std::string&) { return true; });
  OpenURLInBrowser("http://www.orvalent.example/");
  EXPECT_TRUE(Messages.empty());
}

TEST_F(Inet, DefaultOpenerStartsXdgOpenWithTheAddressAsOneArgument) {
  // a stand-in xdg-open first on PATH records its arguments; a second one fails
  std::string bin = Dir + "bin/";
  ForceDirectories(bin);
  std::string record = Dir + "args.txt";
  // The script appends the argument count and each argument, each followed by '|', and exits
  // non-zero when the first argument is "fail".
  WriteAll(bin + "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" + record + "'\n[ \"$1\" != fail ]\n");
  chmod((bin + "xdg-open").c_str(), 0755);
  const char* oldPath = std::getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  // The script's directory is put in front of PATH, so it is found before any real opener.
  setenv("PATH", (bin + ":" + saved).c_str(), 1);
  // Spaces, ';', '$(...)' and '&' must reach the program as one argument and never run as shell
  // syntax.
  bool ok = DefaultShellOpenURL("http://h.example/a b;$(touch x)&c");
  bool failed = DefaultShellOpenURL("fail");
  // An address that begins with '-' is refused without starting the program; the record below
  // shows only two runs.
  bool option = DefaultShellOpenURL("--help");
  // PATH is restored before the assertions, so a failing check does not leave it changed.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(option);
  EXPECT_EQ(ReadAll(record), "1|http://h.example/a b;$(touch x)&c|1|fail|");
  // No file named x was made, so the '$(touch x)' part never ran.
  EXPECT_FALSE(FileExists("x"));
}

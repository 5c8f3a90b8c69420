/*
 * Wraps the platform HTTP, SMTP and shell services for the engine. Every HTTP request gets its
 * client from NewClient, which combines process-wide timeouts and progress bounds with the calling
 * thread's cancel and stop flags. Each request then runs through Cancellable, so a failure after
 * cancellation surfaces as ERequestCancelled. GET helpers return text or stream the body, while
 * POST helpers call AutoDial, check connectivity and send a form or multipart body with
 * PostHeaders. Error reports go out by mail, optionally through a caller-supplied runner, and the
 * rest opens web addresses, cuts log-safe excerpts and scrambles form fields in 64-byte blocks.
 */
#include "engine/Inet.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "base/Random.h"
#include "base/Streams.h"
#include "base/SysUtils.h"
#include "base/Win1252.h"
#include "engine/tools.h"
#include "platform/Http.h"
#include "platform/ShellServices.h"
#include "platform/Smtp.h"
#include "platform/WinInet.h"

namespace {

// Shown or thrown whenever IsConnected reports no connection after AutoDial.
const char* const OfflineText = "Operation Failed: Can't connect to the Internet";
// Exactly 64 characters, so each permutation index 0..63 in ScrambleFormField maps to one
// character.
const char* const ScrambleAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

// Time-outs of every request: connecting, and the whole transfer. Uploads carry a replay file.
std::atomic<uint32_t> ConnectTimeoutMs{15000};
std::atomic<uint32_t> TransferTimeoutMs{60000};
// With the defaults, multipart uploads and mail get 60000 × 3 = 180000 ms for the whole transfer.
constexpr uint32_t UploadTimeoutFactor = 3;

// Progress bounds of every request: its reply's headers complete, and no stall.
std::atomic<uint32_t> HeadersBoundMs{30000};
std::atomic<uint32_t> StallBoundMs{30000};

// Per-thread pointers set by SetThreadCancelFlag and SetThreadStopFlag. NewClient copies them when
// a client is built, so a flag must be set before the request starts and must outlive it. Null
// leaves the request without that flag.
thread_local std::atomic<bool>* CurrentCancelFlag = nullptr;
thread_local std::atomic<bool>* CurrentStopFlag = nullptr;

// An unset or empty environment variable falls back to the built-in value.
std::string DeploymentValue(const char* envName, const char* builtIn) {
  const char* v = std::getenv(envName);
  return v && *v ? std::string(v) : std::string(builtIn);
}

// The atomics are read once here, so SetRequestTimeouts or SetRequestProgressBounds only affects
// clients built afterwards.
THttpClient NewClient(uint32_t timeoutMs) {
  THttpClient client;
  client.ConnectTimeoutMs = ConnectTimeoutMs;
  client.TimeoutMs = timeoutMs;
  client.CancelFlag = CurrentCancelFlag;
  client.StopFlag = CurrentStopFlag;
  client.HeadersMs = HeadersBoundMs;
  client.StallMs = StallBoundMs;
  return client;
}

// A failure of a request that was cancelled is the cancel.
template <class F>
auto Cancellable(F&& request) {
  try {
    return request();
  } catch (const std::exception&) {
    // Any failure while this thread's cancel flag is set is reported as a cancel, whatever its
    // cause; otherwise the original exception propagates unchanged.
    if (CurrentCancelFlag && CurrentCancelFlag->load()) throw ERequestCancelled("The request was cancelled");
    throw;
  }
}

// The headers of both POST forms; the Host header comes from the URL.
std::vector<std::string> PostHeaders(const std::string& host, size_t length, const std::string& contentType) {
  return {
      "Accept: */*",
      "Connection: Keep-Alive",
      "Content-Length: " + std::to_string(length),
      "Content-Type: " + contentType,
      "Referer: http://" + host,
      "User-Agent: NVX/2.0 (Win)",
      "Expect:",  // send the body at once, without waiting for a go-ahead
  };
}


// Rewinds first, so the whole stream is returned whatever its current position; reading stops at
// the first zero or negative count.
std::string ReadWholeStream(TStream& stream) {
  std::string bytes;
  stream.SetPosition(0);
  char buffer[65536];
  for (;;) {
    int32_t n = stream.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

void SetThreadCancelFlag(std::atomic<bool>* flag) { CurrentCancelFlag = flag; }
std::atomic<bool>* ThreadCancelFlag() { return CurrentCancelFlag; }
void SetThreadStopFlag(std::atomic<bool>* flag) { CurrentStopFlag = flag; }

void SetRequestProgressBounds(uint32_t headersMs, uint32_t stallMs) {
  HeadersBoundMs = headersMs;
  StallBoundMs = stallMs;
}

void SetRequestTimeouts(uint32_t connectMs, uint32_t transferMs) {
  ConnectTimeoutMs = connectMs;
  TransferTimeoutMs = transferMs;
}

std::string TextExcerpt(const std::string& text, size_t max, bool keepLineBreaks) {
  // UTF-8 first, cut at a whole character: the excerpt goes into the log and into boxes.
  const std::string u = AnyTextToUtf8(text);
  size_t n = u.size() < max ? u.size() : max;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a lead byte. For
  // example, max 5 with a two-byte character at bytes 4–5 gives n = 4. The ellipsis is added
  // whenever the text was longer than max.
  for (int back = 0; back < 4 && n > 0 && n < u.size() && (static_cast<unsigned char>(u[n]) & 0xC0) == 0x80; ++back)
    --n;
  std::string out = VisibleText(u.substr(0, n), keepLineBreaks);
  if (u.size() > max) out += "...";
  return out;
}

std::string ErrorReportMailServer() { return DeploymentValue("KESTRUNE_MAIL_SERVER", "mail.orvalent.example"); }
std::string ErrorReportAddress() {
  return DeploymentValue("KESTRUNE_REPORT_ADDRESS", "kestrune-reports@orvalent.example");
}

void OpenURLInBrowser(const std::string& url) {
  // When the shell cannot open the address, it goes to the clipboard and the user is told to paste
  // it.
  if (ShellOpenURL(url)) return;
  Log("Unable to start Browser.", ltWarning);
  SetClipboardText(url);
  ShowMessageBox(
      "Unable to start Browser. The web address was copied to the clipboard, you may paste it manually into "
      "your browser.",
      TMessageKind::Error);
}

bool OpenWebAddress(const std::string& url) {
  // Only addresses accepted by IsWebAddress reach the shell; others are logged, shortened to 80
  // characters.
  if (!IsWebAddress(url)) {
    Log("Refused to open an address that is not a web page: " + TextExcerpt(url, 80), ltWarning);
    return false;
  }
  OpenURLInBrowser(url);
  return true;
}

bool IsConnected() { return InternetGetConnectedState(); }

void AutoDial() { InternetAutodial(); }

std::string HttpGetText(const std::string& url, size_t maxBytes) {
  THttpClient client = NewClient(TransferTimeoutMs);
  client.MaxBodyBytes = maxBytes;
  return ToCrLf(Cancellable([&] { return client.Get(url); }));
}

std::string HttpGetTextCut(const std::string& url, size_t maxBytes, bool& cut) {
  THttpClient client = NewClient(TransferTimeoutMs);
  client.MaxBodyBytes = maxBytes;
  // Unlike HttpGetText, sets CutAtLimit and hands the response's Cut flag back through cut.
  client.CutAtLimit = true;
  THttpResponse response = Cancellable([&] { return client.Request("GET", url); });
  cut = response.Cut;
  return ToCrLf(response.Body);
}

void HttpGetToStream(const std::string& url, TStream& stream) {
  THttpClient client = NewClient(TransferTimeoutMs);
  // Each chunk is written as it arrives, at the stream's current position; no body limit is set
  // and the stream is not rewound.
  client.OnBody = [&stream](const char* data, size_t size) {
    stream.WriteBuffer(data, static_cast<int32_t>(size));
  };
  Cancellable([&] { return client.Request("GET", url); });
}

std::string HttpPostForm(const std::string& host, const std::string& path, const std::string& formText) {
  AutoDial();
  // Throws when offline, whereas HttpPostMultipart only shows a box and returns with response
  // untouched.
  if (!IsConnected()) throw Exception(OfflineText);
  THttpClient client = NewClient(TransferTimeoutMs);
  client.Http10 = true;
  client.MaxBodyBytes = kDefaultTextReplyLimit;
  return Cancellable([&] {
    return client.Post("http://" + host + path,
                       PostHeaders(host, formText.size(), "application/x-www-form-urlencoded"), formText);
  });
}

void HttpPostMultipart(const std::string& host, const std::string& path, const std::string& boundary,
                       TStream& body, TStream& response) {
  AutoDial();
  if (!IsConnected()) {
    ShowMessageBox(OfflineText);
    return;
  }
  // The body is read whole from its start into memory, so its size is known for Content-Length
  // before sending.
  std::string bytes = ReadWholeStream(body);
  THttpClient client = NewClient(TransferTimeoutMs * UploadTimeoutFactor);
  client.Http10 = true;
  client.MaxBodyBytes = kDefaultTextReplyLimit;
  client.OnBody = [&response](const char* data, size_t size) {
    response.WriteBuffer(data, static_cast<int32_t>(size));
  };
  Cancellable([&] {
    return client.Request("POST", "http://" + host + path,
                          PostHeaders(host, bytes.size(), "multipart/form-data; boundary=" + boundary), bytes);
  });
}

void SendErrorReportMail(const std::string& senderAddress, const std::string& bodyText,
                         const std::string& attachmentFile, const TRequestRun& run, const TTellUser& tell) {
  // Messages go to tell when the caller supplies one, otherwise to a message box.
  auto say = [&tell](const std::string& text, TMessageKind kind) {
    if (tell) tell(text, kind);
    else ShowMessageBox(text, kind);
  };
  AutoDial();
  if (!IsConnected()) {
    Log(OfflineText, ltInfo);
    say(OfflineText, TMessageKind::Information);
    return;
  }
  try {
    TMailMessage message;
    message.From = senderAddress;
    message.To = ErrorReportAddress();
    message.Subject = "QV Error Report";
    message.Body = AnyTextToUtf8(bodyText);  // what the text part's charset=utf-8 says
    message.AttachmentFile = attachmentFile;
    message.Priority = 3;
    const std::string server = ErrorReportMailServer();
    auto send = [&] {
      TSmtpClient client;
      client.Server = server;
      client.ConnectTimeoutMs = ConnectTimeoutMs;
      client.TimeoutMs = TransferTimeoutMs * UploadTimeoutFactor;
      client.CancelFlag = CurrentCancelFlag;
      Cancellable([&] {
        client.Send(message);
        return 0;
      });
    };
    // run lets the caller decide where send executes. Any exception it lets escape is caught
    // below, and the thanks message appears only when nothing escaped.
    if (run) run(send);
    else send();
  } catch (const ERequestCancelled&) {
    Log("Sending the error report was cancelled", ltInfo);
    return;
  } catch (const std::exception& e) {
    Log(std::string("Error sending email: ") + e.what(), ltWarning);
    say("Error sending email", TMessageKind::Error);
    return;
  }
  say("Thanks for your help!", TMessageKind::Information);
}

std::string ScrambleFormField(const std::string& text) {
  std::string b = text;
  // Pads with spaces to whole 64-byte blocks; 70 bytes become 128, in two blocks.
  if (b.size() % 64 != 0) b.append(64 - b.size() % 64, ' ');
  std::string o;
  o.reserve(b.size() * 2);
  for (size_t k = 0; k < b.size(); k += 64) {
    uint8_t p[64];
    for (int i = 0; i < 64; ++i) p[i] = static_cast<uint8_t>(i);
    // Each block gets its own permutation of 0..63, built from 1000 swaps of indices drawn with
    // Random(64).
    for (int n = 0; n < 1000; ++n) {
      uint32_t a = Random(64);
      uint32_t c = Random(64);
      std::swap(p[a], p[c]);
    }
    char s[64];
    // Byte i of the block moves to position p[i]. The 64 alphabet characters written first record
    // p, giving 128 characters per block, or 256 for the 70-byte example.
    for (int i = 0; i < 64; ++i) s[p[i]] = b[k + static_cast<size_t>(i)];
    for (int i = 0; i < 64; ++i) o += ScrambleAlphabet[p[i]];
    o.append(s, 64);
  }
  // The predicate accepts only ASCII letters and digits, so characters such as '+', '-' and the
  // padding spaces are left to PercentEscaped's escaping.
  return PercentEscaped(o, [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); });
}

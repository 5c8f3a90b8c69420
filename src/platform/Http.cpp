/*
 * Runs one blocking libcurl request per Request call. A fresh easy handle sends body bytes through
 * OnData into a TSink, and header lines and progress ticks through OnHeader and OnProgress into a
 * TWatch. Request then turns curl's result, the sink's flags and the watch's reason into a
 * THttpResponse or an EHttpError. TSink and TWatch live on Request's stack and are touched only by
 * callbacks inside curl_easy_perform; only the cancel and stop flags are shared with other
 * threads. OnHeader must keep HeadersDone current, because OnProgress applies the header deadline
 * only while it is false.
 */
#include "platform/Http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace {

std::once_flag GlobalInitOnce;

// The write callback's state. Limit 0 means no cap, and Received counts every byte curl offered,
// including any past the limit.
struct TSink {
  CURL* Curl;
  std::string* Body;
  const std::function<void(const char*, size_t)>* OnBody;
  size_t Limit = 0;
  size_t Received = 0;
  bool Failed = false;
  bool TooLong = false;
  bool CutAtLimit = false;
};

// Returning anything but size*n makes curl stop with CURLE_WRITE_ERROR, which Request reads
// through TooLong and Failed. Example: with Limit 100, 60 received and 70 arriving, Received
// becomes 130; with CutAtLimit and no OnBody, the first 40 of the new bytes are appended, so Body
// ends at exactly 100.
size_t OnData(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<TSink*>(user);
  const size_t before = sink->Received;
  sink->Received += size * n;
  if (sink->Limit && sink->Received > sink->Limit) {
    sink->TooLong = true;  // stop reading: a never-ending body must not fill the memory
    if (sink->CutAtLimit && !*sink->OnBody) sink->Body->append(data, sink->Limit - before);
    return 0;
  }
  try {
    long status = 0;
    // The status is read for each chunk, so a streaming caller's OnBody only ever sees a
    // successful response's bytes.
    curl_easy_getinfo(sink->Curl, CURLINFO_RESPONSE_CODE, &status);
    // an error page never reaches the caller's sink; the request fails below
    if (*sink->OnBody && status < 400)
      (*sink->OnBody)(data, size * n);
    else
      sink->Body->append(data, size * n);
  } catch (...) {
    sink->Failed = true;  // a short count makes curl abort; the caller learns why below
    return 0;
  }
  return size * n;
}

using TClock = std::chrono::steady_clock;

const char* const kStoppedCause = "stopped: the transfer hardly moved";

int64_t MsSince(TClock::time_point t, TClock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
}

// What the progress callback watches: the cancel and stop flags and the bounds of progress.
struct TWatch {
  std::atomic<bool>* Cancel = nullptr;
  std::atomic<bool>* Stop = nullptr;
  uint32_t HeadersMs = 0;
  uint32_t StallMs = 0;
  TClock::time_point Start = TClock::now();  // of the wait for the headers: the last byte sent
  uint64_t Sent = 0;
  uint64_t HeaderBytes = 0;
  bool HeadersDone = false;  // the last response's header block has ended
  uint64_t Seen = 0;         // bytes moved, either way, headers included
  TClock::time_point LastMove = Start;
  bool Stopping = false;
  TClock::time_point WindowStart;
  uint64_t WindowBytes = 0;
  std::string Why;  // why the callback ended the transfer
};

// Each call carries one header line, so a status line opens a response (every redirect hop has
// one) and the blank line closes it. HeaderBytes lets OnProgress see headers trickling in as
// movement.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* watch = static_cast<TWatch*>(user);
  const size_t bytes = size * n;
  watch->HeaderBytes += bytes;
  const std::string line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) watch->HeadersDone = false;  // a new response (a redirect's)
  else if (line == "\r\n" || line == "\n") watch->HeadersDone = true;
  return bytes;
}

// Checks run in order: cancel, header deadline, stall, then the stop window. The first one that
// trips records Why, which Request reports for CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* w = static_cast<TWatch*>(user);
  // non-zero aborts the transfer
  if (w->Cancel && w->Cancel->load()) {
    w->Why = "cancelled";
    return 1;
  }
  const TClock::time_point now = TClock::now();
  // Header bytes are counted too, so a server that sends its headers slowly still counts as moving
  // for the stall bound.
  const uint64_t moved = w->HeaderBytes + static_cast<uint64_t>(dlnow) + static_cast<uint64_t>(ulnow);
  if (moved != w->Seen) {
    w->Seen = moved;
    w->LastMove = now;
  }
  // an upload on a slow line is no late reply: the bound runs from its last byte
  if (static_cast<uint64_t>(ulnow) != w->Sent) {
    w->Sent = static_cast<uint64_t>(ulnow);
    w->Start = now;
  }
  if (w->HeadersMs && !w->HeadersDone && MsSince(w->Start, now) > w->HeadersMs) {
    w->Why = "the reply's headers did not come within " + std::to_string(w->HeadersMs / 1000) + " s";
    return 1;
  }
  if (w->StallMs && MsSince(w->LastMove, now) > w->StallMs) {
    w->Why = "nothing came for " + std::to_string(w->StallMs / 1000) + " s";
    return 1;
  }
  // Example: the stop flag is seen at t=0 with 10000 bytes moved. At t>=3000 ms fewer than 10512
  // bytes ends the transfer with kStoppedCause; otherwise the window restarts from the new count.
  if (w->Stop && w->Stop->load()) {
    if (!w->Stopping) {
      w->Stopping = true;
      w->WindowStart = now;
      w->WindowBytes = moved;
    } else if (MsSince(w->WindowStart, now) >= THttpClient::kStopWindowMs) {
      if (moved - w->WindowBytes < THttpClient::kStopMinBytes) {
        w->Why = kStoppedCause;
        return 1;
      }
      w->WindowStart = now;
      w->WindowBytes = moved;
    }
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void HttpGlobalInit() {
  std::call_once(GlobalInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Compares contents with the text OnProgress stores, which Request passes on as the error's Cause.
bool IsStoppedTransfer(const std::exception& e) {
  const auto* http = dynamic_cast<const EHttpError*>(&e);
  return http && http->Cause == kStoppedCause;
}

std::string UrlForDisplay(const std::string& url) {
  std::string u = url.substr(0, url.find_first_of("?#"));
  size_t start = u.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t slash = u.find('/', start);
  size_t at = u.rfind('@', slash == std::string::npos ? u.size() : slash);
  if (at != std::string::npos && at >= start) u.erase(start, at + 1 - start);
  std::string clean;
  for (char ch : u.substr(0, 200)) {
    auto c = static_cast<unsigned char>(ch);
    clean += c < 0x20 || c == 0x7f ? '?' : ch;
  }
  return clean;
}

THttpResponse THttpClient::Request(const std::string& method, const std::string& url,
                                   const std::vector<std::string>& headers, const std::string& body) {
  HttpGlobalInit();
  // The handle is freed on every exit, throws included.
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw EHttpError("HTTP request failed: cannot create a client");
  CURL* c = curl.get();
  THttpResponse response;
  char errorText[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS time-outs
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(TimeoutMs));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // a redirect never leads to a file or another protocol
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  // The sink points at response.Body, so appended bytes land directly in the returned response.
  TSink sink{c, &response.Body, &OnBody};
  sink.Limit = MaxBodyBytes;
  sink.CutAtLimit = CutAtLimit;
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (Http10) curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  // Progress callbacks are off by default; without this line cancel, stall, header and stop bounds
  // would never be checked.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  TWatch watch;
  watch.Cancel = CancelFlag;
  watch.Stop = StopFlag;
  watch.HeadersMs = HeadersMs;
  watch.StallMs = StallMs;
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &watch);

  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl does not copy POSTFIELDS, so body must outlive curl_easy_perform, which holds because
    // it is the caller's argument.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const std::string& h : headers) {
    // On failure the old list stays owned and is freed by the throw. On success the head is
    // released before reset, so the same pointer is never freed twice.
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) throw EHttpError("HTTP request failed: out of memory");
    list.release();
    list.reset(next);
  }
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  CURLcode rc = curl_easy_perform(c);
  // A write error from a cut body counts as success only when storing did not fail as well.
  if (rc == CURLE_WRITE_ERROR && sink.TooLong && sink.CutAtLimit && !sink.Failed) {
    rc = CURLE_OK;  // the part under the limit is the reply
    response.Cut = true;
  }
  if (rc != CURLE_OK) {
    // Later assignments win: an over-long body beats a storing failure, which beats a callback's
    // reason, which beats curl's own text.
    std::string why = errorText[0] ? errorText : curl_easy_strerror(rc);
    if (rc == CURLE_ABORTED_BY_CALLBACK) why = watch.Why.empty() ? "cancelled" : watch.Why;
    if (sink.Failed) why = "the response could not be stored";
    if (sink.TooLong) why = "the reply is longer than " + std::to_string(MaxBodyBytes) + " bytes";
    throw EHttpError("HTTP request failed: " + why + " (" + UrlForDisplay(url) + ")", why);
  }
  // Read after perform, so with redirects followed this is the final response's status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.Status);
  if (response.Status >= 400) {
    const std::string why = "status " + std::to_string(response.Status);
    throw EHttpError("HTTP request failed: " + why + " (" + UrlForDisplay(url) + ")", why);
  }
  return response;
}

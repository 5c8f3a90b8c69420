#include "engine/tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "base/Classes.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/Threads.h"
#include "base/Win1252.h"

namespace {
const char* const kBegin = "<*** Begin ***>";
const char* const kEnd = "<*** End ***>";
const std::size_t kMarkedLineMax = 10000;
// The most of an old log that is ever read or kept: a run that logged more loses its oldest
// lines, so a huge log costs neither start-up time nor memory.
std::size_t LogKeepBytes = 4u << 20;
// What one run may write; both below LogKeepBytes.
std::size_t RunCap = 1u << 20;
std::size_t RunCeiling = 2u << 20;
// A longer text of one line is cut: a line built from a page's address or reply cannot take
// the run's whole budget at once.
const std::size_t kLineTextMax = 64 * 1024;
// Kinds of page notes a run tells apart; notes of further kinds are counted only.
const std::size_t kPageNoteKindsMax = 64;

TCriticalSection& LogLock() {
  static TCriticalSection lock;
  return lock;
}
std::string LogFileName;
bool LogLineOpen = false;
std::size_t LogLineBytes = 0;  // of the open LogPlain line, which is cut as a single line is
// Room held in the file for the end of the run (a pending " !", the note of left-out page notes,
// the end marker): a disk that fills up meanwhile cannot stop the end, and a run that ended
// normally is never taken for a crash at the next start.
const std::size_t kEndReserve = 256;
bool LogWasLink = false;  // SetLogFile found a link in the log's place and started afresh
thread_local TLogDivert Divert = nullptr;

// The current run's share of the file, under LogLock.
struct TLogRun {
  std::size_t Bytes = 0;
  bool Capped = false;  // past RunCap: warnings and errors only
  bool Closed = false;  // past RunCeiling: nothing until the run's end
  std::set<std::string> NotedKinds;
  uint64_t NotesLeftOut = 0;
};
TLogRun Run;

std::string SizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

// The text (UTF-8, with the CR LF + indent breaks of LogSafeText) cut to at most `max` bytes at
// a whole character, "..." added where it was cut. What is kept ends in a line's own text, never
// in a line break or the indent after one: the "..." must not stand alone on a line of no kind.
std::string CutText(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  for (int back = 0; back < 4 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
  for (;;) {
    std::size_t k = n;
    while (k > 0 && text[k - 1] == ' ') --k;
    if (k == 0 || (text[k - 1] != '\r' && text[k - 1] != '\n')) break;
    n = k - 1;  // back before the break (or its CR, where the cut split CR LF)
    if (n > 0 && text[n - 1] == '\r' && text[n] == '\n') --n;
  }
  return text.substr(0, n) + "...";
}

// Line `s` from its second character on, at most `chars` UTF-8 characters of it.
std::string TailChars(const std::string& s, std::size_t chars) {
  std::size_t end = 1;
  for (std::size_t seen = 0; end < s.size(); ++end)
    if ((static_cast<unsigned char>(s[end]) & 0xC0) != 0x80 && seen++ == chars) break;
  return s.substr(1, end - 1);
}
std::string Bounded(const std::string& text) { return CutText(text, kLineTextMax); }

// What a line's text becomes in the file (see VisibleText). The text's line breaks become CR LF
// and each further line is indented, so no text that is logged can pass for an error line or a
// run marker of the log's own; breaks at the end are dropped.
std::string LogSafeText(const std::string& text) {
  std::string v = VisibleText(text, true);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\r' && v[i] != '\n') {
      out += v[i];
      continue;
    }
    if (v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n') ++i;
    out += "\r\n  ";
  }
  return out;
}

std::string LineFor(const std::string& text, uint32_t kind) {
  switch (kind) {
    case ltInfo: return "* Info: " + text;
    case ltWarning: return "* Warning: " + text;
    case ltError: return "* Error: " + text;
    case ltCheckpoint: return "* Checkpoint: " + text;
    case ltNote: return "* Note: " + text;
    case ltEntering: return "* Entering: " + text;
    case ltExiting: return "* Exiting: " + text;
    case ltSeparator: return "* Separator: " + text;
    default: break;
  }
  if (kind >= 256) return "* Msg " + IntToHex(kind, 8) + ": " + text;
  return "* Unknown: " + text;
}

// A file with a second name is another file as much as ours: lines appended to it, or its bytes
// sent with an error report, would reach that other file. The log is the one file written in
// place, so it alone has to refuse hard links.
bool HasOtherNames(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink > 1;
}

int OpenLog(int flags) {
  const int fd = OpenRegularFile(LogFileName, flags, kPrivateFileMode);
  if (fd >= 0 && HasOtherNames(fd)) {
    ::close(fd);
    errno = EMLINK;
    return -1;
  }
  return fd;
}

// Holds `bytes` of room past the file's end without changing its size. False only when the
// disk has no such room; a file system that cannot hold room is let be.
bool HoldRoom(int fd, std::size_t bytes) {
  struct stat st {};
  if (bytes == 0 || ::fstat(fd, &st) != 0) return true;
  int r;
  while ((r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(bytes))) != 0 && errno == EINTR) {
  }
  return r == 0 || (errno != ENOSPC && errno != EDQUOT && errno != EFBIG);
}

// After a rewrite: the new file holds the room of the run's end again.
void HoldEndRoom() {
  const int fd = OpenLog(O_WRONLY | O_APPEND);
  if (fd >= 0) {
    HoldRoom(fd, kEndReserve);
    ::close(fd);
  }
}

// Appends bytes to the log file; false when it cannot (the caller drops the write). Every write
// but the run's end keeps the end's room behind it: one that would take that room is dropped.
bool Append(const std::string& bytes, std::size_t reserve = kEndReserve) {
  if (LogFileName.empty()) return false;
  const int fd = OpenLog(O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return false;
  const bool ok = HoldRoom(fd, bytes.size() + reserve) && WriteAll(fd, bytes);
  return ::close(fd) == 0 && ok;
}

// Reads the log, or only its last LogKeepBytes from a line start when it is longer (`cut`).
bool ReadTail(std::string& out, bool& cut) {
  out.clear();
  cut = false;
  if (LogFileName.empty()) return false;
  const int fd = OpenLog(O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  const uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
  uint64_t from = size > LogKeepBytes ? size - LogKeepBytes : 0;
  if (ok) out.resize(static_cast<std::size_t>(size - from));
  std::size_t got = 0;
  while (ok && got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(got);  // the file may have shrunk meanwhile
  if (from > 0) {
    // Start at the first whole line.
    std::size_t p = out.find_first_of("\r\n");
    p = p == std::string::npos ? out.size() : p + 1;
    if (p < out.size() && out[p - 1] == '\r' && out[p] == '\n') ++p;
    out.erase(0, p);
    cut = true;
  }
  return true;
}

// Appends bytes that belong to the run; under LogLock. False when they were dropped.
bool Put(const std::string& bytes, std::size_t reserve = kEndReserve) {
  if (!Append(bytes, reserve)) return false;
  Run.Bytes += bytes.size();
  return true;
}

// One whole line, closing a pending LogPlain line first; under LogLock. The pending line counts
// as closed only once its close is in the file: a dropped write (a read-only or full spell)
// leaves it open, so the next line that is written still closes it.
void PutLine(const std::string& line, std::size_t reserve = kEndReserve) {
  std::string out;
  if (LogLineOpen) out = " !\r\n";
  out += line;
  out += "\r\n";
  if (Put(out, reserve) && LogLineOpen) {
    LogLineOpen = false;
    LogLineBytes = 0;
  }
}

// Whether `size` more bytes fit in the run's limits; says once where the run passes each of
// them. Warnings and errors (`important`) have the room between the two. Under LogLock.
bool Admit(std::size_t size, bool important) {
  if (!Run.Capped && Run.Bytes + size <= RunCap) return true;
  if (!Run.Capped) {
    Run.Capped = true;
    PutLine("* Warning: This run's log has reached " + SizeText(RunCap) +
            ": from here on only its warnings and errors are written");
  }
  if (!important || Run.Closed) return false;
  if (Run.Bytes + size <= RunCeiling) return true;
  Run.Closed = true;
  PutLine("* Warning: This run's log has reached " + SizeText(RunCeiling) + ": nothing more is written until it ends");
  return false;
}

void WriteLine(const std::string& text, uint32_t kind) {
  const std::string line = LineFor(Bounded(LogSafeText(text)), kind);
  const bool important = kind == ltWarning || kind == ltError || kind >= 256;
  std::lock_guard<TCriticalSection> g(LogLock());
  if (Admit(line.size() + 6, important)) PutLine(line);  // 6: the line end, a pending " !"
}

bool LoadLines(TStringList& lines) {
  std::string text;
  bool cut = false;
  if (!ReadTail(text, cut)) return false;
  lines.SetText(text);
  return true;
}

// Through a temporary file and a rename: a kill or a full disk leaves the old log whole.
void SaveText(const std::string& text) {
  if (LogFileName.empty()) return;
  try {
    SaveFileAtomically(LogFileName, text, kPrivateFileMode);
  } catch (...) {
  }
}

bool IsErrorLine(const std::string& s) { return StartsText("* Msg", s) || StartsText("* Error:", s); }
}  // namespace

std::string VisibleText(const std::string& u, bool keepLineBreaks) {
  std::string out;
  out.reserve(u.size());
  const auto shown = [&out](unsigned code) {
    const char* const digits = "0123456789ABCDEF";
    out += "\\x";
    out += digits[(code >> 4) & 0xF];
    out += digits[code & 0xF];
  };
  for (std::size_t i = 0; i < u.size(); ++i) {
    const auto c = static_cast<unsigned char>(u[i]);
    if (c == '\r' || c == '\n') {
      if (keepLineBreaks) out += u[i];
      else out += c == '\r' ? "\\r" : "\\n";
    } else if (c == '\t') {
      out += '\t';
    } else if (c < 0x20 || c == 0x7F) {
      shown(c);
    } else if (c < 0x80) {
      out += u[i];
    } else if (const std::size_t n = Utf8CharLength(u, i); n == 0) {
      shown(c);  // the door takes UTF-8 only: a stray byte is shown, never guessed at
    } else if (c == 0xC2 && static_cast<unsigned char>(u[i + 1]) < 0xA0) {
      shown(static_cast<unsigned char>(u[++i]));  // a C1 control, U+0080..U+009F
    } else {
      out.append(u, i, n);
      i += n - 1;
    }
  }
  return out;
}

void SetLogFile(const std::string& fileName) {
  std::lock_guard<TCriticalSection> g(LogLock());
  LogFileName = fileName;
  LogWasLink = false;
  Run = TLogRun{};  // another file: another run
  // and no state line open in it: the next piece starts its own line, not the file's last
  LogLineOpen = false;
  LogLineBytes = 0;
  if (!fileName.empty()) {
    // A link in the log's place (symbolic, or a second name of another file) is replaced by a
    // new, empty log: what it leads to is never read, appended to or mailed with a report.
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))) {
      const int fd = CreateNewFile(fileName, O_WRONLY, kPrivateFileMode);
      if (fd >= 0) ::close(fd);
      LogWasLink = true;
      return;
    }
    // Creates a missing file; anything else in its place is left as it is.
    const int fd = OpenRegularFile(fileName, O_WRONLY | O_CREAT, kPrivateFileMode);
    if (fd >= 0) ::close(fd);
  }
}

void SetLogKeepBytes(std::size_t bytes) {
  std::lock_guard<TCriticalSection> g(LogLock());
  LogKeepBytes = bytes;
}

void SetLogRunLimits(std::size_t cap, std::size_t ceiling) {
  std::lock_guard<TCriticalSection> g(LogLock());
  RunCap = cap;
  RunCeiling = ceiling < cap ? cap : ceiling;
}

std::string LogFile() {
  std::lock_guard<TCriticalSection> g(LogLock());
  return LogFileName;
}

TLogDivert SetThreadLogDivert(TLogDivert divert) { return std::exchange(Divert, divert); }

void Log(const std::string& text, uint32_t kind) {
  if (Divert) return Divert([text, kind] { WriteLine(text, kind & 0x7F); });
  WriteLine(text, kind & 0x7F);
}

void LogCode(const std::string& text, uint32_t code) {
  if (Divert) return Divert([text, code] { WriteLine(text, code); });
  WriteLine(text, code);
}

void LogPageNote(const std::string& kind, const std::string& text) {
  if (Divert) return Divert([kind, text] { LogPageNote(kind, text); });
  std::lock_guard<TCriticalSection> g(LogLock());
  if (Run.NotedKinds.count(kind) || Run.NotedKinds.size() >= kPageNoteKindsMax) {
    ++Run.NotesLeftOut;
    return;
  }
  Run.NotedKinds.insert(kind);
  WriteLine(text, ltNote);
}

void LogPlain(const std::string& rawText) {
  if (Divert) return Divert([rawText] { LogPlain(rawText); });
  const std::string text = VisibleText(rawText, false);
  std::lock_guard<TCriticalSection> g(LogLock());
  // The joined line is cut as one line's text is: what passes the cut is left out until it ends.
  const std::size_t used = LogLineOpen ? LogLineBytes : 0;
  if (used >= kLineTextMax) return;
  const bool cut = text.size() > kLineTextMax - used;
  const std::string body = CutText(text, kLineTextMax - used);
  const std::string piece = LogLineOpen ? body : "! " + body;
  if (!Admit(piece.size() + 4, false)) return;  // 4: the line's close
  // A dropped piece opens no line: nothing would be there for its close to end.
  if (!Put(piece)) return;
  LogLineOpen = true;
  LogLineBytes = cut ? kLineTextMax : used + body.size();
}

void LogBegin() {
  std::lock_guard<TCriticalSection> g(LogLock());
  Run = TLogRun{};
  Run.Bytes = std::char_traits<char>::length(kBegin) + 2;
  if (LogWasLink) {
    LogWasLink = false;
    Append(std::string(kBegin) + "\r\n* Warning: The trace log was a link to another file; a new log was started\r\n");
    return;
  }
  std::string text;
  bool cut = false;
  if (!ReadTail(text, cut)) {
    // Missing: made by the append. Unreadable or no regular file: its lines are what the error
    // lookup and the report need, so it is never rewritten, only appended to where that works.
    Append(std::string(kBegin) + "\r\n");
    return;
  }
  TStringList lines;
  lines.SetText(text);
  int first = 0;
  for (int i = lines.Count() - 1; i >= 0; --i) {
    if (SameText(lines[i], kBegin)) {
      first = i;
      break;
    }
  }
  if (first == 0 && !cut && (text.empty() || text.back() == '\n' || text.back() == '\r')) {
    // Nothing to drop: an append keeps the file without a rewrite.
    Append(std::string(kBegin) + "\r\n");
    return;
  }
  lines.Strings.erase(lines.Strings.begin(), lines.Strings.begin() + first);
  // The new run's Begin line goes into the rewritten file before its rename: a kill at any
  // moment leaves the old runs or the kept runs with the new Begin, never the cut runs alone.
  lines.Add(kBegin);
  if (!SaveFileAtomically(LogFileName, lines.Text(), kPrivateFileMode)) {
    // Not rewritten (a full disk, a read-only folder): the old log stays and the run is appended.
    Append(std::string(kBegin) + "\r\n");
    return;
  }
  HoldEndRoom();  // the rewritten file holds no room yet for the run's end
}

void LogEnd() {
  std::lock_guard<TCriticalSection> g(LogLock());
  // Past every limit: these lines are few, and a run without its end would count as a crash.
  // They go into the room the run's writes held.
  if (Run.NotesLeftOut > 0)
    PutLine("* Note: " + std::to_string(Run.NotesLeftOut) +
                " further page notes were left out (each kind is noted once per run)",
            0);
  Run.NotesLeftOut = 0;
  PutLine(kEnd, 0);
}

bool LogHasErrors() {
  std::lock_guard<TCriticalSection> g(LogLock());
  TStringList lines;
  if (!LoadLines(lines)) return false;
  for (const std::string& s : lines.Strings)
    if (IsErrorLine(s)) return true;
  for (int i = 1; i < lines.Count(); ++i)
    if (SameText(lines[i], kBegin) && !SameText(lines[i - 1], kEnd)) return true;
  return false;
}

std::string GetLogText() {
  std::lock_guard<TCriticalSection> g(LogLock());
  TStringList lines;
  if (!LoadLines(lines)) return {};
  return lines.Text();
}

void MarkLogReported() {
  std::lock_guard<TCriticalSection> g(LogLock());
  std::string text;
  bool cut = false;
  if (!ReadTail(text, cut)) return;
  TStringList lines;
  lines.SetText(text);
  for (std::string& s : lines.Strings)
    if (IsErrorLine(s)) s = ">" + TailChars(s, kMarkedLineMax);  // whole characters: the line stays UTF-8
  for (int i = lines.Count() - 1; i >= 1; --i)
    if (SameText(lines[i], kBegin) && !SameText(lines[i - 1], kEnd)) lines.Insert(i, kEnd);
  // An open state-trace line stays open: its next pieces and its close follow on the same line.
  std::string out = lines.Text();
  if (LogLineOpen && !text.empty() && text.back() != '\n' && text.back() != '\r' && out.size() >= 2)
    out.resize(out.size() - 2);
  SaveText(out);
  HoldEndRoom();  // the new file has to hold the running run's end again
}

void LogAndRaise(const std::string& message, uint32_t code, const std::string& context) {
  std::string text = context.empty() ? message : message + " (" + context + ")";
  if (code != 0) LogCode(text, code);
  else Log(text, ltError);
  throw Exception(message);
}

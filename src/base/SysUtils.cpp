/*
 * Supplies string, number, path and file helpers, clocks and sleeping. Case conversion and
 * comparison touch only ASCII letters. Opening goes through one routine that refuses anything but
 * regular files and counts opens per thread; CreateNewFile, ReadFileBytes and SaveFileAtomically
 * build on it, and RemoveStaleTempFiles deletes the temporary files a save leaves behind when its
 * process is gone.
 */
#include "base/SysUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/Exceptions.h"

// Throws EAbort instead of returning, so a cancelled operation unwinds to whoever catches it.
[[noreturn]] void Abort() { throw EAbort("Operation aborted"); }

std::string UpperCase(const std::string& s) {
  std::string r = s;
  // Only ASCII letters change; bytes of other encodings pass through untouched.
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

bool SameText(const std::string& a, const std::string& b) {
  // "Abc" and "aBC" match; differing lengths fail before any conversion.
  return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

bool StartsText(const std::string& prefix, const std::string& s) {
  // A prefix longer than the string fails.
  return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

std::string Trim(const std::string& s) {
  // Strips every byte up to and including space, so control characters go too; the cast keeps
  // bytes of 0x80 and above.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string IntToHex(uint64_t v, int digits) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  // Digits are built from the lowest up, so zero still gives "0". Padding only lengthens:
  // IntToHex(255, 4) gives "00FF", IntToHex(0x1234, 2) gives "1234".
  do {
    r.insert(r.begin(), hex[v & 15]);
    v >>= 4;
  } while (v != 0);
  while (static_cast<int>(r.size()) < digits) r.insert(r.begin(), '0');
  return r;
}

void AppendPercentEscape(std::string& out, char ch) {
  static const char hex[] = "0123456789ABCDEF";
  const auto u = static_cast<unsigned char>(ch);
  // Always three characters, '%' and two uppercase hex digits: a space becomes "%20".
  out += '%';
  out += hex[u >> 4];
  out += hex[u & 15];
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // CR, LF and CRLF each end a line, and a final terminator adds no empty line: "a\r\n\r\nb\n"
  // gives "a", "", "b". Empty text gives no lines.
  while (i < n) {
    const std::size_t start = i;
    while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
    lines.emplace_back(text, start, i - start);
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
  }
  return lines;
}

int64_t StrToIntDef(const std::string& s, int64_t def) {
  // Surrounding whitespace is ignored; any other stray character returns def.
  std::string t = Trim(s);
  if (t.empty()) return def;
  bool neg = false;
  std::size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    i = 1;
  }
  int base = 10;
  // A '$' or "0x" prefix after the optional sign switches to hex: "-$1F" gives -31.
  if (i < t.size() && t[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it returns def.
  if (i >= t.size()) return def;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    int d;
    char c = t[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return def;
    if (d >= base) return def;
    // Refuses a digit that would push v past INT64_MAX, so larger magnitudes return def rather
    // than wrapping.
    if (v > (INT64_MAX - d) / base) return def;
    v = v * base + d;
  }
  return neg ? -v : v;
}

std::string ToCrLf(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  // Lone CR, lone LF and CRLF all become CRLF: "a\rb\nc\r\n" gives "a\r\nb\r\nc\r\n".
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += "\r\n";
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring vsnprintf consumes ap, so the copy feeds the second, formatting call.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string r(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // Size plus one lets vsnprintf put its terminating zero in the string's own terminator; a
  // negative length from an encoding error leaves the result empty.
  if (n > 0) std::vsnprintf(r.data(), r.size() + 1, fmt, ap2);
  va_end(ap2);
  return r;
}

std::string IncludeTrailingPathDelimiter(const std::string& dir) {
  if (!dir.empty() && dir.back() == '/') return dir;
  return dir + "/";
}

std::string ExtractFilePath(const std::string& fileName) {
  std::size_t p = fileName.find_last_of('/');
  // Keeps the trailing '/': "/a/b.txt" gives "/a/"; a bare name gives "".
  return p == std::string::npos ? std::string() : fileName.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  std::size_t p = fileName.find_last_of('/');
  return p == std::string::npos ? fileName : fileName.substr(p + 1);
}

std::string ExtractFileExt(const std::string& fileName) {
  std::string n = ExtractFileName(fileName);
  // Only the file name is searched, so a dot in a folder name does not count; the result includes
  // the dot.
  std::size_t p = n.find_last_of('.');
  return p == std::string::npos ? std::string() : n.substr(p);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
  std::string e = ExtractFileExt(fileName);
  // Only the last extension is replaced: "x.tar.gz" with ".bak" gives "x.tar.bak".
  return fileName.substr(0, fileName.size() - e.size()) + ext;
}

bool FileExists(const std::string& fileName) {
  struct stat st;
  // stat follows links, so a link to a regular file counts and a directory does not.
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& dir) {
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  // Trailing slashes are dropped, but "/" stays whole.
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (DirectoryExists(d)) return true;
  std::string parent = ExtractFilePath(d);
  // Parents are made first, recursively: "a/b/" strips to "a/b", makes "a", then "a/b".
  if (!parent.empty() && parent != d + "/" && parent != "/" && !ForceDirectories(parent, mode)) return false;
  // A mkdir that fails because the folder appeared meanwhile still succeeds through the existence
  // check.
  return ::mkdir(d.c_str(), static_cast<mode_t>(mode)) == 0 || DirectoryExists(d);
}

bool DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE a taken target fails with EEXIST instead of being replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only an unsupported flag falls back; any other error, EEXIST included, is a failure.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second name fails on a taken one, then the first goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

int64_t FileSize(const std::string& fileName) {
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

namespace {
// Counts open attempts on the current thread, failed ones included, since it rises before open is
// called.
thread_local uint64_t FileOpensHere = 0;

int OpenRegular(const std::string& fileName, int flags, unsigned mode) {
  ++FileOpensHere;
  // O_NONBLOCK keeps the open itself from waiting on a FIFO without a peer.
  int fd = ::open(fileName.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st {};
  // The check is made on the opened descriptor, so the file tested is the file kept; a directory
  // reports EISDIR, anything else ENXIO.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    errno = e;
    return -1;
  }
  // Blocking mode is restored unless the caller asked for non-blocking itself.
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
}  // namespace

uint64_t FileOpensOnThisThread() { return FileOpensHere; }

int OpenRegularFile(const std::string& fileName, int flags, unsigned mode) {
  // O_NOFOLLOW makes a symbolic link as the last name part fail the open.
  return OpenRegular(fileName, flags | O_NOFOLLOW, mode);
}

int OpenForeignRegularFile(const std::string& fileName, int flags) { return OpenRegular(fileName, flags, 0); }

int CreateNewFile(const std::string& fileName, int flags, unsigned mode) {
  // O_EXCL makes an existing name, a link included, fail rather than be reused; only the access
  // bits of flags are kept.
  const int create = (flags & O_ACCMODE) | O_CREAT | O_EXCL;
  int fd = OpenRegularFile(fileName, create, mode);
  // One removal and one more try: a name taken again at once is someone else's doing.
  if (fd < 0 && errno == EEXIST && (::unlink(fileName.c_str()) == 0 || errno == ENOENT))
    fd = OpenRegularFile(fileName, create, mode);
  return fd;
}

bool IsSymbolicLink(const std::string& fileName) {
  struct stat st;
  return ::lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ReadFileBytes(const std::string& fileName, std::string& out, std::size_t maxBytes) {
  int fd = OpenRegularFile(fileName, O_RDONLY);
  if (fd < 0) return false;
  out.clear();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), maxBytes)));
  char buf[65536];
  // Reading stops at maxBytes and the result is still true, so a larger file comes back cut to its
  // first maxBytes bytes; only a read error gives false.
  while (out.size() < maxBytes) {
    ssize_t n = ::read(fd, buf, std::min<std::size_t>(sizeof buf, maxBytes - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::size_t WriteAll(int fd, const void* data, std::size_t size) {
  const char* const p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      // A write of zero bytes would loop forever, so it counts as an I/O error.
      errno = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool SaveFileAtomically(const std::string& fileName, const void* data, std::size_t size, unsigned mode) {
  // The pid suffix keeps separate processes apart: "env.dat" saved by process 4321 goes first to
  // "env.dat.tmp4321".
  std::string tmp = fileName + ".tmp" + std::to_string(::getpid());
  int fd = CreateNewFile(tmp, O_WRONLY, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, size) == size;
  // fsync before rename so the name is never switched to data not yet on storage.
  if (ok && ::fsync(fd) != 0) ok = false;
  // close can report a delayed write error, so its failure fails the save too.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), fileName.c_str()) != 0) ok = false;
  if (!ok) {
    // The caller sees errno from the failing step, not from the cleanup unlink.
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
  }
  return ok;
}

int RemoveStaleTempFiles(const std::string& dir, const std::vector<std::string>& ownNames,
                         const std::vector<std::string>& ownExtensions) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  const std::string folder = IncludeTrailingPathDelimiter(dir);
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const std::size_t p = name.rfind(".tmp");
    // Only names of the form BASE.tmpDIGITS, the shape SaveFileAtomically writes, qualify; rfind
    // takes the last ".tmp".
    if (p == std::string::npos || p == 0 || p + 4 >= name.size()) continue;
    const std::string digits = name.substr(p + 4);
    // At most nine digits keeps stol and the pid_t cast in range.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string base = name.substr(0, p);
    bool ours = false;
    for (const std::string& n : ownNames) ours = ours || SameText(base, n);
    // A base qualifies by equalling an own name or by ending in an own extension while being
    // longer than it: with ".ini" among the extensions, "options.ini.tmp99999" qualifies and is
    // removed when no process 99999 exists.
    for (const std::string& x : ownExtensions)
      ours = ours || (base.size() > x.size() && SameText(base.substr(base.size() - x.size()), x));
    if (!ours) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
    struct stat st;
    const std::string path = folder + name;
    // lstat, so a link or a non-regular entry under that name is left alone.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

std::string ProgramDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // Falls back to "./" when the link cannot be read; otherwise the folder keeps its trailing '/'.
  if (n <= 0) return "./";
  buf[n] = 0;
  return ExtractFilePath(buf);
}

uint32_t GetTickCount() {
  using namespace std::chrono;
  // Truncated to 32 bits, so the count wraps after about 49.7 days.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t QueryPerformanceCounter() {
  using namespace std::chrono;
  // Nanoseconds on the monotonic clock, which is why the frequency is 1000000000.
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t QueryPerformanceFrequency() { return 1000000000LL; }

void Sleep(uint32_t ms) {
  // Zero yields the processor instead of sleeping.
  if (ms == 0) std::this_thread::yield();
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

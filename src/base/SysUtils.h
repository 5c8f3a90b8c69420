#pragma once
// Small helpers of the class library: ASCII case, number formatting, file names, files, clocks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ASCII-only case mapping, as the class library's UpperCase/LowerCase/SameText.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);
bool StartsText(const std::string& prefix, const std::string& s);  // case-insensitive
std::string Trim(const std::string& s);  // drops bytes <= ' ' at both ends
std::string IntToStr(int64_t v);
std::string IntToHex(uint64_t v, int digits);  // upper-case, at least `digits` digits
// Appends the byte as "%XX" (upper-case hex digits).
void AppendPercentEscape(std::string& out, char ch);
// `text` with every byte that `keep(ch)` refuses written as "%XX".
template <class Keep>
std::string PercentEscaped(const std::string& text, const Keep& keep) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    if (keep(ch)) out += ch;
    else AppendPercentEscape(out, ch);
  }
  return out;
}
// The lines of `text`, split at CR LF, LF or CR; a line break at the end starts no line.
std::vector<std::string> SplitLines(const std::string& text);
int64_t StrToIntDef(const std::string& s, int64_t def);  // decimal, or '$'/0x hexadecimal
// Every line break (CR LF, a lone LF or a lone CR) as CR LF.
std::string ToCrLf(const std::string& s);
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// File names ('/' separated).
std::string IncludeTrailingPathDelimiter(const std::string& dir);
std::string ExtractFilePath(const std::string& fileName);  // with the trailing '/'
std::string ExtractFileName(const std::string& fileName);
std::string ExtractFileExt(const std::string& fileName);   // with the dot
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dir);
// Makes the folder and its missing parents, each new one with `mode` (less the umask); folders
// that exist keep theirs.
bool ForceDirectories(const std::string& dir, unsigned mode = 0755);
// Modes of what holds the player's data (the settings carry the e-mail address): the user's only.
inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& from, const std::string& to);
// As RenameFile, but never over a name that is taken (by a file, a folder or a link): then false
// with errno EEXIST.
bool RenameNoReplace(const std::string& from, const std::string& to);
int64_t FileSize(const std::string& fileName);  // -1 when missing
// Opens one of the program's own files, only when it is a regular file: a FIFO, socket, device
// or folder in its place is refused at once (errno EISDIR for a folder, else ENXIO) instead of
// blocking the caller or feeding it endless bytes, and a symbolic link in its place is never
// followed (ELOOP), so nobody can point a read or a write of ours at another file. `flags` are
// open(2) flags; O_CLOEXEC and O_NOFOLLOW are added. -1 on failure.
int OpenRegularFile(const std::string& fileName, int flags, unsigned mode = 0644);
// How many opens (OpenRegularFile, OpenForeignRegularFile, CreateNewFile) the calling thread has
// tried: a check that a thread does no file I/O, such as the game's simulation step.
uint64_t FileOpensOnThisThread();
// The same for reading a file that is not the program's own (another program's file whose
// version is read): symbolic links are followed.
int OpenForeignRegularFile(const std::string& fileName, int flags);
// Makes a new, empty regular file under `fileName` (O_CREAT | O_EXCL | O_NOFOLLOW): whatever
// non-folder entry stands there first (a leftover, a symbolic or hard link) is removed, never
// written through. `flags` add the access mode (O_WRONLY or O_RDWR). -1 on failure.
int CreateNewFile(const std::string& fileName, int flags, unsigned mode = 0644);
// True when a symbolic link stands under the name (dangling or not).
bool IsSymbolicLink(const std::string& fileName);
// The file's bytes (at most maxBytes of them, from its start) in one go; false when it cannot
// be opened (missing, no regular file, a link) or read.
bool ReadFileBytes(const std::string& fileName, std::string& out, std::size_t maxBytes = SIZE_MAX);
// Writes the bytes to `fd`, again after a signal and after a short write. Returns how many were
// written: all of them, or fewer when a write failed (errno says why; EIO for one that took
// nothing).
std::size_t WriteAll(int fd, const void* data, std::size_t size);
inline bool WriteAll(int fd, const std::string& bytes) { return WriteAll(fd, bytes.data(), bytes.size()) == bytes.size(); }
// Writes a new temporary file beside `fileName` (see CreateNewFile), flushes it and renames it
// over the old file, so a failed or interrupted save never destroys what was there; a link under
// the name is replaced by the file, its target is never touched. False (old file intact) on
// failure. The file saved has `mode` (less the umask), whatever the old one had.
bool SaveFileAtomically(const std::string& fileName, const void* data, std::size_t size, unsigned mode = 0644);
inline bool SaveFileAtomically(const std::string& fileName, const std::string& data, unsigned mode = 0644) {
  return SaveFileAtomically(fileName, data.data(), data.size(), mode);
}
// Removes what interrupted saves of this program left in `dir`: regular files named
// "<name>.tmp<pid>" whose process no longer runs, where <name> is one of `ownNames` (compared
// without case) or ends in one of `ownExtensions` (".lvl"). Returns the number removed.
int RemoveStaleTempFiles(const std::string& dir, const std::vector<std::string>& ownNames,
                         const std::vector<std::string>& ownExtensions);
// The folder of the running executable, with a trailing '/'.
std::string ProgramDir();

// Clocks: milliseconds since an arbitrary start (wraps like a 32-bit tick count), a
// high-resolution counter and its frequency (counts per second), and a sleep.
uint32_t GetTickCount();
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
void Sleep(uint32_t ms);

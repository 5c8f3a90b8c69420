#include "game/SnapshotFiles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "game/KTGlobal.h"

extern char** environ;

namespace {
std::string Home() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// A usable pictures folder: absolute, and not the home folder (the way to switch it off).
bool UsablePicturesDir(const std::string& dir) {
  return !dir.empty() && dir[0] == '/' && WithoutTrailingSlash(dir) != WithoutTrailingSlash(Home());
}

// The first line `xdg-user-dir PICTURES` prints; false when it cannot run or fails.
bool AskXdgUserDir(std::string& dir) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-user-dir", kind = "PICTURES";
  char* argv[] = {program.data(), kind.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || text.size() > 65536) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  if (spawned != 0) return false;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  // With SIGCHLD ignored the child is reaped unseen: what it printed is all there is to go by.
  const bool reapedUnseen = r < 0 && errno == ECHILD;
  if (!reapedUnseen && (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) return false;
  if (text.empty()) return false;
  dir = text.substr(0, text.find('\n'));
  return true;
}

// XDG_PICTURES_DIR="..." of user-dirs.dirs: "$HOME/..." or an absolute path.
std::string PicturesDirFromUserDirsFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file = (config && *config ? std::string(config) : Home() + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line, found;
  const std::string key = "XDG_PICTURES_DIR=\"";
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.rfind(key, 0) != 0) continue;
    const size_t end = line.find('"', key.size());
    if (end == std::string::npos) continue;
    std::string value = line.substr(key.size(), end - key.size());
    if (value.rfind("$HOME", 0) == 0) value = Home() + value.substr(5);
    found = value;  // the last one counts, as when the shell reads the file
  }
  return found;
}

// Writes the picture under the first free "snapshoot<n>.bmp" of `folder`. The name is taken by
// creating the file exclusively, so no earlier shot (of this run, an earlier one or another
// instance) is ever overwritten.
std::string SaveSnapshotFile(const std::string& folder, const std::string& bytes) {
  constexpr int kMostShots = 100000;
  for (int n = 0; n < kMostShots; ++n) {
    const std::string name = Format("%ssnapshoot%d.bmp", folder.c_str(), n);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) throw Exception(name + ": " + std::strerror(errno));
    if (!WriteAll(fd, bytes)) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(name.c_str());  // no half picture under the name
      throw Exception(name + ": " + why);
    }
    if (::close(fd) != 0) {
      const std::string why = std::strerror(errno);
      ::unlink(name.c_str());
      throw Exception(name + ": " + why);
    }
    return name;
  }
  throw Exception("no free name for a snapshot in " + folder);
}
}  // namespace

std::string UserPicturesDir() {
  std::string dir;
  if (!AskXdgUserDir(dir)) dir = PicturesDirFromUserDirsFile();
  return UsablePicturesDir(dir) ? IncludeTrailingPathDelimiter(dir) : UserDataDir;
}

std::string SaveSnapshot(const std::string& programFolder, const std::string& bytes) {
  std::string refused;
  try {
    return SaveSnapshotFile(programFolder, bytes);
  } catch (const Exception& e) {
    refused = e.Message;
  }
  const std::string pictures = UserPicturesDir();
  const std::string own = pictures + "Kestrune/";
  if (!DirectoryExists(pictures)) ForceDirectories(pictures);
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception(refused + "; " + own + ": " + std::strerror(errno));
  try {
    return SaveSnapshotFile(own, bytes);
  } catch (const Exception& e) {
    throw Exception(refused + "; " + e.Message);
  }
}

/*
 * Keeps one process-wide record of the first failure to save or read a user file and hands its
 * message out once, through TakeSaveFailureText, until ResetSaveFailures clears it. SaveUserFile
 * and UserFolderProblem feed that record. UserFolderProblem tests the user folder by creating and
 * deleting a file, which is how a save begins. RemoveStaleSaveFiles clears leftovers of unfinished
 * saves from the user data folder, and also from the common data folder when that is a different
 * folder.
 */
#include "game/UserFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/SysUtils.h"
#include "engine/tools.h"
#include "game/KTGlobal.h"

namespace {
std::string FolderProblemText(const std::string& dir, const std::string& reason) {
  return "Kestrune cannot save in the folder " + dir + " (" + reason + ").\r" +
         "Settings, highscores and replays of this session will not be saved.";
}

// Noted is set by the first failure, and that record is never replaced; Told makes its message go
// out only once.
struct TSaveFailures {
  std::mutex Lock;
  bool Noted = false, Told = false;
  TFileOp Op = TFileOp::Write;
  std::string FileName, Reason;
};
TSaveFailures& SaveFailures() {
  // A heap object that is never deleted is not destroyed at exit, as a function-local static would
  // be.
  static TSaveFailures* failures = new TSaveFailures;  // savers may run until the very end
  return *failures;
}
}  // namespace

int RemoveStaleSaveFilesIn(const std::string& dir) {
  static const std::vector<std::string> kNames = {"env.dat",    "env.dat.damaged", "qv.log",        "last.gmp",
                                                  "mybest.gmp", "mybest.old.gmp",  "worldbest.gmp", "l3codecx.acm",
                                                  "KTGame.wav", "KTMenu.wav",      "KTHighScore.wav", "gamewindow.txt"};
  static const std::vector<std::string> kExtensions = {".lvl", ".scn"};
  return RemoveStaleTempFiles(dir, kNames, kExtensions);
}

void RemoveStaleSaveFiles() {
  int removed = RemoveStaleSaveFilesIn(UserDataDir);
  if (CommonDataDir != UserDataDir) removed += RemoveStaleSaveFilesIn(CommonDataDir);
  if (removed > 0) Log("Removed " + std::to_string(removed) + " unfinished temporary file(s) of earlier saves", ltInfo);
}

std::string UserFolderProblem() {
  // What every save does first: a new file beside the old one.
  const std::string probe = UserDataDir + "env.dat.tmp" + std::to_string(::getpid());
  const int fd = OpenRegularFile(probe, O_WRONLY | O_CREAT | O_EXCL);
  if (fd >= 0) {
    ::close(fd);
    DeleteFile(probe);
    return {};
  }
  const std::string reason = std::strerror(errno);
  Log("The user folder " + UserDataDir + " cannot be written to (" + reason + ")", ltWarning);
  // The folder name is recorded, not a file name; TakeSaveFailureText picks the folder message
  // when the name ends in '/'.
  NoteSaveFailure(UserDataDir, reason);
  return FolderProblemText(UserDataDir, reason);
}

void NoteSaveFailure(const std::string& fileName, const std::string& reason, TFileOp op) {
  TSaveFailures& f = SaveFailures();
  std::lock_guard<std::mutex> g(f.Lock);
  // Only the first failure is kept: a later one, even for another file, is dropped until
  // ResetSaveFailures.
  if (f.Noted) return;
  f.Noted = true;
  f.Op = op;
  f.FileName = fileName;
  f.Reason = reason;
}

std::string TakeSaveFailureText() {
  TSaveFailures& f = SaveFailures();
  std::lock_guard<std::mutex> g(f.Lock);
  if (!f.Noted || f.Told) return {};
  f.Told = true;
  if (!f.FileName.empty() && f.FileName.back() == '/') return FolderProblemText(f.FileName, f.Reason);
  return std::string("Kestrune could not ") + (f.Op == TFileOp::Read ? "read" : "save") + " the file " + f.FileName +
         " (" + f.Reason + ").\r" + "Settings, highscores and replays of this session may not be saved.";
}

void ResetSaveFailures() {
  TSaveFailures& f = SaveFailures();
  std::lock_guard<std::mutex> g(f.Lock);
  f.Noted = f.Told = false;
  f.Op = TFileOp::Write;
  f.FileName.clear();
  f.Reason.clear();
}

bool SaveUserFile(const std::string& fileName, const std::string& bytes) {
  if (SaveFileAtomically(fileName, bytes, kPrivateFileMode)) return true;
  // errno is saved and restored around NoteSaveFailure, because strerror, the mutex and the string
  // work may change it, and the caller may still read the save's own error.
  const int e = errno;
  NoteSaveFailure(fileName, std::strerror(e));
  errno = e;
  return false;
}

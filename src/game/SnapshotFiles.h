#pragma once
// Where Ctrl+P's pictures go: the program folder where it takes them, else a folder of the
// user's own. Both calls run processes or touch the disk: the save worker's, never the frame's.
#include <string>

// The user's pictures folder with a trailing '/': what `xdg-user-dir PICTURES` names, else
// XDG_PICTURES_DIR of user-dirs.dirs in the configuration folder, else the user data folder.
// A pictures folder that is the home folder itself counts as none (that is how it is switched
// off).
std::string UserPicturesDir();

// Writes the picture under the first free name "snapshoot<n>.bmp" in `programFolder`; when that
// folder does not take it (read-only, full, missing), in UserPicturesDir() + "Kestrune/" (made
// 0700 when new). No earlier shot is ever overwritten and no half picture stays under a name.
// Returns the file's name; raises Exception with both reasons when neither folder takes it.
std::string SaveSnapshot(const std::string& programFolder, const std::string& bytes);

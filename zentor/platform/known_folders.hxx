// The user's home and known folders.
//
// Home is $USERPROFILE when set and not empty, else $HOME. The other folders
// come from the XDG user directories ($XDG_<NAME>_DIR, then
// $XDG_CONFIG_HOME/user-dirs.dirs or ~/.config/user-dirs.dirs) and fall back to
// <home>/<Name>. Folders are not required to exist.
#pragma once

#include <string>

namespace zentor {
namespace platform {

enum class KnownFolder { Desktop, Downloads, Documents, Pictures };

bool homeDirectory(std::string& out);
bool knownFolder(KnownFolder folder, std::string& out);

// One value of a user-dirs.dirs file for `key` (e.g. "XDG_DESKTOP_DIR"), with
// "$HOME" expanded to `home`; false when the file has no usable line for it.
bool parseUserDirsLine(const std::string& line, const std::string& key, const std::string& home,
                       std::string& out);

} // namespace platform
} // namespace zentor

/*
 * Resolves the home directory and the known folders by trying sources in order: an environment
 * variable, the user-dirs.dirs file, then a default name below home. knownFolder drives the
 * search, with namesOf supplying the variable and the default name and parseUserDirsLine judging
 * one line of the file at a time. The helpers write their out parameter only on success, so a
 * failed source leaves the earlier result intact for the next one.
 */
#include <zentor/platform/known_folders.hxx>

#include <fstream>

#include <zentor/platform/fs.hxx>

namespace zentor {
namespace platform {

namespace {

struct FolderNames {
    const char* key;  // the XDG variable
    const char* name; // the fallback below home
};

FolderNames namesOf(KnownFolder folder)
{
    switch (folder) {
    case KnownFolder::Desktop: return {"XDG_DESKTOP_DIR", "Desktop"};
    case KnownFolder::Downloads: return {"XDG_DOWNLOAD_DIR", "Downloads"};
    case KnownFolder::Documents: return {"XDG_DOCUMENTS_DIR", "Documents"};
    case KnownFolder::Pictures: return {"XDG_PICTURES_DIR", "Pictures"};
    }
    return {"", ""};
}

bool nonEmptyEnv(const char* name, std::string& out)
{
    std::string value;
    if (!getEnv(name, value) || value.empty()) return false;
    out = value;
    return true;
}

} // namespace

bool homeDirectory(std::string& out)
{
    return nonEmptyEnv("USERPROFILE", out) || nonEmptyEnv("HOME", out);
}

bool parseUserDirsLine(const std::string& line, const std::string& key, const std::string& home,
                       std::string& out)
{
    // KEY="$HOME/Name" or KEY="/absolute/path"
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, key.size(), key) != 0) return false;
    i += key.size();
    // The '=' must follow the key directly, so XDG_DESKTOP_DIR does not match a longer name that
    // starts with it.
    if (i >= line.size() || line[i] != '=') return false;
    std::string value = line.substr(i + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
        value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
    value = value.substr(1, value.size() - 2);
    // The sixth character keeps names such as $HOMEDIR from matching. With home "/home/u",
    // "$HOME/Desk" becomes /home/u/Desk.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
        if (home.empty()) return false;
        value = home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
        return false;
    }
    out = value;
    return true;
}

bool knownFolder(KnownFolder folder, std::string& out)
{
    const FolderNames names = namesOf(folder);
    if (nonEmptyEnv(names.key, out)) return true;

    std::string home, envHome;
    const bool haveHome = homeDirectory(home);
    getEnv("HOME", envHome); // what "$HOME" in the file stands for
    std::string config;
    if (!nonEmptyEnv("XDG_CONFIG_HOME", config) && !envHome.empty()) config = envHome + "/.config";
    if (!config.empty()) {
        std::ifstream in(config + "/user-dirs.dirs");
        std::string line, found;
        bool have = false;
        // A missing file ends the loop at once and leads to the default; a malformed later line
        // leaves found as an earlier one set it.
        while (std::getline(in, line))
            if (parseUserDirsLine(line, names.key, envHome, found)) have = true; // last one wins
        if (have) {
            out = found;
            return true;
        }
    }
    if (!haveHome) return false;
    out = home + "/" + names.name;
    return true;
}

} // namespace platform
} // namespace zentor

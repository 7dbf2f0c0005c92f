#include <zentor/scene/util/ZTDataFileCache.hxx>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

namespace zentor {

namespace {

std::mutex g_mutex;  // guards both memories below

std::unordered_map<std::string, std::string>& remembered()
{
    static std::unordered_map<std::string, std::string> answers;
    return answers;
}

// What a directory holds, read once: its names, or that it is not there
// (then nothing below it is either), or that it could not be read.
struct Listing {
    enum State { Listed, Absent, Unknown } state = Unknown;
    std::unordered_set<std::string> names;
};

std::unordered_map<std::string, Listing>& listings()
{
    static std::unordered_map<std::string, Listing> all;
    return all;
}

// The listing of an absolute directory path without "." or ".." parts and
// without a trailing '/' ("" is the root).
const Listing& listing(const std::string& dir)
{
    auto it = listings().find(dir);
    if (it != listings().end()) return it->second;
    Listing read;
    const std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos) {
        const Listing& parent = listing(dir.substr(0, slash));
        if (parent.state == Listing::Absent ||
            (parent.state == Listing::Listed && !parent.names.count(dir.substr(slash + 1))))
            read.state = Listing::Absent;
    }
    if (read.state != Listing::Absent) {
        if (DIR* d = opendir(dir.empty() ? "/" : dir.c_str())) {
            read.state = Listing::Listed;
            while (dirent* entry = readdir(d)) read.names.insert(entry->d_name);
            closedir(d);
        } else {
            read.state = (errno == ENOENT || errno == ENOTDIR) ? Listing::Absent : Listing::Unknown;
        }
    }
    if (listings().size() >= kMaxRememberedFiles) listings().clear();
    return listings().emplace(dir, std::move(read)).first->second;
}

// Whether none of the parts of the path from `from` on is empty, "." or
// "..".
bool plainParts(const std::string& path, std::size_t from)
{
    for (std::size_t at = from; at <= path.size();) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        const std::size_t length = next - at;
        if (length == 0 || (length == 1 && path[at] == '.') || (length == 2 && path[at] == '.' && path[at + 1] == '.'))
            return false;
        at = next + 1;
    }
    return true;
}

// An absolute path none of whose parts is empty, "." or "..": its directory
// is the text before its last '/'.
bool isPlainAbsolute(const std::string& path) { return path.size() >= 2 && path[0] == '/' && plainParts(path, 1); }

// False only when nothing can be at the path: a directory on its way is not
// there, or the last one does not hold its name.
bool mayExist(const std::string& path, const std::string& cwd)
{
    const std::string absolute = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
    if (isPlainAbsolute(absolute)) {
        // Most look-ups: no parts to take apart one by one.
        const std::size_t slash = absolute.rfind('/');
        const Listing& l = listing(absolute.substr(0, slash));
        return l.state == Listing::Unknown ||
               (l.state == Listing::Listed && l.names.count(absolute.substr(slash + 1)));
    }
    std::string dir;
    std::size_t at = 0;
    std::vector<std::string> parts;
    while (at <= absolute.size()) {
        std::size_t next = absolute.find('/', at);
        if (next == std::string::npos) next = absolute.size();
        const std::string part = absolute.substr(at, next - at);
        if (part == "..") return true;  // links make ".." more than text
        if (!part.empty() && part != ".") parts.push_back(part);
        at = next + 1;
    }
    if (parts.empty()) return true;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir += "/" + parts[i];
    const Listing& l = listing(dir);
    return l.state == Listing::Unknown || (l.state == Listing::Listed && l.names.count(parts.back()));
}

std::string joined(const std::string& path, const std::string& name)
{
    if (path.empty()) return name;
    return path.back() == '/' ? path + name : path + "/" + name;
}

// mayExist(joined(dir, relative), cwd), settled by the listing of dir alone
// where it can be: dir is not there, or it does not hold the first part of
// the relative path. Most look-ups of the whole-earth reader end there.
bool mayExistIn(const std::string& dir, const std::string& relative, const std::string& cwd)
{
    if (!relative.empty() && relative[0] != '/' && isPlainAbsolute(dir) && plainParts(relative, 0)) {
        const Listing& l = listing(dir);
        const std::size_t slash = relative.find('/');
        if (l.state == Listing::Absent) return false;
        if (slash == std::string::npos) return l.state == Listing::Unknown || l.names.count(relative);
        if (l.state == Listing::Listed && !l.names.count(relative.substr(0, slash))) return false;
    }
    return mayExist(joined(dir, relative), cwd);
}

// Whether osgDB's look-up could find anything: false when every place it
// tries is known to hold nothing of that name. Unusual names (absolute,
// case-insensitive, with a server address or backslashes) always may.
bool mayBeFound(const std::string& name, const osgDB::Options* options, osgDB::CaseSensitivity caseSensitivity,
                const std::string& cwd)
{
    if (name.empty() || name[0] == '/' || caseSensitivity != osgDB::CASE_SENSITIVE || cwd.empty() ||
        name.find('\\') != std::string::npos || osgDB::containsServerAddress(name))
        return true;
    const osgDB::FilePathList* lists[2] = {options ? &options->getDatabasePathList() : nullptr,
                                           &osgDB::Registry::instance()->getDataFilePathList()};
    const std::string simple = osgDB::getSimpleFileName(name);
    for (const std::string* candidate : {&name, &simple}) {
        const bool relative = !candidate->empty() && (*candidate)[0] != '/';
        if (relative ? mayExistIn(cwd, *candidate, cwd) : mayExist(*candidate, cwd)) return true;
        for (const osgDB::FilePathList* list : lists)
            if (list)
                for (const std::string& path : *list)
                    if (mayExistIn(path, *candidate, cwd)) return true;
    }
    return false;
}

// Everything osgDB's own look-up depends on, each part ended by a zero byte.
std::string searchKey(const std::string& name, const osgDB::Options* options,
                      osgDB::CaseSensitivity caseSensitivity, const std::string& cwd)
{
    std::string key = name;
    key += '\0';
    key += caseSensitivity == osgDB::CASE_SENSITIVE ? 's' : 'i';
    key += cwd;
    key += '\0';
    if (options)
        for (const std::string& path : options->getDatabasePathList()) {
            key += path;
            key += '\0';
        }
    key += '\1';
    for (const std::string& path : osgDB::Registry::instance()->getDataFilePathList()) {
        key += path;
        key += '\0';
    }
    return key;
}

} // namespace

std::string ztFindDataFile(const std::string& name, const osgDB::Options* options,
                           osgDB::CaseSensitivity caseSensitivity)
{
    if ((options && options->getFindFileCallback()) || osgDB::Registry::instance()->getFindFileCallback())
        return osgDB::findDataFile(name, options, caseSensitivity);
    char buffer[PATH_MAX];
    const std::string cwd = getcwd(buffer, sizeof buffer) ? buffer : "";
    const std::string key = searchKey(name, options, caseSensitivity, cwd);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = remembered().find(key);
        if (it != remembered().end()) return it->second;
        if (!mayBeFound(name, options, caseSensitivity, cwd)) {
            if (remembered().size() >= kMaxRememberedFiles) remembered().clear();
            remembered().emplace(key, std::string());
            return std::string();
        }
    }
    const std::string found = osgDB::findDataFile(name, options, caseSensitivity);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (remembered().size() >= kMaxRememberedFiles) remembered().clear();
    remembered().emplace(key, found);
    return found;
}

void ztForgetDataFiles()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    remembered().clear();
    listings().clear();
}

} // namespace zentor

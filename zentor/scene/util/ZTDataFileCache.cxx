#include <zentor/scene/util/ZTDataFileCache.hxx>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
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
// (then nothing below it is either), or that it could not be read. Never
// changed once read, so a search may keep it and read it without the lock.
struct Listing {
    enum State { Listed, Absent, Unknown } state = Unknown;
    // Looked up by views of the names asked for, which need no copies.
    std::unordered_set<std::string_view> names;

    Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    void add(const char* name) { names.insert(storage.emplace_back(name)); }

private:
    std::deque<std::string> storage;  // what the names view; never moved
};

std::unordered_map<std::string, std::shared_ptr<const Listing>>& listings()
{
    static std::unordered_map<std::string, std::shared_ptr<const Listing>> all;
    return all;
}

// The listing of an absolute directory path without "." or ".." parts and
// without a trailing '/' ("" is the root). Called with the lock held.
std::shared_ptr<const Listing> listing(const std::string& dir)
{
    auto it = listings().find(dir);
    if (it != listings().end()) return it->second;
    auto read = std::make_shared<Listing>();
    // A parent listed before tells without a look at the disk; a parent not
    // yet listed is not read for it (a parent such as /tmp may hold many
    // names).
    const std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos) {
        auto parent = listings().find(dir.substr(0, slash));
        if (parent != listings().end() &&
            (parent->second->state == Listing::Absent ||
             (parent->second->state == Listing::Listed && !parent->second->names.count(dir.substr(slash + 1)))))
            read->state = Listing::Absent;
    }
    if (read->state != Listing::Absent) {
        if (DIR* d = opendir(dir.empty() ? "/" : dir.c_str())) {
            read->state = Listing::Listed;
            while (dirent* entry = readdir(d)) read->add(entry->d_name);
            closedir(d);
        } else {
            read->state = (errno == ENOENT || errno == ENOTDIR) ? Listing::Absent : Listing::Unknown;
        }
    }
    if (listings().size() >= kMaxRememberedFiles) listings().clear();
    listings().emplace(dir, read);
    return read;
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
        const std::shared_ptr<const Listing> l = listing(absolute.substr(0, slash));
        return l->state == Listing::Unknown ||
               (l->state == Listing::Listed && l->names.count(absolute.substr(slash + 1)));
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
    const std::shared_ptr<const Listing> l = listing(dir);
    return l->state == Listing::Unknown || (l->state == Listing::Listed && l->names.count(parts.back()));
}

std::string joined(const std::string& path, const std::string& name)
{
    if (path.empty()) return name;
    return path.back() == '/' ? path + name : path + "/" + name;
}

} // namespace

// A folder osgDB's look-up tries, and its listing when the folder is a plain
// absolute path (read once, when the place is made).
struct ZTDataFileSearch::Place {
    std::string dir;
    std::shared_ptr<const Listing> listing;
};

namespace {

ZTDataFileSearch::Place place(const std::string& dir)
{
    ZTDataFileSearch::Place made{dir, nullptr};
    if (isPlainAbsolute(dir)) made.listing = listing(dir);
    return made;
}

// Whether the place's listing shows that nothing is under the name `part`
// in it: the place is not there, or it does not hold that name.
bool leadsNowhere(const ZTDataFileSearch::Place& place, std::string_view part)
{
    return place.listing && (place.listing->state == Listing::Absent ||
                             (place.listing->state == Listing::Listed && !place.listing->names.count(part)));
}

// Whether a relative path none of whose parts is empty, "." or ".." may be
// in the place, from the place's listing alone: 1 it may, 0 it is not
// there, -1 the listing cannot tell.
int mayBeIn(const ZTDataFileSearch::Place& place, std::string_view relative)
{
    if (!place.listing) return -1;
    const std::size_t slash = relative.find('/');
    if (slash == std::string_view::npos) return leadsNowhere(place, relative) ? 0 : 1;
    return leadsNowhere(place, relative.substr(0, slash)) ? 0 : -1;
}

// mayExist(joined(place, relative), cwd), settled by the listing of the
// place alone where it can be: the place is not there, or it does not hold
// the first part of the relative path. Most look-ups of the whole-earth
// reader end there. Called with the lock held when the listing cannot tell.
bool mayExistIn(const ZTDataFileSearch::Place& place, const std::string& relative, bool plainRelative,
                const std::string& cwd)
{
    if (plainRelative) {
        const int known = mayBeIn(place, relative);
        if (known >= 0) return known == 1;
    }
    return mayExist(joined(place.dir, relative), cwd);
}

// Names osgDB's look-up may find anywhere: absolute, case-insensitive, with
// a server address or backslashes, or looked for without a working
// directory.
bool unusual(const std::string& name, osgDB::CaseSensitivity caseSensitivity, const std::string& cwd)
{
    return name.empty() || name[0] == '/' || caseSensitivity != osgDB::CASE_SENSITIVE || cwd.empty() ||
           name.find('\\') != std::string::npos || osgDB::containsServerAddress(name);
}

// The places osgDB's look-up tries: the working directory, the options'
// database paths, the registry's data file paths. Called with the lock held.
std::vector<ZTDataFileSearch::Place> places(const osgDB::Options* options, const std::string& cwd)
{
    std::vector<ZTDataFileSearch::Place> all;
    all.push_back(place(cwd));
    if (options)
        for (const std::string& path : options->getDatabasePathList()) all.push_back(place(path));
    for (const std::string& path : osgDB::Registry::instance()->getDataFilePathList()) all.push_back(place(path));
    return all;
}

// Whether osgDB's look-up could find the name (not unusual): false when
// every place it tries (the working directory, then the search paths) is
// known to hold nothing of that name or of its simple name. Called with the
// lock held.
bool mayBeFound(const std::string& name, const osgDB::Options* options, const std::string& cwd)
{
    // osgDB's simple file name: the text after the last '/' (an unusual name
    // has no backslash).
    const std::string simple = name.substr(name.rfind('/') + 1);
    const std::vector<ZTDataFileSearch::Place> tried = places(options, cwd);
    for (const std::string* candidate : {&name, &simple}) {
        const bool plain = !candidate->empty() && plainParts(*candidate, 0);
        for (const ZTDataFileSearch::Place& p : tried)
            if (mayExistIn(p, *candidate, plain, cwd)) return true;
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

bool askCallbacks(const osgDB::Options* options)
{
    return (options && options->getFindFileCallback()) || osgDB::Registry::instance()->getFindFileCallback();
}

std::string workingDirectory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

} // namespace

std::string ztFindDataFile(const std::string& name, const osgDB::Options* options,
                           osgDB::CaseSensitivity caseSensitivity)
{
    if (askCallbacks(options)) return osgDB::findDataFile(name, options, caseSensitivity);
    const std::string cwd = workingDirectory();
    const std::string key = searchKey(name, options, caseSensitivity, cwd);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = remembered().find(key);
        if (it != remembered().end()) return it->second;
        if (!unusual(name, caseSensitivity, cwd) && !mayBeFound(name, options, cwd)) {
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

ZTDataFileSearch::ZTDataFileSearch(const osgDB::Options* options, osgDB::CaseSensitivity caseSensitivity)
    : _options(options), _caseSensitivity(caseSensitivity), _cwd(workingDirectory())
{
    if (askCallbacks(options) || _cwd.empty() || caseSensitivity != osgDB::CASE_SENSITIVE) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    _places = places(options, _cwd);
}

ZTDataFileSearch::~ZTDataFileSearch() = default;

std::string ZTDataFileSearch::find(const std::string& name) const
{
    if (_places.empty() || askCallbacks(_options) || unusual(name, _caseSensitivity, _cwd) ||
        !plainParts(name, 0))
        return ztFindDataFile(name, _options, _caseSensitivity);
    const std::size_t first = name.find('/');
    const std::string_view firstPart = first == std::string::npos ? std::string_view() : std::string_view(name.data(), first);
    if (mayBeListed(firstPart, std::string_view(name).substr(name.rfind('/') + 1)))
        return ztFindDataFile(name, _options, _caseSensitivity);
    return std::string();
}

bool ZTDataFileSearch::nowhereUnder(std::string_view folder, std::string_view simpleName) const
{
    return !_places.empty() && !askCallbacks(_options) && !mayBeListed(folder, simpleName);
}

bool ZTDataFileSearch::mayBeListed(std::string_view firstPart, std::string_view simple) const
{
    // The name as it stands, then its simple name, in every place (the
    // order does not matter for "nowhere"). A place whose listing cannot
    // tell leaves the name to the whole look-up.
    if (!firstPart.empty()) {
        // Most names of a search begin alike ("LOD/..."): what the places
        // say of the first part is kept until a name begins otherwise.
        if (!_firstPartKnown || firstPart != _firstPart) {
            _firstPart.assign(firstPart);
            _firstPartLeadsNowhere.clear();
            for (const Place& p : _places) _firstPartLeadsNowhere.push_back(leadsNowhere(p, firstPart));
            _firstPartKnown = true;
        }
        for (bool nowhere : _firstPartLeadsNowhere)
            if (!nowhere) return true;
    }
    for (const Place& p : _places)
        if (mayBeIn(p, simple) != 0) return true;
    return false;
}

void ztForgetDataFiles()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    remembered().clear();
    listings().clear();
}

} // namespace zentor

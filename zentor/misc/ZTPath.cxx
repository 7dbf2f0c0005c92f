/*
 * Holds a path as UTF-8 text with forward slashes and answers questions about the file it names.
 * Incoming text is normalised by fix(), and a change of text drops the remembered status. Status
 * questions are const but fill shared cache fields: exists() may ask for existence alone, while
 * the others go through refreshStat(), which also lets the permission checker withdraw rights. The
 * file operations ask the checker before they call the platform layer to change the disk. Resolver
 * follows links for realpath() and resolvedForRules(), even where the end of the path does not
 * exist yet.
 */
#include <zentor/misc/ZTPath.hxx>

#include <cerrno>
#include <ostream>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTDir.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/platform/fs.hxx>
#include <zentor/platform/known_folders.hxx>
#include <zentor/structure/exception.hxx>

using namespace zentor;

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A symbolic link chain longer than the kernel follows cannot be opened anyway.
constexpr int kMaxLinkDepth = 40;

// The long-path form of an absolute wide path of 240 code units or more.
std::wstring toLongPathForm(std::wstring text)
{
    static const std::wstring prefix = L"\\\\?\\";
    // Short text and text already in long form pass unchanged. Otherwise slashes must become
    // backslashes, because Windows does not convert them behind this prefix.
    if (text.size() < 240 || text.compare(0, prefix.size(), prefix) == 0) return text;
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    // A network path has its own form: \\server\share\x loses its two leading backslashes and
    // becomes \\?\UNC\server\share\x.
    if (text.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + text.substr(2);
    return prefix + text;
}

} // namespace

// --- construction -------------------------------------------------------------------

ZTPath::ZTPath(PermissionChecker checker)
    : _checker(checker), _cached(false), _rwCached(false), _cacheEnabled(true), _canRead(false),
      _canWrite(false), _exists(false), _isDir(false), _isFile(false), _existsChecked(false)
{
}

ZTPath::ZTPath(const std::string& text, PermissionChecker checker) : ZTPath(checker)
{
    _path = text;
    fix();
}

ZTPath::ZTPath(const char* text, PermissionChecker checker)
    : ZTPath(std::string(text ? text : ""), checker)
{
}

ZTPath::ZTPath(const std::wstring& text, PermissionChecker checker)
    : ZTPath(strutils::convertWStringToUtf8(text), checker)
{
}

// The checker comes from the argument, not from base; only the text and the caching setting are
// inherited. operator/ differs: it copies the whole path, checker included.
ZTPath::ZTPath(const ZTPath& base, const std::string& relative, PermissionChecker checker)
    : ZTPath(base._path, checker)
{
    _cacheEnabled = base._cacheEnabled;
    append(relative);
}

ZTPath ZTPath::fromUtf8(const std::string& text, PermissionChecker checker)
{
    return ZTPath(text, checker);
}

ZTPath ZTPath::fromLocal8Bit(const char* text)
{
    return ZTPath(strutils::local8BitToUtf8(text ? text : ""));
}

void ZTPath::fix()
{
    // Inner double slashes stay; trailing ones go, except that the root keeps its own: "a//" gives
    // "a" and "//" gives "/". The drive root "C:/" shrinks to "C:", which is why status queries
    // put the slash back for a drive designator.
    for (char& c : _path)
        if (c == '\\') c = '/';
    while (_path.size() > 1 && _path.back() == '/') _path.pop_back();
}

void ZTPath::invalidate()
{
    // _existsChecked is left alone: once it is set, exists() takes the full query, which asks the
    // system again because _cached is false.
    _cached = false;
    _rwCached = false;
}

// --- changing the text ------------------------------------------------------------------

void ZTPath::set(const std::string& text)
{
    _path = text;
    fix();
    invalidate();
}

void ZTPath::append(const std::string& component)
{
    // An empty path takes the component as it is, even an absolute one. Otherwise a separator is
    // added unless the component brings one: "a" with "b" or "/b" gives "a/b". An empty component
    // changes nothing, since fix() strips the slash just added.
    if (_path.empty()) {
        _path = component;
    } else if (_path == "/") {
        // The root already ends in its separator: "/" + "b" and "/" + "/b" give "/b".
        _path += component.compare(0, 1, "/") == 0 ? component.substr(1) : component;
    } else {
        if (component.empty() || component[0] != '/') _path += '/';
        _path += component;
    }
    fix();
    invalidate();
}

void ZTPath::concat(const std::string& text)
{
    _path += text;
    fix();
    invalidate();
}

void ZTPath::addListEntry(const std::string& entry) { append(";" + entry); }

ZTPath ZTPath::operator/(const std::string& component) const
{
    ZTPath result(*this);
    result.append(component);
    return result;
}

// --- reading the text ----------------------------------------------------------------------

std::string ZTPath::dir() const
{
    // The result is empty both for "x" and for "/x"; callers that need the difference ask
    // isAbsolute() and put "." or "/" in its place.
    const std::size_t slash = _path.rfind('/');
    return slash == std::string::npos ? std::string() : _path.substr(0, slash);
}

ZTPath ZTPath::dirPath() const { return ZTPath(dir()); }

std::string ZTPath::file() const
{
    const std::size_t slash = _path.rfind('/');
    return slash == std::string::npos ? _path : _path.substr(slash + 1);
}

// Cuts at the first dot, where base() cuts at the last: for "d/a.tar.gz" this gives "a", while
// base() gives "d/a.tar". A name that begins with a dot gives an empty text.
std::string ZTPath::fileBase() const
{
    const std::string name = file();
    return name.substr(0, name.find('.'));
}

std::string ZTPath::base() const
{
    const std::size_t dot = _path.rfind('.');
    const std::size_t slash = _path.rfind('/');
    // A dot before the last slash belongs to a directory: "v1.2/readme" has nothing to cut and is
    // returned whole.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return _path;
    return _path.substr(0, dot);
}

std::string ZTPath::extension() const
{
    const std::size_t dot = _path.rfind('.');
    if (dot == std::string::npos || _path.find('/', dot) != std::string::npos) return {};
    return _path.substr(dot + 1);
}

std::string ZTPath::lowerExtension() const { return strutils::lowercase(extension()); }

std::string ZTPath::completeLowerExtension() const
{
    const std::string name = file();
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) return {};
    return strutils::lowercase(name.substr(dot + 1));
}

// Either a drive letter with colon and slash, or a leading slash. "C:" alone and "C:x" do not
// count as absolute.
bool ZTPath::isAbsolute() const
{
    if (_path.empty()) return false;
    if (_path.size() >= 3 && isAsciiLetter(_path[0]) && _path[1] == ':' && _path[2] == '/')
        return true;
    return _path[0] == '/';
}

bool ZTPath::isDriveDesignator() const
{
    return _path.size() == 2 && isAsciiLetter(_path[0]) && _path[1] == ':';
}

// --- conversions ------------------------------------------------------------------------------

std::wstring ZTPath::wstr() const
{
    std::wstring w = plainWstr();
    return isAbsolute() ? toLongPathForm(std::move(w)) : w;
}

std::wstring ZTPath::plainWstr() const { return strutils::convertUtf8ToWString(_path); }

std::string ZTPath::local8BitStr() const { return strutils::utf8ToLocal8Bit(_path); }

std::string ZTPath::nativeLocal8BitStr() const
{
    std::string s = local8BitStr();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// --- lists ------------------------------------------------------------------------------------

std::vector<std::string> zentor::splitPathList(const std::string& list)
{
    // An empty piece between separators is kept, but one after the last separator is not: "a;;b;"
    // gives "a", "" and "b". An empty list gives no pieces.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = list.find(';', start);
        if (sep == std::string::npos) {
            if (start < list.size()) pieces.push_back(list.substr(start));
            return pieces;
        }
        pieces.push_back(list.substr(start, sep - start));
        start = sep + 1;
    }
}

std::vector<std::string> zentor::splitPathComponents(const std::string& path)
{
    // Empty components are dropped, so "/a//b" and "a/b" both give a and b; a caller that needs
    // the leading slashes must restore them, as create_dir() does.
    std::vector<std::string> components;
    for (const std::string& piece : strutils::split(path, "/"))
        if (!piece.empty()) components.push_back(piece);
    return components;
}

PathList ZTPath::pathsFromUtf8(const std::string& list)
{
    PathList paths;
    for (const std::string& piece : splitPathList(list)) paths.emplace_back(piece);
    return paths;
}

PathList ZTPath::pathsFromLocal8Bit(const std::string& list)
{
    PathList paths;
    for (const std::string& piece : splitPathList(list)) paths.push_back(fromLocal8Bit(piece.c_str()));
    return paths;
}

std::string ZTPath::join(const PathList& paths, const std::string& separator)
{
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += separator;
        out += paths[i]._path;
    }
    return out;
}

// --- comparison and output ----------------------------------------------------------------------

bool operator==(const ZTPath& a, const ZTPath& b) { return a.utf8Str() == b.utf8Str(); }
// Comparison goes by the stored text alone, letter case included: "a/./b" and "a/b" differ
// although they name the same file, and checker and status play no part.
bool operator!=(const ZTPath& a, const ZTPath& b) { return a.utf8Str() != b.utf8Str(); }
bool operator<(const ZTPath& a, const ZTPath& b) { return a.utf8Str() < b.utf8Str(); }
bool operator<=(const ZTPath& a, const ZTPath& b) { return a.utf8Str() <= b.utf8Str(); }
bool operator>(const ZTPath& a, const ZTPath& b) { return a.utf8Str() > b.utf8Str(); }
bool operator>=(const ZTPath& a, const ZTPath& b) { return a.utf8Str() >= b.utf8Str(); }

std::ostream& operator<<(std::ostream& os, const ZTPath& path)
{
    return os << "Path \"" << path.utf8Str() << '"';
}

zt_location::zt_location(const ZTPath& path, int line, int column)
    : zt_location(path.utf8Str(), line, column)
{
}

// --- status -------------------------------------------------------------------------------------

void ZTPath::refreshStat() const
{
    // Both flags count: _cached is also set when caching is off, and then must not stop a new
    // query.
    if (_cacheEnabled && _cached) return;
    if (_path.empty()) {
        // _isFile, _isDir, _modTime and _size may keep older values here, so their getters test
        // _exists first.
        _canRead = _canWrite = _exists = false;
        return;
    }
    // The drive designator C: names the drive's root, not its current directory.
    const std::string target = isDriveDesignator() ? _path + '/' : _path;
    platform::FileStatus st;
    if (platform::fileStatus(target, st) == 0) {
        _exists = true;
        _isFile = st.isFile;
        _isDir = st.isDir;
        _canRead = st.canRead;
        _canWrite = st.canWrite;
        _modTime = st.modTime;
        _size = st.size;
    } else {
        // A missing file is writable when it can be created in its directory.
        std::string parent = dir();
        if (parent.empty()) parent = isAbsolute() ? "/" : ".";
        platform::FileStatus parentStatus;
        _exists = false;
        _canRead = false;
        _canWrite = platform::fileStatus(parent, parentStatus) == 0 && parentStatus.isDir &&
                    parentStatus.canWrite;
    }
    if (_checker) {
        // The checker can only take rights away; it cannot grant them or hide that the file
        // exists. It must not ask this path for isDir() or canRead(): _cached is not set yet, so
        // the query and the checker would call each other without end.
        const Permissions granted = _checker(*this);
        if (!granted.read) _canRead = false;
        if (!granted.write) _canWrite = false;
    }
    _cached = true;
}

bool ZTPath::exists() const
{
    // The first question asks the system for existence alone. From the second one on the full
    // status is fetched, so that with caching on later questions are answered from memory.
    if (_cached || _existsChecked) {
        refreshStat();
        return _exists;
    }
    _exists = !_path.empty() && platform::pathExists(isDriveDesignator() ? _path + '/' : _path);
    _existsChecked = true;
    return _exists;
}

bool ZTPath::isDir() const
{
    refreshStat();
    return _exists && _isDir;
}

bool ZTPath::isFile() const
{
    refreshStat();
    return _exists && _isFile;
}

void ZTPath::refreshPermissions() const
{
    if (!_cacheEnabled || !_rwCached) {
        refreshStat();
        _rwCached = true;
    }
}

bool ZTPath::canRead() const
{
    refreshPermissions();
    return _canRead;
}

bool ZTPath::canWrite() const
{
    refreshPermissions();
    return _canWrite;
}

std::int64_t ZTPath::modTime() const
{
    refreshStat();
    return _exists ? _modTime : 0;
}

std::int64_t ZTPath::sizeInBytes() const
{
    refreshStat();
    return _exists ? _size : 0;
}

void ZTPath::setCached(bool cached)
{
    _cacheEnabled = cached;
    _cached = false;
}

void ZTPath::setPermissionChecker(PermissionChecker checker)
{
    _checker = checker;
    // The permissions come from the status query, which applies the checker:
    // query again so a new checker restricts the very next answer.
    invalidate();
}

// Asks the checker only; whether the file system permits the write shows when the operation runs.
bool ZTPath::checkerAllowsWrite() const { return !_checker || _checker(*this).write; }

bool ZTPath::checkerAllowsEntryWrite() const
{
    if (!_checker) return true;
    // Removing or renaming a link changes the directory that holds it, not the file it points to,
    // so that directory is what the checker judges: for "a/link" it is "a", for "link" it is ".".
    if (!platform::isSymlink(_path)) return _checker(*this).write;
    std::string holder = dir();
    if (holder.empty()) holder = isAbsolute() ? "/" : ".";
    return _checker(ZTPath(holder)).write;
}

// --- file operations ----------------------------------------------------------------------------

int ZTPath::create_dir(int mode)
{
    if (!checkerAllowsWrite()) {
        ZT_LOG(ZT_IO, ZT_WARN, "Error creating directory for '" << *this << "' reason: access denied");
        return -3;
    }
    // Only the directory part is created, not the last component: "/a/b/f.txt" asks for /a and
    // /a/b. The result is 0 on success, -3 when the checker refuses, -1 when a relative path has
    // no directory part, or else the system's error number.
    const ZTPath dirPart = dirPath();
    if (dirPart.isNull()) return isAbsolute() ? 0 : -1; // "/x" lives in the root, which exists

    const std::vector<std::string> components = splitPathComponents(dirPart._path);
    if (components.empty()) return 0; // "//x": the root again
    ZTPath walk(_checker);
    std::size_t next = 0;
    const std::string& d = dirPart._path;
    // walk starts at the first component that can be created. For "C:/a/b" that is "C:/a", since
    // the drive itself cannot be made.
    if (d.size() >= 2 && isAsciiLetter(d[0]) && d[1] == ':') {
        walk.set(components[next++]); // the drive
        if (next < components.size()) walk.append(components[next++]);
    } else if (d[0] == '/') {
        // Keeps all the leading slashes: "/a/b" starts at "/a", "//server/share" at "//server".
        const std::size_t first = d.find_first_not_of('/');
        walk.set(d.substr(0, first) + components[next++]);
    } else {
        walk.set(components[next++]);
    }
    while (walk.exists() && next < components.size()) walk.append(components[next++]);
    // The loop above stops at the first missing component or at the last one; if that one exists,
    // there is nothing to create.
    if (walk.exists()) return 0;

    for (;;) {
        int error = platform::makeDirectory(walk._path, mode);
        // EEXIST: another creator won the race. Its directory counts as ours;
        // the status is asked afresh, not from the cache filled before the race.
        platform::FileStatus status;
        if (error == EEXIST && platform::fileStatus(walk._path, status) == 0 && status.isDir) error = 0;
        if (error) {
            ZT_LOG(ZT_IO, ZT_ALERT,
                   "Error creating directory: (" << walk << "):" << strutils::errorString(error));
            return error;
        }
        ZT_LOG(ZT_IO, ZT_DEBUG, "Directory created: " << walk);
        if (next == components.size()) break;
        walk.append(components[next++]);
    }
    _cached = false;
    return 0;
}

bool ZTPath::remove()
{
    if (!checkerAllowsEntryWrite()) {
        ZT_LOG(ZT_IO, ZT_WARN, "file remove failed: (" << *this << ") reason: access denied");
        return false;
    }
    // A file that cannot be made ready is not deleted, and the error from this step is the one
    // reported below.
    int error = platform::prepareRemoval(_path);
    if (error)
        ZT_LOG(ZT_IO, ZT_WARN, "failed to make file writeable prior to remove:" << *this);
    else
        error = platform::removeFile(_path);
    if (error)
        ZT_LOG(ZT_IO, ZT_WARN,
               "file remove failed: (" << *this << ")  reason: " << strutils::errorString(error));
    invalidate();
    return error == 0;
}

bool ZTPath::rename(const ZTPath& newName)
{
    // Both entries change: the source leaves its directory and the target is
    // replaced in its own.
    if (!canRead() || !canWrite() || !newName.canWrite() || !checkerAllowsEntryWrite() ||
        !newName.checkerAllowsEntryWrite()) {
        // A missing source ends here too, since refreshStat() reports it as unreadable; a missing
        // target passes when its directory is writable and the checkers agree.
        ZT_LOG(ZT_IO, ZT_WARN,
               "rename failed: from " << *this << " to " << newName << " reason: access denied");
        return false;
    }
    // One rename(2) replaces an existing target atomically: there is no moment
    // in which the target is gone and the source not yet in its place.
    const int error = platform::renamePath(_path, newName._path);
    if (error) {
        ZT_LOG(ZT_IO, ZT_WARN,
               "rename failed: from " << *this << " to " << newName
                                      << " reason: " << strutils::errorString(error));
        return false;
    }
    // From here on the object names the new place. It takes over the target's checker but keeps
    // its own when the target has none, so a rename does not drop the restriction.
    _path = newName._path;
    if (newName._checker) _checker = newName._checker;
    invalidate();
    return true;
}

bool ZTPath::touch()
{
    if (!checkerAllowsWrite()) {
        ZT_LOG(ZT_IO, ZT_WARN, "file touch failed: (" << *this << ") reason: access denied");
        return false;
    }
    // A missing file is refused, not created.
    if (!exists()) {
        ZT_LOG(ZT_IO, ZT_WARN, "file touch failed: (" << *this << ") reason: missing file");
        return false;
    }
    const int error = platform::touchNow(_path);
    if (error) {
        ZT_LOG(ZT_IO, ZT_WARN,
               "file touch failed: (" << *this << ") reason: _wutime failed with error:"
                                      << strutils::errorString(error));
        return false;
    }
    _cached = false;
    return true;
}

std::string ZTPath::fileUrl() const
{
    if (!isAbsolute()) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "Cannot convert relative path to a URL:" << _path);
        return {};
    }
    return (isAsciiLetter(_path[0]) ? "file:///" : "file://") + _path;
}

namespace {

// The directory part for resolving piece by piece: "/" for "/x".
ZTPath directoryToResolve(const ZTPath& path)
{
    std::string d = path.dir();
    if (d.empty() && path.isAbsolute()) d = "/";
    return ZTPath(d);
}

// realpath(3) needs every component to exist. When it fails, the existing
// leading part is resolved and the rest kept, except that a symbolic link met
// on the way is still followed: a dangling link must resolve to where a write
// through it would land, not to the link's own name. A chain of links longer
// than the system follows leaves `complete` false: its end is unknown. So does
// a real name or a link target holding a '\': a path text turns it into a
// separator, so the text would name another file than the system opens.
struct Resolver {
    // Once false it stays false, so a Resolver serves one query.
    bool complete = true;

    ZTPath real(const std::string& text)
    {
        if (text.find('\\') != std::string::npos) complete = false;
        return ZTPath(text);
    }

    ZTPath resolve(const ZTPath& path, int linkDepth)
    {
        std::string resolved;
        if (platform::resolvePath(path.utf8Str(), resolved)) return real(resolved);
        // The recursion on a relative path ends here: "a/b" leads to "a" and then to the empty
        // path, which stands for the working directory.
        if (path.isNull()) return real(Dir::current().path().utf8Str());

        const ZTPath dirPart = directoryToResolve(path);
        const std::string name = path.file();
        // The directory is resolved before ".." is applied, because the parent of a link's target
        // is not the link's textual parent: with "l" pointing to "/x/y", "l/.." is "/x".
        if (name == "..") return parentOf(resolve(dirPart, linkDepth));
        ZTPath result = resolve(dirPart, linkDepth);
        if (name == "." || name.empty()) return result;
        result.append(name);

        std::string target;
        if (!platform::isSymlink(result.utf8Str()) ||
            !platform::readSymlink(result.utf8Str(), target))
            return result;
        // Two links that point at each other would otherwise recurse without end; the limit
        // returns the last link reached and marks the answer incomplete.
        if (linkDepth >= kMaxLinkDepth || target.find('\\') != std::string::npos) {
            complete = false;
            return result;
        }
        // A relative target counts from the directory of the link: with /d/l pointing to a missing
        // x/y, the next path is /d/x/y, and the missing names are kept in the result.
        const ZTPath next =
            !target.empty() && target[0] == '/' ? ZTPath(target) : directoryToResolve(result) / target;
        return resolve(next, linkDepth + 1);
    }

    ZTPath parentOf(const ZTPath& resolved)
    {
        if (resolved.dir().empty()) return resolved.isAbsolute() ? ZTPath("/") : ZTPath();
        return resolve(resolved.dirPath(), 0);
    }
};

} // namespace

ZTPath ZTPath::realpath() const { return Resolver().resolve(*this, 0); }

ZTPath ZTPath::resolvedForRules() const
{
    Resolver resolver;
    ZTPath resolved = resolver.resolve(*this, 0);
    // An empty result tells the caller that the real place could not be determined, where
    // realpath() returns the text reached so far.
    return resolver.complete ? resolved : ZTPath();
}

// --- environment and standard locations ------------------------------------------------------

ZTPath ZTPath::fromEnv(const char* name, const ZTPath& def)
{
    std::string value;
    // A variable that is set but empty counts as unset. The value gets the checker of the default,
    // so both outcomes are under the same rules.
    if (platform::getEnv(name, value) && !value.empty()) return ZTPath(value, def._checker);
    return def;
}

PathList ZTPath::pathsFromEnv(const char* name)
{
    std::string value;
    if (!platform::getEnv(name, value)) return {};
    return pathsFromUtf8(value);
}

// The inner call is the fallback: USERPROFILE wins, then HOME, then def.
ZTPath ZTPath::home(const ZTPath& def) { return fromEnv("USERPROFILE", fromEnv("HOME", def)); }

ZTPath ZTPath::standardLocation(StandardLocation type, const ZTPath& def)
{
    platform::KnownFolder folder;
    switch (type) {
    // The home directory comes from the environment, the other folders from the platform layer; an
    // unknown type or a folder that cannot be found gives def.
    case HOME: return home(def);
    case DESKTOP: folder = platform::KnownFolder::Desktop; break;
    case DOWNLOADS: folder = platform::KnownFolder::Downloads; break;
    case DOCUMENTS: folder = platform::KnownFolder::Documents; break;
    case PICTURES: folder = platform::KnownFolder::Pictures; break;
    default:
        ZT_LOG(ZT_GENERAL, ZT_WARN,
               "ZTPath::standardLocation() unhandled type: " << static_cast<int>(type));
        return def;
    }
    std::string location;
    if (!platform::knownFolder(folder, location)) return def;
    return ZTPath(location, def._checker);
}

ZTPath ZTPath::desktop(const ZTPath& def) { return standardLocation(DESKTOP, def); }

ZTPath ZTPath::documents(const ZTPath& def) { return standardLocation(DOCUMENTS, def); }

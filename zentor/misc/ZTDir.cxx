/*
 * Lists, creates and removes directories on top of the platform layer, whose error numbers are
 * logged here and turned into false, an empty list or an empty Dir, while current() throws.
 * Recursive removal runs from Dir::remove() through removeChildren() into helpers that call each
 * other: removeChildrenAt() walks one open directory and hands its entries to removeDirectoryAt()
 * or removeFileAt(). The walk stops at the first failure, and what was deleted before it stays
 * deleted.
 */
#include <zentor/misc/ZTDir.hxx>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/platform/fs.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

namespace {

// '*' matches any run, '?' any one byte; everything else itself.
bool matchWildcard(const std::string& pattern, const std::string& name)
{
    // starP is the last '*' met and starN the place in name where its run ends. On a mismatch the
    // run grows by one byte and matching resumes behind the star. With "*ab" and "aab", 'b' fails
    // against the second 'a', so the star takes one byte and "ab" matches the rest.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool isDotEntry(const std::string& name) { return name == "." || name == ".."; }

// Removal below an open directory handle: entries are addressed relative to
// their directory, which is itself opened without following links, so the
// walk cannot be led out of the tree by a link or by a directory swapped for a
// link while it runs. The helpers collect their messages; Dir::removeChildren
// logs them under its own name.
using Messages = std::vector<std::string>;

std::string streamText(const ZTPath& path)
{
    std::ostringstream os;
    os << path;
    return os.str();
}

bool removeChildrenAt(const platform::DirHandle& dir, const ZTPath& dirPath, Messages& messages);

bool removeFileAt(const platform::DirHandle& parent, const std::string& name, const ZTPath& path,
                  Messages& messages)
{
    // The path carries the checker of the Dir it came from, as operator/ copies it; the deletion
    // itself goes by name through the open parent.
    if (!path.checkerAllowsEntryWrite()) {
        messages.push_back("file remove failed: (" + streamText(path) + ") reason: access denied");
        return false;
    }
    const int error = parent.unlinkChild(name);
    if (error)
        messages.push_back("file remove failed: (" + streamText(path) +
                           ")  reason: " + strutils::errorString(error));
    return error == 0;
}

bool removeDirectoryAt(const platform::DirHandle& parent, const std::string& name,
                       const ZTPath& path, Messages& messages)
{
    platform::DirHandle child;
    int error = child.openChild(parent, name);
    // The entry was listed as a directory but is now a link or a plain file, so the entry itself
    // is removed and nothing behind it is touched.
    if (error == ELOOP || error == ENOTDIR) return removeFileAt(parent, name, path, messages);
    if (!error) {
        if (!removeChildrenAt(child, path, messages)) {
            messages.push_back("Dir at:" + streamText(path) + " failed to remove children");
            return false;
        }
        error = parent.removeChildDirectory(name);
    }
    if (error) {
        messages.push_back("rmdir failed for '" + path.utf8Str() +
                           "': " + strutils::errorString(error));
        return false;
    }
    return true;
}

bool removeChildrenAt(const platform::DirHandle& dir, const ZTPath& dirPath, Messages& messages)
{
    // The whole listing is read before the first deletion, so removing entries cannot disturb it;
    // sorting makes the order of deletions and messages repeatable.
    std::vector<platform::DirEntry> entries;
    if (const int error = dir.entries(entries)) {
        messages.push_back("failed to remove:" + streamText(dirPath) +
                           " reason: " + strutils::errorString(error));
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    for (const platform::DirEntry& entry : entries) {
        const ZTPath entryPath = dirPath / entry.name;
        const bool removed = entry.kind == platform::EntryKind::Directory
                                 ? removeDirectoryAt(dir, entry.name, entryPath, messages)
                                 : removeFileAt(dir, entry.name, entryPath, messages);
        if (!removed) {
            // Each level adds its own lines, innermost first: if a/b/f cannot be unlinked below a,
            // the list holds the reason for f, then a/b/f, then the failed children of a/b, then
            // a/b.
            messages.push_back("failed to remove:" + streamText(entryPath));
            return false;
        }
    }
    return true;
}

} // namespace

Dir::Dir() = default;

// Caching is off because create() and remove() change the disk without telling _path; a remembered
// status would make exists() answer for the time before.
Dir::Dir(const ZTPath& path) : _path(path) { _path.setCached(false); }

Dir::Dir(const ZTPath& base, const std::string& name) : _path(base / name)
{
    _path.setCached(false);
}

Dir::~Dir()
{
    // A destructor cannot return the result, so a failed removal shows only in the log.
    if (_removeOnDestroy) remove(true);
}

Dir Dir::current()
{
    std::string cwd;
    const int error = platform::currentDirectory(cwd);
    if (error == ENOENT) throw zt_exception("The current directory is invalid", nullptr, zt_location(), true);
    if (error) throw zt_exception(strutils::errorString(error), "", zt_location(), true);
    return Dir(ZTPath(cwd));
}

Dir Dir::tempDir(const std::string& prefix)
{
    std::string created;
    const int error = platform::makeTempDirectory(prefix, created);
    if (error) {
        ZT_LOG(ZT_IO, ZT_WARN,
               "failed to create temporary directory at " << ZTPath(created) << ": "
                                                         << strutils::errorString(error));
        return Dir();
    }
    return Dir(ZTPath(created));
}

PathList Dir::children(int flags, const std::string& nameFilter) const
{
    // The default applies to exactly 0. WITH_HIDDEN alone, for example, lists nothing, because
    // neither FILES nor DIRECTORIES is set.
    if (flags == 0) flags = FILES | DIRECTORIES | SKIP_DOT_ENTRIES;
    std::vector<platform::DirEntry> entries;
    if (const int error = platform::listDirectory(_path.utf8Str(), entries)) {
        ZT_LOG(ZT_GENERAL, ZT_WARN,
               "Dir::children: FindFirstFile failed:" << _path << " with error:" << error);
        return {};
    }

    // The leading star turns the filter into a match on the end of the name: ".txt" becomes
    // "*.txt", and an empty filter becomes "*".
    const std::string pattern = "*" + nameFilter;
    PathList result;
    for (const platform::DirEntry& entry : entries) {
        const std::string& name = entry.name;
        if (!matchWildcard(pattern, name)) continue;
        if (entry.targetKind == platform::EntryKind::Directory) {
            if ((flags & SKIP_DOT_ENTRIES) && isDotEntry(name)) continue;
            if (!(flags & DIRECTORIES)) continue;
        } else {
            // Devices, pipes, sockets and dangling links are not listed.
            if (entry.targetKind != platform::EntryKind::File) continue;
            if (!(flags & FILES)) continue;
            // Hidden names are dropped for files only; a directory such as .cache is listed with
            // or without WITH_HIDDEN.
            if (!(flags & WITH_HIDDEN) && name[0] == '.') continue;
        }
        result.push_back(file(name));
    }
    std::sort(result.begin(), result.end(),
              [](const ZTPath& a, const ZTPath& b) { return a.file() < b.file(); });
    return result;
}

ZTPath Dir::file(const std::string& name) const
{
    // The copy keeps the checker of _path but gets caching switched back on, so a listed entry can
    // remember its own status.
    ZTPath entry(_path);
    entry.setCached(true);
    entry.append(name);
    return entry;
}

Dir Dir::parent() const { return Dir(ZTPath(_path.dir())); }

bool Dir::isEmpty() const
{
    if (!_path.exists()) return true;
    return platform::isDirectoryEmpty(_path.utf8Str());
}

bool Dir::create(int mode)
{
    if (exists()) return false;
    // The recursion climbs to the nearest existing directory and creates on the way back: for
    // a/b/c with only a present, a/b is made first, then a/b/c. It ends at the latest where
    // parent() is null, as for a one-part relative path.
    Dir up = parent();
    if (!up.isNull() && !up.exists() && !up.create(mode)) return false;
    const int error = platform::makeDirectory(_path.utf8Str(), mode);
    if (error) {
        ZT_LOG(ZT_IO, ZT_WARN,
               "directory creation failed for '" << _path.utf8Str()
                                                 << "': " << strutils::errorString(error));
        return false;
    }
    return true;
}

bool Dir::remove(bool recursive)
{
    if (!exists()) {
        ZT_LOG(ZT_IO, ZT_WARN, "attempt to remove non-existant dir:" << _path);
        return false;
    }
    int error;
    // This must be asked before any recursion, because exists() is also true for a link to a
    // directory.
    if (platform::isSymlink(_path.utf8Str())) {
        // A link to a directory: the link goes, the directory it names stays.
        error = platform::removeFile(_path.utf8Str());
    } else {
        if (recursive && !removeChildren()) {
            ZT_LOG(ZT_IO, ZT_WARN, "Dir at:" << _path << " failed to remove children");
            return false;
        }
        error = platform::removeDirectory(_path.utf8Str());
    }
    if (error) {
        ZT_LOG(ZT_IO, ZT_WARN,
               "rmdir failed for '" << _path.utf8Str() << "': " << strutils::errorString(error));
        return false;
    }
    return true;
}

bool Dir::removeChildren() const
{
    // Nothing to remove counts as success here, unlike in remove(), where a missing directory is a
    // failure.
    if (!exists()) return true;
    platform::DirHandle handle;
    if (const int error = handle.open(_path.utf8Str())) {
        // ELOOP: the path is a link; its target's entries are not ours to remove.
        ZT_LOG(ZT_IO, ZT_WARN,
               "failed to remove:" << _path << " reason: " << strutils::errorString(error));
        return false;
    }
    Messages messages;
    const bool removed = removeChildrenAt(handle, _path, messages);
    for (const std::string& message : messages) ZT_LOG(ZT_IO, ZT_WARN, message);
    return removed;
}

} // namespace zentor

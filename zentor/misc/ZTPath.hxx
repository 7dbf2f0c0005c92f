// ZTPath: the value type for a file-system path.
//
// The text is UTF-8 with '/' as the only separator and never ends in '/'
// unless it is "/" itself. Beside the text a path carries an optional
// permission checker and a small cache of the file's status, so asking the same
// object again costs no system call until something invalidates the cache.
//
//   ZTPath models = ZTPath::fromEnv("OV_ROOT", ZTPath("/usr/share/ov")) / "Models";
//   if (models.isDir()) ...
//
// System calls on this platform take utf8Str() as it is; the wide forms
// (wstr(), plainWstr()) exist for wide-character interfaces only.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class ZTPath;
using PathList = std::vector<ZTPath>;

class ZTPath {
public:
    struct Permissions {
        bool read : 1;
        bool write : 1;
    };
    // Restricts what status queries report and which file operations run.
    using PermissionChecker = Permissions (*)(const ZTPath&);

    enum StandardLocation { HOME = 0, DESKTOP = 1, DOWNLOADS = 2, DOCUMENTS = 3, PICTURES = 4 };

    // --- construction (every constructor normalises the text) ---
    explicit ZTPath(PermissionChecker checker = nullptr);
    ZTPath(const std::string& text, PermissionChecker checker = nullptr);
    ZTPath(const char* text, PermissionChecker checker = nullptr);
    // Wide text of UTF-16 code units (the form of the wide file interfaces).
    explicit ZTPath(const std::wstring& text, PermissionChecker checker = nullptr);
    // `base` with `relative` appended; takes the base's caching flag, not its checker.
    ZTPath(const ZTPath& base, const std::string& relative, PermissionChecker checker = nullptr);

    static ZTPath fromUtf8(const std::string& text, PermissionChecker checker = nullptr);
    // Text in the system 8-bit code page, as command-line arguments come.
    static ZTPath fromLocal8Bit(const char* text);

    // --- changing the text (each normalises and invalidates the status) ---
    void set(const std::string& text);
    // Adds a component, with a '/' unless the component begins with one.
    void append(const std::string& component);
    // Adds text with no separator.
    void concat(const std::string& text);
    // Appends ";" and the entry through append(): "a" + "b" gives "a/;b".
    void addListEntry(const std::string& entry);
    ZTPath operator/(const std::string& component) const;

    // --- reading the text (no file-system access) ---
    const std::string& utf8Str() const { return _path; }
    const std::string& str() const { return _path; }
    std::string dir() const;     // before the last '/'
    ZTPath dirPath() const;      // dir() as a path without checker
    std::string file() const;    // after the last '/'
    std::string fileBase() const; // the file name up to its first '.'
    std::string base() const;    // the text without the last extension
    std::string extension() const;
    std::string lowerExtension() const;
    std::string completeLowerExtension() const; // "tar.gz" of "d/A.Tar.GZ"
    bool isAbsolute() const;
    bool isNull() const { return _path.empty(); }
    bool isDriveDesignator() const; // "C:"
    PermissionChecker permissionChecker() const { return _checker; }

    // --- conversions ---
    // Wide forms for the wide-character interfaces: UTF-16 code units, with the
    // long-path form for absolute paths of 240 units or more.
    std::wstring wstr() const;
    std::wstring plainWstr() const;
    std::string local8BitStr() const;
    std::string nativeLocal8BitStr() const; // with '\' separators

    // --- lists (";"-separated) ---
    static PathList pathsFromUtf8(const std::string& list);
    static PathList pathsFromLocal8Bit(const std::string& list);
    static std::string join(const PathList& paths, const std::string& separator);

    // --- status (answers come from the cache while it is valid) ---
    bool exists() const;
    bool isDir() const;
    bool isFile() const;
    bool canRead() const;
    // For a path that does not exist: whether its directory is writable.
    bool canWrite() const;
    std::int64_t modTime() const;    // seconds since 1970-01-01 UTC
    std::int64_t sizeInBytes() const;
    void setCached(bool cached);
    void setPermissionChecker(PermissionChecker checker);
    bool checkerAllowsWrite() const;
    // Whether the checker lets this directory entry be removed or replaced. A
    // symbolic link is judged by the directory that holds it, since the link
    // changes and not what it points to; anything else by its own path.
    bool checkerAllowsEntryWrite() const;
    void refreshPermissions() const;

    // --- file operations (failures are logged and reported by the result) ---
    // Creates the missing directories of dir(): 0 done, -1 no directory part,
    // -3 refused by the checker, else the errno of the failed creation.
    int create_dir(int mode = 0755);
    bool remove();
    // Moves the file with one atomic rename(2): an existing target is replaced,
    // and on failure both files stay as they were.
    bool rename(const ZTPath& newName);
    // Sets the times to now; never creates the file.
    bool touch();
    std::string fileUrl() const;
    // The absolute form with symbolic links resolved; without checker.
    ZTPath realpath() const;

    // --- environment and standard locations ---
    static ZTPath fromEnv(const char* name, const ZTPath& def = ZTPath());
    static PathList pathsFromEnv(const char* name);
    static ZTPath home(const ZTPath& def = ZTPath());
    static ZTPath standardLocation(StandardLocation type, const ZTPath& def = ZTPath());
    static ZTPath desktop(const ZTPath& def = ZTPath());
    static ZTPath documents(const ZTPath& def = ZTPath());

    // --- access rules for scripts ---
    static void addAllowedPath(const std::string& pattern, bool write);
    static void clearAllowedPaths(bool write);
    static std::vector<std::string>& allowedPaths(bool write);
    static bool allowTree(const std::string& path, Permissions permissions);
    static bool allowFile(const std::string& path, Permissions permissions);
    // The resolved path when it matches a pattern of the read or write list,
    // else the empty path.
    ZTPath validate(bool write) const;
    static Permissions VexaIORulesChecker(const ZTPath& path);
    // realpath(), or the empty path when a chain of links is too long to
    // follow to its end: the rules cannot judge where such a path leads.
    ZTPath resolvedForRules() const;

private:
    void fix();
    void invalidate();
    void refreshStat() const;

    std::string _path;
    PermissionChecker _checker = nullptr;
    mutable bool _cached : 1;
    mutable bool _rwCached : 1;
    bool _cacheEnabled : 1;
    mutable bool _canRead : 1;
    mutable bool _canWrite : 1;
    mutable bool _exists : 1;
    mutable bool _isDir : 1;
    mutable bool _isFile : 1;
    mutable bool _existsChecked : 1;
    mutable std::int64_t _modTime = 0;
    mutable std::int64_t _size = 0;
};

// Texts only, byte by byte; the checker and the cache take no part.
bool operator==(const ZTPath& a, const ZTPath& b);
bool operator!=(const ZTPath& a, const ZTPath& b);
bool operator<(const ZTPath& a, const ZTPath& b);
bool operator<=(const ZTPath& a, const ZTPath& b);
bool operator>(const ZTPath& a, const ZTPath& b);
bool operator>=(const ZTPath& a, const ZTPath& b);

// Path "text"
std::ostream& operator<<(std::ostream& os, const ZTPath& path);

// The rules of one reader that may open only files below a few folders:
// judged as the script rules judge a path (ZTPath::validate), by where its
// links and ".." lead, against each folder's resolved form and everything
// below it.
//
//   ZTPathTrees allowed;
//   allowed.allowTree(ZTPath(sceneryDir));
//   if (!allowed.allows(sceneryDir / name)) ...refuse name...
class ZTPathTrees {
public:
    // False (nothing added) when the folder's links cannot be followed to
    // their end.
    bool allowTree(const ZTPath& root);
    bool empty() const { return _patterns.empty(); }
    // Whether the path resolves to an allowed folder or below one; a path
    // whose links cannot be followed to their end is refused.
    bool allows(const ZTPath& path) const;

private:
    std::vector<std::string> _patterns;
};

namespace zentor {
// Cuts a ";"-separated list; see ZTPath::pathsFromUtf8.
std::vector<std::string> splitPathList(const std::string& list);
// The components between '/', empty ones dropped.
std::vector<std::string> splitPathComponents(const std::string& path);
} // namespace zentor

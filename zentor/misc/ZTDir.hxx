// zentor::Dir: a directory handle on a ZTPath. Lists entries by kind and name
// pattern, creates a directory with its missing parents, removes a directory
// alone or with its whole tree, and makes temporary directories that can
// remove themselves.
//
// Removal never follows a symbolic link: a link inside the tree is removed
// itself, and what it points to is left alone.
#pragma once

#include <string>

#include <zentor/misc/ZTPath.hxx>

namespace zentor {

class Dir {
public:
    enum {
        FILES = 0x1,
        DIRECTORIES = 0x2,
        SKIP_DOT_ENTRIES = 0x1000,
        WITH_HIDDEN = 0x2000, // also files whose names begin with '.'
    };

    Dir();
    // The path with status caching off: every question asks the system again.
    explicit Dir(const ZTPath& path);
    Dir(const ZTPath& base, const std::string& name);
    Dir(const Dir&) = default;
    Dir& operator=(const Dir&) = default;
    // Removes the whole tree when setRemoveOnDestroy() was called.
    ~Dir();

    // Throws zt_exception when the working directory cannot be had.
    static Dir current();
    // A new directory <tmp>/<prefix>XXXXXX (mode 0700, made by mkdtemp), or an
    // empty Dir on failure.
    static Dir tempDir(const std::string& prefix);

    // The entries sorted by file name. Flags 0 mean FILES | DIRECTORIES |
    // SKIP_DOT_ENTRIES. `nameFilter` matches the end of a name and may hold the
    // wildcards '*' and '?'. A link is listed by the kind of what it points to.
    PathList children(int flags = 0, const std::string& nameFilter = "") const;

    ZTPath file(const std::string& name) const;
    Dir parent() const;
    const ZTPath& path() const { return _path; }
    bool exists() const { return _path.isDir(); }
    bool isNull() const { return _path.isNull(); }
    bool isEmpty() const;

    // False when the directory exists already; creates missing parents first.
    bool create(int mode = 0755);
    // True when the directory is gone. A path that is a symbolic link loses the
    // link only.
    bool remove(bool recursive = false);
    bool removeChildren() const;
    void setRemoveOnDestroy() { _removeOnDestroy = true; }

private:
    ZTPath _path;
    bool _removeOnDestroy = false;
};

} // namespace zentor

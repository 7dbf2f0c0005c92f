// File-system services the core library needs, over POSIX. Paths are UTF-8
// byte strings handed to the system unchanged. Functions that can fail return 0
// or the errno value of the failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentor {
namespace platform {

struct FileStatus {
    bool isFile = false;      // a regular file (after following links)
    bool isDir = false;       // a directory (after following links)
    bool canRead = false;     // for the effective user, by faccessat(2)
    bool canWrite = false;
    std::int64_t modTime = 0; // seconds since 1970-01-01 UTC
    std::int64_t size = 0;
};

// Status of a path, following symbolic links; 0 or errno.
int fileStatus(const std::string& path, FileStatus& status);
// The cheap existence test (follows links).
bool pathExists(const std::string& path);
// True when the path itself is a symbolic link (not followed).
bool isSymlink(const std::string& path);
// The target text of a symbolic link.
bool readSymlink(const std::string& path, std::string& target);
// The absolute path with every link resolved; every component must exist.
bool resolvePath(const std::string& path, std::string& resolved);
// 0 or errno (ERANGE, ENOENT, ...).
int currentDirectory(std::string& out);

int makeDirectory(const std::string& path, int mode);
int removeDirectory(const std::string& path);
// Removes a directory entry that is not a directory; a symbolic link is
// removed itself, never its target.
int removeFile(const std::string& path);
// What POSIX needs before removing a file: nothing but the entry itself (the
// file's own mode does not matter to unlink(2) and is never changed).
int prepareRemoval(const std::string& path);
// rename(2): atomically replaces an existing target.
int renamePath(const std::string& from, const std::string& to);
// Access and modification time to now; never creates the file.
int touchNow(const std::string& path);
// A new directory <tmp>/<prefix>XXXXXX with mode 0700 (mkdtemp), <tmp> from
// $TMPDIR or /tmp.
int makeTempDirectory(const std::string& prefix, std::string& created);

// An environment variable; false when it is unset.
bool getEnv(const char* name, std::string& value);

enum class EntryKind { File, Directory, Symlink, Other };

struct DirEntry {
    std::string name;
    EntryKind kind;        // of the entry itself (links not followed)
    EntryKind targetKind;  // after following a link; Other when it dangles
};

// The entries of a directory, "." and ".." included; 0 or errno.
int listDirectory(const std::string& path, std::vector<DirEntry>& entries);
// True when the directory has no entry besides "." and "..".
bool isDirectoryEmpty(const std::string& path);

// A directory opened without following a symbolic link, so a tree walk through
// handles never leaves the tree even when entries change under it.
class DirHandle {
public:
    DirHandle() = default;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DirHandle(DirHandle&& other) noexcept;
    DirHandle& operator=(DirHandle&& other) noexcept;
    ~DirHandle();

    // 0 or errno; ELOOP or ENOTDIR when the path is a link or no directory.
    int open(const std::string& path);
    int openChild(const DirHandle& parent, const std::string& name);
    bool isOpen() const { return _fd >= 0; }

    // Entries with their own kinds (links not followed), without . and ..
    int entries(std::vector<DirEntry>& out) const;
    int unlinkChild(const std::string& name) const;
    int removeChildDirectory(const std::string& name) const;

private:
    int _fd = -1;
};

} // namespace platform
} // namespace zentor

/*
 * Wraps POSIX file calls so that failures come back as errno values or false, and results go into
 * output parameters. Path functions work on whole paths, while DirHandle keeps a descriptor and
 * reaches children relative to it, so renaming a parent directory does not redirect the work. Both
 * ways of listing a directory share readEntries, which works out each entry's kind. Descriptors,
 * directory streams and strings allocated by the C library each have an owner that releases them.
 */
#include <zentor/platform/fs.hxx>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zentor {
namespace platform {

namespace {

EntryKind kindOf(mode_t mode)
{
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Other;
}

// The system call runs while the argument is evaluated, so errno is read right after it, and only
// on failure, when it has a meaning.
int errorOf(int result) { return result == 0 ? 0 : errno; }

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Reads every entry of an open directory stream; kinds relative to `fd`.
void readEntries(DIR* d, int fd, bool withDots, bool followLinks, std::vector<DirEntry>& out)
{
    while (dirent* e = readdir(d)) {
        const bool dot = std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0;
        if (dot && !withDots) continue;
        struct stat st;
        // The name is copied into the entry because the next readdir may overwrite the dirent.
        DirEntry entry{e->d_name, EntryKind::Other, EntryKind::Other};
        // Most file systems report the kind with the name, sparing a stat per entry.
        switch (e->d_type) {
        case DT_REG: entry.kind = EntryKind::File; break;
        case DT_DIR: entry.kind = EntryKind::Directory; break;
        case DT_LNK: entry.kind = EntryKind::Symlink; break;
        case DT_UNKNOWN:
            // An entry that vanished since it was read fails here and stays Other.
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.kind = kindOf(st.st_mode);
            break;
        default: break;
        }
        entry.targetKind = entry.kind;
        if (entry.kind == EntryKind::Symlink) {
            // Reset first, so a dangling link, or any link when followLinks is false, reports
            // Other as its target.
            entry.targetKind = EntryKind::Other;
            if (followLinks && fstatat(fd, e->d_name, &st, 0) == 0)
                entry.targetKind = kindOf(st.st_mode);
        }
        out.push_back(std::move(entry));
    }
}

} // namespace

int fileStatus(const std::string& path, FileStatus& status)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    status.isFile = S_ISREG(st.st_mode);
    status.isDir = S_ISDIR(st.st_mode);
    // AT_EACCESS checks with the effective user and group ids; without it the real ids would be
    // used.
    status.canRead = faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
    status.canWrite = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    status.modTime = static_cast<std::int64_t>(st.st_mtime);
    status.size = static_cast<std::int64_t>(st.st_size);
    return 0;
}

// A dangling link counts as missing, since access follows it.
bool pathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool isSymlink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool readSymlink(const std::string& path, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        // readlink adds no terminator and cuts a long target silently. A result that fills the
        // buffer may be incomplete, so a 256-byte target is read again with 512 bytes.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool resolvePath(const std::string& path, std::string& resolved)
{
    if (path.empty()) return false;
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> result(::realpath(path.c_str(), nullptr), &std::free);
    if (!result) return false;
    resolved = result.get();
    return true;
}

int currentDirectory(std::string& out)
{
    // With a null buffer and size 0 the C library allocates as much as the path needs, so no
    // length limit is set here.
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return errno;
    out = cwd.get();
    return 0;
}

int makeDirectory(const std::string& path, int mode)
{
    // The process umask still removes bits from mode.
    return errorOf(mkdir(path.c_str(), static_cast<mode_t>(mode)));
}

int removeDirectory(const std::string& path) { return errorOf(rmdir(path.c_str())); }

int removeFile(const std::string& path) { return errorOf(unlink(path.c_str())); }

int prepareRemoval(const std::string& path)
{
    struct stat st;
    // lstat looks at the entry itself, so a dangling link is still found and can be removed.
    return errorOf(lstat(path.c_str(), &st));
}

int renamePath(const std::string& from, const std::string& to)
{
    return errorOf(::rename(from.c_str(), to.c_str()));
}

int touchNow(const std::string& path)
{
    // utimensat on the path follows a link to its target, as writing would.
    return errorOf(utimensat(AT_FDCWD, path.c_str(), nullptr, 0));
}

int makeTempDirectory(const std::string& prefix, std::string& created)
{
    std::string dir;
    // A variable that is set but empty makes getEnv return true, hence the second test.
    if (!getEnv("TMPDIR", dir) || dir.empty()) dir = "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string name = dir + "/" + prefix + "XXXXXX";
    created = name; // the template, should the creation fail
    // mkdtemp replaces the six X characters in place, so name holds the real path only after
    // success.
    if (!mkdtemp(name.data())) return errno;
    created = name;
    return 0;
}

bool getEnv(const char* name, std::string& value)
{
    const char* v = std::getenv(name);
    if (!v) return false;
    value = v;
    return true;
}

int listDirectory(const std::string& path, std::vector<DirEntry>& entries)
{
    DirPtr d(opendir(path.c_str()));
    if (!d) return errno;
    // The descriptor still belongs to the stream, which closes it; it must not be closed
    // separately.
    readEntries(d.get(), dirfd(d.get()), true, true, entries);
    return 0;
}

bool isDirectoryEmpty(const std::string& path)
{
    DirPtr d(opendir(path.c_str()));
    // A directory that cannot be opened is reported as not empty.
    if (!d) return false;
    while (dirent* e = readdir(d.get()))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return false;
    return true;
}

// Setting the source to -1 leaves one owner, so the descriptor is closed once.
DirHandle::DirHandle(DirHandle&& other) noexcept : _fd(other._fd) { other._fd = -1; }

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept
{
    if (this != &other) {
        if (_fd >= 0) close(_fd);
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

DirHandle::~DirHandle()
{
    if (_fd >= 0) close(_fd);
}

int DirHandle::open(const std::string& path)
{
    // O_NOFOLLOW guards the last component only; links earlier in the path are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    *this = DirHandle();
    // The old descriptor is released only after the new one has opened, so a failed open leaves
    // the handle as it was.
    _fd = fd;
    return 0;
}

int DirHandle::openChild(const DirHandle& parent, const std::string& name)
{
    // parent._fd is used before this handle is reset, so a handle may be its own parent and step
    // down into a child.
    const int fd = openat(parent._fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    *this = DirHandle();
    _fd = fd;
    return 0;
}

int DirHandle::entries(std::vector<DirEntry>& out) const
{
    // fdopendir takes over the descriptor it is given: hand it a duplicate.
    const int fd = dup(_fd);
    if (fd < 0) return errno;
    DirPtr d(fdopendir(fd));
    if (!d) {
        // Saved first because close may change errno. After a failed fdopendir the duplicate still
        // belongs to this function.
        const int error = errno;
        close(fd);
        return error;
    }
    // A duplicate shares its read position with the original, so without the rewind a second call
    // would start where the first one ended.
    rewinddir(d.get());
    readEntries(d.get(), fd, false, false, out);
    return 0;
}

int DirHandle::unlinkChild(const std::string& name) const
{
    // With flags 0 unlinkat does not remove directories; those go through removeChildDirectory,
    // which requires them to be empty.
    return errorOf(unlinkat(_fd, name.c_str(), 0));
}

int DirHandle::removeChildDirectory(const std::string& name) const
{
    return errorOf(unlinkat(_fd, name.c_str(), AT_REMOVEDIR));
}

} // namespace platform
} // namespace zentor

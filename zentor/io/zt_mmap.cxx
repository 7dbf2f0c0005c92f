/*
 * Reads a file through a read-only shared mapping of all its bytes and one 32-bit position. open()
 * makes the mapping, so it has to succeed before data is read; close() or the destructor drops it,
 * and with it the pointers handed out by get(), ptr() and advance(). read() and readline() go
 * through Private::copy(), which starts the data again while repeats are left. advance(),
 * forward() and read_blocks() move the same position but stop at the end without repeating.
 */
#include <zentor/io/zt_mmap.hxx>

#include <zentor/debug/logstream.hxx>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct ZTMMapFile::Private {
    ZTPath path;
    int fd = -1;
    // True until open() succeeds. A later call that cannot deliver sets it again, not the one that
    // takes the last byte.
    bool eof = true;
    int repeat = 1;
    int repeatsDone = 0;
    int extraFlags = 0;
    char* data = nullptr;
    int32_t pos = 0;
    int64_t size = 0;
    size_t mapped = 0;

    std::string pathText() const { return "Path \"" + path.str() + "\""; }

    // Delivers up to n bytes from the position, repeating the data from the
    // start while the repeat count allows.
    int copy(char* buf, int n)
    {
        if (n <= 0) return 0;
        int count = int(std::min<int64_t>(n, size - pos));
        // A call that reaches the end returns short and the next one starts over, so one result
        // never mixes two passes. With repeat 3, repeatsDone goes 0, 1, 2 and the data is
        // delivered three times.
        if (count <= 0 && (repeat < 0 || repeatsDone < repeat - 1)) {
            ++repeatsDone;
            // Nothing left at position 0 means there is no data at all, so the end flag is set
            // instead of starting over.
            if (pos != 0) {
                pos = 0;
                count = int(std::min<int64_t>(n, size));
            }
        }
        if (count <= 0) {
            eof = true;
            return 0;
        }
        std::memcpy(buf, data + pos, size_t(count));
        pos += count;
        return count;
    }
};

ZTMMapFile::ZTMMapFile(const ZTPath& path, int repeat, int extraFlags) : d(new Private)
{
    setType(ZT_IO_FILE);
    d->path = path;
    d->repeat = repeat;
    d->extraFlags = extraFlags;
}

// The object takes over the descriptor: open() maps it without using a path, and close() or the
// destructor closes it.
ZTMMapFile::ZTMMapFile(int fd) : d(new Private)
{
    setType(ZT_IO_FILE);
    d->fd = fd;
}

ZTMMapFile::ZTMMapFile() : d(new Private) { setType(ZT_IO_FILE); }

ZTMMapFile::~ZTMMapFile() { close(); }

bool ZTMMapFile::open(int mode)
{
    setDirection(mode);
    if (mode != 1 && mode != 2) {
        ZT_LOG(ZT_IO, ZT_ALERT, "Error:  bidirection mode not available for files.");
        return false;
    }
    if (d->fd < 0) {
        int flags = mode == 2 ? (O_WRONLY | O_CREAT | O_TRUNC | d->extraFlags) : (O_RDONLY | d->extraFlags);
        d->fd = ::open(d->path.local8BitStr().c_str(), flags | O_CLOEXEC, 0600);
        if (d->fd < 0) {
            int e = errno;
            ZT_LOG(ZT_IO, ZT_ALERT, "Error opening file: " << d->pathText() << "\n\t" << std::strerror(e));
            return false;
        }
    }
    struct stat st;
    // Positions are int32_t, so larger files are refused. From here on a failed open() keeps the
    // descriptor in d->fd until close() or destruction.
    if (fstat(d->fd, &st) != 0 || st.st_size > INT32_MAX) {
        int e = errno;
        ZT_LOG(ZT_IO, ZT_ALERT, "Error mmapping file: fstat failed: " << d->pathText() << "\n\t"
                                                                      << std::strerror(e));
        return false;
    }
    if (st.st_size == 0) {
        // An empty file cannot be mapped: it reads as no data.
        ZT_LOG(ZT_IO, ZT_ALERT, "Error mmapping file: CreateFileMapping failed: " << d->pathText() << "\n\t"
                                                                                  << "empty file");
        return false;
    }
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, d->fd, 0);
    if (p == MAP_FAILED) {
        int e = errno;
        ZT_LOG(ZT_IO, ZT_ALERT, "Error mmapping file: MapViewOfFile failed: " << d->pathText() << "\n\t"
                                                                              << std::strerror(e));
        return false;
    }
    d->data = static_cast<char*>(p);
    d->mapped = size_t(st.st_size);
    d->size = st.st_size;
    d->eof = false;
    return true;
}

bool ZTMMapFile::open_path(const ZTPath& path, int mode)
{
    d->path = path;
    return open(mode);
}

int ZTMMapFile::read(char* buf, int n) { return d->copy(buf, n); }

int ZTMMapFile::readline(char* buf, int n)
{
    int32_t start = d->pos;
    int count = d->copy(buf, n);
    // pos - count is where the copied bytes began; after a restart that is 0, not the old
    // position.
    if (count > 0 && d->pos - count == 0 && start != 0) start = 0; // the data repeated
    int kept = 0;
    while (kept < count && buf[kept] != '\n') ++kept;
    if (kept < count) ++kept;
    // Gives back what copy() took beyond the line: asked for 10 bytes at 0 of a 6-byte file whose
    // first line has 3, copy() moves to 6 and this sets 3.
    d->pos = start + kept;
    buf[kept] = 0;
    return kept;
}

int ZTMMapFile::write(const char* buf, int n)
{
    (void)buf;
    // The view is read-only: writes have no target.
    int count = 0;
    if (n > 0) {
        d->eof = true;
        ZT_LOG(ZT_IO, ZT_ALERT, "Error writing data to mmaped-: " << d->pathText() << "\n\t"
                                                                  << "read-only mapping");
    }
    return count;
}

int ZTMMapFile::writestring(const char* str) { return write(str, int(std::strlen(str))); }

bool ZTMMapFile::close()
{
    if (d->fd < 0) return false;
    if (d->data) munmap(d->data, d->mapped);
    d->data = nullptr;
    d->mapped = 0;
    if (::close(d->fd) != 0) {
        int e = errno;
        ZT_LOG(ZT_IO, ZT_ALERT, "Error closing mmaped-file: " << d->pathText() << "\n\t" << std::strerror(e));
        // Given up even after a failure, so a second close() cannot hit a descriptor number the
        // system has reused.
        d->fd = -1;
        return false;
    }
    d->fd = -1;
    d->eof = true;
    return true;
}

bool ZTMMapFile::eof() const { return d->eof; }
const char* ZTMMapFile::get() const { return d->data; }
int64_t ZTMMapFile::get_size() const { return d->size; }
const char* ZTMMapFile::ptr() const { return d->data ? d->data + d->pos : nullptr; }

const char* ZTMMapFile::advance(int n)
{
    // All or nothing: with size 10 and position 8, advance(2) succeeds and leaves the end flag
    // alone, while advance(3) returns null and moves to 10.
    if (n < 0 || d->size - d->pos < n) {
        d->pos = int32_t(d->size);
        d->eof = true;
        return nullptr;
    }
    const char* p = d->data + d->pos;
    d->pos += n;
    return p;
}

int ZTMMapFile::forward(int n)
{
    // Clamped at 0, so a negative n does not move back.
    int count = int(std::max<int64_t>(0, std::min<int64_t>(n, d->size - d->pos)));
    d->pos += count;
    if (count == 0) d->eof = true;
    return count;
}

size_t ZTMMapFile::read_blocks(void* buf, size_t size, size_t count)
{
    if (size == 0) return 0;
    size_t bytes = std::min<size_t>(size * count, size_t(d->size - d->pos));
    if (bytes == 0) {
        d->eof = true;
        return 0;
    }
    std::memcpy(buf, d->data + d->pos, bytes);
    d->pos += int32_t(bytes);
    // Counts whole blocks, though a trailing part is copied and consumed too: with 10 bytes left,
    // size 4 and count 3 copy 10 and return 2.
    return bytes / size;
}

std::string ZTMMapFile::str() const { return d->data ? std::string(d->data, size_t(d->size)) : std::string(); }

#include <zentor/io/ztfile.hxx>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/sha1.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/structure/exception.hxx>

namespace {

// Files are never translated here: the binary-mode flag adds nothing.
const int BinaryModeFlag = 0;
const int HashBufferSize = 1048576;

int readSome(int fd, char* buffer, int length)
{
    if (length < 1) return 0;
    ssize_t n;
    do {
        n = ::read(fd, buffer, static_cast<size_t>(length));
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// Length of the line at the start of the n bytes: up to and including the
// first line feed, else all of them.
int lineLength(const char* buffer, int n)
{
    if (n <= 0) return 0;
    const void* lf = std::memchr(buffer, '\n', static_cast<size_t>(n));
    return lf ? static_cast<int>(static_cast<const char*>(lf) - buffer) + 1 : n;
}

} // namespace

ZTFile::ZTFile(const ZTPath& file, int repeat, int extraOpenFlags)
    : _file(file), _repeat(repeat), _extraFlags(extraOpenFlags)
{
    setType(ZT_IO_FILE);
}

ZTFile::ZTFile(int descriptor) : _fd(descriptor), _eof(false), _closeOnDestruction(false)
{
    setType(ZT_IO_FILE);
}

ZTFile::~ZTFile()
{
    if (_closeOnDestruction && _fd >= 0) ::close(_fd);
}

bool ZTFile::open(int direction)
{
    setDirection(direction);
    int flags;
    mode_t mode = 0;
    if (direction == ZT_IO_OUT) {
        flags = _extraFlags | O_WRONLY | O_CREAT | O_TRUNC;
        mode = S_IRUSR | S_IWUSR;
    } else if (direction == ZT_IO_IN) {
        flags = _extraFlags | O_RDONLY;
    } else {
        ZT_LOG(ZT_IO, ZT_ALERT, "Error:  bidirection mode not available for files.");
        return false;
    }

    // Opening again without a close must not leak the earlier descriptor.
    if (_fd >= 0 && _closeOnDestruction) ::close(_fd);
    _fd = -1;
    int fd;
    do {
        fd = ::open(_file.utf8Str().c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        _fd = -1;
        ZT_LOG(ZT_IO, ZT_ALERT,
               "Error opening file: " << _file << "; error:" << zentor::strutils::errorString(error));
        return false;
    }
    _fd = fd;
    _eof = false;
    return true;
}

// Rewinds when repetitions are left; false (end flag set) when none are or
// the file cannot be rewound.
bool ZTFile::rewindForRepeat()
{
    if (_repeat >= 0 && _iteration >= _repeat - 1) {
        _eof = true;
        return false;
    }
    ++_iteration;
    const off_t offset = ::lseek(_fd, 0, SEEK_CUR);
    // An empty file has nothing to repeat; a pipe cannot be rewound.
    if (offset <= 0 || ::lseek(_fd, 0, SEEK_SET) != 0) {
        _eof = true;
        return false;
    }
    return true;
}

int ZTFile::read(char* buffer, int length)
{
    const int n = readSome(_fd, buffer, length);
    if (length < 1 || n != 0) return n;
    if (!rewindForRepeat()) return 0;
    return readSome(_fd, buffer, length);
}

int ZTFile::readline(char* buffer, int length)
{
    off_t pos = ::lseek(_fd, 0, SEEK_CUR);
    if (pos < 0 && errno == ESPIPE) return readlineUnseekable(buffer, length);

    int n = readSome(_fd, buffer, length);
    int k;
    if (length <= 0 || n != 0) {
        k = lineLength(buffer, n);
    } else if ((_repeat < 0 || _iteration < _repeat - 1) && pos > 0) {
        ++_iteration;
        ::lseek(_fd, 0, SEEK_SET);
        pos = 0;
        n = readSome(_fd, buffer, length);
        k = lineLength(buffer, n);
    } else {
        _eof = true;
        k = 0;
    }
    if (pos >= 0) ::lseek(_fd, pos + k, SEEK_SET);
    buffer[k] = '\0';
    return k;
}

// A pipe or terminal cannot be positioned back after a block read, so the
// line is read a byte at a time; nothing after it is consumed.
int ZTFile::readlineUnseekable(char* buffer, int length)
{
    int k = 0;
    while (k < length) {
        const int n = readSome(_fd, buffer + k, 1);
        if (n <= 0) {
            if (n == 0 && k == 0) _eof = true;
            break;
        }
        if (buffer[k++] == '\n') break;
    }
    buffer[k] = '\0';
    return k;
}

int ZTFile::write(const char* buffer, int length)
{
    int total = 0;
    while (total < length) {
        const ssize_t n = ::write(_fd, buffer + total, static_cast<size_t>(length - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<int>(n);
    }
    if (total != length) {
        ZT_LOG(ZT_IO, ZT_ALERT, "Error writing data: " << _file);
        if (total == 0 && length > 0) return -1;
    }
    return total;
}

int ZTFile::writestring(const char* text)
{
    return write(text, static_cast<int>(std::strlen(text)));
}

bool ZTFile::close()
{
    if (_fd < 0) return true;
    if (::close(_fd) != 0 && errno != EINTR) return false;
    _fd = -1;
    _eof = true;
    return true;
}

std::string ZTFile::computeHash()
{
    if (!_file.exists()) return std::string();

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[HashBufferSize]);
    if (!buffer) throw zt_exception("Malloc of SHA buffer failed", std::string(), zt_location(), true);

    ZTBinaryFile file(_file, 1);
    if (!file.open(ZT_IO_IN)) {
        ZT_LOG(ZT_IO, ZT_ALERT, "ZTFile::computeHash: Failed to open " << _file);
        return std::string();
    }

    ZTSha1Context context;
    ztSha1Start(&context);
    int n;
    while ((n = file.read(buffer.get(), HashBufferSize)) > 0)
        ztSha1Add(&context, buffer.get(), static_cast<std::size_t>(n));
    file.close();
    // A digest of part of the file would pass for the file's own.
    if (n < 0) return std::string();
    return zentor::strutils::encodeHex(ztSha1Result(&context), ZT_SHA1_DIGEST_LENGTH);
}

ZTBinaryFile::ZTBinaryFile(const ZTPath& file, int repeat) : ZTFile(file, repeat, BinaryModeFlag) {}

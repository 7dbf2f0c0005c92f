/*
 * Moves fixed-width numbers, byte runs and strings through a gzip handle in little-endian order.
 * The number functions are thin wrappers: the type of their argument picks the template instance
 * and with it the width. The templates compare zlib's byte count with the wanted one, and a
 * mismatch ends in an exception. Reader and writer must make matching calls in the same order,
 * since the data carries no types or counts.
 */
#include <zentor/io/lowlevel.hxx>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <zentor/misc/strutils.hxx>
#include <zentor/structure/exception.hxx>

namespace {

// Each thread has its own path, so files read in parallel do not mix up their error locations. It
// stays until the thread sets another, so set it before starting on a file.
thread_local ZTPath readErrorPath;

std::string gzErrorText(gzFile fd)
{
    int code = Z_OK;
    const char* text = gzerror(fd, &code);
    if (code == Z_ERRNO) return zentor::strutils::errorString(errno);
    return text ? text : "";
}

[[noreturn]] void readFailure(gzFile fd, const char* message)
{
    // A clean end of the data leaves zlib without an error text: the message
    // is then the reader's alone.
    throw zt_io_exception(std::string(message) + gzErrorText(fd),
                          zt_location(readErrorPath.utf8Str()), std::string(), false);
}

// The location stays empty: the thread's path names a file being read, not the one written here.
[[noreturn]] void writeFailure(gzFile fd, const char* message)
{
    throw zt_io_exception(std::string(message) + gzErrorText(fd), zt_location(), std::string(),
                          false);
}

// Reversal is its own inverse, so reading and writing share this. The int32_t 1 is 01 00 00 00 in
// the file; a big-endian machine turns it into 00 00 00 01, and others return v as it is.
template <typename T>
T swapped(T v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    unsigned char* p = reinterpret_cast<unsigned char*>(&v);
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(p[i], p[sizeof(T) - 1 - i]);
#endif
    return v;
}

// The byte size of n elements of a width, or -1 when it does not fit the
// int that gzread and gzwrite report.
long long byteCount(unsigned n, std::size_t width)
{
    // Widening comes before the multiplication: 600000000 doubles are 4800000000 bytes, which is
    // over INT_MAX and gives -1, while 32-bit arithmetic would wrap to 505032704 and pass the
    // test.
    const unsigned long long bytes = static_cast<unsigned long long>(n) * width;
    return bytes > static_cast<unsigned long long>(INT_MAX) ? -1 : static_cast<long long>(bytes);
}

template <typename T>
void readValue(gzFile fd, T* var, const char* message)
{
    // The local copy keeps *var unchanged when the read fails.
    T value;
    if (gzread(fd, &value, sizeof(T)) != static_cast<int>(sizeof(T))) readFailure(fd, message);
    *var = swapped(value);
}

template <typename T>
void readArray(gzFile fd, unsigned n, T* var, const char* message)
{
    const long long bytes = byteCount(n, sizeof(T));
    // Nothing has been read at this point. A failure at gzread below may already have overwritten
    // part of var, so the caller must drop the array after an exception.
    if (bytes < 0) readFailure(fd, message);
    if (bytes == 0) return;
    if (gzread(fd, var, static_cast<unsigned>(bytes)) != bytes) readFailure(fd, message);
    for (unsigned i = 0; i < n; ++i) var[i] = swapped(var[i]);
}

template <typename T>
void writeValue(gzFile fd, T var, const char* message)
{
    const T value = swapped(var);
    // Success means that zlib has taken the bytes, perhaps only into its buffer; a full disk can
    // show up at a later write or when the handle is closed.
    if (gzwrite(fd, &value, sizeof(T)) != static_cast<int>(sizeof(T))) writeFailure(fd, message);
}

template <typename T>
void writeArray(gzFile fd, unsigned n, const T* var, const char* message)
{
    const long long bytes = byteCount(n, sizeof(T));
    if (bytes < 0) writeFailure(fd, message);
    if (bytes == 0) return;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The caller's array is const and cannot be swapped in place, so each element goes through the
    // copy in writeValue(); the data is the same as from one block.
    for (unsigned i = 0; i < n; ++i) writeValue(fd, var[i], message);
#else
    if (gzwrite(fd, var, static_cast<unsigned>(bytes)) != bytes) writeFailure(fd, message);
#endif
}

} // namespace

void ztSetReadErrorPath(const ZTPath& path) { readErrorPath = path; }
const ZTPath& ztReadErrorPath() { return readErrorPath; }

// System calls take the UTF-8 form here.
gzFile ztOpenGz(const ZTPath& path, const char* mode) { return gzopen(path.utf8Str().c_str(), mode); }

void ztReadChar(gzFile fd, char* var) { readValue(fd, var, "ztReadChar: GZRead failed:"); }
void ztReadShort(gzFile fd, int16_t* var) { readValue(fd, var, "ztReadShort: GZRead failed:"); }
void ztReadUShort(gzFile fd, uint16_t* var) { readValue(fd, var, "ztReadUShort: GZRead failed:"); }
void ztReadInt(gzFile fd, int32_t* var) { readValue(fd, var, "ztReadInt: GZRead failed:"); }
void ztReadUInt(gzFile fd, uint32_t* var) { readValue(fd, var, "ztReadUInt: GZRead failed:"); }
// 32 bits whatever the size of the platform's long, so the file layout is the same on every
// machine.
void ztReadLong(gzFile fd, int32_t* var) { readValue(fd, var, "ztReadLong: GZRead failed:"); }
void ztReadLongLong(gzFile fd, int64_t* var)
{
    readValue(fd, var, "ztReadLongLong: GZRead failed:");
}
void ztReadFloat(gzFile fd, float* var) { readValue(fd, var, "ztReadFloat: GZRead failed:"); }
void ztReadDouble(gzFile fd, double* var) { readValue(fd, var, "ztReadDouble: GZRead failed:"); }

void ztReadShort(gzFile fd, unsigned n, int16_t* var)
{
    readArray(fd, n, var, "ztReadShort array: GZRead failed:");
}
void ztReadUShort(gzFile fd, unsigned n, uint16_t* var)
{
    readArray(fd, n, var, "ztReadUShort array: GZRead failed:");
}
void ztReadInt(gzFile fd, unsigned n, int32_t* var)
{
    readArray(fd, n, var, "ztReadInt array: GZRead failed:");
}
void ztReadUInt(gzFile fd, unsigned n, uint32_t* var)
{
    readArray(fd, n, var, "ztReadUInt array: GZRead failed:");
}
void ztReadFloat(gzFile fd, unsigned n, float* var)
{
    readArray(fd, n, var, "ztReadFloat array: GZRead failed:");
}
void ztReadDouble(gzFile fd, unsigned n, double* var)
{
    readArray(fd, n, var, "ztReadDouble array: GZRead failed:");
}

void ztReadBytes(gzFile fd, int count, char* buffer)
{
    if (count == 0) return;
    // A negative count is refused before the cast, which would turn -1 into 4294967295.
    if (count < 0 || gzread(fd, buffer, static_cast<unsigned>(count)) != count)
        readFailure(fd, "ztReadBytes: GZRead failed:");
}

void ztReadString(gzFile fd, char** result)
{
    char buffer[1024];
    int length = 0;
    for (;;) {
        // c stays an int so that the byte 0xFF, returned as 255, differs from the -1 of a failed
        // read.
        const int c = gzgetc(fd);
        if (c == -1) readFailure(fd, "ztReadString: GZRead failed:");
        if (c == 0) break;
        buffer[length++] = static_cast<char>(c);
        if (length == 1024) break;
    }
    // 1023 characters and their NUL fit exactly. After 1024 bytes without a NUL the last one is
    // dropped to make room for the terminator, and the next read starts after it.
    if (length > 1023) length = 1023;
    buffer[length] = '\0';
    if (length == 0) {
        *result = nullptr;
        return;
    }
    *result = new char[length + 1];
    std::memcpy(*result, buffer, length + 1);
}

void ztWriteChar(gzFile fd, char var) { writeValue(fd, var, "ztWriteChar: gzwrite failed:"); }
void ztWriteShort(gzFile fd, int16_t var) { writeValue(fd, var, "ztWriteShort: gzwrite failed:"); }
void ztWriteUShort(gzFile fd, uint16_t var)
{
    writeValue(fd, var, "ztWriteUShort: gzwrite failed:");
}
void ztWriteInt(gzFile fd, int32_t var) { writeValue(fd, var, "ztWriteInt: gzwrite failed:"); }
void ztWriteUInt(gzFile fd, uint32_t var) { writeValue(fd, var, "ztWriteUInt: gzwrite failed:"); }
void ztWriteLong(gzFile fd, int32_t var) { writeValue(fd, var, "ztWriteLong: gzwrite failed:"); }
void ztWriteLongLong(gzFile fd, int64_t var)
{
    writeValue(fd, var, "ztWriteLongLong: gzwrite failed:");
}
void ztWriteFloat(gzFile fd, float var) { writeValue(fd, var, "ztWriteFloat: gzwrite failed:"); }
void ztWriteDouble(gzFile fd, double var) { writeValue(fd, var, "ztWriteDouble: gzwrite failed:"); }

void ztWriteShort(gzFile fd, unsigned n, const int16_t* var)
{
    writeArray(fd, n, var, "ztWriteShort array: gzwrite failed:");
}
void ztWriteUShort(gzFile fd, unsigned n, const uint16_t* var)
{
    writeArray(fd, n, var, "ztWriteUShort array: gzwrite failed:");
}
void ztWriteInt(gzFile fd, unsigned n, const int32_t* var)
{
    writeArray(fd, n, var, "ztWriteInt array: gzwrite failed:");
}
void ztWriteUInt(gzFile fd, unsigned n, const uint32_t* var)
{
    writeArray(fd, n, var, "ztWriteUInt array: gzwrite failed:");
}
void ztWriteFloat(gzFile fd, unsigned n, const float* var)
{
    writeArray(fd, n, var, "ztWriteFloat array: gzwrite failed:");
}
void ztWriteDouble(gzFile fd, unsigned n, const double* var)
{
    writeArray(fd, n, var, "ztWriteDouble array: gzwrite failed:");
}

void ztWriteBytes(gzFile fd, int count, const char* buffer)
{
    if (count == 0) return;
    if (count < 0 || gzwrite(fd, buffer, static_cast<unsigned>(count)) != count)
        writeFailure(fd, "ztWriteBytes: gzwrite failed:");
}

void ztWriteString(gzFile fd, const char* text)
{
    // The NUL is what ztReadString() stops at. Null and "" both store a single 0 byte and so both
    // read back as null; text must stay within 1023 characters to come back whole.
    if (text)
        gzwrite(fd, text, static_cast<unsigned>(std::strlen(text) + 1));
    else
        gzputc(fd, 0);
}

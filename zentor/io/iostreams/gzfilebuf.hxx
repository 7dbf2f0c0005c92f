// gzfilebuf: a stream buffer over a zlib gzip file handle.
//
// Reading goes through zlib's gzread, which passes files that are not
// compressed through unchanged, so one reader serves plain and gzip files.
// Writing compresses at level 9. Data moves in 64 KiB blocks; the buffer
// cannot be positioned.
#pragma once

#include <cstdint>
#include <ios>
#include <streambuf>
#include <string>

#include <zlib.h>

class gzfilebuf : public std::streambuf {
public:
    gzfilebuf();
    gzfilebuf(const gzfilebuf&) = delete;
    gzfilebuf& operator=(const gzfilebuf&) = delete;
    ~gzfilebuf() override;

    // Opens a file by its UTF-8 name: this buffer, or null when a file is
    // already held or the open fails (errno is cleared; nothing is reported).
    gzfilebuf* open(const char* name, std::ios_base::openmode mode);
    // Wraps an open descriptor, which the buffer leaves open when it is
    // destroyed (an output stream still gets its gzip tail); close() closes it.
    gzfilebuf* attach(int descriptor, std::ios_base::openmode mode);
    // Flushes and closes; null when pending output or the gzip tail could not
    // be written.
    gzfilebuf* close();
    bool is_open() const { return _file != nullptr; }

    // The position in the compressed file; throws zt_io_exception on failure.
    std::int64_t approxOffset();
    int setCompressionLevel(int level);
    int setCompressionStrategy(int strategy);

    // The name given to open(), or empty for an attached descriptor; labels
    // read errors.
    const std::string& name() const { return _name; }

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override;
    int sync() override;

private:
    enum { BufferSize = 65536 };

    // zlib's mode text ("rb", "wb9", "ab9", ...) and the mode kept for the file.
    static std::string zlibMode(std::ios_base::openmode mode, std::ios_base::openmode& kept);
    int flushBuffer();
    [[noreturn]] void throwReadError();

    gzFile _file = nullptr;
    std::ios_base::openmode _mode{};
    bool _ownFile = false;
    // The caller's descriptor of an attached file; zlib works on a duplicate
    // so that the gzip state can be finished and freed without closing it.
    int _attachedDescriptor = -1;
    int _inputBufferSize = BufferSize;
    char* _inputBuffer;
    int _outputBufferSize = 0;
    char* _outputBuffer = nullptr;
    std::string _name;
};

/*
 * A stream buffer that reads or writes gzip data through a zlib handle, in one direction at a
 * time. open() or attach() sets the handle and the mode, which underflow() and overflow() check
 * before they touch the data. Reading refills one fixed buffer with gzread; writing gathers
 * characters in a second buffer, made on first use, which flushBuffer() hands to gzwrite. close()
 * or the destructor must run for the gzip stream to be completed.
 */
#include <zentor/io/iostreams/gzfilebuf.hxx>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/structure/exception.hxx>

gzfilebuf::gzfilebuf() : _inputBuffer(new char[BufferSize]) {}

gzfilebuf::~gzfilebuf()
{
    if (_file) {
        // Finishing the gzip stream writes any pending output and the tail;
        // for an attached file only zlib's duplicate descriptor is closed.
        sync();
        gzclose(_file);
        _file = nullptr;
    }
    delete[] _inputBuffer;
    delete[] _outputBuffer;
}

// Input wins when both directions are asked for: in|out|binary opens as "rb9" and keeps in|binary,
// so overflow() then refuses to write. The 9, zlib's strongest compression level, follows the
// requested mode, not the kept one.
std::string gzfilebuf::zlibMode(std::ios_base::openmode mode, std::ios_base::openmode& kept)
{
    std::string text;
    if (mode & std::ios_base::in) {
        text = "r";
        kept = std::ios_base::in;
    } else if (mode & std::ios_base::app) {
        text = "a";
        kept = std::ios_base::app | std::ios_base::out;
    } else {
        text = "w";
        kept = std::ios_base::out;
    }
    if (mode & std::ios_base::binary) {
        text += 'b';
        kept |= std::ios_base::binary;
    }
    if (mode & (std::ios_base::out | std::ios_base::app)) text += '9';
    return text;
}

gzfilebuf* gzfilebuf::open(const char* name, std::ios_base::openmode mode)
{
    if (_file) return nullptr;
    std::ios_base::openmode kept;
    const std::string zmode = zlibMode(mode, kept);
    _file = gzopen(name, zmode.c_str());
    if (!_file) {
        errno = 0;
        return nullptr;
    }
    _mode = kept;
    _ownFile = true;
    _attachedDescriptor = -1;
    _name = name;
    return this;
}

gzfilebuf* gzfilebuf::attach(int descriptor, std::ios_base::openmode mode)
{
    if (_file) return nullptr;
    std::ios_base::openmode kept;
    const std::string zmode = zlibMode(mode, kept);
    // A negative descriptor never reaches dup(), so errno is set beforehand to give perror()
    // something to report.
    errno = EBADF;
    const int duplicate = descriptor >= 0 ? ::dup(descriptor) : -1;
    if (duplicate < 0) {
        std::perror("gzfilebuf::attach(): ");
        errno = 0;
        return nullptr;
    }
    _file = gzdopen(duplicate, zmode.c_str());
    if (!_file) {
        if (!errno) errno = ENOMEM;
        std::perror("gzfilebuf::attach(): ");
        ::close(duplicate);
        errno = 0;
        return nullptr;
    }
    _mode = kept;
    _ownFile = false;
    _attachedDescriptor = descriptor;
    _name.clear();
    return this;
}

gzfilebuf* gzfilebuf::close()
{
    if (!_file) return this;
    const bool flushed = sync() == 0;
    const bool closed = gzclose(_file) == Z_OK;
    _file = nullptr;
    // The caller's own descriptor is closed here too, after zlib's duplicate; the destructor
    // leaves it open.
    if (_attachedDescriptor >= 0) {
        ::close(_attachedDescriptor);
        _attachedDescriptor = -1;
    }
    return flushed && closed ? this : nullptr;
}

// Counts compressed bytes in the file, not characters delivered, and takes no account of what
// still waits in this class's buffers.
std::int64_t gzfilebuf::approxOffset()
{
    errno = 0;
    const z_off_t offset = _file ? gzoffset(_file) : -1;
    const int savedErrno = _file ? errno : EBADF;
    if (offset != -1) return offset;

    // A failing system call (lseek on a pipe) leaves zlib's own error state
    // clear: then errno tells what went wrong.
    std::string message = "gzoffset() error: ";
    // Starts as Z_ERRNO so that a closed buffer, with no handle to ask, reports the EBADF saved
    // above.
    int errnum = Z_ERRNO;
    const char* text = _file ? gzerror(_file, &errnum) : "";
    if (errnum == Z_ERRNO || (errnum == Z_OK && savedErrno))
        message += zentor::strutils::errorString(savedErrno);
    else
        message += text;
    ZT_LOG(ZT_GENERAL, ZT_ALERT, message);
    throw zt_io_exception(message, std::string(), true);
}

int gzfilebuf::setCompressionLevel(int level)
{
    return _file ? gzsetparams(_file, level, -2) : Z_STREAM_ERROR;
}

int gzfilebuf::setCompressionStrategy(int strategy)
{
    return _file ? gzsetparams(_file, -2, strategy) : Z_STREAM_ERROR;
}

void gzfilebuf::throwReadError()
{
    int errnum = Z_OK;
    const char* text = gzerror(_file, &errnum);
    std::string message = "gzread() error: ";
    if (errnum == Z_ERRNO) message += zentor::strutils::errorString(errno);
    else message += text;
    // With no get area left, a later read comes back to underflow() instead of using stale
    // characters.
    setg(nullptr, nullptr, nullptr);
    throw zt_io_exception(message, zt_location(_name), std::string(), true);
}

gzfilebuf::int_type gzfilebuf::underflow()
{
    if (!_file || !(_mode & std::ios_base::in)) return traits_type::eof();
    if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());

    const int n = gzread(_file, _inputBuffer, static_cast<unsigned>(_inputBufferSize));
    if (n <= 0) {
        setg(nullptr, nullptr, nullptr);
        // The end of a complete stream is Z_OK; a truncated or damaged one is
        // an error and must not look like the end of the data.
        int errnum = Z_OK;
        gzerror(_file, &errnum);
        if (n < 0 || errnum != Z_OK) throwReadError();
        return traits_type::eof();
    }
    setg(_inputBuffer, _inputBuffer, _inputBuffer + n);
    return traits_type::to_int_type(*_inputBuffer);
}

int gzfilebuf::flushBuffer()
{
    const int pending = static_cast<int>(pptr() - pbase());
    if (pending > 0) {
        const int written = gzwrite(_file, pbase(), static_cast<unsigned>(pending));
        if (written < pending) return traits_type::eof();
    }
    // Without a put area the next character goes to overflow(), which sets the buffer up again;
    // after a failed write the area is kept.
    setp(nullptr, nullptr);
    return 0;
}

// Called with end-of-file it flushes and stores nothing. Success is 0, which differs from
// end-of-file (-1) whatever c was.
gzfilebuf::int_type gzfilebuf::overflow(int_type c)
{
    if (!_file || !(_mode & std::ios_base::out)) return traits_type::eof();
    if (_outputBuffer) {
        if (pptr() > pbase() && flushBuffer() != 0) return traits_type::eof();
    } else {
        _outputBufferSize = BufferSize;
        _outputBuffer = new char[BufferSize];
        setg(nullptr, nullptr, nullptr);
    }
    setp(_outputBuffer, _outputBuffer + _outputBufferSize);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return 0;
}

// Every seek fails, and so do tellg() and tellp(); approxOffset() is the way to ask for a
// position.
gzfilebuf::pos_type gzfilebuf::seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode)
{
    return pos_type(off_type(-1));
}

// Hands pending characters to zlib but does not force them into the file: zlib may hold them until
// gzclose().
int gzfilebuf::sync()
{
    if (!_file) return -1;
    if (!pbase() || pptr() == pbase()) return 0;
    return flushBuffer() == 0 ? 0 : -1;
}

/*
 * Opens plain and gzip files as standard streams under ZTPath names, and skips blanks and comments
 * in simple text. The gzip streams leave opening and data transfer to their gzbuf, so after open()
 * or attach() it is is_open(), not the stream state, that tells whether a file is held. The plain
 * file streams report a failed open through failbit instead. Both readAll() methods collect the
 * bytes in memory.
 */
#include <zentor/io/iostreams/ztstream.hxx>

#include <zentor/platform/fs.hxx>

#include <cctype>
#include <iterator>
#include <sstream>

namespace {
const std::streamsize ReadAllBlock = 65536;
}

// --- zt_gzifstream -------------------------------------------------------------

zt_gzifstream::zt_gzifstream() : std::istream(&gzbuf)
{
    // A read on the stream catches what the buffer throws and turns it into badbit; only with
    // badbit in the mask does the buffer's own exception go on to the caller.
    exceptions(std::ios_base::badbit);
}

zt_gzifstream::zt_gzifstream(const ZTPath& name, std::ios_base::openmode mode, bool useExactName)
    : zt_gzifstream()
{
    open(name, mode, useExactName);
}

zt_gzifstream::zt_gzifstream(int descriptor, std::ios_base::openmode mode) : zt_gzifstream()
{
    attach(descriptor, mode);
}

void zt_gzifstream::open(const ZTPath& name, std::ios_base::openmode mode, bool useExactName)
{
    std::string s = name.utf8Str();
    gzbuf.open(s.c_str(), mode);
    if (gzbuf.is_open() || useExactName) return;
    // The length test comes first because size() - 3 would wrap round for a shorter name. "x.bqx"
    // is tried next as "x.bqx.gz", and "x.bqx.gz" as "x.bqx".
    if (s.size() >= 3 && s.compare(s.size() - 3, 3, ".gz") == 0) s.resize(s.size() - 3);
    else s += ".gz";
    gzbuf.open(s.c_str(), mode);
}

void zt_gzifstream::attach(int descriptor, std::ios_base::openmode mode)
{
    gzbuf.attach(descriptor, mode);
}

std::vector<char> zt_gzifstream::readAll()
{
    std::vector<char> data;
    std::size_t total = 0;
    // 150000 bytes arrive as 65536, 65536 and 18928; the short count ends the loop and the final
    // resize cuts the vector from 196608 to 150000. Data of exactly one block takes a second round
    // that gets 0 bytes.
    while (gzbuf.is_open() && good()) {
        data.resize(total + ReadAllBlock);
        read(data.data() + total, ReadAllBlock);
        const std::streamsize got = gcount();
        total += static_cast<std::size_t>(got);
        if (got < ReadAllBlock) break;
    }
    data.resize(total);
    return data;
}

// --- zt_gzofstream -------------------------------------------------------------

zt_gzofstream::zt_gzofstream() : std::ostream(&gzbuf) {}

zt_gzofstream::zt_gzofstream(const ZTPath& name, std::ios_base::openmode mode) : zt_gzofstream()
{
    open(name, mode);
}

zt_gzofstream::zt_gzofstream(int descriptor, std::ios_base::openmode mode) : zt_gzofstream()
{
    attach(descriptor, mode);
}

void zt_gzofstream::open(const ZTPath& name, std::ios_base::openmode mode)
{
    gzbuf.open(name.utf8Str().c_str(), mode);
}

void zt_gzofstream::attach(int descriptor, std::ios_base::openmode mode)
{
    gzbuf.attach(descriptor, mode);
}

void zt_gzofstream::close()
{
    if (!gzbuf.close()) setstate(std::ios_base::badbit);
}

// --- zt_ifstream / zt_ofstream ---------------------------------------------------

zt_ifstream::zt_ifstream(const ZTPath& path, std::ios_base::openmode mode)
{
    open(path, mode);
}

void zt_ifstream::open(const ZTPath& path, std::ios_base::openmode mode)
{
    // The system opens a directory for reading, and its "size" then asks for
    // a string of exabytes: a directory is no file to read.
    zentor::platform::FileStatus status;
    if (zentor::platform::fileStatus(path.utf8Str(), status) == 0 && status.isDir) {
        setstate(std::ios_base::failbit);
        return;
    }
    // clear() lets a stream object be used again after an earlier file left eofbit or failbit set.
    if (rdbuf()->open(path.utf8Str(), mode | std::ios_base::in)) clear();
    else setstate(std::ios_base::failbit);
}

std::string zt_ifstream::readAll()
{
    if (!is_open() || fail()) return std::string();
    const pos_type start = 0;
    seekg(0, std::ios_base::end);
    const pos_type end = tellg();
    if (end != pos_type(-1)) {
        seekg(start);
        std::string data(static_cast<std::size_t>(end - start), '\0');
        read(&data[0], static_cast<std::streamsize>(data.size()));
        // A file that shrank after tellg() gives a shorter string, not one padded with zero bytes.
        data.resize(static_cast<std::size_t>(gcount()));
        return data;
    }
    // Not seekable (a pipe): read what comes instead of trusting a size.
    clear(rdstate() & ~std::ios_base::failbit);
    std::ostringstream os;
    os << rdbuf();
    return os.str();
}

zt_ofstream::zt_ofstream(const ZTPath& path, std::ios_base::openmode mode)
{
    open(path, mode);
}

void zt_ofstream::open(const ZTPath& path, std::ios_base::openmode mode)
{
    if (rdbuf()->open(path.utf8Str(), mode | std::ios_base::out)) clear();
    else setstate(std::ios_base::failbit);
}

// --- manipulators ------------------------------------------------------------------

std::istream& ztSkipWhitespace(std::istream& in)
{
    char c;
    while (in.get(c)) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            in.putback(c);
            break;
        }
    }
    return in;
}

std::istream& ztSkipToLineEnd(std::istream& in)
{
    char c;
    while (in.get(c)) {
        if (c == '\n') break;
        if (c == '\r') {
            if (in.peek() == '\n') in.get(c);
            break;
        }
    }
    return in;
}

std::istream& ztSkipComments(std::istream& in)
{
    // With "# a", a line end and "12" ahead, the first round drops the comment line, the second
    // takes '1', puts it back and stops. A '#' after a value on the same line starts a comment
    // too. At the end of the data get() fails, which ends the loop.
    while (in.good()) {
        ztSkipWhitespace(in);
        char c;
        if (in.get(c) && c != '#') {
            in.putback(c);
            break;
        }
        ztSkipToLineEnd(in);
    }
    return in;
}

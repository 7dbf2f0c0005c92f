// File streams opened from a ZTPath, gzip streams, and manipulators for simple
// text formats.
//
//   zt_gzifstream in(path);             // reads "x.bqx" or "x.bqx.gz", plain or compressed
//   std::vector<char> bytes = in.readAll();
//
//   zt_ifstream list(path);
//   list >> ztSkipComments;             // skips blank lines and '#' lines
//
// A gzip input stream throws zt_io_exception when the data is truncated or
// damaged (its exception mask includes badbit); the end of a complete file is
// an ordinary end of file.
#pragma once

#include <fstream>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <zentor/io/iostreams/gzfilebuf.hxx>
#include <zentor/misc/ZTPath.hxx>

// Holds the buffer so that it is built before the stream that uses it.
struct gzifstream_base {
    gzfilebuf gzbuf;
};

class zt_gzifstream : private gzifstream_base, public std::istream {
public:
    zt_gzifstream();
    // Opens the name, then (unless useExactName) the name with ".gz" added or,
    // for a name ending in ".gz", without it.
    explicit zt_gzifstream(const ZTPath& name,
                           std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary,
                           bool useExactName = false);
    zt_gzifstream(int descriptor, std::ios_base::openmode mode = std::ios_base::in);

    void open(const ZTPath& name,
              std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary,
              bool useExactName = false);
    void attach(int descriptor, std::ios_base::openmode mode = std::ios_base::in);
    void close() { gzbuf.close(); }
    bool is_open() const { return gzbuf.is_open(); }
    gzfilebuf* rdbuf() { return &gzbuf; }

    // Everything left in the stream, decompressed.
    std::vector<char> readAll();
};

struct gzofstream_base {
    gzfilebuf gzbuf;
};

// Writes gzip at compression level 9. The destructor finishes the file.
class zt_gzofstream : private gzofstream_base, public std::ostream {
public:
    zt_gzofstream();
    explicit zt_gzofstream(const ZTPath& name,
                           std::ios_base::openmode mode = std::ios_base::out | std::ios_base::binary);
    zt_gzofstream(int descriptor, std::ios_base::openmode mode = std::ios_base::out);

    void open(const ZTPath& name,
              std::ios_base::openmode mode = std::ios_base::out | std::ios_base::binary);
    void attach(int descriptor, std::ios_base::openmode mode = std::ios_base::out);
    // Flushes and closes; sets badbit when the file could not be finished.
    void close();
    bool is_open() const { return gzbuf.is_open(); }
    gzfilebuf* rdbuf() { return &gzbuf; }
};

class zt_ifstream : public std::ifstream {
public:
    zt_ifstream() = default;
    explicit zt_ifstream(const ZTPath& path, std::ios_base::openmode mode = std::ios_base::in);
    void open(const ZTPath& path, std::ios_base::openmode mode = std::ios_base::in);
    // The whole file.
    std::string readAll();
};

class zt_ofstream : public std::ofstream {
public:
    zt_ofstream() = default;
    explicit zt_ofstream(const ZTPath& path, std::ios_base::openmode mode = std::ios_base::out);
    void open(const ZTPath& path, std::ios_base::openmode mode = std::ios_base::out);
};

// Skips white space; at the end of the stream leaves eof and fail set.
std::istream& ztSkipWhitespace(std::istream& in);
// Skips to just after the next line end: "\n", "\r\n" or a lone "\r".
std::istream& ztSkipToLineEnd(std::istream& in);
// Skips blank lines and lines whose first non-blank character is '#'.
std::istream& ztSkipComments(std::istream& in);

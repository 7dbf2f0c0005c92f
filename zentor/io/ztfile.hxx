// ZTFile: an I/O channel over a file descriptor.
//
//   ZTFile f(ZTPath("route.txt"), 3);   // read the file three times over
//   f.open(ZT_IO_IN);
//   char line[256 + 1];
//   while (f.readline(line, 256) > 0) ...
//
// In repeat mode reading rewinds to the start when it meets the end, `repeat`
// times in all (for ever when negative). ZTBinaryFile is the same without
// any text translation of line ends (none happens on this system anyway).
#pragma once

#include <string>

#include <zentor/io/iochannel.hxx>
#include <zentor/misc/ZTPath.hxx>

class ZTFile : public ZTIOChannel {
public:
    // Closed until open() succeeds.
    explicit ZTFile(const ZTPath& file, int repeat = 1, int extraOpenFlags = 0);
    // Wraps an open descriptor, which the destructor leaves open.
    explicit ZTFile(int descriptor);
    ~ZTFile() override;

    // ZT_IO_IN or ZT_IO_OUT (created or truncated, mode 0600); failures are
    // logged.
    bool open(int direction) override;
    int read(char* buffer, int length) override;
    // Reads one line (up to length bytes) and leaves the file just after it.
    int readline(char* buffer, int length) override;
    int write(const char* buffer, int length) override;
    int writestring(const char* text) override;
    bool close() override;
    bool eof() const override { return _eof; }

    // SHA-1 of the whole file as 40 lower-case hexadecimal digits; empty when
    // the file is missing or cannot be opened.
    std::string computeHash();

    const ZTPath& path() const { return _file; }
    int descriptor() const { return _fd; }

private:
    bool rewindForRepeat();
    int readlineUnseekable(char* buffer, int length);

    ZTPath _file;
    int _fd = -1;
    bool _eof = true;
    int _repeat = 1;
    int _iteration = 0;
    int _extraFlags = 0;
    bool _closeOnDestruction = true;
};

class ZTBinaryFile : public ZTFile {
public:
    explicit ZTBinaryFile(const ZTPath& file, int repeat = 1);
};

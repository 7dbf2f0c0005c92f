// A whole file mapped read-only into memory, read like an I/O channel.
#pragma once

#include <zentor/io/iochannel.hxx>
#include <zentor/misc/ZTPath.hxx>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ZTMMapFile : public ZTIOChannel {
public:
    // (path, repeat, extra open flags); repeat < 0 repeats reads without end.
    explicit ZTMMapFile(const ZTPath& path, int repeat = 1, int extraFlags = 0);
    explicit ZTMMapFile(int fd);
    ZTMMapFile();
    ~ZTMMapFile() override;

    // Mode 1 reads; mode 2 creates and truncates (the view stays read-only,
    // so nothing can be written through it); other modes fail.
    bool open(int mode) override;
    bool open_path(const ZTPath& path, int mode);
    int read(char* buf, int n) override;
    // Reads up to n bytes up to and including the first line feed and writes
    // a terminating zero (buf holds n + 1 bytes).
    int readline(char* buf, int n) override;
    int write(const char* buf, int n) override;
    int writestring(const char* str) override;
    bool close() override;
    bool eof() const override;

    const char* get() const;
    int64_t get_size() const;
    const char* ptr() const;
    const char* advance(int n);
    int forward(int n);
    size_t read_blocks(void* buf, size_t size, size_t count);
    std::string str() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A whole file mapped read-only into memory, read like an I/O channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ZTMMapFile {
public:
    // (path, repeat, extra open flags); repeat < 0 repeats reads without end.
    explicit ZTMMapFile(const std::string& path, int repeat = 1, int extraFlags = 0);
    explicit ZTMMapFile(int fd);
    ZTMMapFile();
    virtual ~ZTMMapFile();

    ZTMMapFile(const ZTMMapFile&) = delete;
    ZTMMapFile& operator=(const ZTMMapFile&) = delete;

    // Mode 1 reads; mode 2 creates and truncates (the view stays read-only,
    // so nothing can be written through it); other modes fail.
    virtual bool open(int mode);
    bool open_path(const std::string& path, int mode);
    virtual int read(char* buf, int n);
    // Reads up to n bytes up to and including the first line feed and writes
    // a terminating zero (buf holds n + 1 bytes).
    virtual int readline(char* buf, int n);
    virtual int write(const char* buf, int n);
    virtual int writestring(const char* str);
    virtual bool close();
    virtual bool eof() const;

    const char* get() const;
    int64_t get_size() const;
    const char* ptr() const;
    const char* advance(int n);
    int forward(int n);
    size_t read_blocks(void* buf, size_t size, size_t count);
    std::string str() const;

    int direction() const { return dir_; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    int dir_ = 0;
};

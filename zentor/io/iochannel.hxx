// ZTIOChannel: the abstract byte channel of the core library.
//
// A channel is opened in one direction, then read (read, readline) or
// written (write, writestring) and closed. The base does nothing and reports
// failure; ZTFile (ztfile.hxx) is the channel over a file.
#pragma once

enum ZTIODirection {
    ZT_IO_NONE = 0,
    ZT_IO_IN = 1,
    ZT_IO_OUT = 2,
    ZT_IO_BI = 3
};

enum ZTIOChannelType {
    ZT_IO_FILE = 0
};

class ZTIOChannel {
public:
    ZTIOChannel() = default;
    ZTIOChannel(const ZTIOChannel&) = delete;
    ZTIOChannel& operator=(const ZTIOChannel&) = delete;
    virtual ~ZTIOChannel();

    virtual bool open(int direction);
    // The bytes read, 0 at the end, -1 on an error.
    virtual int read(char* buffer, int length);
    // One line with its line feed and a NUL after it: the buffer holds
    // length + 1 bytes.
    virtual int readline(char* buffer, int length);
    virtual int write(const char* buffer, int length);
    virtual int writestring(const char* text);
    virtual bool close();
    virtual bool eof() const;

    int getType() const { return _type; }
    int getDirection() const { return _direction; }

protected:
    void setType(int type) { _type = type; }
    void setDirection(int direction) { _direction = direction; }

private:
    int _type = 0;
    int _direction = ZT_IO_NONE;
};

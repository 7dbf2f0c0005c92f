// The exception family of the core library. Texts live in fixed buffers of
// 1024 characters so that exceptions are built and copied without allocating;
// longer texts keep their first 1023 characters.
#pragma once

#include <exception>
#include <functional>
#include <string>

enum { ZT_EXCEPTION_BUFFER_SIZE = 1024 };

class ZTPath;
class ZTSourceLocation;
class ZTPropertyNode;

// The place in a data file that a failure refers to; -1 marks absent values.
class zt_location {
public:
    zt_location();
    zt_location(const std::string& path, int line = -1, int column = -1);
    zt_location(const char* path, int line = -1, int column = -1);
    // Defined with ZTPath: stores the path's UTF-8 text.
    zt_location(const ZTPath& path, int line = -1, int column = -1);
    // The source location's path, line and column; the empty location when
    // it has no file. (Defined with the property tree's source locations.)
    explicit zt_location(const ZTSourceLocation& location);
    // The location of the node or of its nearest ancestor that has one.
    explicit zt_location(const ZTPropertyNode* node);

    const char* getPath() const { return _path; }
    void setPath(const char* path);
    int getLine() const { return _line; }
    int getColumn() const { return _column; }
    int getByte() const { return _byte; }
    bool isValid() const { return _path[0] != '\0'; }
    std::string asString() const;

private:
    char _path[ZT_EXCEPTION_BUFFER_SIZE];
    int _line;
    int _column;
    int _byte;
};

class zt_throwable : public std::exception {
public:
    using ThrowCallback =
        std::function<void(const char* message, const char* origin, const zt_location& location)>;

    // Construction never throws: the throw callback must not throw either,
    // an exception escaping it ends the program.
    zt_throwable() noexcept;
    zt_throwable(const char* message, const char* origin = nullptr,
                 const zt_location& location = zt_location(), bool report = true) noexcept;
    zt_throwable(const zt_throwable& other) noexcept;
    zt_throwable& operator=(const zt_throwable& other) noexcept;
    ~zt_throwable() override;

    const char* what() const noexcept override;
    virtual const char* getMessage() const;
    virtual void setMessage(const char* message);
    virtual const char* getOrigin() const;
    virtual void setOrigin(const char* origin);

    std::string getFormattedMessage() const noexcept;
    zt_location getLocation() const { return _location; }
    void setLocation(const zt_location& location) { _location = location; }

    static void setThrowCallback(ThrowCallback callback);

private:
    char _message[ZT_EXCEPTION_BUFFER_SIZE];
    char _origin[ZT_EXCEPTION_BUFFER_SIZE];
    zt_location _location;
};

// An unrecoverable failure.
class zt_error : public zt_throwable {
public:
    zt_error(const std::string& message, const std::string& origin = {}, bool report = true);
    zt_error(const char* message, const char* origin = nullptr, bool report = true);
};

// A recoverable failure.
class zt_exception : public zt_throwable {
public:
    zt_exception(const std::string& message, const std::string& origin = {},
                 const zt_location& location = zt_location(), bool report = true);
    zt_exception(const char* message, const char* origin = nullptr,
                 const zt_location& location = zt_location(), bool report = true);
    zt_exception(const zt_exception&) = default;
};

// Input/output and file-format failures.
class zt_io_exception : public zt_exception {
public:
    zt_io_exception(const std::string& message, const std::string& origin = {}, bool report = true);
    zt_io_exception(const std::string& message, const zt_location& location,
                    const std::string& origin = {}, bool report = true);
    zt_io_exception(const char* message, const char* origin = nullptr, bool report = true);
    zt_io_exception(const char* message, const zt_location& location,
                    const char* origin = nullptr, bool report = true);
    zt_io_exception(const zt_io_exception&) = default;
};

// Text that cannot be parsed; keeps the offending text.
class zt_format_exception : public zt_exception {
public:
    zt_format_exception();
    zt_format_exception(const std::string& message, const std::string& text,
                        const std::string& origin = {}, bool report = true);
    zt_format_exception(const char* message, const char* text,
                        const char* origin = nullptr, bool report = true);

    const char* getText() const { return _text; }
    void setText(const char* text);

private:
    char _text[ZT_EXCEPTION_BUFFER_SIZE];
};

// A value out of range.
class zt_range_exception : public zt_exception {
public:
    zt_range_exception(const std::string& message, const std::string& origin = {},
                       bool report = true);
    zt_range_exception(const char* message, const char* origin = nullptr, bool report = true);
};

// The origin text of a throw site: "file:line".
#define ZT_ORIGIN_STR2(x) #x
#define ZT_ORIGIN_STR(x) ZT_ORIGIN_STR2(x)
#define ZT_ORIGIN __FILE__ ":" ZT_ORIGIN_STR(__LINE__)

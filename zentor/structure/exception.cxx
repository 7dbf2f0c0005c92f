/*
 * Implements exceptions that carry their texts in fixed buffers, together with the data-file
 * location they refer to. The constructors of the derived types end in the zt_throwable
 * constructor, which stores message and origin and then, if report is true, calls the installed
 * callback. Reporting therefore happens when the exception is built, before it is thrown, and
 * copying one does not report it again.
 */
#include <zentor/structure/exception.hxx>

#include <cstring>

namespace {

// The function-local static is built on first use, so an exception constructed during static
// initialisation still finds a valid callback object.
zt_throwable::ThrowCallback& throwCallback()
{
    static zt_throwable::ThrowCallback callback;
    return callback;
}

// Copies at most 1023 characters and always terminates; null stores "".
void storeText(char* buffer, const char* text) noexcept
{
    // For a text of 2000 characters length is 1023, and the terminator goes to index 1023, the
    // last of the buffer. strnlen() does not read on to the end of a longer text.
    std::size_t length = text ? strnlen(text, ZT_EXCEPTION_BUFFER_SIZE - 1) : 0;
    // memcpy() must not be given a null source even for length 0, hence the empty literal.
    std::memcpy(buffer, text ? text : "", length);
    buffer[length] = '\0';
}

} // namespace

zt_location::zt_location() : _line(-1), _column(-1), _byte(-1) { _path[0] = '\0'; }

zt_location::zt_location(const std::string& path, int line, int column)
    : zt_location(path.c_str(), line, column)
{
}

zt_location::zt_location(const char* path, int line, int column)
    : _line(line), _column(column), _byte(-1)
{
    // A null path becomes empty text, so isValid() is false even when a line is given.
    storeText(_path, path);
}

void zt_location::setPath(const char* path) { storeText(_path, path); }

std::string zt_location::asString() const
{
    std::string out;
    if (_path[0]) {
        out += _path;
        if (_line != -1 || _column != -1) out += ",\n";
    }
    if (_line != -1) {
        out += "line " + std::to_string(_line);
        if (_column != -1) out += ", column " + std::to_string(_column);
    } else if (_column != -1) {
        out += "column " + std::to_string(_column);
    }
    return out;
}

zt_throwable::zt_throwable() noexcept
{
    _message[0] = '\0';
    _origin[0] = '\0';
}

zt_throwable::zt_throwable(const char* message, const char* origin, const zt_location& location,
                           bool report) noexcept
    : _location(location)
{
    storeText(_message, message);
    storeText(_origin, origin);
    // Calling an empty std::function would throw, which in this noexcept constructor ends the
    // program, so it is tested first. The callback gets the stored texts, which are never null
    // even when the arguments were.
    if (report && throwCallback()) throwCallback()(_message, _origin, location);
}

zt_throwable::zt_throwable(const zt_throwable& other) noexcept
    : std::exception(other), _location(other._location)
{
    storeText(_message, other._message);
    storeText(_origin, other._origin);
}

zt_throwable& zt_throwable::operator=(const zt_throwable& other) noexcept
{
    // Self-assignment must be skipped because storeText() uses memcpy(), which does not allow
    // overlapping buffers.
    if (this != &other) {
        storeText(_message, other._message);
        storeText(_origin, other._origin);
        _location = other._location;
    }
    return *this;
}

zt_throwable::~zt_throwable() = default;

const char* zt_throwable::what() const noexcept
{
    // getMessage() is virtual and not noexcept, so an override may throw; letting that out of
    // what() would end the program.
    try {
        return getMessage();
    } catch (...) {
        return "";
    }
}

const char* zt_throwable::getMessage() const { return _message; }
void zt_throwable::setMessage(const char* message) { storeText(_message, message); }
const char* zt_throwable::getOrigin() const { return _origin; }
void zt_throwable::setOrigin(const char* origin) { storeText(_origin, origin); }

std::string zt_throwable::getFormattedMessage() const noexcept
{
    // Building the strings may run out of memory; the caller then gets an empty string instead of
    // a second exception.
    try {
        std::string out = getMessage();
        std::string where = _location.asString();
        if (!where.empty()) out += "\n at " + where;
        return out;
    } catch (...) {
        return {};
    }
}

// There is one callback for the whole process, and an empty function turns reporting off. No lock
// guards it, so install it before other threads build exceptions.
void zt_throwable::setThrowCallback(ThrowCallback callback) { throwCallback() = std::move(callback); }

zt_error::zt_error(const std::string& message, const std::string& origin, bool report)
    : zt_throwable(message.c_str(), origin.c_str(), zt_location(), report)
{
}

zt_error::zt_error(const char* message, const char* origin, bool report)
    : zt_throwable(message, origin, zt_location(), report)
{
}

zt_exception::zt_exception(const std::string& message, const std::string& origin,
                           const zt_location& location, bool report)
    : zt_throwable(message.c_str(), origin.c_str(), location, report)
{
}

zt_exception::zt_exception(const char* message, const char* origin, const zt_location& location,
                           bool report)
    : zt_throwable(message, origin, location, report)
{
}

zt_io_exception::zt_io_exception(const std::string& message, const std::string& origin, bool report)
    : zt_exception(message, origin, zt_location(), report)
{
}

zt_io_exception::zt_io_exception(const std::string& message, const zt_location& location,
                                 const std::string& origin, bool report)
    : zt_exception(message, origin, location, report)
{
}

zt_io_exception::zt_io_exception(const char* message, const char* origin, bool report)
    : zt_exception(message, origin, zt_location(), report)
{
}

zt_io_exception::zt_io_exception(const char* message, const zt_location& location,
                                 const char* origin, bool report)
    : zt_exception(message, origin, location, report)
{
}

// Passes report as false, so an empty exception can be built and filled through the setters
// without reaching the callback.
zt_format_exception::zt_format_exception() : zt_exception("", "", zt_location(), false)
{
    _text[0] = '\0';
}

zt_format_exception::zt_format_exception(const std::string& message, const std::string& text,
                                         const std::string& origin, bool report)
    : zt_exception(message, origin, zt_location(), report)
{
    // Stored after the base constructor has reported, so the callback sees message and origin but
    // not this text.
    storeText(_text, text.c_str());
}

zt_format_exception::zt_format_exception(const char* message, const char* text,
                                         const char* origin, bool report)
    : zt_exception(message, origin, zt_location(), report)
{
    storeText(_text, text);
}

void zt_format_exception::setText(const char* text) { storeText(_text, text); }

zt_range_exception::zt_range_exception(const std::string& message, const std::string& origin,
                                       bool report)
    : zt_exception(message, origin, zt_location(), report)
{
}

zt_range_exception::zt_range_exception(const char* message, const char* origin, bool report)
    : zt_exception(message, origin, zt_location(), report)
{
}

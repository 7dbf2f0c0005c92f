// Where a property node was defined: file, line and column of the element
// of the property list that created it. All locations of one file share one
// interned path string.
#pragma once

#include <memory>
#include <ostream>
#include <string>

class zt_location;
class ZTPath;

class ZTSourceLocation {
public:
    ZTSourceLocation() = default;
    ZTSourceLocation(const std::string& path, int line, int column);
    ZTSourceLocation(const char* path, int line, int column);
    explicit ZTSourceLocation(const zt_location& location);
    // From a file-system path: its UTF-8 text.
    ZTSourceLocation(const ZTPath& path, int line, int column);

    bool isValid() const { return _file != nullptr; }
    // The interned path, or null when no file is known.
    const std::string* getFileName() const { return _file.get(); }
    const char* getPath() const { return _file ? _file->c_str() : ""; }
    int getLine() const { return _line; }
    int getColumn() const { return _column; }

    // The same file at another line and column.
    ZTSourceLocation atLine(int line, int column) const
    {
        ZTSourceLocation other;
        other._file = _file;
        other._line = line;
        other._column = column;
        return other;
    }

    // "path:line:column", leaving out what is absent.
    std::string asString() const;

private:
    std::shared_ptr<const std::string> _file;
    int _line = -1;
    int _column = -1;
};

std::ostream& operator<<(std::ostream& stream, const ZTSourceLocation& location);

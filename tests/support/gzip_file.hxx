// The files of readers that take plain and compressed, LF and CRLF text
// alike: a gzip file of a text, and the text with CRLF line ends.
//
//   zttest::writeGzip(dir / "trees.txt.gz", text);
//   dir.write("crlf.txt", zttest::withCrlf(text));
#pragma once

#include <string>

#include <zentor/io/iostreams/ztstream.hxx>

namespace zttest {

inline void writeGzip(const std::string& path, const std::string& content)
{
    zt_gzofstream out{ZTPath(path)};
    out << content;
    out.close();
}

// Every "\n" preceded by "\r".
inline std::string withCrlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

} // namespace zttest

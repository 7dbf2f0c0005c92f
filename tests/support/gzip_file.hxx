// Writes a gzip file, for the tests of readers that take plain and
// compressed files alike.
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

} // namespace zttest

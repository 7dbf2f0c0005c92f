// The inflated contents of a gzip (or plain) file, for the tile tests.
#pragma once

#include <string>

#include <zlib.h>

namespace zttest {

// "<missing>" when the file cannot be opened.
inline std::string inflateFile(const std::string& path)
{
    gzFile fd = gzopen(path.c_str(), "rb");
    if (!fd) return "<missing>";
    std::string plain;
    char buf[4096];
    int n;
    while ((n = gzread(fd, buf, sizeof buf)) > 0) plain.append(buf, n);
    gzclose(fd);
    return plain;
}

} // namespace zttest

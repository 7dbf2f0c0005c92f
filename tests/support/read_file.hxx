// The whole content of a file, for tests that check what was written.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace zttest {

// The bytes of the file; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace zttest

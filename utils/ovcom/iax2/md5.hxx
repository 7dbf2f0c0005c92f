// MD5 message digest (RFC 1321), for the IAX2 challenge/response.
#pragma once

#include <string>

namespace iax2 {

// The digest of the bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string& bytes);

} // namespace iax2

// Text conversions at the operating-system boundary: the code pages that the
// wide-character interfaces know, mapped onto this platform.
//
// Wide text is a std::wstring of UTF-16 code units, whatever the width of
// wchar_t. On input a unit above 0xFFFF is taken as a whole code point, so wide
// strings written as UTF-32 literals convert too.
#pragma once

#include <string>
#include <string_view>

namespace zentor {
namespace platform {

// Code page numbers as the wide-character interfaces define them.
enum CodePage {
    CODE_PAGE_LOCAL_8BIT = 0, // the system's 8-bit code page; UTF-8 here
    CODE_PAGE_LATIN1 = 28591,
    CODE_PAGE_UTF8 = 65001
};

// UTF-8 → UTF-16: every ill-formed part (by the Unicode "maximal subpart"
// rule) becomes one U+FFFD.
std::wstring utf8ToUtf16(std::string_view text);

// UTF-16 → UTF-8: a lone surrogate or a value above U+10FFFF becomes U+FFFD.
std::string utf16ToUtf8(std::wstring_view text);

// Bytes of a code page → wide text. False for a code page this platform does
// not know; `out` is then empty.
bool toWide(int codePage, std::string_view text, std::wstring& out);

// Wide text → bytes of a code page. Characters the code page lacks become '?'.
// False for an unknown code page; `out` is then empty.
bool fromWide(int codePage, std::wstring_view text, std::string& out);

} // namespace platform
} // namespace zentor

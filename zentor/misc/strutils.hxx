// String utilities of the core library: splitting and joining, trimming, case,
// comparison, replacement and escaping, strict number parsing, booleans,
// versions, error texts, and the conversions between UTF-8 and the other text
// and byte forms (wide text, the local 8-bit code page, Latin-1, hexadecimal,
// base64).
//
// Texts are byte strings, UTF-8 where they come from files. Character
// classification and case changes act on ASCII bytes only. Every function
// returns a new value and leaves its arguments alone unless it says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentor {
namespace strutils {

// --- splitting and joining ---------------------------------------------------

// Splits at every occurrence of `sep`, keeping empty pieces ("a,,b" gives a, "",
// b); a null `sep` splits at runs of white space and never gives an empty
// piece. With maxsplit > 0 at most that many splits are made; the rest is the
// last piece.
std::vector<std::string> split(const std::string& text, const char* sep = nullptr,
                               int maxsplit = 0);

// Splits at runs of any of the separator bytes; never gives an empty piece.
// Throws zt_exception for a null or empty separator set.
std::vector<std::string> splitOnAnyOf(const std::string& text, const char* separators);

std::string join(const std::vector<std::string>& list, const std::string& separator = "");

// --- trimming and filling ----------------------------------------------------

std::string strip(const std::string& text);
std::string lstrip(const std::string& text);
std::string rstrip(const std::string& text);
// Strips both ends and turns every inner run of white space into one blank.
std::string collapseWhitespace(const std::string& text);
// Removes the trailing run of '\r' and '\n'.
std::string stripTrailingNewlines(const std::string& text);
void stripTrailingNewlines_inplace(std::string& text);
std::string padLeft(const std::string& text, std::size_t width, char fill = ' ');
std::string padRight(const std::string& text, std::size_t width, char fill = ' ');

// --- case and comparison -----------------------------------------------------

std::string lowercase(const std::string& text);
std::string uppercase(const std::string& text);
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
bool equalsIgnoreCase(const std::string& a, const std::string& b);

// Matches a prefix of `text`: "[*" stands for '[' and a run of digits, any
// other "x*" for 'x' and a run of letters and '-'; greedy, no backtracking.
// The empty text never matches.
bool matchSimplePattern(const std::string& text, const std::string& pattern);

// --- replacement, escaping, cleaning -----------------------------------------

// Replaces every occurrence of `from` at or after `start`; replaced text is not
// searched again. An empty `from` returns the text unchanged.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to,
                       std::size_t start = 0);

// C-style escapes: \a \b \t \n \v \f \r \" \\ and three octal digits for the
// other bytes outside 32..126. The escaped text holds no NUL byte, so
// unescape(escape(s)) == s for every byte string.
std::string escape(const std::string& text);
std::string unescape(const char* text);
inline std::string unescape(const std::string& text) { return unescape(text.c_str()); }

// Letters, digits and '-' stay; blanks, tabs, newlines, '.', '/', '\' and '_'
// become '-'; any other byte becomes '_' with a warning.
std::string makeStringSafeForPropertyName(const std::string& text);

// The format, or the empty text (with a warning) when it holds "%n".
std::string sanitizePrintfFormat(const std::string& format);

enum PrintfFormatKind { INVALID = 0, INT = 1, LONG = 2, FLOAT = 3, DOUBLE = 4, STRING = 5 };

// The kind of the one conversion of a printf format; INVALID unless there is
// exactly one of %d, %ld, %f, %lf or %s (with flags, width and precision).
PrintfFormatKind classifyPrintfFormat(const char* format);

// --- numbers, booleans, versions ---------------------------------------------

// '0'..'9' → 0..9, else throws zt_range_exception.
int decimalDigitValue(char c);
// '0'..'9', 'a'..'f', 'A'..'F' → 0..15, else throws zt_range_exception.
int hexDigitValue(char c);

// Digits only (any number of leading zeros): no sign, no blank. Throws
// zt_format_exception for an empty text or a non-digit, zt_range_exception when
// the value does not fit. Instantiated for int and unsigned int.
template <typename T>
T parseNonNegativeDecimal(const std::string& text);

// Reads an int the way stream extraction does (leading white space, optional
// sign, digits up to the first other byte) in base 8, 16 or else 10; 0 when the
// text does not begin with a number.
int toInt(const std::string& text, int base = 10);

// "yes"/"true"/"1" → true, "no"/"false"/"0" → false (case-insensitive words);
// anything else false with a warning.
bool to_bool(const std::string& text);
bool isBooleanText(const std::string& text);

// Negative, zero or positive as `a` is older than, equal to or newer than `b`,
// comparing the first `maxComponents` dot-separated numbers (all when 0).
int compareVersions(const std::string& a, const std::string& b, int maxComponents = 0);

// A "*" component matches any component; a pattern ending after "*" matches any
// longer version.
bool matchVersionPattern(const std::string& version, const std::string& pattern);

// The C library's text for an error number.
std::string errorString(int errnum);

// --- text encodings ------------------------------------------------------------

// Code page conversions; code page 65001 is UTF-8 and 0 the local 8-bit code
// page. An unknown code page gives the empty result.
std::wstring multiByteToWide(int codePage, const std::string& text);
std::string wideToMultiByte(int codePage, const std::wstring& text);

// Wide text holds UTF-16 code units. Ill-formed input becomes U+FFFD.
std::wstring convertUtf8ToWString(const std::string& text);
std::string convertWStringToUtf8(const std::wstring& text);

// The local 8-bit code page of this platform is UTF-8: both keep every byte, so
// file names that are not valid UTF-8 still reach the file system unchanged.
std::string utf8ToLocal8Bit(const std::string& text);
std::string local8BitToUtf8(const std::string& text);

// Length of the UTF-8 sequence that starts with this byte (1 to 6; the byte is
// not validated).
int utf8SequenceLength(const char* first);

// Decodes the sequence at `cursor` and leaves the cursor on its last byte; a
// bad continuation byte gives 0xFFFFFF with the cursor on that byte.
std::uint32_t decodeUtf8CodePoint(const char*& cursor);

// UTF-8 → Latin-1; the input unchanged when it is not well formed. Code points
// above 255 keep their low eight bits, with a warning.
std::string utf8ToLatin1(const std::string& text);

// --- byte encodings ------------------------------------------------------------

// Two lowercase hexadecimal digits per byte, `separator` (0 for none) between
// bytes.
std::string encodeHex(const std::string& bytes, char separator = 0);
std::string encodeHex(const std::vector<unsigned char>& bytes, char separator = 0);
std::string encodeHex(const unsigned char* bytes, std::uint32_t count, char separator = 0);

// Pairs of hexadecimal digits; any other byte separates, a lone digit before a
// separator is a byte of its own, "0x" starts a new byte.
std::vector<unsigned char> decodeHex(const std::string& text);

// Appends the bytes of RFC 4648 base64 text; blanks and line breaks are skipped,
// '=' or any other byte ends the decoding.
void decodeBase64(const std::string& text, std::vector<unsigned char>& out);

} // namespace strutils
} // namespace zentor

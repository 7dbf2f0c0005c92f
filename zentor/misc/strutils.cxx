/*
 * Provides stateless string helpers for splitting, trimming, case, escaping, printf format checks,
 * and number and version parsing. Text is handled as bytes, with ASCII rules for case, blanks and
 * digits, so UTF-8 sequences pass through trimming and case changes whole. Bad input is met in two
 * ways: strict parsers throw, while lenient ones fall back to 0, false or an empty string. The
 * version functions build on split and the lenient number reader.
 */
#include <zentor/misc/strutils.hxx>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include <zentor/debug/logstream.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {
namespace strutils {

namespace {

// Classification of the C locale, on single bytes: bytes of multi-byte UTF-8
// characters are never white space, letters or digits, whatever locale the
// program has set.
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isOctal(unsigned char c) { return c >= '0' && c <= '7'; }
bool isHex(unsigned char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Shifts ASCII capitals by 32, 'A' 65 to 'a' 97, and leaves bytes from 128 up alone.
char toLower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }
char toUpper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// Returns the size of the string when only blanks remain, which substr still accepts as a start
// and answers with an empty string.
std::size_t skipSpace(const std::string& s, std::size_t i)
{
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

// Formatted stream extraction of an int: 0 when the text does not begin with
// a number.
int streamInt(const std::string& text, std::ios_base& (*base)(std::ios_base&))
{
    std::istringstream in(text);
    // Text after the number is ignored, so "12abc" gives 12. A number too large for int comes back
    // as the nearest limit, because the failure state is not looked at.
    int value = 0;
    in >> base >> value;
    return value;
}

} // namespace

// --- splitting and joining -----------------------------------------------------

std::vector<std::string> split(const std::string& text, const char* sep, int maxsplit)
{
    std::vector<std::string> result;
    // Without a separator, runs of white space divide the text, and blanks at either end make no
    // pieces.
    if (!sep) {
        int pieces = 0;
        std::size_t i = skipSpace(text, 0);
        while (i < text.size()) {
            std::size_t j = i;
            while (j < text.size() && !isSpace(text[j])) ++j;
            result.push_back(text.substr(i, j - i));
            i = skipSpace(text, j);
            // With maxsplit 1, "a b  c" gives "a" and "b  c"; the remainder keeps its blanks. Zero
            // or a negative maxsplit means no limit.
            if (maxsplit > 0 && ++pieces == maxsplit && i < text.size()) {
                result.push_back(text.substr(i));
                break;
            }
        }
        return result;
    }

    const std::size_t sepLen = std::strlen(sep);
    // An empty separator would be found at every position without moving forward, so it ends here
    // with no pieces.
    if (sepLen == 0) return result;
    int splits = 0;
    std::size_t pieceStart = 0;
    for (;;) {
        const std::size_t at = text.find(sep, pieceStart, sepLen);
        if (at == std::string::npos) break;
        result.emplace_back(text, pieceStart, at - pieceStart);
        pieceStart = at + sepLen;
        if (maxsplit > 0 && ++splits == maxsplit) break;
    }
    // What follows the last separator is added even when empty: "a,," gives three pieces and an
    // empty text gives one.
    result.emplace_back(text, pieceStart);
    return result;
}

std::vector<std::string> splitOnAnyOf(const std::string& text, const char* separators)
{
    if (!separators || !*separators)
        throw zt_exception("illegal/missing separator string", "", zt_location(), true);
    std::vector<std::string> result;
    // Runs of separators count as one and those at the ends vanish: ",a;;b" split on ",;" gives
    // "a" and "b".
    std::size_t i = text.find_first_not_of(separators);
    while (i != std::string::npos) {
        const std::size_t end = text.find_first_of(separators, i);
        result.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    return result;
}

std::string join(const std::vector<std::string>& list, const std::string& separator)
{
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += separator;
        out += list[i];
    }
    return out;
}

// --- trimming and filling --------------------------------------------------------

std::string lstrip(const std::string& text) { return text.substr(skipSpace(text, 0)); }

std::string rstrip(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string strip(const std::string& text) { return rstrip(lstrip(text)); }

std::string collapseWhitespace(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (std::size_t i = skipSpace(text, 0); i < text.size(); ++i) {
        if (isSpace(text[i])) {
            pendingBlank = true;
            continue;
        }
        // A blank is written only once another character follows, which drops trailing white
        // space.
        if (pendingBlank) out.push_back(' ');
        pendingBlank = false;
        out.push_back(text[i]);
    }
    return out;
}

void stripTrailingNewlines_inplace(std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    text.erase(end);
}

std::string stripTrailingNewlines(const std::string& text)
{
    std::string out = text;
    stripTrailingNewlines_inplace(out);
    return out;
}

std::string padLeft(const std::string& text, std::size_t width, char fill)
{
    // Widths count bytes, so a two-byte UTF-8 character takes up two places. The size test also
    // keeps the unsigned subtraction from wrapping.
    return text.size() < width ? std::string(width - text.size(), fill) + text : text;
}

std::string padRight(const std::string& text, std::size_t width, char fill)
{
    return text.size() < width ? text + std::string(width - text.size(), fill) : text;
}

// --- case and comparison -----------------------------------------------------------

std::string lowercase(const std::string& text)
{
    std::string out = text;
    for (char& c : out) c = toLower(c);
    return out;
}

std::string uppercase(const std::string& text)
{
    std::string out = text;
    for (char& c : out) c = toUpper(c);
    return out;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0 && prefix.size() <= text.size();
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: with a longer suffix the start position would wrap and
    // compare would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (toLower(a[i]) != toLower(b[i])) return false;
    return true;
}

// Walks text and pattern together. A '*' right after '[' stands for a run of digits, any other '*'
// for a run of ASCII letters and hyphens; a run may be empty and takes as much as it can, without
// giving anything back. The match succeeds as soon as the pattern is used up, whatever text
// follows: "[*]" accepts "[12] done".
bool matchSimplePattern(const std::string& text, const std::string& pattern)
{
    if (text.empty()) return false;
    enum Mode { LITERAL, DIGIT_RUN, LETTER_RUN };
    std::size_t cursor = 0;
    Mode mode = LITERAL;
    // Moves the cursor to `to`; false when the pattern has ended there.
    auto moveTo = [&](std::size_t to) {
        cursor = to;
        if (cursor >= pattern.size()) return false;
        if (pattern[cursor] == '*')
            mode = cursor > 0 && pattern[cursor - 1] == '[' ? DIGIT_RUN : LETTER_RUN;
        else
            mode = LITERAL;
        return true;
    };
    if (!moveTo(0)) return true;

    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        if (mode == LITERAL) {
            if (c != static_cast<unsigned char>(pattern[cursor])) return false;
            ++i;
            if (!moveTo(cursor + 1)) return true;
            continue;
        }
        const bool inRun = mode == DIGIT_RUN ? isDigit(c) : (isAlpha(c) || c == '-');
        // When the run ends, only the pattern moves on; the same text byte is then tested against
        // the next pattern character.
        if (inRun) ++i;
        else if (!moveTo(cursor + 1)) return true;
    }
    // The text ended first. That is a match only if a letter run is all that remains of the
    // pattern, as with "ab*" and "abc".
    return mode == LETTER_RUN && cursor + 1 == pattern.size();
}

// --- replacement, escaping, cleaning ---------------------------------------------------

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to,
                       std::size_t start)
{
    std::string out = text;
    if (from.empty()) return out;
    std::size_t p = start;
    while (p < out.size() && from.size() <= out.size() - p) {
        const std::size_t at = out.find(from, p);
        if (at == std::string::npos) break;
        out.replace(at, from.size(), to);
        // Continues behind the inserted text, so replacing "a" by "aa" does not loop on its own
        // output.
        p = at + to.size();
    }
    return out;
}

std::string escape(const std::string& text)
{
    static const char controlLetters[] = "abtnvfr"; // bytes 7 to 13
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = ch;
        if (c >= 7 && c <= 13) {
            out.push_back('\\');
            out.push_back(controlLetters[c - 7]);
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c >= 32 && c <= 126) {
            out.push_back(ch);
        } else {
            // Writing all three octal digits keeps a digit that follows from being read as part of
            // the code. Byte 200 gives \310: 200 >> 6 is 3, (200 >> 3) & 7 is 1 and 200 & 7 is 0.
            out.push_back('\\');
            out.push_back(static_cast<char>('0' + (c >> 6)));
            out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
            out.push_back(static_cast<char>('0' + (c & 7)));
        }
    }
    return out;
}

// Reads C-style escapes up to the terminating null byte, so the argument must not be a null
// pointer. An unfinished escape at the very end, a backslash alone or with an x, is dropped.
std::string unescape(const char* text)
{
    std::string out;
    const char* p = text;
    while (*p) {
        if (*p != '\\') {
            out.push_back(*p++);
            continue;
        }
        const char c = *++p; // the byte after the backslash
        switch (c) {
        case '\0': return out;
        case 'a': out.push_back('\a'); ++p; break;
        case 'b': out.push_back('\b'); ++p; break;
        case 'f': out.push_back('\f'); ++p; break;
        case 'n': out.push_back('\n'); ++p; break;
        case 'r': out.push_back('\r'); ++p; break;
        case 't': out.push_back('\t'); ++p; break;
        case 'v': out.push_back('\v'); ++p; break;
        case 'x': {
            ++p;
            if (!*p) return out;
            if (!isHex(*p)) {
                out.push_back('\0');
                break; // the byte after 'x' is read as ordinary text
            }
            unsigned value = 0;
            // All hex digits that follow are consumed, but the low eight bits survive: "\x141"
            // gives 0x41. Masking in each round keeps the value from overflowing.
            for (; isHex(*p); ++p) value = (value * 16 + hexDigitValue(*p)) & 0xFF;
            out.push_back(static_cast<char>(value));
            break;
        }
        default:
            if (isOctal(c)) {
                unsigned value = 0;
                // Here p still stands on the first digit. "\101" builds 1, 8, 65, which is 'A'; a
                // value above 255 is cut to its low byte.
                for (int n = 0; n < 3 && isOctal(*p); ++n, ++p) value = value * 8 + (*p - '0');
                out.push_back(static_cast<char>(value & 0xFF));
            } else {
                out.push_back(c); // covers '\\' and '"'
                ++p;
            }
        }
    }
    return out;
}

std::string makeStringSafeForPropertyName(const std::string& text)
{
    std::string out = text;
    for (char& ch : out) {
        const unsigned char c = ch;
        if (isAlpha(c) || isDigit(c) || c == '-') continue;
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '.' || c == '/' || c == '\\' ||
            c == '_') {
            ch = '-';
            continue;
        }
        // Bytes of a multi-byte character are replaced one by one, so a two-byte letter becomes
        // two underscores and the length stays the same. The message below is logged for each such
        // byte and shows the text as converted so far.
        ch = '_';
        ZT_LOG(ZT_GENERAL, ZT_WARN,
               "makeStringSafeForPropertyName: Modified '" << text << "' to '" << out << "'");
    }
    return out;
}

std::string sanitizePrintfFormat(const std::string& format)
{
    if (format.size() >= 2 && format.find("%n") != std::string::npos) {
        ZT_LOG(ZT_IO, ZT_WARN, "sanitizePrintfFormat: bad format string:" << format);
        return {};
    }
    return format;
}

// Accepts a format with exactly one conversion and names the argument type it needs: "100%% of
// %5.2f" is FLOAT. Flags, width and precision are passed over. A '*' width, a doubled l as in
// "%lld", a letter other than d, f or s, or a second conversion gives INVALID.
PrintfFormatKind classifyPrintfFormat(const char* format)
{
    const char* p = format;
    // The conversion: the first '%' that is not half of "%%".
    while (*p && !(p[0] == '%' && p[1] != '%')) p += (p[0] == '%') ? 2 : 1;
    if (!*p) return INVALID;
    ++p;
    while (*p && std::strchr(" #+-0", *p)) ++p;
    while (isDigit(*p)) ++p;
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) ++p;
    }
    const bool isLong = *p == 'l';
    if (isLong) ++p;
    PrintfFormatKind kind;
    switch (*p) {
    case 'd': kind = isLong ? LONG : INT; break;
    case 'f': kind = isLong ? DOUBLE : FLOAT; break;
    case 's': kind = isLong ? INVALID : STRING; break;
    default: return INVALID;
    }
    // The rest may hold "%%" pairs only.
    for (++p; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] != '%') return INVALID;
        ++p;
    }
    return kind;
}

// --- numbers, booleans, versions ---------------------------------------------------------

int decimalDigitValue(char c)
{
    if (isDigit(c)) return c - '0';
    throw zt_range_exception("invalid as a decimal digit: '" + std::string(1, c) + "'", "", true);
}

int hexDigitValue(char c)
{
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw zt_range_exception("invalid as an hexadecimal digit: '" + std::string(1, c) + "'", "",
                             true);
}

template <typename T>
T parseNonNegativeDecimal(const std::string& text)
{
    if (text.empty()) throw zt_format_exception("expected a non-empty string", text, "", true);
    const T maxValue = std::numeric_limits<T>::max();
    auto tooLarge = [&text]() {
        return zt_range_exception("doesn't fit in the specified type: '" + text + "'", "", true);
    };

    // Digits are added from the right, with place as the power of ten of the current one. Products
    // and sums are tested before they are formed, because signed overflow is undefined. For int,
    // "2147483648" reaches its leading 2 with sum 147483648, one more than 2147483647 - 2000000000
    // allows, and is refused.
    T sum = 0;
    T place = 1;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (i + 1 != text.size()) {
            // Multiplying place again would overflow T. For int this happens at the eleventh digit
            // from the right, so "00000000005" still gives 5.
            if (place > maxValue / 10) {
                // No further significant digit fits: only leading zeros may remain.
                for (std::size_t j = 0; j <= i; ++j)
                    if (text[j] != '0') throw tooLarge();
                return sum;
            }
            place *= 10;
        }
        const char c = text[i];
        if (!isDigit(c))
            throw zt_format_exception("expected a string containing decimal digits only, but got '" +
                                          text + "'",
                                      text, "", true);
        const T digit = static_cast<T>(c - '0');
        if (digit && place > maxValue / digit) throw tooLarge();
        if (sum > maxValue - digit * place) throw tooLarge();
        sum += digit * place;
    }
    return sum;
}

// The template body is in this source file, so other files can link only with the types
// instantiated here.
template int parseNonNegativeDecimal<int>(const std::string&);
template unsigned int parseNonNegativeDecimal<unsigned int>(const std::string&);

// Gives 0 for text without a leading number; a base other than 8 or 16 is read as decimal.
int toInt(const std::string& text, int base)
{
    switch (base) {
    case 8: return streamInt(text, std::oct);
    case 16: return streamInt(text, std::hex);
    default: return streamInt(text, std::dec);
    }
}

bool to_bool(const std::string& text)
{
    if (equalsIgnoreCase(text, "yes") || equalsIgnoreCase(text, "true") || text == "1")
        return true;
    if (equalsIgnoreCase(text, "no") || equalsIgnoreCase(text, "false") || text == "0")
        return false;
    // isBooleanText accepts the same words, so asking it first tells a real "no" from text that
    // ends up here.
    ZT_LOG(ZT_GENERAL, ZT_WARN, "Unable to parse string as boolean:" << text);
    return false;
}

bool isBooleanText(const std::string& text)
{
    const std::string t = lowercase(text);
    return t == "yes" || t == "no" || t == "true" || t == "false" || t == "1" || t == "0";
}

int compareVersions(const std::string& a, const std::string& b, int maxComponents)
{
    const std::vector<std::string> pa = split(a, ".");
    const std::vector<std::string> pb = split(b, ".");
    std::size_t n = std::min(pa.size(), pb.size());
    if (maxComponents > 0 && static_cast<std::size_t>(maxComponents) < n) n = maxComponents;
    for (std::size_t i = 0; i < n; ++i) {
        // Components compare as numbers, so 1.10 ranks above 1.9; "3rc1" counts as 3.
        const int va = streamInt(pa[i], std::dec);
        const int vb = streamInt(pb[i], std::dec);
        if (va != vb) {
            // The difference, kept within an int and of the right sign.
            const long long d = static_cast<long long>(va) - vb;
            return static_cast<int>(std::clamp<long long>(d, std::numeric_limits<int>::min(),
                                                           std::numeric_limits<int>::max()));
        }
    }
    // Without a component limit, the longer version wins when all shared components are equal: 1.2
    // against 1.2.0 gives -1.
    return static_cast<int>(pa.size()) - static_cast<int>(pb.size());
}

bool matchVersionPattern(const std::string& version, const std::string& pattern)
{
    if (version == pattern) return true;
    const std::vector<std::string> v = split(version, ".");
    const std::vector<std::string> p = split(pattern, ".");
    bool seenWildcard = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A version longer than the pattern matches only if a '*' came earlier: 1.2.7 fits 1.* but
        // not 1.2.
        if (i >= p.size()) return seenWildcard;
        if (p[i] == "*") {
            seenWildcard = true;
        } else if (p[i] != v[i]) {
            return false;
        }
    }
    return true;
}

namespace {
// strerror_r comes in two flavours: XSI returns a status, GNU the text.
[[maybe_unused]] const char* errorText(int status, const char* buffer) { return status == 0 ? buffer : nullptr; }
// The type strerror_r returns picks the overload; the other goes unused, hence the attribute. The
// GNU text need not lie in the buffer, so the buffer is ignored here.
[[maybe_unused]] const char* errorText(const char* text, const char*) { return text; }
} // namespace

std::string errorString(int errnum)
{
    char buffer[512];
    buffer[0] = '\0';
    const char* text = errorText(strerror_r(errnum, buffer, sizeof buffer), buffer);
    if (!text)
        throw zt_error("unable to get error message for a given error number",
                       std::to_string(errnum), true);
    return text;
}

} // namespace strutils
} // namespace zentor

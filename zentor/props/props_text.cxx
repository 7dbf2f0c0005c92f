// Text conversions of property values. The C library's rules (atoi, strtol
// with base 0, strtod, printf "%f" and "%g"), made independent of the
// process locale so that a German desktop reads "0.5" as one half.
#include <zentor/props/props_impl.hxx>

#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <locale.h>

namespace zentor {
namespace props {
namespace detail {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Reads an integer in the given base (0: by prefix), saturating at the
// bounds of [lo, hi].
std::int64_t parseInteger(const char* text, int base, std::int64_t lo, std::int64_t hi)
{
    if (!text) return 0;
    const char* p = text;
    while (isSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    // Accumulate the magnitude with a cap well above the 32-bit range.
    std::int64_t magnitude = 0;
    const std::int64_t cap = std::int64_t(1) << 40;
    for (int d; (d = digitValue(*p)) < base; ++p)
        if (magnitude < cap) magnitude = magnitude * base + d;
    const std::int64_t value = negative ? -magnitude : magnitude;
    return value < lo ? lo : value > hi ? hi : value;
}

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

int textToInt(const char* text) { return int(parseInteger(text, 10, INT_MIN, INT_MAX)); }

long textToLong(const char* text) { return long(parseInteger(text, 0, INT32_MIN, INT32_MAX)); }

double textToDouble(const char* text, bool* consumed)
{
    if (!text) {
        if (consumed) *consumed = false;
        return 0.0;
    }
    // A plain decimal number, as nearly every value is, reads through
    // from_chars: the same correctly rounded value as strtod's, for a third
    // of the work. Anything else (white space, "+", hexadecimal, infinity,
    // NaN, a value out of range) is strtod's.
    const char* digits = text + (*text == '-');
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (((digits[0] >= '0' && digits[0] <= '9') || (digits[0] == '.' && digits[1] >= '0' && digits[1] <= '9')) &&
        !hex) {
        double value = 0.0;
        const auto read = std::from_chars(text, text + std::strlen(text), value);
        if (read.ec == std::errc()) {
            if (consumed) *consumed = true;
            return value;
        }
    }
    char* end = nullptr;
    const double value = strtod_l(text, &end, cLocale());
    if (consumed) *consumed = end != text;
    return value;
}

bool textToBool(const char* text)
{
    if (!text) return false;
    if (std::strcmp(text, "true") == 0) return true;
    return textToDouble(text, nullptr) != 0.0;
}

bool textToBoolSet(const char* text)
{
    if (!text) return false;
    return std::strcmp(text, "true") == 0 || textToInt(text) != 0;
}

std::string formatFixed(double value)
{
    // Large enough for any double in fixed notation with six decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

bool isPlainName(std::string_view name)
{
    if (name.empty()) return false;
    const char first = name[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_'))
        return false;
    for (char c : name.substr(1)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

} // namespace detail

const char* getTypeName(Type type)
{
    switch (type) {
    case BOOL: return "bool";
    case INT: return "int";
    case LONG: return "long";
    case FLOAT: return "float";
    case DOUBLE: return "double";
    case STRING: return "string";
    case UNSPECIFIED: return "unspecified";
    case VEC3D: return "vec3d";
    case VEC4D: return "vec4d";
    default: return "";
    }
}

} // namespace props
} // namespace zentor

std::string ZTPropertyNodeImpl::formatDouble(double value, int precision)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::general, precision);
    return std::string(buffer, result.ptr);
}

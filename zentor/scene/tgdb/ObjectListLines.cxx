/*
 * Walks a line's characters in place to turn them into numbers, without a stream or token copies;
 * reading the file is left to readListFile, whose result is passed back unchanged.
 */
#include <zentor/scene/tgdb/ObjectListLines.hxx>

#include <zentor/scene/tgdb/ZTListFile.hxx>

#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>

#include <zentor/debug/logstream.hxx>
#include <zentor/io/iostreams/ztstream.hxx>

namespace zentor {

bool forEachObjectListLine(const ZTPath& path, const std::function<void(const std::string& line)>& line)
{
    return readListFile(path, line);
}

bool parseObjectListNumbers(const std::string& line, std::vector<double>& numbers)
{
    numbers.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
        while (p != end && std::isspace(static_cast<unsigned char>(*p))) ++p;
        // Trailing white space ends here too, and a blank line returns true with no numbers.
        if (p == end) return true;
        const char* tokenEnd = p;
        while (tokenEnd != end && !std::isspace(static_cast<unsigned char>(*tokenEnd))) ++tokenEnd;

        // Decimal numbers as a stream reads them: an optional sign, digits,
        // a point and an exponent. No "inf", "nan" or hexadecimal forms.
        const char* first = p;
        // from_chars accepts a minus but no plus, so the plus is stepped over; "+-5" and a lone
        // "+" keep it and fail below.
        if (*first == '+' && tokenEnd - first > 1 && first[1] != '-') ++first;
        double value = 0;
        const std::from_chars_result r = std::from_chars(first, tokenEnd, value, std::chars_format::general);
        // "1e999" fails by its error code, "0x10" because parsing stops at the x, "nan" by
        // isfinite.
        if (r.ec != std::errc() || r.ptr != tokenEnd || !std::isfinite(value)) return false;
        numbers.push_back(value);
        p = tokenEnd;
    }
}

} // namespace zentor

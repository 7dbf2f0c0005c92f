#include <zentor/scene/tgdb/ObjectListLines.hxx>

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
    std::string text;
    try {
        zt_gzifstream in(path);
        if (!in.is_open()) return false;
        while (std::getline(in, text)) {
            const std::string::size_type hash = text.find('#');
            if (hash != std::string::npos) text.erase(hash);
            if (text.empty()) continue;
            line(text);
        }
    } catch (const std::exception& e) {
        // The line being read when the stream failed is incomplete: dropped.
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "Error reading " << path << ": " << e.what() << "; keeping the entries read before it");
    }
    return true;
}

bool parseObjectListNumbers(const std::string& line, std::vector<double>& numbers)
{
    numbers.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
        while (p != end && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (p == end) return true;
        const char* tokenEnd = p;
        while (tokenEnd != end && !std::isspace(static_cast<unsigned char>(*tokenEnd))) ++tokenEnd;

        // Decimal numbers as a stream reads them: an optional sign, digits,
        // a point and an exponent. No "inf", "nan" or hexadecimal forms.
        const char* first = p;
        if (*first == '+' && tokenEnd - first > 1 && first[1] != '-') ++first;
        double value = 0;
        const std::from_chars_result r = std::from_chars(first, tokenEnd, value, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != tokenEnd || !std::isfinite(value)) return false;
        numbers.push_back(value);
        p = tokenEnd;
    }
}

} // namespace zentor

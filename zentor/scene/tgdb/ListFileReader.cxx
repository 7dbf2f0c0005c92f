#include <zentor/scene/tgdb/ListFileReader.hxx>

#include <charconv>
#include <cmath>
#include <exception>

#include <zentor/debug/logstream.hxx>
#include <zentor/io/iostreams/ztstream.hxx>

namespace zentor {

ListFileReader::ListFileReader(const ZTPath& path) : _path(path)
{
    try {
        _in.reset(new zt_gzifstream(path));
        _open = _in->is_open();
    } catch (const std::exception& e) {
        // A gzip header that cannot even be read.
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << _path << ": " << e.what());
        _failed = true;
        _open = false;
    }
}

ListFileReader::~ListFileReader() = default;

bool ListFileReader::next(std::string& line)
{
    if (!_open || _failed) return false;
    try {
        while (std::getline(*_in, line)) {
            const std::string::size_type hash = line.find('#');
            if (hash != std::string::npos) line.resize(hash);
            if (!line.empty()) return true;
        }
        return false;
    } catch (const std::exception& e) {
        // The part of a line read before the fault is not an entry.
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << _path << ": " << e.what());
    } catch (...) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << _path);
    }
    _failed = true;
    line.clear();
    return false;
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

int readListNumbers(const std::string& line, float* values, int max, bool* stoppedAtText)
{
    if (stoppedAtText) *stoppedAtText = false;
    const char* p = line.data();
    const char* const end = p + line.size();
    int count = 0;
    while (count < max) {
        while (p < end && isBlank(*p)) ++p;
        if (p == end) break;
        const char* tokenEnd = p;
        while (tokenEnd < end && !isBlank(*tokenEnd)) ++tokenEnd;
        // from_chars takes no leading '+'; "inf" and "nan" are not numbers
        // of a list file, nor is anything out of float range.
        const char* first = p;
        if (*first == '+' && tokenEnd - first > 1 && first[1] != '-') ++first;
        float value = 0.0f;
        const std::from_chars_result r = std::from_chars(first, tokenEnd, value, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != tokenEnd || !std::isfinite(value)) {
            if (stoppedAtText) *stoppedAtText = true;
            break;
        }
        values[count++] = value;
        p = tokenEnd;
    }
    return count;
}

} // namespace zentor

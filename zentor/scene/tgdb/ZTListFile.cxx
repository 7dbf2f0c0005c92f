#include <zentor/scene/tgdb/ZTListFile.hxx>

#include <exception>
#include <memory>

#include <zentor/debug/logstream.hxx>
#include <zentor/io/iostreams/ztstream.hxx>

namespace zentor {

bool readListFile(const ZTPath& path, const std::function<void(const std::string&)>& onLine)
{
    std::unique_ptr<zt_gzifstream> stream;
    try {
        stream.reset(new zt_gzifstream(path));
        if (!stream->is_open()) return false;
        std::string line;
        while (std::getline(*stream, line)) {
            const std::string::size_type hash = line.find('#');
            if (hash != std::string::npos) line.erase(hash);
            if (line.empty()) continue;
            onLine(line);
        }
    } catch (const std::exception& e) {
        // Pager threads build bins: whatever was read before the fault stays.
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << path << ": " << e.what());
    } catch (...) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << path);
    }
    return stream && stream->is_open();
}

} // namespace zentor

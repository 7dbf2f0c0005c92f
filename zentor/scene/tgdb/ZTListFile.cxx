/*
 * Pulls lines one at a time from a ListFileReader into the callback inside one try block, so an
 * exception from either side ends the loop and is logged while the result still says the file was
 * opened.
 */
#include <zentor/scene/tgdb/ZTListFile.hxx>

#include <exception>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/tgdb/ListFileReader.hxx>

namespace zentor {

bool readListFile(const ZTPath& path, const std::function<void(const std::string&)>& onLine)
{
    ListFileReader reader(path);
    if (!reader.isOpen()) return false;
    try {
        std::string line;
        while (reader.next(line)) onLine(line);
    } catch (const std::exception& e) {
        // Pager threads build bins: whatever was read before the fault stays.
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << path << ": " << e.what());
    } catch (...) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << path);
    }
    return true;
}

} // namespace zentor

/*
 * Turns a version name into its number by its place in an ordered list and stores it, logging the
 * choice; an unknown name counts as version 0.
 */
#include "Version.hxx"

#include <algorithm>
#include <vector>

#include <zentor/debug/logstream.hxx>

namespace torvik {

namespace {

const std::vector<std::string>& versionNames()
{
    static const std::vector<std::string> names = {
        "TORVIK_VERSION_ORIGINAL", "TORVIK_VERSION_32", "2017.2", "2018.1",
        "TORVIK_VERSION_CURRENT"};
    return names;
}

} // namespace

int Version::getByName(const std::string& name)
{
    const auto& names = versionNames();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
        ZT_LOG(ZT_FLIGHT, ZT_ALERT,
               "Unknown torvik version '" << name << "' ignored, using TORVIK_VERSION_ORIGINAL");
        return TORVIK_VERSION_ORIGINAL;
    }
    // The list must keep the order of the enum, since the index is the number. The last name has
    // index 4 and is capped to 3, the same as "2018.1".
    return std::min(static_cast<int>(it - names.begin()), static_cast<int>(TORVIK_VERSION_CURRENT));
}

void Version::setVersion(const std::string& name)
{
    _version = getByName(name);
    ZT_LOG(ZT_FLIGHT, ZT_ALERT,
           "This aircraft uses torvik version '" << name << "' (" << _version << ")\n");
}

} // namespace torvik

/*
 * Turns a data file's name into a path in two stages, the resource manager first and the osgDB
 * search second, and holds one process-wide property root. The path and character overloads end in
 * the string one, so the search order is set in a single place.
 */
#include <zentor/scene/util/ZTDataFiles.hxx>

#include <atomic>

#include <osgDB/FileUtils>

#include <zentor/misc/ResourceManager.hxx>

namespace {

// Atomic, so a reader on another thread gets either null or the whole pointer; it does not guard
// or own the tree behind it.
std::atomic<ZTPropertyNode*> globalPropertyRoot{nullptr};

} // namespace

std::string ZTDataFiles::findDataFile(const std::string& name, const osgDB::Options* options,
                                     const ZTPath& contextDir)
{
    if (name.empty()) return name;

    const ZTPath found = zentor::ResourceManager::instance()->findPath(name, contextDir);
    // A path that is not on disk does not end the search; the name then goes on to osgDB.
    if (!found.isNull() && found.exists()) return found.utf8Str();

    return osgDB::findDataFile(name, options, osgDB::CASE_SENSITIVE);
}

std::string ZTDataFiles::findDataFile(const ZTPath& name, const osgDB::Options* options,
                                     const ZTPath& contextDir)
{
    return findDataFile(name.utf8Str(), options, contextDir);
}

std::string ZTDataFiles::findDataFile(const char* name, const osgDB::Options* options,
                                     const ZTPath& contextDir)
{
    // An empty name would resolve to the context or a provider's directory.
    if (!name || !*name) return std::string();
    return findDataFile(std::string(name), options, contextDir);
}

void ZTDataFiles::setPropertyRoot(ZTPropertyNode* root)
{
    globalPropertyRoot.store(root);
}

ZTPropertyNode* ZTDataFiles::getPropertyRoot()
{
    return globalPropertyRoot.load();
}

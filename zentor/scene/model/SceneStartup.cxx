/*
 * Settles where the data and scenery are, then builds the shared state that loads need and the
 * reader options that carry it. The text picked for the data root goes on unchanged to the model
 * library and the options, while its path form locates the files. One property tree is passed
 * through the steps, and the material library from startSceneLibraries goes into
 * sceneReaderOptions. A failed read of preferences or materials is logged and start-up goes on.
 */
#include <zentor/scene/model/SceneStartup.hxx>

#include <cstdlib>

#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ResourceManager.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {
const char* const kProblemsRoot = "Probably OV_ROOT is not properly set.";
} // namespace

std::string sceneDataRootText(const std::optional<std::string>& commandLine, const char* fallback)
{
    // The optional is tested, not its text, so an empty command line value still wins over the
    // environment.
    if (commandLine) return *commandLine;
    if (const char* env = std::getenv("OV_ROOT")) return env;
    return fallback;
}

ZTPath sceneSceneryPath(const std::optional<std::string>& commandLine, const ZTPath& dataRoot)
{
    if (commandLine) return ZTPath::fromLocal8Bit(commandLine->c_str());
    if (std::getenv("OV_SCENERY")) return ZTPath::fromEnv("OV_SCENERY", ZTPath());
    return dataRoot / "Scenery";
}

void readSceneDefaults(const ZTPath& dataRoot, ZTPropertyNode* props)
{
    try {
        readProperties(dataRoot / "defaults.xml", props);
    } catch (...) {
        // Set after the failure, so it replaces a season read before the exception.
        props->setStringValue("sim/startup/season", "summer");
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Problems loading Orvane preferences.\n" << kProblemsRoot);
    }
}

ZTSharedPtr<ZTMaterialLib> startSceneLibraries(const ZTPath& dataRoot, const std::string& dataRootText,
                                               ZTPropertyNode* props, ZTMaterialUse use)
{
    ResourceManager::instance()->addBasePath(dataRoot, 0);
    ModelRegistry::instance();
    ZTModelLib::setPropertyRoot(props);

    // Created outside the try block so that a failed load still leaves a library to return.
    ZTSharedPtr<ZTMaterialLib> materialLib = new ZTMaterialLib(use);
    try {
        materialLib->load(dataRoot, dataRoot / "Materials/default/materials.xml", props);
    } catch (...) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Problems loading Orvane materials.\n" << kProblemsRoot);
    }
    ZTModelLib::init(dataRootText, props);
    return materialLib;
}

osg::ref_ptr<ZTReaderWriterOptions> sceneReaderOptions(const std::string& dataRootText,
                                                       const ZTPath& sceneryPath, ZTMaterialLib* materialLib,
                                                       ZTPropertyNode* props)
{
    osgDB::Options* registryOptions = osgDB::Registry::instance()->getOptions();
    // Copied so that the paths appended below stay out of the registry's own list.
    osg::ref_ptr<ZTReaderWriterOptions> options =
        registryOptions ? new ZTReaderWriterOptions(*registryOptions) : new ZTReaderWriterOptions;
    osgDB::FilePathList sceneryDirectories;
    osgDB::convertStringPathIntoFilePathList(sceneryPath.local8BitStr(), sceneryDirectories);
    // Appending keeps the registry's directories first: with /a there and scenery /b:/c on Unix,
    // the list becomes /a, /b, /c.
    for (const std::string& directory : sceneryDirectories) options->getDatabasePathList().push_back(directory);
    options->setMaterialLib(materialLib);
    options->setPropertyRoot(props);
    options->setPluginStringData(pluginkeys::OV_ROOT, dataRootText);
    options->setPluginStringData(pluginkeys::BOUNDINGVOLUMES, "OFF");
    return options;
}

} // namespace zentor

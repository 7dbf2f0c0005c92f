// Model loads of the model library: immediate, deferred (proxy node) and
// paged (paged LOD). Each load works on a fresh copy of the osgDB registry's
// default options and reads through osgDB, that is through the model registry.
#include <zentor/scene/model/modellib.hxx>

#include <cstdlib>

#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/misc/strutils.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/matmodel.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

using namespace zentor;

namespace {

// The default property root of loads, set by init().
ZTSharedPtr<ZTPropertyNode>& defaultPropertyRoot()
{
    // A function-local static is built on first use, so the root can be asked for during static
    // initialisation too; it stays null until init() sets it.
    static ZTSharedPtr<ZTPropertyNode> root;
    return root;
}

ZTModelLib::panel_func& panelLoader()
{
    // Null until setPanelLoader() runs; a load made before that hands a null loader to its
    // options.
    static ZTModelLib::panel_func loader = nullptr;
    return loader;
}

// Run at exit: the library lets go of the default property root.
void releaseDefaultPropertyRoot() { defaultPropertyRoot().reset(); }

// The extension comes without its dot: "Models/X.AC" gives "ac".
std::string lowerExtension(const std::string& path)
{
    return osgDB::convertToLowerCase(osgDB::getFileExtension(path));
}

// Deferred and paged loads do not go through loadFile(), so they use this test to decide on
// makeEffects themselves.
bool isPlainModel(const std::string& path)
{
    const std::string ext = lowerExtension(path);
    return ext == "ac" || ext == "obj";
}

// Steps common to every load: a copy of the registry's default options, the
// property root (given or the library's) and the model data (given, or none).
osg::ref_ptr<ZTReaderWriterOptions> loadOptions(ZTPropertyNode* propRoot, ZTModelData* data)
{
    // The setters below change this copy, so one load's root and model data do not leak into the
    // registry's options or into another load.
    osg::ref_ptr<ZTReaderWriterOptions> options =
        ZTReaderWriterOptions::createFrom(osgDB::Registry::instance()->getOptions());
    options->setPropertyRoot(propRoot ? propRoot : defaultPropertyRoot().get());
    options->setModelData(data);
    return options;
}

void prependDatabasePath(osgDB::Options* options, const std::string& dir)
{
    options->getDatabasePathList().push_front(dir);
}

// CACHE_ALL unless the given root switches "/sim/rendering/cache" off.
osgDB::Options::CacheHintOptions cacheHint(ZTPropertyNode* propRoot)
{
    // Asks the given root alone: with a null root the library's default root is not consulted and
    // caching stays on.
    if (propRoot && !propRoot->getBoolValue("/sim/rendering/cache", true))
        return osgDB::Options::CACHE_NONE;
    return osgDB::Options::CACHE_ALL;
}

// Terrain materials read their random-object models through loadModel.
osg::ref_ptr<osg::Node> loadMaterialModel(const std::string& path, ZTPropertyNode* propRoot)
{
    return ZTModelLib::loadModel(path, propRoot);
}

// The comma expression registers the loader while this file's statics are initialised; the
// resulting true merely gives the constant a value.
[[maybe_unused]] const bool materialModelLoaderSet = (ZTMatModel::setModelLoader(&loadMaterialModel), true);

} // namespace

void ZTModelLib::init(const std::string& root, ZTPropertyNode* props)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // The model registry makes the default options at start-up.
    ModelRegistry::instance();
    // Not guarded against repetition: a second init() puts another entry in front of both path
    // lists, while the exit handler below is registered once.
    registry->getDataFilePathList().push_front(root);
    // Loads copy these options, so the data root reaches the loads started after this point.
    if (osgDB::Options* options = registry->getOptions())
        prependDatabasePath(options, root);
    defaultPropertyRoot() = props;
    // The static root was built by the call just above, before this registration, so the handler
    // runs ahead of the root's own destructor and still finds a live pointer to reset.
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        atExitRegistered = true;
        std::atexit(releaseDefaultPropertyRoot);
    }
}

void ZTModelLib::setPanelLoader(panel_func pf) { panelLoader() = pf; }

osg::ref_ptr<osg::Node> ZTModelLib::loadFile(const std::string& path, ZTReaderWriterOptions* options)
{
    // Null options skip the flag and go on to osgDB as they are.
    if (options && (strutils::endsWith(strutils::lowercase(path), ".ac") ||
                    strutils::endsWith(strutils::lowercase(path), ".obj")))
        options->setMakeEffects(true);
    return osgDB::readRefNodeFile(path, options);
}

osg::ref_ptr<osg::Node> ZTModelLib::loadModel(const std::string& path, ZTPropertyNode* prop_root,
                                              ZTModelData* data, bool load2DPanels,
                                              bool autoTooltips, int32_t autoTooltipLimit)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = loadOptions(prop_root, data);
    // Pushed in front after the copy, so files beside the model are found before those of the same
    // name under the data root.
    prependDatabasePath(options.get(), osgDB::getFilePath(path));
    if (load2DPanels) options->setPanelLoader(panelLoader());
    options->setAutoTooltips(autoTooltips);
    options->setAutoTooltipLimit(autoTooltipLimit);

    osg::ref_ptr<osg::Node> node = loadFile(path, options.get());
    // A name that the file itself gave is kept.
    if (node && node->getName().empty())
        node->setName("Direct loaded model \"" + path + "\"");
    return node;
}

osg::ref_ptr<osg::ProxyNode> ZTModelLib::loadDeferredModel(const std::string& path,
                                                           ZTPropertyNode* prop_root,
                                                           ZTModelData* data)
{
    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    // Nothing is read here. The pager opens the file later, so whatever the read needs must
    // already be in the options stored on the proxy.
    proxy->setLoadingExternalReferenceMode(osg::ProxyNode::DEFER_LOADING_TO_DATABASE_PAGER);
    proxy->setFileName(0, path);

    osg::ref_ptr<ZTReaderWriterOptions> options = loadOptions(prop_root, data);
    prependDatabasePath(options.get(), osgDB::getFilePath(path));
    options->setPanelLoader(panelLoader());
    if (isPlainModel(path)) options->setMakeEffects(true);
    options->setObjectCacheHint(cacheHint(prop_root));
    proxy->setDatabaseOptions(options.get());
    return proxy;
}

osg::ref_ptr<osg::PagedLOD> ZTModelLib::loadPagedModel(ZTPropertyNode* prop_root, ZTModelData* data,
                                                       const PagedLodList& paths)
{
    osg::ref_ptr<osg::PagedLOD> plod = new osg::PagedLOD;

    osg::ref_ptr<ZTReaderWriterOptions> options = loadOptions(prop_root, data);
    options->setPanelLoader(panelLoader());
    options->setObjectCacheHint(cacheHint(prop_root));

    // The minimum expiry time is 180 seconds both for a null root and for a root without the
    // property.
    const double expiry =
        prop_root ? prop_root->getDoubleValue("/sim/rendering/plod-minimum-expiry-time-secs", 180.0)
                  : 180.0;
    // The entries share one options object, so makeEffects is set when each file is plain: "a.ac"
    // with "b.obj" sets it, "a.ac" with "c.xml" does not.
    bool allPlain = true;
    for (unsigned int i = 0; i < paths.size(); ++i) {
        const PagedLodEntry& entry = paths[i];
        // Overwritten on each turn, so the node ends up named after the last entry.
        plod->setName("Paged LOD for \"" + entry.file + "\"");
        plod->setFileName(i, entry.file);
        plod->setRange(i, entry.minRange, entry.maxRange);
        plod->setMinimumExpiryTime(i, expiry);
        if (!isPlainModel(entry.file)) allPlain = false;
    }
    if (allPlain) options->setMakeEffects(true);
    plod->setDatabaseOptions(options.get());
    return plod;
}

osg::ref_ptr<osg::PagedLOD> ZTModelLib::loadPagedModel(const std::string& path,
                                                       ZTPropertyNode* prop_root, ZTModelData* data)
{
    return loadPagedModel(prop_root, data, PagedLodList{{path, 0.0f, kDefaultPagedRange}});
}

osg::ref_ptr<osg::PagedLOD> ZTModelLib::loadPagedModel(const std::vector<std::string>& paths,
                                                       ZTPropertyNode* prop_root, ZTModelData* data)
{
    PagedLodList entries;
    // The entries get the same range, so within 92600 of the viewer they show together and do not
    // replace one another as levels of detail.
    for (const auto& path : paths) entries.push_back({path, 0.0f, kDefaultPagedRange});
    return loadPagedModel(prop_root, data, entries);
}

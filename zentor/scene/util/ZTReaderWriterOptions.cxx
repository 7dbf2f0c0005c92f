/*
 * Copies reader options without touching the originals and reads the plug-in string settings they
 * carry. The two create functions end in the copying constructors, which decide what a copy
 * shares, clones or leaves at its default. The plug-in helpers all fetch their value through
 * pluginString, so null options behave like an absent key in each of them.
 */
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <cstdlib>

#include <osgDB/Registry>

ZTModelData::~ZTModelData() = default;

namespace zentor {

namespace {

// A copy's own reference to the material library: a clone of the holder.
osg::Referenced* ownReferenceTo(const osg::Referenced* owner)
{
    // The cast gives null for a null owner, so options without a material library are copied
    // without a holder.
    const auto* object = dynamic_cast<const osg::Object*>(owner);
    return object ? object->clone(osg::CopyOp::SHALLOW_COPY) : nullptr;
}

} // namespace

// Initialised from a constant, so options built during static initialisation elsewhere already see
// it.
const char* const ZTReaderWriterOptions::DEFAULT_EFFECT = "Effects/model-default";

ZTReaderWriterOptions::ZTReaderWriterOptions() = default;

// A field added to the class must be added here too, or copies silently fall back to its default.
// The library pointer is copied raw and relies on the cloned owner beside it to hold a reference.
ZTReaderWriterOptions::ZTReaderWriterOptions(const ZTReaderWriterOptions& options, const osg::CopyOp& copyop)
    : osgDB::Options(options, copyop),
      _propertyRoot(options._propertyRoot),
      _materialLib(options._materialLib),
      _materialLibOwner(ownReferenceTo(options._materialLibOwner.get())),
      _panelLoader(options._panelLoader),
      _modelData(options._modelData),
      _makeEffects(options._makeEffects),
      _makeMaterialEffects(options._makeMaterialEffects),
      _materialName(options._materialName),
      _scenerySuffixes(options._scenerySuffixes),
      _autoTooltips(options._autoTooltips),
      _autoTooltipLimit(options._autoTooltipLimit),
      // the location stays at 0, 0, 0: callers that need one set it on the copy
      _imageLoadOrigin(options._imageLoadOrigin),
      _errorContext(options._errorContext),
      _axisVertexOrderXYZ(options._axisVertexOrderXYZ),
      _defaultEffect(options._defaultEffect),
      _sceneryIndexChain(options._sceneryIndexChain)
{
}

ZTReaderWriterOptions::ZTReaderWriterOptions(const osgDB::Options& options, const osg::CopyOp& copyop)
    : osgDB::Options(options, copyop)
{
}

ZTReaderWriterOptions::~ZTReaderWriterOptions() = default;

ZTReaderWriterOptions* ZTReaderWriterOptions::createFrom(const osgDB::Options* options)
{
    if (!options) options = osgDB::Registry::instance()->getOptions();
    if (!options) return new ZTReaderWriterOptions;
    // This test must come before the plain copy below, which would take the osgDB settings and
    // lose our own fields, such as the property root and the effect switches.
    if (const auto* own = dynamic_cast<const ZTReaderWriterOptions*>(options))
        return new ZTReaderWriterOptions(*own, osg::CopyOp::SHALLOW_COPY);
    return new ZTReaderWriterOptions(*options, osg::CopyOp::SHALLOW_COPY);
}

ZTReaderWriterOptions* ZTReaderWriterOptions::createWithDatabasePath(const std::string& directory)
{
    // createFrom returns a copy, so the new path list leaves the registry's own options as they
    // were.
    ZTReaderWriterOptions* options = createFrom(osgDB::Registry::instance()->getOptions());
    options->setDatabasePath(directory);
    return options;
}

void ZTReaderWriterOptions::setErrorContextValue(const std::string& key, const std::string& value)
{
    _errorContext[key] = value;
}

std::string pluginString(const osgDB::Options* options, const std::string& key)
{
    return options ? options->getPluginStringData(key) : std::string();
}

bool pluginStringIsOn(const osgDB::Options* options, const std::string& key)
{
    return pluginString(options, key) == "ON";
}

bool pluginStringIsOff(const osgDB::Options* options, const std::string& key)
{
    return pluginString(options, key) == "OFF";
}

bool boundingVolumesWanted(const osgDB::Options* options)
{
    // Testing for "OFF" rather than "ON" keeps the trees on for null options, an absent key and
    // any other value, even "off" in small letters.
    return !pluginStringIsOff(options, pluginkeys::BOUNDINGVOLUMES);
}

int pluginStringInt(const osgDB::Options* options, const std::string& key)
{
    // Reading stops at the first character that does not fit: "12km" gives 12 and "abc" gives 0,
    // so a stored 0 looks the same as no setting.
    return std::atoi(pluginString(options, key).c_str());
}

double pluginStringDouble(const osgDB::Options* options, const std::string& key)
{
    return std::atof(pluginString(options, key).c_str());
}

} // namespace zentor

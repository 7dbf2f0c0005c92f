// The reader options of every scene, model, tile and texture load: the
// osgDB options (database paths, object-cache hint, plug-in strings,
// read-file callback) plus what the core library's readers need: the
// property root, the terrain material library, the model-data callback, the
// effect switches, the object's position, the image load origin, error
// context entries and the default effect.
//
// Loaders copy the options they are given (createFrom, cloneOptions) and
// change only the copy:
//
//   osg::ref_ptr<ZTReaderWriterOptions> opt = ZTReaderWriterOptions::createFrom(options);
//   opt->setMakeEffects(true);
//   osgDB::readRefNodeFile(path, opt.get());
//
// Plug-in string settings travel under keys that begin with "Zentor::" (see
// the constants below); their values are compared exactly: "ON" is the two
// characters O and N, nothing else.
//
// An options object is filled by one thread and then only read; the one
// change made to options in use is the texture builders' temporary image
// load origin around a single image read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <osg/CopyOp>
#include <osg/Referenced>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <zentor/math/ZTGeod.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTMaterialLib;

namespace osg {
class Node;
}

// The callback a user of the core library may hang on the options to hear
// of loaded XML models and to add error-context entries to every load.
class ZTModelData : public osg::Referenced {
public:
    using ErrorContext = std::map<std::string, std::string>;

    ~ZTModelData() override;
    // Called once per XML model with its path, its property node and the
    // scene node built for it.
    virtual void modelLoaded(const std::string& path, ZTPropertyNode* properties, osg::Node* node) = 0;
    // A new copy of this callback (each tile's options get their own).
    virtual ZTModelData* clone() const = 0;
    // Entries pushed into the error-report context of every registry load.
    virtual ErrorContext errorContext() const = 0;
};

namespace zentor {

class ZTReaderWriterOptions : public osgDB::Options {
public:
    // Builds the scene node of a "panel" element of an XML model.
    using panel_func = osg::Node* (*)(ZTPropertyNode*);
    using ErrorContext = std::map<std::string, std::string>;

    // Where an image load comes from (imageLoadOrigin).
    enum LoadOriginHint {
        ORIGIN_MODEL = 0,              // an ordinary model texture
        ORIGIN_EFFECTS = 1,            // a texture built by an effect, or a terrain tile
        ORIGIN_EFFECTS_NORMALIZED = 2, // an effect texture of "normalized" internal format
        ORIGIN_UNCACHED_3 = 3,         // loads that bypass the texture cache
        ORIGIN_UNCACHED_4 = 4,
        ORIGIN_MATERIAL_ATLAS = 5      // the material library's landclass atlas
    };

    // The effect of loaded model parts that have none.
    static const char* const DEFAULT_EFFECT; // "Effects/model-default"

    ZTReaderWriterOptions();
    // Copies every field but the location: a copy starts at 0, 0, 0. The
    // property root, material library and model data are shared, not copied.
    ZTReaderWriterOptions(const ZTReaderWriterOptions& options,
                          const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    // The osgDB settings of plain options (copied with copyop) and the
    // defaults for every field of our own.
    explicit ZTReaderWriterOptions(const osgDB::Options& options,
                                   const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(zentor, ZTReaderWriterOptions);

    // A new, unreferenced copy of the options: of the osgDB registry's
    // default options when given none (default options when there are none
    // either); a full copy (all but the location) of ZTReaderWriterOptions;
    // the osgDB settings plus our defaults for other options.
    static ZTReaderWriterOptions* createFrom(const osgDB::Options* options);
    // createFrom(the registry's options) with the database path list
    // replaced by the one directory.
    static ZTReaderWriterOptions* createWithDatabasePath(const std::string& directory);

    ZTPropertyNode* getPropertyRoot() const { return _propertyRoot.get(); }
    void setPropertyRoot(ZTPropertyNode* root) { _propertyRoot = root; }

    // The terrain material library. This header leaves the library's type
    // incomplete, so that it needs nothing above scene/util: the setter is
    // defined beside the library (matlib.cxx).
    ZTMaterialLib* getMaterialLib() const { return _materialLib; }
    void setMaterialLib(ZTMaterialLib* lib);

    panel_func getPanelLoader() const { return _panelLoader; }
    void setPanelLoader(panel_func loader) { _panelLoader = loader; }

    ZTModelData* getModelData() const { return _modelData.get(); }
    void setModelData(ZTModelData* data) { _modelData = data; }

    // The optimise step replaces the model's state sets by effects.
    bool getMakeEffects() const { return _makeEffects; }
    void setMakeEffects(bool on) { _makeEffects = on; }

    // The optimise step applies material effects (before makeEffects).
    bool getMakeMaterialEffects() const { return _makeMaterialEffects; }
    void setMakeMaterialEffects(bool on) { _makeMaterialEffects = on; }

    const std::string& getMaterialName() const { return _materialName; }
    void setMaterialName(const std::string& name) { _materialName = name; }

    // Sub-directories the scenery index reader tries under every database path.
    const std::vector<std::string>& getScenerySuffixes() const { return _scenerySuffixes; }
    void setScenerySuffixes(const std::vector<std::string>& suffixes) { _scenerySuffixes = suffixes; }

    bool getAutoTooltips() const { return _autoTooltips; }
    void setAutoTooltips(bool on) { _autoTooltips = on; }

    int32_t getAutoTooltipLimit() const { return _autoTooltipLimit; }
    void setAutoTooltipLimit(int32_t limit) { _autoTooltipLimit = limit; }

    // The position of the object being loaded.
    const ZTGeod& getLocation() const { return _location; }
    void setLocation(const ZTGeod& location) { _location = location; }

    // See LoadOriginHint. The load-origin hint is the same field.
    int32_t getImageLoadOrigin() const { return _imageLoadOrigin; }
    void setImageLoadOrigin(int32_t origin) { _imageLoadOrigin = origin; }
    int32_t getLoadOriginHint() const { return _imageLoadOrigin; }
    void setLoadOriginHint(int32_t origin) { _imageLoadOrigin = origin; }

    // Entries that ModelRegistry::readNode pushes into the error-report
    // context while the load runs.
    const ErrorContext& getErrorContext() const { return _errorContext; }
    void setErrorContext(const ErrorContext& context) { _errorContext = context; }
    // Inserts the entry, or replaces the value of an existing key.
    void setErrorContextValue(const std::string& key, const std::string& value);

    // Axis-animation vertex order of the XML model reader.
    bool getAxisVertexOrderXYZ() const { return _axisVertexOrderXYZ; }
    void setAxisVertexOrderXYZ(bool on) { _axisVertexOrderXYZ = on; }

    const std::string& getDefaultEffect() const { return _defaultEffect; }
    void setDefaultEffect(const std::string& effect) { _defaultEffect = effect; }

    // The scenery index (.stg) files whose entries led to this load,
    // outermost first, as resolved paths. Copies keep it, so it follows a
    // load through the registry, nested readers and the database pager; it
    // takes no part in the osgDB options' comparison (the object cache).
    const std::vector<std::string>& getSceneryIndexChain() const { return _sceneryIndexChain; }
    void setSceneryIndexChain(const std::vector<std::string>& chain) { _sceneryIndexChain = chain; }

protected:
    ~ZTReaderWriterOptions() override;

private:
    ZTSharedPtr<ZTPropertyNode> _propertyRoot;
    // The library, and the object that holds a reference to it (made by
    // setMaterialLib; an osg::Object that each copy clones for its own).
    ZTMaterialLib* _materialLib = nullptr;
    osg::ref_ptr<osg::Referenced> _materialLibOwner;
    panel_func _panelLoader = nullptr;
    osg::ref_ptr<ZTModelData> _modelData;
    bool _makeEffects = false;
    bool _makeMaterialEffects = false;
    std::string _materialName;
    std::vector<std::string> _scenerySuffixes;
    bool _autoTooltips = false;
    int32_t _autoTooltipLimit = 0;
    ZTGeod _location;
    int32_t _imageLoadOrigin = ORIGIN_MODEL;
    ErrorContext _errorContext;
    bool _axisVertexOrderXYZ = false;
    std::string _defaultEffect = DEFAULT_EFFECT;
    std::vector<std::string> _sceneryIndexChain;
};

// Plug-in string settings ("Zentor::..." keys of the options' plug-in string
// data) and the helpers that read them.
namespace pluginkeys {
constexpr const char* OV_ROOT = "Zentor::OV_ROOT";
constexpr const char* KADREL_ROOT = "Zentor::KADREL_ROOT";
constexpr const char* BOUNDINGVOLUMES = "Zentor::BOUNDINGVOLUMES";
constexpr const char* MAXTEXTURESIZE = "Zentor::MAXTEXTURESIZE";
constexpr const char* OV_EARTH = "Zentor::OV_EARTH";
constexpr const char* OV_WORLD_TEXTURE = "Zentor::OV_WORLD_TEXTURE";
constexpr const char* ZPT_PAGE_LEVELS = "Zentor::ZPT_PAGE_LEVELS";
constexpr const char* ZPT_RANGE_MULTIPLIER = "Zentor::ZPT_RANGE_MULTIPLIER";
// "ON": every scenery tile of the paged earth is a paged LOD of its own whose
// index file is read when something reaches the tile's bound (the elevation
// program's setting; a viewer reads the tiles of a page with the page).
constexpr const char* ZPT_TILE_PAGES = "Zentor::ZPT_TILE_PAGES";
constexpr const char* PARTICLESYSTEM = "Zentor::PARTICLESYSTEM";
constexpr const char* PREVIEW = "Zentor::PREVIEW";
constexpr const char* LOD_RANGE_DETAILED = "Zentor::LOD_RANGE_DETAILED";
constexpr const char* LOD_RANGE_BARE = "Zentor::LOD_RANGE_BARE";
constexpr const char* LOD_RANGE_ROUGH = "Zentor::LOD_RANGE_ROUGH";
constexpr const char* OV_ONLY_AIRPORTS = "Zentor::OV_ONLY_AIRPORTS";
constexpr const char* OV_ONLY_TERRAIN = "Zentor::OV_ONLY_TERRAIN";
constexpr const char* PAGED_LOD_EXPIRY = "Zentor::PAGED_LOD_EXPIRY";
constexpr const char* USE_VBOS = "Zentor::USE_VBOS";
// Set by the XML model reader to the model's path before it reads the 3D model.
constexpr const char* FILE_PATH = "filePath";
} // namespace pluginkeys

// The plug-in string of that key; empty for an absent key or null options.
std::string pluginString(const osgDB::Options* options, const std::string& key);
// Whether the value is exactly "ON".
bool pluginStringIsOn(const osgDB::Options* options, const std::string& key);
// Whether the value is exactly "OFF".
bool pluginStringIsOff(const osgDB::Options* options, const std::string& key);
// Bounding-volume trees are built unless "Zentor::BOUNDINGVOLUMES" is "OFF".
bool boundingVolumesWanted(const osgDB::Options* options);
// atoi and atof of the value (0 for an absent key or a non-number).
int pluginStringInt(const osgDB::Options* options, const std::string& key);
double pluginStringDouble(const osgDB::Options* options, const std::string& key);
} // namespace zentor

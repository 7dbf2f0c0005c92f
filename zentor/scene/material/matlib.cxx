/*
 * Reads material definitions and landclass mappings from a property file into two tables, then
 * answers which definition applies at a longitude and latitude. A landclass query goes from number
 * to material name, then through the same by-name search as a direct query. generateMatCache runs
 * that search once for every name and landclass and stores the results in a ZTMaterialCache, so
 * later finds need neither a location nor the library lock. Atlases sit in a separate table shared
 * by all libraries. Code that needs both locks takes the atlas lock first, and the library mutex
 * is not recursive, so no method may call a locking lookup while it holds it.
 */
#include <zentor/scene/material/matlib.hxx>

#include <cmath>

#include <osgDB/Options>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Atlas.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/structure/exception.hxx>

namespace {


// Multiplies in double and narrows only the result, so the rounding to float happens once; pi/2
// gives 90.
float toDegrees(double radians) { return static_cast<float>(radians * zentor::RAD_TO_DEG); }

// The process-wide atlas cache, kept for the life of the process.
struct AtlasCache {
    // Guards atlases, and is held while a missing atlas is built as well as during the search.
    std::mutex mutex;
    // Keyed by the texture list that getOrCreateAtlas composes. Entries are added and not removed,
    // so each atlas stays referenced.
    std::map<std::string, osg::ref_ptr<zentor::Atlas>> atlases;
};

AtlasCache& atlasCache()
{
    // Initialised once even when several threads arrive together. The object is never deleted, so
    // no atlas is released during static destruction at exit.
    static AtlasCache* cache = new AtlasCache;
    return *cache;
}

} // namespace

ZTMaterialCache::ZTMaterialCache() = default;

ZTMaterialCache::~ZTMaterialCache()
{
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "ZTMaterialCache::~ZTMaterialCache() size=" << _cache.size());
}

ZTMaterial* ZTMaterialCache::find(const std::string& name) const
{
    // The stored pointer may itself be null, so an unknown name and a name with no definition at
    // this place look the same to the caller.
    auto it = _cache.find(name);
    return it == _cache.end() ? nullptr : it->second.get();
}

ZTMaterial* ZTMaterialCache::findByLandclass(int32_t landclass) const
{
    // Uses the same key text as insert by landclass; both must go through landclassName or the
    // entries would not be found.
    return find(ZTMaterialLib::landclassName(landclass));
}

// Replaces an entry already stored under the name. The cache has no lock of its own, so inserts
// must be finished before other threads read it.
void ZTMaterialCache::insert(const std::string& name, ZTSharedPtr<ZTMaterial> material)
{
    _cache[name] = std::move(material);
}

void ZTMaterialCache::insert(int32_t landclass, ZTSharedPtr<ZTMaterial> material)
{
    insert(ZTMaterialLib::landclassName(landclass), std::move(material));
}

void ZTMaterialCache::setAtlas(zentor::Atlas* atlas) { _atlas = atlas; }

namespace {

// Holds one reference of the options to their material library; a copy
// of the options clones it and so holds one of its own.
class MaterialLibOwner : public osg::Object {
public:
    // META_Object's cloneType creates an object without arguments, so this constructor has to
    // exist.
    MaterialLibOwner() = default;
    explicit MaterialLibOwner(ZTMaterialLib* lib) : _lib(lib) {}
    // Shares the library whatever copyop asks for: even a deep copy of the options refers to the
    // same library and adds one reference.
    MaterialLibOwner(const MaterialLibOwner& other, const osg::CopyOp& copyop)
        : osg::Object(other, copyop), _lib(other._lib)
    {
    }
    META_Object(zentor, MaterialLibOwner);

private:
    ZTSharedPtr<ZTMaterialLib> _lib;
};

} // namespace

// Sets the library pointer and its owner together, so that the library cannot go away while these
// options name it. Null clears both.
void zentor::ZTReaderWriterOptions::setMaterialLib(ZTMaterialLib* lib)
{
    _materialLib = lib;
    _materialLibOwner = lib ? new MaterialLibOwner(lib) : nullptr;
}

ZTMaterialLib::ZTMaterialLib(ZTMaterialUse use) : _use(use) {}

ZTMaterialLib::~ZTMaterialLib()
{
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "ZTMaterialLib::~ZTMaterialLib() size=" << _matlib.size());
}

// Parses the file before it takes the lock, so a file that cannot be read leaves the tables as
// they were. From there the lock is held to the end, and lookups from other threads wait until
// regions and mappings are both in.
bool ZTMaterialLib::load(const ZTPath& dataRoot, const ZTPath& materialFile, ZTPropertyNode* propRoot)
{
    ZT_LOG(ZT_INPUT, ZT_INFO, "Reading materials from " << materialFile);

    ZTSharedPtr<ZTPropertyNode> materials = new ZTPropertyNode;
    try {
        readProperties(materialFile, materials.get());
    } catch (const zt_exception& e) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "Error reading materials: " << e.getMessage());
        throw;
    }

    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    options->setDatabasePath(dataRoot.utf8Str());

    // One object serves every material of this load, so it is declared outside the region loop.
    ZTMaterialFileLookups lookups(options.get());

    std::lock_guard<std::mutex> lock(_mutex);

    for (const auto& region : materials->getChildren("region")) {
        if (region->hasChild("name"))
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Loading region " << region->getStringValue("name"));

        // One list per region, shared by all its materials through the shared pointer instead of
        // being copied into each.
        auto areas = std::make_shared<AreaList>();
        for (const auto& area : region->getChildren("area")) {
            // A missing bound opens the area to the edge of the globe on that side: with only lon1
            // = -10 and lon2 = 2 given, the area covers those longitudes from latitude -90 to 90.
            const float x1 = area->getFloatValue("lon1", -180.0f);
            const float x2 = area->getFloatValue("lon2", 180.0f);
            const float y1 = area->getFloatValue("lat1", -90.0f);
            const float y2 = area->getFloatValue("lat2", 90.0f);
            const ZTRect<float> rect = ZTRect<float>::fromCorners(x1, y1, x2, y2);
            areas->push_back(rect);
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
                   " Area (" << rect.x() << "," << rect.y() << ") width:" << rect.width()
                             << " height:" << rect.height());
        }

        ZTSharedPtr<ZTCondition> condition;
        if (const ZTPropertyNode* conditionNode = region->getChild("condition"))
            condition = ztReadCondition(propRoot, conditionNode);

        const std::string regionName = region->getStringValue("name");

        for (const auto& node : region->getChildren("material")) {
            ZTSharedPtr<ZTMaterial> m =
                new ZTMaterial(options.get(), node.get(), propRoot, areas, condition.get(), regionName, _use,
                               &lookups);
            // A material with several names is one object listed under each of them. One without a
            // name enters no list and is dropped at the end of this pass.
            for (const auto& nameNode : node->getChildren("name")) {
                const std::string name = nameNode->getStringValue();
                // Appending keeps load order, which internalFind relies on to prefer later
                // definitions.
                _matlib[name].push_back(m);
                m->add_name(name);
                ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "  Loading material " << name);
            }
        }
    }

    // A library for ground queries lives as long as its program, which ends
    // as soon as its answers are out: it keeps the definitions rather than
    // take them apart node by node. A drawing library gives back what its
    // materials do not hold.
    if (_use == ZTMaterialUse::GroundQueries) _definitions.push_back(materials);

    // Must follow the region loop, since each mapping is checked against the names loaded so far,
    // including those of earlier loads.
    if (const ZTPropertyNode* mapping = materials->getChild("landclass-mapping")) {
        for (const auto& map : mapping->getChildren("map")) {
            const int lc = map->getIntValue("landclass", 0);
            LandclassEntry entry;
            entry.mat = map->getStringValue("material-name");
            entry.water = map->getBoolValue("water", false);
            entry.sea = map->getBoolValue("sea", false);
            // Checks only that the name exists somewhere; a lookup can still give null where none
            // of its definitions is valid. A rejected mapping leaves any earlier entry for the
            // same landclass in place.
            if (_matlib.find(entry.mat) == _matlib.end()) {
                ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to find material " << entry.mat << " for landclass " << lc);
                continue;
            }
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Landclass mapping: " << lc << " : " << entry.mat);
            // A landclass mapped twice keeps the last entry.
            _landclassLib[lc] = entry;
        }
    }
    return true;
}

// Walks the definitions from the newest back and returns the first one valid here. If two regions
// define "Grass" in the order g1, g2, a place valid for both gets g2 and a place valid only for g1
// gets g1. The caller must hold _mutex.
ZTMaterial* ZTMaterialLib::internalFind(const std::string& material, float lon, float lat) const
{
    auto it = _matlib.find(material);
    if (it == _matlib.end()) return nullptr;
    for (auto candidate = it->second.rbegin(); candidate != it->second.rend(); ++candidate)
        if ((*candidate)->valid(lon, lat)) return candidate->get();
    return nullptr;
}

ZTMaterial* ZTMaterialLib::findAtLonLat(const std::string& material, float lon, float lat) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return internalFind(material, lon, lat);
}

ZTMaterial* ZTMaterialLib::find(const std::string& material, const ZTGeod& loc) const
{
    return findAtLonLat(material, toDegrees(loc.getLongitudeRad()), toDegrees(loc.getLatitudeRad()));
}

// Works in two steps, landclass to name and name to material, each under its own short lock.
ZTMaterial* ZTMaterialLib::findByLandclassAtLonLat(int32_t landclass, float lon, float lat) const
{
    std::string name;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _landclassLib.find(landclass);
        if (it == _landclassLib.end()) return nullptr;
        // Copied out because the iterator may not be used once the lock is released, and
        // findAtLonLat below locks the same mutex again.
        name = it->second.mat;
    }
    return findAtLonLat(name, lon, lat);
}

ZTMaterial* ZTMaterialLib::findByLandclass(int32_t landclass, const ZTGeod& loc) const
{
    return findByLandclassAtLonLat(landclass, toDegrees(loc.getLongitudeRad()), toDegrees(loc.getLatitudeRad()));
}

osg::ref_ptr<ZTMaterialCache> ZTMaterialLib::generateMatCache(float lon, float lat,
                                                              const osgDB::Options* options, bool withAtlas)
{
    osg::ref_ptr<ZTMaterialCache> newCache = new ZTMaterialCache;

    // The atlas takes the library lock itself.
    if (withAtlas) {
        // A copy, so the atlas code can walk the landclasses without holding the library lock.
        const LandclassMap snapshot = landclasses();
        osg::ref_ptr<zentor::Atlas> atlas = getOrCreateAtlas(snapshot, lon, lat, options);
        // The atlas may be null here, as when the VPB switch is off; the cache then simply has
        // none.
        newCache->setAtlas(atlas.get());
    }

    // Taken only after the atlas is done. Held any earlier, it would block this thread on itself
    // in findAtLonLat and reverse the lock order.
    std::lock_guard<std::mutex> lock(_mutex);
    // Names with no valid definition here are stored too, as null, and so count in size().
    for (const auto& entry : _matlib) newCache->insert(entry.first, internalFind(entry.first, lon, lat));
    // Landclasses go in after the names, so if a material were named like a landclass key, the
    // landclass entry would replace it.
    for (const auto& [lc, entry] : _landclassLib) {
        ZTMaterial* material = internalFind(entry.mat, lon, lat);
        newCache->insert(lc, material);
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
               "MatCache Landclass mapping: " << lc << " : "
                                              << (material ? material->get_first_name() : std::string("(none)")));
    }
    return newCache;
}

osg::ref_ptr<ZTMaterialCache> ZTMaterialLib::generateMatCacheAtGeod(const ZTGeod& loc,
                                                                    const osgDB::Options* options, bool withAtlas)
{
    return generateMatCache(toDegrees(loc.getLongitudeRad()), toDegrees(loc.getLatitudeRad()), options,
                            withAtlas);
}

osg::ref_ptr<zentor::Atlas> ZTMaterialLib::getOrCreateAtlas(const LandclassMap& landclasses, float lon,
                                                            float lat, const osgDB::Options* options)
{
    if (!ZTRenderFeatures::instance()->getVPBActive()) return nullptr;

    AtlasCache& cache = atlasCache();
    // Held until the new atlas is stored: a second thread that wants the same atlas waits, then
    // finds it instead of building it again.
    std::lock_guard<std::mutex> atlasLock(cache.mutex);

    // A landclass whose material does not apply here adds ";" alone.
    std::string id;
    // The map runs in ascending landclass order, so equal maps give equal keys. With textures
    // a.png and b.png around a landclass that has no material here, the key is "a.png;;b.png;".
    for (const auto& entry : landclasses) {
        ZTMaterial* material = findAtLonLat(entry.second.mat, lon, lat);
        if (material) id += material->get_one_texture(0, 0);
        id += ";";
    }

    auto found = cache.atlases.find(id);
    if (found != cache.atlases.end()) return found->second;
    // Without options an atlas can still be found in the cache, but not built.
    if (!options) return nullptr;

    osg::ref_ptr<zentor::ZTReaderWriterOptions> atlasOptions = zentor::ZTReaderWriterOptions::createFrom(options);
    atlasOptions->setLoadOriginHint(zentor::ZTReaderWriterOptions::ORIGIN_MATERIAL_ATLAS);

    ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
           "Generating atlas " << cache.atlases.size() + 1 << " of size " << landclasses.size());
    if (landclasses.size() > zentor::Atlas::MAX_MATERIALS)
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "Too many landclass entries for uniform arrays:  " << landclasses.size() << " > "
                                                                  << zentor::Atlas::MAX_MATERIALS);

    osg::ref_ptr<zentor::Atlas> atlas = new zentor::Atlas(atlasOptions.get());
    for (const auto& [lc, entry] : landclasses) {
        ZTMaterial* material = findAtLonLat(entry.mat, lon, lat);
        // A landclass without a material here is left out of the atlas, though it still holds its
        // place in the key.
        if (material) atlas->addMaterial(lc, entry.water, entry.sea, material);
    }
    // Stored only once filled. The cache keeps its own reference, so the atlas outlives the
    // caller's.
    cache.atlases[id] = atlas;
    return atlas;
}

std::string ZTMaterialLib::landclassName(int32_t landclass)
{
    return "TQ30_" + std::to_string(landclass);
}

ZTMaterial* ZTMaterialLib::materialOfNode(const osg::Node* node)
{
    // dynamic_cast gives null for a null node as well as for another node type, so one test covers
    // both.
    auto* geode = dynamic_cast<const zentor::EffectGeode*>(node);
    if (!geode) return nullptr;
    if (ZTMaterial* material = geode->getMaterial()) return material;
    const zentor::Effect* effect = geode->getEffect();
    if (!effect) return nullptr;
    auto* userData = dynamic_cast<const ZTMaterialUserData*>(effect->getUserData());
    return userData ? userData->getMaterial() : nullptr;
}

std::size_t ZTMaterialLib::materialNameCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Counts distinct names: "Grass" defined in two regions counts once.
    return _matlib.size();
}

ZTMaterialLib::LandclassMap ZTMaterialLib::landclasses() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The copy is made before the lock is released, so a later load does not change what the
    // caller holds.
    return _landclassLib;
}

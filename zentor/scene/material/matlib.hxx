// The terrain material library: every terrain material of the data tree,
// loaded from the material library file (Materials/default/materials.xml).
// A program creates one library at start-up and hands it to every scene load
// in the reader options (ZTReaderWriterOptions::setMaterialLib).
//
//   ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
//   lib->load(dataRoot, dataRoot / "Materials/default/materials.xml", props);
//   ZTMaterial* grass = lib->find("Grass", geod);
//   osg::ref_ptr<ZTMaterialCache> cache = lib->generateMatCacheAtGeod(geod, options);
//
// A name may be defined in several regions; a lookup names a location and
// gets the definition loaded last among those valid there. One plain lock
// guards the tables (the whole load, each lookup); the process-wide atlas
// cache has its own lock, always taken before the library's.
//
// Threads: one library serves the tile loads of every database pager
// thread at once: each call may come from any thread. A material it hands
// out lives as long as the library and is itself safe to share (mat.hxx).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <osg/Referenced>
#include <osg/ref_ptr>

#include <zentor/math/ZTGeod.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/material/MaterialUse.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTPropertyNode;
class ZTMaterial;
namespace zentor {
class ZTReaderWriterOptions;
}

namespace osg {
class Node;
}
namespace osgDB {
class Options;
}
namespace zentor {
class Atlas;
}

// The materials that apply at one location, by name and by landclass name,
// with the location's landclass atlas when one was asked for.
class ZTMaterialCache : public osg::Referenced {
public:
    ZTMaterialCache();

    // Null for an unknown name and where no definition applies.
    ZTMaterial* find(const std::string& name) const;
    ZTMaterial* findByLandclass(int32_t landclass) const;
    void insert(const std::string& name, ZTSharedPtr<ZTMaterial> material);
    void insert(int32_t landclass, ZTSharedPtr<ZTMaterial> material);

    zentor::Atlas* getAtlas() const { return _atlas.get(); }
    void setAtlas(zentor::Atlas* atlas);
    std::size_t size() const { return _cache.size(); }

protected:
    ~ZTMaterialCache() override;

private:
    std::map<std::string, ZTSharedPtr<ZTMaterial>> _cache;
    osg::ref_ptr<zentor::Atlas> _atlas;
};

class ZTMaterialLib : public ZTReferenced {
public:
    struct LandclassEntry {
        std::string mat;
        bool water = false;
        bool sea = false;
    };
    using LandclassMap = std::map<int32_t, LandclassEntry>;
    // A location in degrees (longitude, latitude).
    struct LonLat {
        float lon, lat;
    };

    // The materials a load makes are built for the given use (mat.hxx).
    explicit ZTMaterialLib(ZTMaterialUse use = ZTMaterialUse::Drawing);
    virtual ~ZTMaterialLib();

    ZTMaterialLib(const ZTMaterialLib&) = delete;
    ZTMaterialLib& operator=(const ZTMaterialLib&) = delete;

    // Reads the material library file; a second load adds to the tables.
    // Logs "Reading materials from " and the file (class input, info). A file
    // that cannot be read is logged ("Error reading materials: " and the
    // message, class input, alert) and its zt_exception is thrown on;
    // otherwise returns true.
    bool load(const ZTPath& dataRoot, const ZTPath& materialFile, ZTPropertyNode* propRoot);

    // The library keeps the result alive; no reference is added.
    ZTMaterial* find(const std::string& material, const ZTGeod& loc) const;
    ZTMaterial* findAtLonLat(const std::string& material, float lon, float lat) const;
    ZTMaterial* findByLandclass(int32_t landclass, const ZTGeod& loc) const;
    ZTMaterial* findByLandclassAtLonLat(int32_t landclass, float lon, float lat) const;

    // A new cache (no reference held here). The atlas is built only with
    // the flag and the VPB switch on, and needs options.
    osg::ref_ptr<ZTMaterialCache> generateMatCache(float lon, float lat, const osgDB::Options* options,
                                                   bool withAtlas = false);
    osg::ref_ptr<ZTMaterialCache> generateMatCacheAtGeod(const ZTGeod& loc, const osgDB::Options* options,
                                                         bool withAtlas = false);
    osg::ref_ptr<zentor::Atlas> getOrCreateAtlas(const LandclassMap& landclasses, float lon, float lat,
                                                 const osgDB::Options* options);

    // "TQ30_" followed by the landclass number ("TQ30_12", "TQ30_-3").
    static std::string landclassName(int32_t landclass);

    // The terrain material of an effect geode: the one the geode was built
    // for (EffectGeode::setMaterial), whatever effect it draws with or
    // without. A geode that names none falls back to the material whose
    // effect it carries, which is ambiguous when materials with equal
    // effect trees share one effect; the scenery builders name theirs. Null
    // for a null node, a node that is no effect geode, and a geode with
    // neither (or whose effect's material is gone).
    static ZTMaterial* materialOfNode(const osg::Node* node);

    // The number of material names loaded.
    std::size_t materialNameCount() const;
    LandclassMap landclasses() const;
    ZTMaterialUse use() const { return _use; }

private:
    using MaterialList = std::vector<ZTSharedPtr<ZTMaterial>>;
    // Under the lock.
    ZTMaterial* internalFind(const std::string& material, float lon, float lat) const;

    const ZTMaterialUse _use;
    mutable std::mutex _mutex;
    std::map<std::string, MaterialList> _matlib;
    LandclassMap _landclassLib;
    // The definitions each load of a library for ground queries read, kept
    // as long as the library (its materials keep parts of them anyway).
    std::vector<ZTSharedPtr<ZTPropertyNode>> _definitions;
};

using ZTMaterialLibPtr = ZTSharedPtr<ZTMaterialLib>;

// Tiles, materials and object counts for the tests of random trees and
// lights on VirtualPlanetBuilder tiles.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osgTerrain/Layer>
#include <osgTerrain/Terrain>
#include <osgTerrain/TerrainTile>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace vpbtest {

using namespace zentor;

// Geocentric locators take their extents in radians.
inline const double DegToRad = osg::PI / 180.0;

// What makeOptions() writes into the property tree. With `root` false there is no tree and the
// other members have no effect. With `setOsm` false the buildings property is absent, which is a
// different case from being present and false.
struct Settings {
    bool root = true;
    bool vegetation = true;
    bool osmBuildings = false;
    bool setOsm = true;
    float density = 1.0f;
};

inline osg::ref_ptr<ZTReaderWriterOptions> makeOptions(const Settings& s)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    if (!s.root) return options;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    root->setBoolValue("/sim/rendering/random-vegetation", s.vegetation);
    root->setFloatValue("/sim/rendering/vegetation-density", s.density);
    if (s.setOsm) root->setBoolValue("/sim/rendering/osm-buildings", s.osmBuildings);
    options->setPropertyRoot(root.get());
    return options;
}

inline ZTSharedPtr<ZTMaterial> makeMaterial(double wood, double light,
                                            const std::string& treeEffect = "Effects/tree", double treeWidth = 4,
                                            const std::string& mask = "")
{
    // The tree height is fixed at 12 m; the other values come from the arguments.
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    props->setDoubleValue("wood-coverage", wood);
    props->setDoubleValue("light-coverage", light);
    props->setStringValue("tree-effect", treeEffect);
    props->setDoubleValue("tree-width-m", treeWidth);
    props->setDoubleValue("tree-height-m", 12);
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    // The mask is named by file, so the directory of test masks is added to the search path only
    // when one is given.
    if (!mask.empty()) {
        props->setStringValue("object-mask", mask);
        options->getDatabasePathList().push_back(std::string(ZT_BINARY_DIR) + "/vpbmasks");
    }
    return new ZTMaterial(options.get(), props.get(), nullptr, nullptr, nullptr, "test");
}

// Forest on landclass 10, town on 20; 30 has no material.
inline osg::ref_ptr<ZTMaterialCache> makeCache()
{
    osg::ref_ptr<ZTMaterialCache> cache = new ZTMaterialCache;
    // Each material has one coverage above zero, so forest texels ask for trees alone and town
    // texels for lights alone.
    cache->insert(10, makeMaterial(1000, 0));
    cache->insert(20, makeMaterial(0, 1000));
    return cache;
}

using Layout = std::function<int(int s, int t)>;

// A tile of 0.01 degrees square at 10 E 50 N, 100 m high everywhere, with a
// 16 x 16 landclass raster.
inline osg::ref_ptr<osgTerrain::TerrainTile> landTile(const Settings& settings, const Layout& layout, int level = 8,
                                                      bool withRaster = true, int x = 0,
                                                      osgTerrain::Terrain* terrain = nullptr)
{
    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    // 17 samples a side make 16 cells, as many as the raster has texels.
    field->allocate(17, 17);
    for (int r = 0; r < 17; ++r)
        for (int c = 0; c < 17; ++c) field->setHeight(c, r, 100.0f);
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
    locator->setEllipsoidModel(new osg::EllipsoidModel);
    // x moves the tile east by its own width: x = 1 covers 10.01 to 10.02 degrees and shares an
    // edge with x = 0.
    locator->setTransformAsExtents((10.0 + 0.01 * x) * DegToRad, 50.0 * DegToRad, (10.01 + 0.01 * x) * DegToRad,
                                   50.01 * DegToRad);
    osg::ref_ptr<osgTerrain::HeightFieldLayer> elevation = new osgTerrain::HeightFieldLayer(field.get());
    elevation->setLocator(locator.get());

    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setTileID(osgTerrain::TileID(level, x, 0));
    if (terrain) {
        terrain->addChild(tile.get());
        tile->setTerrain(terrain);
    }
    tile->setElevationLayer(elevation.get());
    // Without the raster the tile has heights but no colour layer 0, and `layout` is never called.
    if (withRaster) {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(16, 16, 1, GL_RGB, GL_UNSIGNED_BYTE);
        for (int t = 0; t < 16; ++t)
            for (int s = 0; s < 16; ++s) {
                unsigned char* texel = image->data(s, t);
                // The landclass goes into the red byte, so a layout has to return 0 to 255; 256
                // would wrap to 0. Green and blue are written too, because the allocated memory is
                // not cleared.
                texel[0] = static_cast<unsigned char>(layout(s, t));
                texel[1] = texel[2] = 0;
            }
        osg::ref_ptr<osgTerrain::ImageLayer> colour = new osgTerrain::ImageLayer(image.get());
        colour->setLocator(locator.get());
        tile->setColorLayer(0, colour.get());
    }
    tile->setTerrainTechnique(new VPBTechnique(makeOptions(settings).get(), "tq_test"));
    return tile;
}

inline VPBTechnique* technique(osgTerrain::TerrainTile* t)
{
    return dynamic_cast<VPBTechnique*>(t->getTerrainTechnique());
}

// The mesh of the tile in a new buffer, without colour layers or roads.
inline osg::ref_ptr<BufferData> mesh(osgTerrain::TerrainTile* t)
{
    // Calls the steps of a build by hand, in an order that matters: the locator goes into the
    // buffer first, then createTransform() returns the centre that generateGeometry() needs. The
    // tile must already have its technique.
    VPBTechnique* tech = technique(t);
    osg::ref_ptr<BufferData> buffer = new BufferData;
    buffer->masterLocator = tech->findMasterLocator();
    const osg::Vec3d centre = tech->createTransform(*buffer);
    tech->generateGeometry(*buffer, centre, nullptr);
    return buffer;
}

// The trees (forest positions) and lights a build hung under the transform.
struct Objects {
    std::vector<osg::Vec3f> trees, lights;
    std::uint64_t hash = 1469598103934665603ull;

    void mix(const osg::Vec3f& v)
    {
        // Works on the bit patterns, so 0.0 and -0.0 differ although they compare equal.
        // Multiplying after each exclusive-or makes the order count, and the unsigned product
        // wraps by definition. memcpy reads the bits without breaking the aliasing rules.
        for (int i = 0; i < 3; ++i) {
            std::uint32_t bits;
            const float value = v[i];
            std::memcpy(&bits, &value, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    }
};

// Gathers positions from one subtree, in one of two ways: lights are read from the vertex array,
// trees from vertex attribute 6, which holds a position for each tree. The Objects passed in must
// outlive the collector, which keeps a reference.
class ObjectCollector : public osg::NodeVisitor {
public:
    ObjectCollector(Objects& objects, bool lights)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _objects(objects), _lights(lights)
    {
    }
    void apply(osg::Geometry& geometry) override
    {
        const auto* array = dynamic_cast<const osg::Vec3Array*>(_lights ? geometry.getVertexArray()
                                                                          : geometry.getVertexAttribArray(6));
        // Null when the array is missing or is not a Vec3Array; such geometry adds nothing.
        if (!array) return;
        for (const osg::Vec3f& v : *array) {
            (_lights ? _objects.lights : _objects.trees).push_back(v);
            _objects.mix(v);
        }
    }

private:
    Objects& _objects;
    bool _lights;
};

inline Objects objectsOf(const BufferData& buffer)
{
    Objects objects;
    for (unsigned i = 0; i < buffer.transform->getNumChildren(); ++i) {
        osg::Node* child = buffer.transform->getChild(i);
        // The land mesh hangs under the same transform, and its vertices would otherwise be
        // counted as lights or trees.
        if (child == buffer.landGeode.get()) continue;
        // The node mask tells the groups apart: exactly 1 means trees, any other value lights.
        ObjectCollector collector(objects, child->getNodeMask() != 1);
        child->accept(collector);
    }
    return objects;
}

// Runs the whole path: mesh, materials, then collection. `prepare` may change the buffer after the
// mesh exists and before objects are placed. The result holds copies, so it stays valid when the
// buffer is released on return.
inline Objects decorate(osgTerrain::TerrainTile* t, const std::function<void(BufferData&)>& prepare = {},
                        osg::ref_ptr<ZTMaterialCache> cache = nullptr)
{
    osg::ref_ptr<BufferData> buffer = mesh(t);
    if (prepare) prepare(*buffer);
    // No cache given means the forest and town materials of makeCache().
    if (!cache) cache = makeCache();
    technique(t)->applyMaterials(*buffer, cache.get());
    return objectsOf(*buffer);
}

// Splits the 16 columns in half: s = 7 is the last of forest, s = 8 the first of town.
inline int forestWest(int s, int) { return s < 8 ? 10 : 20; }

} // namespace vpbtest

// Buildings of one terrain material, and the instanced scene graph that draws
// them.
//
// A bin is filled from a building list file (one building per line, see
// ZTBuildingBin.cxx) or by a random placer that inserts buildings by position,
// rotation and size class. Every building becomes one fixed-size record that
// the building shaders read unchanged:
//
//   ZTBuildingBinList bins;
//   bins.push_back(std::make_unique<ZTBuildingBin>(ZTPath("buildings.txt"), material, true));
//   osg::ref_ptr<osg::MatrixTransform> node =
//       createBuildings(bins, osg::Matrixd::identity(), options);
//
// createBuildings cuts each bin's area into a 4 x 4 grid of cells; every
// occupied cell is an osg::LOD holding one geometry that draws a unit block
// once per building of the cell with a single instanced draw call. The
// per-instance data goes in vertex attributes 6, 7, 10 and 11 (divisor 1):
//
//   6   position x, y, z
//   7   depth, width, height
//   10  packUnitValues(rotation, texOffsetA x, texOffsetA y), pitchHeight,
//       packUnitValues(texGainWidth, texGainFloors, texOffsetB x)
//   11  packUnitValues(texOffsetB y, texGainDepth, roofWidthFactor),
//       roofDepthFactor, 0
//
// One effect ("Effects/building" with the bin's textures) is built per
// building texture and shared by every bin that uses it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <osg/Drawable>
#include <osg/Group>
#include <osg/LOD>
#include <osg/Matrixd>
#include <osg/MatrixTransform>
#include <osg/ref_ptr>

#include <zentor/math/ZTVec3.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace osgDB {
class Options;
}

namespace zentor {

class Effect;

// One building: seventeen floats, in this order.
struct BuildingInstance {
    ZTVec3f position;       // metres, in the filler's frame
    float width = 0;        // metres
    float depth = 0;        // metres
    float height = 0;       // metres, walls only
    float pitchHeight = 0;  // metres; 0 is a flat roof
    float rotation = 0;     // fraction of a full turn, [0, 1)
    float texOffsetA[2] = {0, 0};
    float texOffsetB[2] = {0, 0};
    float texGainWidth = 0;
    float texGainFloors = 0;
    float texGainDepth = 0;
    float roofWidthFactor = 1;
    float roofDepthFactor = 1;
};
static_assert(sizeof(BuildingInstance) == 17 * sizeof(float), "a building record is seventeen floats");

class ZTBuildingBin {
public:
    // Size classes (the building "type").
    enum BuildingType { SMALL = 0, MEDIUM = 1, LARGE = 2 };

    // An empty bin for the material. useVBOs is the caller's
    // "Zentor::USE_VBOS" setting; it does not change the bin.
    ZTBuildingBin(ZTMaterial* material, bool useVBOs);
    // The same, filled from the building list file at the path (or the path
    // with ".gz" appended or removed). Never throws: an unreadable file
    // leaves the bin empty, a damaged one keeps the buildings before the fault.
    ZTBuildingBin(const ZTPath& path, ZTMaterial* material, bool useVBOs);

    // Appends a fully described building (type 0 small, 1 medium, anything
    // else large).
    void insert(const ZTVec3f& position, float rotation, int type, float width, float depth, float height,
                float pitchHeight, int floors, int roofShape, int roofOrientation, int texIndexA, int texIndexB);
    // Appends a building whose size, floors, roof and textures are drawn from
    // the material's parameters with random numbers seeded from the position.
    void insertRandom(const ZTVec3f& position, float rotation, int type);

    int getNumBuildings() const { return static_cast<int>(buildings.size()); }
    const std::vector<BuildingInstance>& getBuildings() const { return buildings; }

    // The size class of a uniform random number in [0, 1) by the material's
    // ratios.
    int getBuildingType(float r) const;
    // The material's largest width and depth of the class; 0 for other types.
    float getBuildingMaxWidth(int type) const;
    float getBuildingMaxDepth(int type) const;
    // False when a building lies (strictly) closer than the square root of
    // minDistSquared to the position.
    bool checkMinDist(const ZTVec3f& position, float minDistSquared) const;

    ZTMaterial* getMaterial() const { return material.get(); }
    const std::string& getMaterialName() const { return materialName; }
    const std::string& getTextureName() const { return textureName; }
    const std::string& getLightMapName() const { return lightMapName; }
    const std::string& getNormalMapName() const { return normalMapName; }
    const std::string& getReflectionMapName() const { return reflectionMapName; }
    float getRange() const { return range; }

private:
    void readList(const ZTPath& path);

    ZTSharedPtr<ZTMaterial> material;
    std::string materialName;
    std::string textureName;
    std::string lightMapName;
    std::string normalMapName;
    std::string reflectionMapName;
    float range = 0;
    std::vector<BuildingInstance> buildings;
};

// A tile's building bins; like the tree and light bins, a list owns its bins
// alone, and code that fills or draws them borrows them from it.
using ZTBuildingBinList = std::vector<std::unique_ptr<ZTBuildingBin>>;

// The buildings of every bin under one new transform with the given matrix;
// the bins' positions are in the transform's parent frame. The options go to
// effect creation.
osg::MatrixTransform* createBuildings(const ZTBuildingBinList& bins, const osg::Matrixd& transform,
                                      const osgDB::Options* options);
// The buildings of one bin, their positions mapped by the matrix: a group of
// the four quarters of the bin's 4 x 4 cell grid.
osg::Group* createBuildingsGroup(const ZTBuildingBin& bin, const osg::Matrixd& matrix,
                                 const osgDB::Options* options);
// One empty cell: an LOD showing, up to the range, an effect geode with the
// unit block's geometry.
osg::LOD* makeBuildingLeaf(float range, Effect* effect);
// Appends one building to the cell's instance arrays.
void addBuildingToLeaf(osg::LOD* leaf, const BuildingInstance& building);
// Three values in [0, 1] in 129 steps each, as one float holding an integer.
float packUnitValues(float a, float b, float c);

// The box of a cell's building positions (vertex attribute 6), grown by 40 m
// on every side; the unit block's own vertices play no part.
class BuildingBoundingBoxCallback : public osg::Drawable::ComputeBoundingBoxCallback {
public:
    BuildingBoundingBoxCallback() = default;
    BuildingBoundingBoxCallback(const BuildingBoundingBoxCallback& rhs, const osg::CopyOp& copyop)
        : osg::Drawable::ComputeBoundingBoxCallback(rhs, copyop)
    {
    }
    META_Object(zentor, BuildingBoundingBoxCallback);

    osg::BoundingBox computeBound(const osg::Drawable& drawable) const override;

protected:
    ~BuildingBoundingBoxCallback() override = default;
};

} // namespace zentor

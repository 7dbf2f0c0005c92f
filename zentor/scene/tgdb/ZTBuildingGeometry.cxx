// The instanced scene graph of building bins: a 4 x 4 grid of cells per bin,
// each cell one LOD with one geometry that draws the unit block once per
// building with a single instanced draw call.
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PrimitiveSet>
#include <osg/VertexAttribDivisor>
#include <osg/observer_ptr>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

// One effect per building texture, observed only: it lives as long as some
// geode holds it.
std::mutex buildingEffectMapMutex;
// Keyed by the texture name alone, so while an effect lives each bin with that texture name shares
// it, whatever its other maps are called. Read and write it only with buildingEffectMapMutex held.
std::map<std::string, osg::observer_ptr<Effect>> buildingEffectMap;

// Atomic because the numbers feed only the node names and may be drawn from several threads at
// once.
std::atomic<int> groupCounter{0};
std::atomic<int> geometryCounter{0};

// The vertex attribute slots that advance once per building. makeBuildingLeaf creates an array and
// a divisor for each, and addBuildingToLeaf appends one entry to each, so a slot added here must
// be filled there too.
const unsigned int instanceAttributes[] = {6, 7, 10, 11};

// Finds or builds the effect of the bin's texture. The lock is held through the building as well,
// so two threads asking for the same texture cannot both make one, and the iterator found at the
// start is still good at the end.
osg::ref_ptr<Effect> buildingEffect(const ZTBuildingBin& bin, const osgDB::Options* options)
{
    std::lock_guard<std::mutex> lock(buildingEffectMapMutex);
    osg::ref_ptr<Effect> effect;
    auto it = buildingEffectMap.find(bin.getTextureName());
    if (it != buildingEffectMap.end() && it->second.lock(effect)) return effect;

    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    props->setStringValue("inherits-from", "Effects/building");
    ZTPropertyNode* params = props->getNode("parameters", true);
    params->setStringValue("texture[0]/image", bin.getTextureName());
    params->setStringValue("texture[2]/image", bin.getNormalMapName());
    params->setStringValue("texture[3]/image", bin.getLightMapName());
    params->setStringValue("texture[4]/image", bin.getReflectionMapName());

    // The cast gives null for plain or absent options; an options object of the needed class is
    // then created from them.
    osg::ref_ptr<const ZTReaderWriterOptions> zoptions = dynamic_cast<const ZTReaderWriterOptions*>(options);
    if (!zoptions) zoptions = ZTReaderWriterOptions::createFrom(options);
    effect = makeEffectFromProperties(props.get(), true, zoptions.get());

    // An entry whose effect has been deleted stays in the map with an empty observer, so it is
    // refilled rather than inserted again.
    if (it == buildingEffectMap.end()) buildingEffectMap.emplace(bin.getTextureName(), effect.get());
    else it->second = effect.get();
    return effect;
}

// The cell grid of one bin: a quad tree of depth 2, cells in row-major order
// (row from y, column from x).
class BuildingCellTree {
public:
    static constexpr int dimension = 4;

    // The four parents exist from the start, so parent(i) is not null even for a quarter without
    // buildings; the leaves are made on demand by add(). The effect is held by a plain pointer, so
    // the caller must keep a reference while the tree is in use.
    BuildingCellTree(float minX, float minY, float maxX, float maxY, float range, Effect* effect)
        : _minX(minX), _minY(minY), _maxX(maxX), _maxY(maxY), _range(range), _effect(effect)
    {
        for (auto& parent : _parents) parent = new osg::Group;
    }

    // Places one building. Column 3 and row 2, for example, give leaf 2 * 4 + 3 = 11 under parent
    // (2 / 2) * 2 + 3 / 2 = 3.
    void add(const BuildingInstance& building)
    {
        const int column = cellIndex(building.position.x(), _minX, _maxX);
        const int row = cellIndex(building.position.y(), _minY, _maxY);
        osg::ref_ptr<osg::LOD>& leaf = _leaves[row * dimension + column];
        if (!leaf) {
            leaf = makeBuildingLeaf(_range, _effect);
            _parents[(row / 2) * 2 + column / 2]->addChild(leaf.get());
        }
        addBuildingToLeaf(leaf.get(), building);
    }

    osg::Group* parent(int i) const { return _parents[i].get(); }

private:
    // Maps a coordinate to a cell from 0 to 3. With lo = 0 and hi = 100, v = 30 gives 1.2 and so
    // cell 1, while v = 100 gives 4 and is clamped to 3, which keeps the building on the far edge
    // inside the grid. A value that is not a number lands in cell 0.
    static int cellIndex(float v, float lo, float hi)
    {
        // With a single building, or all in one line, the extent is zero and the division below
        // would have no meaning.
        if (hi == lo) return 0;
        const float cell = (v - lo) * dimension / (hi - lo);
        // Clamped before the conversion, which is undefined beyond int.
        if (!(cell >= 0.0f)) return 0;
        if (cell >= dimension - 1) return dimension - 1;
        return static_cast<int>(cell);
    }

    float _minX, _minY, _maxX, _maxY;
    float _range;
    Effect* _effect;
    osg::ref_ptr<osg::Group> _parents[4];
    osg::ref_ptr<osg::LOD> _leaves[dimension * dimension];
};

// The unit block: x from 0 to -1 (depth), y from -0.5 to 0.5 (width), z from
// -1 to 0 a skirt under the walls and 0 to 1 the walls; every roof vertex
// lies at z = 1. The colour tags the part a vertex belongs to.
struct Face {
    // Two triangles with their six corners written out, since the block is drawn without an index
    // list; the one normal is repeated for each corner.
    osg::Vec3f positions[6];
    osg::Vec3f normal;
    osg::Vec2f texCoords[6];
    osg::Vec4f colours[6];
};

// The two edges of a roof slope share the same positions in the unit block, so its triangles have
// no area there. Only the third component of the colour, 0 for lower and 1 for upper, tells the
// edges apart.
const osg::Vec4f wallX(1, 0, 0, 0), wallY(0, 0, 0, 1), lower(0, 1, 0, 0), upper(0, 1, 1, 0);
const osg::Vec2f o(0, 0);
#define ZT_SIX(c) {c, c, c, c, c, c}

// 4 skirt, 4 wall and 4 slope faces and the roof top, 13 faces of 6 corners, make the 78 vertices
// that makeBuildingLeaf reserves and draws. A change in the number of faces must be carried over
// to those counts.
const Face unitBlock[13] = {
    // skirt
    {{{0, -0.5f, -1}, {0, 0.5f, -1}, {0, 0.5f, 0}, {0, 0.5f, 0}, {0, -0.5f, 0}, {0, -0.5f, -1}},
     {1, 0, 0}, ZT_SIX(o), ZT_SIX(wallX)},
    {{{-1, -0.5f, -1}, {0, -0.5f, -1}, {0, -0.5f, 0}, {0, -0.5f, 0}, {-1, -0.5f, 0}, {-1, -0.5f, -1}},
     {0, -1, 0}, ZT_SIX(o), ZT_SIX(wallX)},
    {{{-1, 0.5f, -1}, {-1, -0.5f, -1}, {-1, -0.5f, 0}, {-1, -0.5f, 0}, {-1, 0.5f, 0}, {-1, 0.5f, -1}},
     {-1, 0, 0}, ZT_SIX(o), ZT_SIX(wallX)},
    {{{0, 0.5f, -1}, {-1, 0.5f, -1}, {-1, 0.5f, 0}, {-1, 0.5f, 0}, {0, 0.5f, 0}, {0, 0.5f, -1}},
     {0, 1, 0}, ZT_SIX(o), ZT_SIX(wallX)},
    // walls
    {{{0, -0.5f, 0}, {0, 0.5f, 0}, {0, 0.5f, 1}, {0, 0.5f, 1}, {0, -0.5f, 1}, {0, -0.5f, 0}},
     {1, 0, 0}, {{1, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}}, ZT_SIX(wallX)},
    {{{-1, -0.5f, 0}, {0, -0.5f, 0}, {0, -0.5f, 1}, {0, -0.5f, 1}, {-1, -0.5f, 1}, {-1, -0.5f, 0}},
     {0, -1, 0}, {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}}, ZT_SIX(wallY)},
    {{{-1, 0.5f, 0}, {-1, -0.5f, 0}, {-1, -0.5f, 1}, {-1, -0.5f, 1}, {-1, 0.5f, 1}, {-1, 0.5f, 0}},
     {-1, 0, 0}, {{1, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}}, ZT_SIX(wallX)},
    {{{0, 0.5f, 0}, {-1, 0.5f, 0}, {-1, 0.5f, 1}, {-1, 0.5f, 1}, {0, 0.5f, 1}, {0, 0.5f, 0}},
     {0, 1, 0}, {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}}, ZT_SIX(wallY)},
    // roof slopes
    {{{0, -0.5f, 1}, {0, 0.5f, 1}, {0, 0.5f, 1}, {0, 0.5f, 1}, {0, -0.5f, 1}, {0, -0.5f, 1}},
     {0.707f, 0, 0.707f}, {{-1, 0}, {0, 0}, {0, 1}, {0, 1}, {-1, 1}, {-1, 0}},
     {lower, lower, upper, upper, upper, lower}},
    {{{-1, -0.5f, 1}, {0, -0.5f, 1}, {0, -0.5f, 1}, {0, -0.5f, 1}, {-1, -0.5f, 1}, {-1, -0.5f, 1}},
     {0, -0.707f, 0.707f}, {{0, 0}, {-1, 0}, {-1, 1}, {-1, 1}, {0, 1}, {0, 0}},
     {lower, lower, upper, upper, upper, lower}},
    {{{-1, 0.5f, 1}, {-1, -0.5f, 1}, {-1, -0.5f, 1}, {-1, -0.5f, 1}, {-1, 0.5f, 1}, {-1, 0.5f, 1}},
     {-0.707f, 0, 0.707f}, {{-1, 0}, {0, 0}, {0, 1}, {0, 1}, {-1, 1}, {-1, 0}},
     {lower, lower, upper, upper, upper, lower}},
    {{{0, 0.5f, 1}, {-1, 0.5f, 1}, {-1, 0.5f, 1}, {-1, 0.5f, 1}, {0, 0.5f, 1}, {0, 0.5f, 1}},
     {0, 0.707f, 0.707f}, {{0, 0}, {-1, 0}, {-1, 1}, {-1, 1}, {0, 1}, {0, 0}},
     {lower, lower, upper, upper, upper, lower}},
    // roof top
    {{{0, -0.5f, 1}, {0, 0.5f, 1}, {-1, 0.5f, 1}, {-1, 0.5f, 1}, {-1, -0.5f, 1}, {0, -0.5f, 1}},
     {0, 0, 1}, {{-1, 0}, {0, 0}, {0, 1}, {0, 1}, {-1, 1}, {-1, 0}}, ZT_SIX(upper)},
};
#undef ZT_SIX

} // namespace

// Packs three values from 0 to 1 into one float as digits of base 129, each rounded to a step of
// 1/128. For 0.5, 0.25 and 1 the digits are 64, 32 and 128, giving 64 + 129 * 32 + 16641 * 128 =
// 2134240. The largest sum, 2146688, is below 2^24, so a float holds it exactly. A value outside 0
// to 1 would spill into the neighbouring digits.
float packUnitValues(float a, float b, float c)
{
    const float a128 = a * 128.0f, b128 = b * 128.0f, c128 = c * 128.0f;
    const double sum = std::floor(double(a128) + 0.5) + 129.0 * std::floor(double(b128) + 0.5) +
                       16641.0 * std::floor(double(c128) + 0.5);
    return static_cast<float>(sum);
}

// The vertex array holds just the unit block, so the bound has to come from the instance positions
// in attribute 6. Without positions the box stays inverted, hence invalid: the margin of 40 is
// lost in rounding beside the largest float.
osg::BoundingBox BuildingBoundingBoxCallback::computeBound(const osg::Drawable& drawable) const
{
    osg::BoundingBox box;
    const osg::Geometry* geometry = drawable.asGeometry();
    const osg::Vec3Array* positions =
        geometry ? dynamic_cast<const osg::Vec3Array*>(geometry->getVertexAttribArray(6)) : nullptr;
    if (positions)
        for (const osg::Vec3f& p : *positions) box.expandBy(p);
    // The positions are single points, so this margin has to take in the body of each building.
    // One that reaches further than 40 units from its position could be culled while still in
    // view.
    box._min -= osg::Vec3f(40, 40, 40);
    box._max += osg::Vec3f(40, 40, 40);
    return box;
}

// Builds a cell that holds no building yet; addBuildingToLeaf relies on exactly this nesting of
// LOD, geode, geometry and primitive set. The result carries no reference, so the caller must
// store it in a ref_ptr or add it to a parent.
osg::LOD* makeBuildingLeaf(float range, Effect* effect)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    vertices->reserve(78);
    normals->reserve(78);
    texCoords->reserve(78);
    colours->reserve(78);
    for (const Face& face : unitBlock)
        for (int i = 0; i < 6; ++i) {
            vertices->push_back(face.positions[i]);
            normals->push_back(face.normal);
            texCoords->push_back(face.texCoords[i]);
            colours->push_back(face.colours[i]);
        }

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName("BuildingGeometry_" + std::to_string(geometryCounter.fetch_add(1)));
    geometry->setVertexArray(vertices.get());
    geometry->setTexCoordArray(0, texCoords.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    geometry->setComputeBoundingBoxCallback(new BuildingBoundingBoxCallback);
    // Bound per vertex, but the divisors set below turn the step into one per instance.
    for (unsigned int index : instanceAttributes)
        geometry->setVertexAttribArray(index, new osg::Vec3Array, osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 78, 0));

    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->addDrawable(geometry.get());
    geode->setEffect(effect);
    osg::StateSet* state = geode->getOrCreateStateSet();
    // A divisor of 1 keeps the attribute fixed for all 78 vertices of a block and moves it on for
    // the next building.
    for (unsigned int index : instanceAttributes)
        state->setAttributeAndModes(new osg::VertexAttribDivisor(index, 1));

    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->addChild(geode.get(), 0.0f, range);
    return lod.release();
}

// Appends one building to a leaf from makeBuildingLeaf. The casts are unchecked, so no other kind
// of LOD may be passed. Each call adds one entry to each of the four arrays, which keeps them
// equally long.
void addBuildingToLeaf(osg::LOD* leaf, const BuildingInstance& b)
{
    osg::Geode* geode = leaf->getChild(0)->asGeode();
    osg::Geometry* geometry = geode->getDrawable(0)->asGeometry();
    auto array = [&](unsigned int index) {
        return static_cast<osg::Vec3Array*>(geometry->getVertexAttribArray(index));
    };
    osg::Vec3Array* positions = array(6);
    positions->push_back(osg::Vec3f(b.position.x(), b.position.y(), b.position.z()));
    array(7)->push_back(osg::Vec3f(b.depth, b.width, b.height));
    // Seven of the nine values here and in attribute 11 travel in packed triples; pitchHeight and
    // roofDepthFactor keep a component of their own and are not bound to the range 0 to 1.
    // Whatever unpacks them must follow the same order.
    array(10)->push_back(osg::Vec3f(packUnitValues(b.rotation, b.texOffsetA[0], b.texOffsetA[1]), b.pitchHeight,
                                    packUnitValues(b.texGainWidth, b.texGainFloors, b.texOffsetB[0])));
    array(11)->push_back(
        osg::Vec3f(packUnitValues(b.texOffsetB[1], b.texGainDepth, b.roofWidthFactor), b.roofDepthFactor, 0.0f));
    // Marks the arrays as changed so that their buffers are uploaded again; the instance count and
    // the bound must follow the new length as well.
    for (unsigned int index : instanceAttributes) array(index)->dirty();
    static_cast<osg::DrawArrays*>(geometry->getPrimitiveSet(0))->setNumInstances(static_cast<int>(positions->size()));
    geometry->dirtyBound();
}

// Works in two passes, because the grid needs the extent of all transformed positions before the
// first building can be given a cell. An empty bin yields a group with four empty children. The
// result carries no reference yet.
osg::Group* createBuildingsGroup(const ZTBuildingBin& bin, const osg::Matrixd& matrix, const osgDB::Options* options)
{
    osg::ref_ptr<Effect> effect = buildingEffect(bin, options);

    // A copy, since the positions are overwritten with transformed ones and the bin is const.
    std::vector<BuildingInstance> buildings = bin.getBuildings();
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = -std::numeric_limits<float>::max(), maxY = maxX;
    for (BuildingInstance& b : buildings) {
        const osg::Vec3d p = matrix.preMult(osg::Vec3d(b.position.x(), b.position.y(), b.position.z()));
        b.position = ZTVec3f(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
        minX = std::min(minX, b.position.x());
        minY = std::min(minY, b.position.y());
        maxX = std::max(maxX, b.position.x());
        maxY = std::max(maxY, b.position.y());
    }

    BuildingCellTree cells(minX, minY, maxX, maxY, bin.getRange(), effect.get());
    for (const BuildingInstance& b : buildings) cells.add(b);

    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("BuildingsGroup_" + std::to_string(groupCounter.fetch_add(1)));
    for (int i = 0; i < 4; ++i) group->addChild(cells.parent(i));
    return group.release();
}

// The buildings are moved by the inverse of the transform and the returned node applies the
// transform again, so they end up where they were while the stored floats are relative to the
// node's origin.
osg::MatrixTransform* createBuildings(const ZTBuildingBinList& bins, const osg::Matrixd& transform,
                                      const osgDB::Options* options)
{
    osg::ref_ptr<osg::MatrixTransform> result = new osg::MatrixTransform(transform);
    const osg::Matrixd inverse = osg::Matrixd::inverse(transform);
    for (const auto& bin : bins) {
        if (!bin) continue;
        osg::ref_ptr<osg::Group> group = createBuildingsGroup(*bin, inverse, options);
        // Takes over the four quarter groups directly. The group around them is dropped at the end
        // of each round, and the children live on through their new parent.
        for (unsigned int i = 0; i < group->getNumChildren(); ++i) result->addChild(group->getChild(i));
    }
    return result.release();
}

} // namespace zentor

/*
 * Collects the triangles of a subgraph's drawables into static bounding-volume trees and stores
 * each tree in a node's scene user data. Geodes pour their triangles into one current collector. A
 * node that gets its own tree swaps in an empty collector, has it filled, builds the tree and
 * swaps the enclosing collector back, so each beginSubtree must be matched by an endSubtree on the
 * same local object. The builder's current material is handed on through these swaps, and a geode
 * restores it when it is done.
 */
#include <zentor/scene/model/BoundingVolumeBuildVisitor.hxx>

#include <osg/Camera>
#include <osg/CoordinateSystemNode>
#include <osg/Geode>
#include <osg/Group>
#include <osg/PagedLOD>
#include <osg/Transform>
#include <osgTerrain/TerrainTile>

#include <zentor/scene/bvh/BVHTerrainTileOSG.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace zentor {

// ---- _PrimitiveCollector ----

BoundingVolumeBuildVisitor::_PrimitiveCollector::_PrimitiveCollector()
    : _builder(new BVHStaticGeometryBuilder)
{
}

BoundingVolumeBuildVisitor::_PrimitiveCollector::~_PrimitiveCollector() = default;

void BoundingVolumeBuildVisitor::_PrimitiveCollector::addPoint(const ZTVec3<double>&) {}

void BoundingVolumeBuildVisitor::_PrimitiveCollector::addLine(const ZTVec3<double>&, const ZTVec3<double>&) {}

void BoundingVolumeBuildVisitor::_PrimitiveCollector::addTriangle(const ZTVec3<double>& v1,
                                                                  const ZTVec3<double>& v2,
                                                                  const ZTVec3<double>& v3)
{
    _builder->addTriangle(ZTVec3<float>(v1), ZTVec3<float>(v2), ZTVec3<float>(v3));
}

void BoundingVolumeBuildVisitor::_PrimitiveCollector::addTriangleAt(unsigned i1, unsigned i2, unsigned i3)
{
    const std::vector<ZTVec3<double>>& list = vertexList();
    // The remembered builder indices hold for one state of the vertex list only, so the list's
    // generation and size are reported before any corner is looked up.
    _listIndex.track(vertexListGeneration(), list.size());
    _listIndex.addTriangle(*_builder, i1, i2, i3, [&](unsigned i) { return ZTVec3<float>(list[i]); });
}

void BoundingVolumeBuildVisitor::_PrimitiveCollector::addTrianglesAt(const unsigned* corners, std::size_t triangles)
{
    const std::vector<ZTVec3<double>>& list = vertexList();
    _listIndex.track(vertexListGeneration(), list.size());
    _listIndex.addTriangles(*_builder, corners, triangles, [&](unsigned i) { return ZTVec3<float>(list[i]); });
}

ZTSharedPtr<BVHStaticGeometry> BoundingVolumeBuildVisitor::_PrimitiveCollector::buildTree()
{
    ZTSharedPtr<BVHStaticGeometry> geometry;
    ZTSharedPtr<const BVHStaticNode> root = _builder->buildSubtree();
    if (root) {
        ZTSharedPtr<BVHStaticData> data(_builder->getStaticData());
        data->trim();
        geometry = new BVHStaticGeometry(root, data);
    }
    // The finished geometry holds on to the old builder's data, so later triangles must go to
    // another builder. The remembered vertex indices belong to the old one and are dropped with
    // it.
    _builder = new BVHStaticGeometryBuilder;
    _listIndex.forget();
    return geometry;
}

void BoundingVolumeBuildVisitor::_PrimitiveCollector::swap(_PrimitiveCollector& other) noexcept
{
    PrimitiveCollector::swap(other);
    std::swap(_builder, other._builder);
    // The indices are forgotten on both sides, not exchanged: each collector now has another
    // builder and another vertex list, and looking the vertices up again costs only time.
    _listIndex.forget();
    other._listIndex.forget();
}

// ---- BoundingVolumeBuildVisitor ----

BoundingVolumeBuildVisitor::BoundingVolumeBuildVisitor(bool dumpIntoLeafs)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN), _dumpIntoLeafs(dumpIntoLeafs)
{
    // Nodes whose mask lacks the lowest bit are skipped together with everything below them.
    setTraversalMask(1);
}

BoundingVolumeBuildVisitor::~BoundingVolumeBuildVisitor() = default;

bool BoundingVolumeBuildVisitor::hasBoundingVolumeTree(const osg::Node& node) const
{
    const ZTSceneUserData* data = ZTSceneUserData::find(&node);
    return data && data->getBVHNode();
}

void BoundingVolumeBuildVisitor::addBoundingVolumeTreeToNode(osg::Node& node)
{
    ZTSharedPtr<BVHStaticGeometry> tree = _primitiveFunctor.buildTree();
    // Tested before getOrCreate, so a node without triangles does not get empty user data.
    if (!tree) return;
    ZTSceneUserData::getOrCreate(&node)->setBVHNode(tree.get());
}

void BoundingVolumeBuildVisitor::beginSubtree(_PrimitiveCollector& aside)
{
    _primitiveFunctor.swap(aside);
    // After the swap, aside holds the enclosing collector. The fresh builder knows no material, so
    // without this line a material set by the geode or inherited from outside would be lost.
    _primitiveFunctor.getBuilder().setCurrentMaterial(aside.getBuilder().getCurrentMaterial());
}

void BoundingVolumeBuildVisitor::endSubtree(_PrimitiveCollector& aside) { _primitiveFunctor.swap(aside); }

void BoundingVolumeBuildVisitor::traverseAndDump(osg::Node& node)
{
    if (hasBoundingVolumeTree(node)) return;

    // Take a start group with geode A and a transform holding geode B, without leaf attachment. A
    // goes into the group's collector, the transform sets that aside, B fills the transform's own
    // tree, and endSubtree brings back the collector with A.
    _PrimitiveCollector enclosing;
    beginSubtree(enclosing);

    traverse(node);
    addBoundingVolumeTreeToNode(node);

    endSubtree(enclosing);
}

void BoundingVolumeBuildVisitor::apply(osg::PagedLOD&)
{
    // Paged children get trees of their own when they are loaded.
}

void BoundingVolumeBuildVisitor::apply(osg::Camera& camera)
{
    // Cameras that render before or after the main scene are left out with all their children.
    if (camera.getRenderOrder() == osg::Camera::NESTED_RENDER) traverseAndDump(camera);
}

// No matrix is handed to the collector, so triangles below a transform stay in its local
// coordinates and must not mix with those of the enclosing tree.
void BoundingVolumeBuildVisitor::apply(osg::Transform& transform) { traverseAndDump(transform); }

void BoundingVolumeBuildVisitor::apply(osg::CoordinateSystemNode& node) { applyPlainGroup(node); }

void BoundingVolumeBuildVisitor::apply(osg::Group& group)
{
    // osg::NodeVisitor has no overload for terrain tiles, so they arrive here as groups. The
    // static_cast in applyTerrainTile relies on this check.
    if (dynamic_cast<osgTerrain::TerrainTile*>(&group))
        applyTerrainTile(group);
    else
        applyPlainGroup(group);
}

void BoundingVolumeBuildVisitor::applyPlainGroup(osg::Group& group)
{
    if (hasBoundingVolumeTree(group)) return;
    // The start group needs a collector that ends in a tree on itself; triangles gathered there
    // directly would be attached to no node.
    if (isStartNode())
        traverseAndDump(group);
    else
        traverse(group);
}

void BoundingVolumeBuildVisitor::applyTerrainTile(osg::Group& group)
{
    osgTerrain::TerrainTile* tile = static_cast<osgTerrain::TerrainTile*>(&group);
    ZTSharedPtr<BVHTerrainTileOSG> bvhTile(new BVHTerrainTileOSG(tile));

    _PrimitiveCollector enclosing;
    beginSubtree(enclosing);

    traverse(group);
    // With leaf attachment the geodes below keep their triangles in their own trees, so there may
    // be no tree here; the tile's node is attached even then.
    if (ZTSharedPtr<BVHStaticGeometry> tree = _primitiveFunctor.buildTree()) bvhTile->addChild(tree);
    ZTSceneUserData::getOrCreate(&group)->setBVHNode(bvhTile.get());

    endSubtree(enclosing);
}

const BVHMaterial* BoundingVolumeBuildVisitor::terrainMaterial(osg::Geode& geode) const
{
    return ZTMaterialLib::materialOfNode(&geode);
}

void BoundingVolumeBuildVisitor::fillWith(osg::Geode& geode)
{
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
        if (osg::Drawable* drawable = geode.getDrawable(i)) _primitiveFunctor.collect(*drawable);
}

void BoundingVolumeBuildVisitor::apply(osg::Geode& geode)
{
    if (hasBoundingVolumeTree(geode)) return;

    BVHStaticGeometryBuilder& builder = _primitiveFunctor.getBuilder();
    const BVHMaterial* previous = builder.getCurrentMaterial();
    // A geode without a terrain material goes on with the current one.
    if (const BVHMaterial* material = terrainMaterial(geode)) builder.setCurrentMaterial(material);

    // A geode that is itself the start node has no enclosing root to take its triangles, so it
    // gets a tree in either mode.
    if (isStartNode() || _dumpIntoLeafs) {
        _PrimitiveCollector enclosing;
        beginSubtree(enclosing);
        fillWith(geode);
        addBoundingVolumeTreeToNode(geode);
        endSubtree(enclosing);
    } else {
        fillWith(geode);
    }

    // The reference is still valid: the swaps only moved this builder aside and back, and
    // buildTree replaced the temporary collector's builder.
    builder.setCurrentMaterial(previous);
}

} // namespace zentor

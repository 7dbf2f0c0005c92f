// Builds the bounding-volume trees of a freshly loaded subgraph and hangs
// them on its nodes' scene user data. Either every geode gets a tree of its
// own triangles (leaf attachment), or every tree root (the start node, each
// transform, nested camera and terrain tile) gets one tree of the geodes
// below it down to the next root.
#pragma once

#include <osg/NodeVisitor>

#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>
#include <zentor/scene/bvh/PrimitiveCollector.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace osg {
class Camera;
class CoordinateSystemNode;
class Geode;
class Group;
class Node;
class PagedLOD;
class Transform;
} // namespace osg

namespace zentor {

class BoundingVolumeBuildVisitor : public osg::NodeVisitor {
public:
    // Feeds a drawable's triangles, in single precision, to a builder; points
    // and lines never enter a tree.
    class _PrimitiveCollector : public PrimitiveCollector {
    public:
        _PrimitiveCollector();
        ~_PrimitiveCollector() override;

        // The tree of everything gathered so far (null when there was no
        // triangle); the collector goes on with a fresh builder.
        ZTSharedPtr<BVHStaticGeometry> buildTree();
        // Exchanges the gathered primitive state and the builders.
        void swap(_PrimitiveCollector& other) noexcept;

        BVHStaticGeometryBuilder& getBuilder() const { return *_builder; }

    protected:
        void addPoint(const ZTVec3<double>& v) override;
        void addLine(const ZTVec3<double>& v1, const ZTVec3<double>& v2) override;
        void addTriangle(const ZTVec3<double>& v1, const ZTVec3<double>& v2,
                         const ZTVec3<double>& v3) override;
        // Each vertex of the list is converted and looked up once.
        void addTriangleAt(unsigned i1, unsigned i2, unsigned i3) override;
        void addTrianglesAt(const unsigned* corners, std::size_t triangles) override;

    private:
        ZTSharedPtr<BVHStaticGeometryBuilder> _builder;
        // The builder's indices of the vertex list's entries.
        BVHVertexListIndex _listIndex;
    };

    explicit BoundingVolumeBuildVisitor(bool dumpIntoLeafs);
    ~BoundingVolumeBuildVisitor() override;

    META_NodeVisitor(zentor, BoundingVolumeBuildVisitor)

    void apply(osg::PagedLOD& node) override;
    void apply(osg::Camera& camera) override;
    void apply(osg::Transform& transform) override;
    void apply(osg::CoordinateSystemNode& node) override;
    void apply(osg::Group& group) override;
    void apply(osg::Geode& geode) override;

    // Attaches the tree gathered so far to the node (replacing its tree);
    // without triangles the node is left untouched.
    void addBoundingVolumeTreeToNode(osg::Node& node);
    // Builds a tree of its own for the node's subgraph and attaches it;
    // nothing for a node that already has a tree.
    void traverseAndDump(osg::Node& node);

protected:
    // The terrain material whose triangles the geode holds, null for none.
    // The material library's materialOfNode: the terrain material whose
    // effect the geode draws with.
    virtual const BVHMaterial* terrainMaterial(osg::Geode& geode) const;

private:
    bool hasBoundingVolumeTree(const osg::Node& node) const;
    bool isStartNode() const { return getNodePath().size() <= 1; }
    void applyTerrainTile(osg::Group& tile);
    void applyPlainGroup(osg::Group& group);
    void fillWith(osg::Geode& geode);
    // Puts the current collector aside and starts a fresh one that goes on
    // with the aside builder's current material; endSubtree puts it back.
    void beginSubtree(_PrimitiveCollector& aside);
    void endSubtree(_PrimitiveCollector& aside);

    _PrimitiveCollector _primitiveFunctor;
    bool _dumpIntoLeafs;
};

} // namespace zentor

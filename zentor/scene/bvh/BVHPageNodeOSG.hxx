// Scene files as pageable bounding-volume trees. load() reads a file through
// osgDB and converts the scene graph: geometry becomes static trees,
// transforms become BVHTransforms, and paged level-of-detail nodes become
// page nodes that hold only file names, a sphere and reader options, read and
// converted when a pager request for them is carried out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <osg/Matrixd>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHPageRequest.hxx>
#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>
#include <zentor/scene/bvh/PrimitiveCollector.hxx>
#include <zentor/math/ZTBoundingSphere.hxx>
#include <zentor/math/ZTMatrix4.hxx>

namespace osgDB {
class Options;
}

namespace zentor {

class BVHPageNodeOSG : public BVHPageNode {
public:
    using FileNames = std::vector<std::string>;

    BVHPageNodeOSG(const std::string& name, const ZTBoundingSphere& sphere,
                   const osg::ref_ptr<const osg::Referenced>& options);
    BVHPageNodeOSG(const FileNames& names, const ZTBoundingSphere& sphere,
                   const osg::ref_ptr<const osg::Referenced>& options);
    ~BVHPageNodeOSG() override;

    // The stored sphere: the bound never depends on the children.
    ZTBoundingSphere computeBoundingSphere() const override { return _boundingSphere; }
    void invalidateBound() override {}
    ZTSharedPtr<BVHPageRequest> newRequest() override;

    void setBoundingSphere(const ZTBoundingSphere& sphere);

    const FileNames& getFileNames() const { return _fileNames; }
    const osg::ref_ptr<const osg::Referenced>& getOptions() const { return _options; }

    // A paged LOD whose user value of this name is true becomes a page node
    // that converts its files keeping their structure, small ones too: as
    // they would have been converted inside a larger file that read them.
    static constexpr const char* KEEP_STRUCTURE = "BVHPageNodeOSG::keepStructure";
    bool getKeepStructure() const { return _keepStructure; }
    void setKeepStructure(bool keep) { _keepStructure = keep; }

    // A box the contents are known to keep inside, in a frame of its own:
    // `toLocal` takes the node's coordinates into it. Nothing in the files
    // lies outside, so a traversal that misses the box need not read them;
    // the node's bound stays its sphere.
    struct ContentBox {
        ZTMatrix4d toLocal;
        ZTVec3<double> min, max;
    };
    // Null when none is known.
    const ContentBox* getContentBox() const { return _contentBox ? &*_contentBox : nullptr; }
    void setContentBox(const ContentBox& box) { _contentBox = box; }

    // A paged LOD with user values of these two names (an osg::Matrixd
    // into the frame, an osg::BoundingBoxd in it) becomes a page node with
    // that content box.
    static constexpr const char* CONTENT_FRAME = "BVHPageNodeOSG::contentFrame";
    static constexpr const char* CONTENT_BOX = "BVHPageNodeOSG::contentBox";

    // Reads and converts a scene file; null when it cannot be read, holds
    // nothing to convert or needs more memory than there is. Files below
    // 30 km of radius are converted whole, in a frame near their centre;
    // with `flatten` every file is.
    static ZTSharedPtr<BVHNode> load(const std::string& name,
                                     const osg::ref_ptr<const osg::Referenced>& options,
                                     bool flatten);
    // Reads and converts a scene file keeping its structure whatever its size.
    static ZTSharedPtr<BVHNode> loadKeepingStructure(const std::string& name,
                                                     const osg::ref_ptr<const osg::Referenced>& options);

    class _Request;
    class _NodeVisitor;

private:
    // flatten: convert whole; smallWhole: convert whole when small. Out of
    // memory, null after an alert naming the file.
    static ZTSharedPtr<BVHNode> convert(const std::string& name,
                                        const osg::ref_ptr<const osg::Referenced>& options, bool flatten,
                                        bool smallWhole);
    static ZTSharedPtr<BVHNode> convertUnguarded(const std::string& name,
                                                 const osg::ref_ptr<const osg::Referenced>& options,
                                                 bool flatten, bool smallWhole);

    FileNames _fileNames;
    ZTBoundingSphere _boundingSphere;
    osg::ref_ptr<const osg::Referenced> _options;
    bool _keepStructure = false;
    std::optional<ContentBox> _contentBox;
};

// Loads every file of its page node (on the pager's worker thread, maybe) and
// adds the results as children (on the thread that owns the tree).
class BVHPageNodeOSG::_Request : public BVHPageRequest {
public:
    explicit _Request(BVHPageNodeOSG* pageNode);
    ~_Request() override;
    void load() override;
    void insert() override;
    BVHPageNode* getPageNode() override { return _pageNode.get(); }

private:
    ZTSharedPtr<BVHPageNodeOSG> _pageNode;
    std::vector<ZTSharedPtr<BVHNode>> _nodeVector;
};

class BVHPageNodeOSG::_NodeVisitor : public osg::NodeVisitor {
public:
    // Files being read on the way down (flatten mode), so that a file that
    // names itself or an ancestor is not read again and again.
    using ReadPath = std::vector<std::string>;

    _NodeVisitor(bool flatten, const osg::Matrixd& localToWorld, ReadPath* readPath = nullptr);
    ~_NodeVisitor() override;

    // Keeps the vertices small: they are stored relative to the centre, in
    // its local horizontal frame when far from the earth's centre.
    void setCenter(const osg::Vec3d& center);

    void apply(osg::Node& node) override;
    void apply(osg::Geode& geode) override;
    void apply(osg::Group& group) override;
    void apply(osg::Transform& transform) override;
    void apply(osg::Camera& camera) override;
    void apply(osg::ProxyNode& proxy) override;
    void apply(osg::PagedLOD& pagedLOD) override;

    // The collected sub-trees as one node placed by `matrix`; null for none.
    // Called once, at the end.
    ZTSharedPtr<BVHNode> getNode(const osg::Matrixd& matrix);

    class _PrimitiveCollector : public PrimitiveCollector {
    public:
        explicit _PrimitiveCollector(_NodeVisitor& visitor) : _visitor(visitor) {}
        ~_PrimitiveCollector() override;

    protected:
        void addPoint(const ZTVec3<double>&) override {}
        void addLine(const ZTVec3<double>&, const ZTVec3<double>&) override {}
        void addTriangle(const ZTVec3<double>& v1, const ZTVec3<double>& v2,
                         const ZTVec3<double>& v3) override;
        // Each vertex of the list is placed and looked up once.
        void addTriangleAt(unsigned i1, unsigned i2, unsigned i3) override;
        void addTrianglesAt(const unsigned* corners, std::size_t triangles) override;

    private:
        ZTVec3<float> place(const ZTVec3<double>& v) const;

        _NodeVisitor& _visitor;
        BVHVertexListIndex _listIndex;
    };

private:
    void addNode(const ZTSharedPtr<BVHNode>& node);
    void convertChildren(osg::Group& group, const osg::Matrixd& matrix, bool flatten,
                         const osg::Matrixd& placement);
    // Reads the missing file children of a proxy or paged LOD that `wanted`
    // marks; gives how many reads were pushed on the read path (to be popped
    // after the node's traversal).
    unsigned readMissingChildren(osg::Group& node, const std::vector<std::string>& names,
                                 const osgDB::Options* databaseOptions,
                                 const std::string& databasePath,
                                 const std::vector<bool>& wanted);

    osg::Matrixd _localToWorld;
    osg::Matrixd _frame;
    std::vector<ZTSharedPtr<BVHNode>> _nodeVector;
    ZTSharedPtr<BVHStaticGeometryBuilder> _geometryBuilder;
    bool _flatten;
    ReadPath _ownReadPath;
    ReadPath* _readPath;
};

} // namespace zentor

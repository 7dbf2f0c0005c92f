// Trees of one material in one scenery tile, and the forest that draws them.
//
//   TreeBinList forest;
//   forest.emplace_back(new TreeBin(ZTPath(listFile), material));   // or insert() trees
//   osg::ref_ptr<osg::Group> trees = createForest(forest, osg::Matrix::identity(), options, 3);
//   // forest is empty now: createForest took and deleted every bin
//
// The forest is a quad tree of groups over the bin's area whose leaves are
// TreeLODNodes, one per cell, with up to four distance bands; each band is
// one geometry that draws all of its trees with one instanced draw call.
// The quads' shared vertices, texture coordinates (and, with shadows or
// normals, colours) are the same for every band of a cell; vertex attribute
// 6 holds the tree positions and attribute 7 their normals, one element per
// instance (divisor 1). The overall normal carries the bin's width, height
// and number of texture varieties. One effect per tree texture is shared by
// every forest (a process-wide map of weak references under a mutex).
//
// Threads: forests are built on the database pager threads, several at
// once. A bin belongs to the thread that fills it and hands it to
// createForest; only the effect map is shared, under its mutex.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <osg/Drawable>
#include <osg/Group>
#include <osg/LOD>
#include <osg/Matrix>
#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include <zentor/misc/ZTPath.hxx>

class ZTMaterial;
class ZTPropertyNode;
namespace zentor {
class ZTReaderWriterOptions;
}

namespace osg {
class Geometry;
}

namespace zentor {

class Effect;
class EffectGeode;

class TreeBin {
public:
    struct Tree {
        explicit Tree(const osg::Vec3f& p, const osg::Vec3f& n = osg::Vec3f(0.0f, 0.0f, 1.0f))
            : position(p, 0.0f), normal(n, 0.0f)
        {
        }
        osg::Vec4f position;
        osg::Vec4f normal;
    };

    // No trees; the parameters from the material's tree values (defaults
    // of a material without any for a null material).
    explicit TreeBin(const ZTMaterial* material);
    // The same, then the trees of the tree list file at the path (plain or
    // gzip; the name with ".gz" added or removed is tried too). Problems are
    // logged, never thrown: an unopenable file leaves no trees, a read fault
    // keeps the trees read before it.
    TreeBin(const ZTPath& path, const ZTMaterial* material);

    void insert(const Tree& tree) { _trees.push_back(tree); }
    void insert(const osg::Vec3f& position, const osg::Vec3f& normal = osg::Vec3f(0.0f, 0.0f, 1.0f))
    {
        _trees.emplace_back(position, normal);
    }
    int getNumTrees() const { return static_cast<int>(_trees.size()); }
    const Tree& getTree(int i) const { return _trees[static_cast<std::size_t>(i)]; }

    int textureVarieties = 1;
    double range = 0.0;
    float height = 0.0f;
    float width = 0.0f;
    std::string texture;
    std::string effect = "Effects/tree";

private:
    std::vector<Tree> _trees;
};

// The bins createForest consumes; it owns them until then.
using TreeBinList = std::vector<std::unique_ptr<TreeBin>>;

// Reads one tree list line (already cut at "#"): true with the tree when
// its first three values are numbers; the normal's components default to
// (0, 0, 1) where the line ends or holds text early. Anything after the
// sixth value is ignored.
bool parseTreeLine(const std::string& line, osg::Vec3f& position, osg::Vec3f& normal);

// The bounding box of a band geometry: the box of its instance positions
// (vertex attribute 6) grown by the width sideways and the height up and
// down, both read from the first element of the normal array.
class TreeInstanceBoundingBoxCallback : public osg::Drawable::ComputeBoundingBoxCallback {
public:
    TreeInstanceBoundingBoxCallback() = default;
    TreeInstanceBoundingBoxCallback(const TreeInstanceBoundingBoxCallback& other, const osg::CopyOp& copyop)
        : osg::Drawable::ComputeBoundingBoxCallback(other, copyop)
    {
    }
    META_Object(zentor, TreeInstanceBoundingBoxCallback);

    osg::BoundingBox computeBound(const osg::Drawable& drawable) const override;

protected:
    ~TreeInstanceBoundingBoxCallback() override = default;
};

// One cell of a forest: up to four bands, each an effect geode holding one
// instanced geometry, visible up to 1, 4/3, 5/3 and 2 times the bin's range.
class TreeLODNode : public osg::LOD {
public:
    static constexpr int NumBands = 4;

    // The bin is read only while trees are added (during createForest).
    TreeLODNode(const TreeBin* bin, Effect* effect, bool shadowsOrNormals);

    // The band of a tree at x: the integer part of x * 10 modulo 4, made
    // non-negative (x = -0.25 gives 2).
    static int bandOf(float x);

    // Appends the tree (in the forest's frame) to its band, made on first use.
    void addTree(const TreeBin::Tree& tree);

    // The band's geode, null until its first tree.
    EffectGeode* getBand(int band) const;
    osg::Geometry* getBandGeometry(int band) const;

protected:
    ~TreeLODNode() override;

private:
    void createChild(int band);
    void buildSharedArrays();

    osg::ref_ptr<EffectGeode> _bands[NumBands];
    osg::ref_ptr<osg::Vec3Array> _vertices;
    osg::ref_ptr<osg::Vec2Array> _texCoords;
    osg::ref_ptr<osg::Vec3Array> _normals;
    osg::ref_ptr<osg::Vec4Array> _colours;
    const TreeBin* _bin;
    osg::ref_ptr<Effect> _effect;
    bool _shadowsOrNormals;
};

// Builds the forest of every bin of the list under a new MatrixTransform
// with the matrix transform (tree positions are in the transform's parent
// frame), with 2^depth cells per side; deletes every bin and leaves the list
// empty. The options may be null; their property root gives the switches
// "/sim/rendering/random-vegetation-shadows" and
// "/sim/rendering/random-vegetation-normals". The caller takes the
// reference of the returned group.
osg::Group* createForest(TreeBinList& forestList, const osg::Matrix& transform,
                         const ZTReaderWriterOptions* options, int depth = 1);

// The most the vegetation density may be: the tile builders place trees by
// its square, a hundred times as many as at the default 1 (or spaced a tenth
// as far), and a larger one would have a tile build place hundreds of
// millions of them.
constexpr float MAX_VEGETATION_DENSITY = 10.0f;

// "/sim/rendering/vegetation-density" below the root (1 when absent),
// brought down to MAX_VEGETATION_DENSITY with a warning (terrain class; once
// for each value met). Values of 0 or less and values that are not finite
// (which place no trees) are returned as they are.
float vegetationDensity(const ZTPropertyNode* root);

} // namespace zentor

// The immutable static tree: binary nodes over triangles. Static nodes do not
// know their tables; the tables are passed down with every visit.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include <zentor/bvh/BVHStaticData.hxx>
#include <zentor/bvh/BVHVisitor.hxx>
#include <zentor/math/ZTBoundingBox.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

// Memory for the nodes of one tree build: blocks that the nodes are carved
// from one after another, all given back when the last node carved from
// them goes and the builder has let go of the arena. A tile's tree of tens
// of thousands of nodes then costs a few allocations instead of one per
// node, and its tear-down frees a few blocks.
class BVHStaticNodeArena {
public:
    // A new arena, which the caller holds until it calls release(); room
    // for `expectedBytes` comes first (0: a small first block).
    static BVHStaticNodeArena* create(std::size_t expectedBytes = 0);
    // Room for the caller's hold and the nodes to come.
    void expect(std::size_t bytes);
    // Memory for a node, which holds the arena until it is given back.
    // Only the creator allocates, on one thread at a time.
    void* allocate(std::size_t bytes);
    // Drops nodes' holds; the last hold frees the arena.
    void release(std::size_t holds = 1);
    // Drops the creator's hold, with the holds it took ahead for nodes that
    // did not come; the creator allocates no more.
    void close();

    BVHStaticNodeArena(const BVHStaticNodeArena&) = delete;
    BVHStaticNodeArena& operator=(const BVHStaticNodeArena&) = delete;

private:
    BVHStaticNodeArena() = default;
    ~BVHStaticNodeArena();
    void newBlock(std::size_t bytes);

    std::atomic<std::size_t> _holds{1};
    // Holds counted in _holds for nodes still to come: taken a batch at a
    // time, so that a node's allocation is no atomic operation.
    std::size_t _spareHolds = 0;
    std::vector<char*> _blocks;
    char* _next = nullptr;
    char* _end = nullptr;
    std::size_t _lastBlock = 0;
};

class BVHStaticNode : public ZTReferenced {
public:
    virtual ~BVHStaticNode() = default;
    virtual void accept(BVHVisitor& visitor, const BVHStaticData& data) const = 0;

    // Nodes come from the heap (plain new) or from an arena
    // (new (arena) ...); each carries where it came from just before it.
    static void* operator new(std::size_t bytes);
    static void* operator new(std::size_t bytes, BVHStaticNodeArena& arena);
    static void operator delete(void* node);
    static void operator delete(void* node, BVHStaticNodeArena& arena);
    // The bytes a node of this size takes in an arena.
    static constexpr std::size_t arenaBytes(std::size_t bytes) { return (bytes + 2 * sizeof(void*) - 1) & ~(sizeof(void*) - 1); }
};

class BVHStaticLeaf : public BVHStaticNode {
public:
    virtual ZTBoundingBox computeBoundingBox(const BVHStaticData& data) const = 0;
    virtual ZTVec3<float> computeCenter(const BVHStaticData& data) const = 0;
};

class BVHStaticTriangle : public BVHStaticLeaf {
public:
    BVHStaticTriangle(unsigned material, const ZTVec3<unsigned>& indices)
        : _indices(indices), _material(material)
    {
    }

    void accept(BVHVisitor& visitor, const BVHStaticData& data) const override
    {
        visitor.apply(*this, data);
    }
    ZTBoundingBox computeBoundingBox(const BVHStaticData& data) const override
    {
        ZTBoundingBox box;
        for (int i = 0; i < 3; ++i) box.expandBy(data.getVertex(_indices[i]));
        return box;
    }
    ZTVec3<float> computeCenter(const BVHStaticData& data) const override
    {
        const ZTVec3<float>& a = data.getVertex(_indices[0]);
        const ZTVec3<float>& b = data.getVertex(_indices[1]);
        const ZTVec3<float>& c = data.getVertex(_indices[2]);
        return a + ((b - a) + (c - a)) * 0.33333334f;
    }

    unsigned getIndex(int i) const { return _indices[i]; }
    unsigned getMaterialIndex() const { return _material; }

private:
    ZTVec3<unsigned> _indices;
    unsigned _material;
};

// An inner node: the leaves whose centre lies below the split on its axis are
// under the first child, the others under the second.
class BVHStaticBinary : public BVHStaticNode {
public:
    BVHStaticBinary(unsigned splitAxis, ZTSharedPtr<const BVHStaticNode> first,
                    ZTSharedPtr<const BVHStaticNode> second, const ZTBoundingBox& box)
        : _splitAxis(splitAxis), _first(std::move(first)), _second(std::move(second)), _box(box)
    {
    }
    // The nodes below that go with it give their arena holds back at once.
    ~BVHStaticBinary() override;

    void accept(BVHVisitor& visitor, const BVHStaticData& data) const override
    {
        visitor.apply(*this, data);
    }

    unsigned getSplitAxis() const { return _splitAxis; }
    const BVHStaticNode* getLeftChild() const { return _first.get(); }
    const BVHStaticNode* getRightChild() const { return _second.get(); }
    const ZTBoundingBox& getBoundingBox() const { return _box; }

    // The two children, the one on the side of a point first.
    void traverse(BVHVisitor& visitor, const BVHStaticData& data, const ZTVec3<float>& from) const
    {
        if (from[_splitAxis] < _box.getCenter()[_splitAxis]) {
            if (_first) _first->accept(visitor, data);
            if (_second) _second->accept(visitor, data);
        } else {
            if (_second) _second->accept(visitor, data);
            if (_first) _first->accept(visitor, data);
        }
    }

private:
    unsigned _splitAxis;
    ZTSharedPtr<const BVHStaticNode> _first, _second;
    ZTBoundingBox _box;
};

} // namespace zentor

// The immutable static tree: binary nodes over triangles. Static nodes do not
// know their tables; the tables are passed down with every visit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <zentor/bvh/BVHStaticData.hxx>
#include <zentor/bvh/BVHVisitor.hxx>
#include <zentor/math/ZTBoundingBox.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

class BVHStaticNode;
class BVHStaticBinary;

// Memory for the nodes of one tree build: blocks that the nodes are carved
// from one after another. The arena owns its nodes: they are never deleted
// one by one, they all end with the arena when the last hold on it goes.
// Holds are the creator's (until close()) and every reference to one of its
// nodes from outside it: a ZTSharedPtr anywhere, a node of the heap or of
// another arena. A link from one of its nodes to another holds nothing, so
// that a node kept alone keeps the whole tree it came with (immutable, and
// whole as long as it is held). A tile's tree of tens of thousands of nodes
// then costs a few allocations, and its tear-down frees a few blocks without
// walking the tree.
class BVHStaticNodeArena {
public:
    // A new arena, which the caller holds until it calls close(); room for
    // `expectedBytes` comes first (0: a small first block).
    static BVHStaticNodeArena* create(std::size_t expectedBytes = 0);
    // Room for the nodes to come.
    void expect(std::size_t bytes);
    // Memory for a node. Only the creator allocates, on one thread at a
    // time, until it closes the arena.
    void* allocate(std::size_t bytes);
    // A new inner node carved from here over two nodes. Children of this
    // arena are linked without a reference (the arena keeps them); others
    // are referenced by the node, as its public constructor does.
    const BVHStaticBinary* binary(unsigned splitAxis, const BVHStaticNode* first, const BVHStaticNode* second,
                                  const ZTBoundingBox& box);

    // Holds for references from outside; the last hold frees the arena.
    void hold() noexcept { _holds.fetch_add(1, std::memory_order_relaxed); }
    void release(std::size_t holds = 1) noexcept;
    // Holds the creator gives back when it closes the arena (the creator's
    // thread only): turning a reference into a link costs no atomic
    // operation.
    void giveBack(std::size_t holds) noexcept { _returned += holds; }
    // Drops the creator's hold with those given back; the creator allocates
    // no more.
    void close();
    std::size_t holds() const noexcept { return _holds.load(std::memory_order_relaxed); }

    // The arena a node was carved from, or null for a node of the heap.
    static BVHStaticNodeArena* of(const BVHStaticNode* node) noexcept;

    BVHStaticNodeArena(const BVHStaticNodeArena&) = delete;
    BVHStaticNodeArena& operator=(const BVHStaticNodeArena&) = delete;

private:
    friend class BVHStaticBinary;
    BVHStaticNodeArena() = default;
    // Ends the nodes that hold something outside the arena, then frees the
    // blocks.
    ~BVHStaticNodeArena();
    void newBlock(std::size_t bytes);
    const BVHStaticBinary* referencingBinary(unsigned splitAxis, const BVHStaticNode* first,
                                             const BVHStaticNode* second, const ZTBoundingBox& box);
    // A node of this arena that holds references: it is destroyed with the
    // arena.
    void endWith(const BVHStaticNode* node) { _holding.push_back(node); }

    std::atomic<std::size_t> _holds{1};
    std::size_t _returned = 0;
    struct Block {
        char* memory;
        std::size_t bytes;
    };
    std::vector<Block> _blocks;
    std::vector<const BVHStaticNode*> _holding;
    char* _next = nullptr;
    char* _end = nullptr;
};

class BVHStaticNode : public ZTReferenced {
public:
    virtual ~BVHStaticNode() = default;
    virtual void accept(BVHVisitor& visitor, const BVHStaticData& data) const = 0;

    // Nodes come from the heap (plain new) or from an arena
    // (new (arena) ...); each carries where it came from just before it.
    // Static nodes derive from this class alone, so that a node's address is
    // its object's. A node whose construction in an arena fails leaves its
    // memory to the arena (no placement delete).
    static void* operator new(std::size_t bytes);
    static void* operator new(std::size_t bytes, BVHStaticNodeArena& arena);
    static void operator delete(void* node);
    // The bytes a node of this size takes in an arena.
    static constexpr std::size_t arenaBytes(std::size_t bytes) { return (bytes + 2 * sizeof(void*) - 1) & ~(sizeof(void*) - 1); }

    // The counts ZTSharedPtr keeps: a node of the heap has its own, a node
    // of an arena is held through its arena (its count is the arena's holds,
    // and it is never deleted through a pointer).
    static unsigned takeReference(const BVHStaticNode* node) noexcept
    {
        if (!node) return 0;
        if (BVHStaticNodeArena* arena = BVHStaticNodeArena::of(node)) {
            arena->hold();
            return 1;
        }
        return ZTReferenced::takeReference(node);
    }
    static unsigned dropReference(const BVHStaticNode* node) noexcept
    {
        if (!node) return 0;
        if (BVHStaticNodeArena* arena = BVHStaticNodeArena::of(node)) {
            arena->release();
            return 1;
        }
        return ZTReferenced::dropReference(node);
    }
    static unsigned referenceCount(const BVHStaticNode* node) noexcept
    {
        if (!node) return 0;
        if (const BVHStaticNodeArena* arena = BVHStaticNodeArena::of(node)) return static_cast<unsigned>(arena->holds());
        return ZTReferenced::referenceCount(node);
    }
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
// under the first child, the others under the second. It holds its children:
// by a reference, or, for a child of the arena it was carved from, through
// that arena.
class BVHStaticBinary : public BVHStaticNode {
public:
    BVHStaticBinary(unsigned splitAxis, ZTSharedPtr<const BVHStaticNode> first,
                    ZTSharedPtr<const BVHStaticNode> second, const ZTBoundingBox& box);
    ~BVHStaticBinary() override;

    void accept(BVHVisitor& visitor, const BVHStaticData& data) const override
    {
        visitor.apply(*this, data);
    }

    unsigned getSplitAxis() const { return _splitAxis; }
    const BVHStaticNode* getLeftChild() const { return _first; }
    const BVHStaticNode* getRightChild() const { return _second; }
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
    friend class BVHStaticNodeArena;
    // Two children of the arena this node is carved from.
    struct Linked {};
    BVHStaticBinary(unsigned splitAxis, const BVHStaticNode* first, const BVHStaticNode* second,
                    const ZTBoundingBox& box, Linked)
        : _splitAxis(static_cast<std::uint16_t>(splitAxis)), _first(first), _second(second), _box(box)
    {
    }

    // Which children the node holds a reference on.
    enum : std::uint16_t { FIRST_REFERENCED = 1, SECOND_REFERENCED = 2 };
    std::uint16_t _splitAxis;
    std::uint16_t _referenced = 0;
    const BVHStaticNode* _first;
    const BVHStaticNode* _second;
    ZTBoundingBox _box;
};

inline BVHStaticNodeArena* BVHStaticNodeArena::of(const BVHStaticNode* node) noexcept
{
    return *reinterpret_cast<BVHStaticNodeArena* const*>(reinterpret_cast<const char*>(node) - sizeof(void*));
}

inline void* BVHStaticNodeArena::allocate(std::size_t bytes)
{
    const std::size_t size = BVHStaticNode::arenaBytes(bytes);
    if (size > static_cast<std::size_t>(_end - _next)) newBlock(size);
    char* at = _next;
    _next += size;
    return at;
}

inline void* BVHStaticNode::operator new(std::size_t bytes, BVHStaticNodeArena& arena)
{
    char* at = static_cast<char*>(arena.allocate(bytes));
    *reinterpret_cast<BVHStaticNodeArena**>(at) = &arena;
    return at + sizeof(void*);
}

inline const BVHStaticBinary* BVHStaticNodeArena::binary(unsigned splitAxis, const BVHStaticNode* first,
                                                         const BVHStaticNode* second, const ZTBoundingBox& box)
{
    if (first && second && of(first) == this && of(second) == this)
        return new (*this) BVHStaticBinary(splitAxis, first, second, box, BVHStaticBinary::Linked{});
    return referencingBinary(splitAxis, first, second, box);
}

} // namespace zentor

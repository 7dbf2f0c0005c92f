#include <zentor/bvh/BVHStaticNode.hxx>

#include <algorithm>
#include <cassert>
#include <new>

namespace zentor {

namespace {

// Each node is preceded by one pointer: its arena, or null for the heap.
constexpr std::size_t HEADER = sizeof(void*);
static_assert(HEADER % alignof(BVHStaticNode) == 0, "nodes stay aligned after the header");

constexpr std::size_t FIRST_BLOCK = 1024, LARGEST_BLOCK = std::size_t(1) << 20;

// The largest block of the last arena that ended on this thread, for the
// next build here: a tile's tree then goes into memory that is already
// mapped instead of fresh pages. Plain values, so that an arena ending
// after the thread's own objects are gone (at exit) still finds them.
struct SpareBlock {
    char* memory;
    std::size_t bytes;
    bool gone;
};
thread_local SpareBlock t_spareBlock = {nullptr, 0, false};
// Frees the spare block when the thread ends.
struct SpareBlockEnd {
    ~SpareBlockEnd()
    {
        ::operator delete(t_spareBlock.memory);
        t_spareBlock = {nullptr, 0, true};
    }
};
thread_local SpareBlockEnd t_spareBlockEnd;

// A tree of about 40,000 triangles.
constexpr std::size_t SPARE_KEPT = std::size_t(4) << 20;

// A spare block serves a request of at least this part of its size: a
// small tree (a model's) built after a tile's would otherwise keep the
// tile-sized block for as long as it lives.
constexpr std::size_t SPARE_SLACK = 4;

// A spare block of at least `bytes` and not far more, or null; `bytes`
// becomes its size.
char* takeSpareBlock(std::size_t& bytes)
{
    SpareBlock& spare = t_spareBlock;
    if (!spare.memory || spare.bytes < bytes || spare.bytes / SPARE_SLACK > bytes) return nullptr;
    char* memory = spare.memory;
    bytes = spare.bytes;
    spare.memory = nullptr;
    return memory;
}

// Keeps the block when it is the larger one, within the bound; frees the
// other.
void offerSpareBlock(char* memory, std::size_t bytes)
{
    SpareBlock& spare = t_spareBlock;
    if (spare.gone || bytes > SPARE_KEPT || (spare.memory && spare.bytes >= bytes)) {
        ::operator delete(memory);
        return;
    }
    // Touched here, so that the thread frees what it keeps when it ends.
    (void)&t_spareBlockEnd;
    ::operator delete(spare.memory);
    spare.memory = memory;
    spare.bytes = bytes;
}

void dropChild(const BVHStaticNode* child)
{
    if (BVHStaticNode::dropReference(child) == 0) delete child;
}

} // namespace

BVHStaticNodeArena* BVHStaticNodeArena::create(std::size_t expectedBytes)
{
    BVHStaticNodeArena* arena = new BVHStaticNodeArena;
    arena->expect(expectedBytes);
    return arena;
}

BVHStaticNodeArena::~BVHStaticNodeArena()
{
    for (const BVHStaticNode* node : _holding) node->~BVHStaticNode();
    // The largest block may serve the next build on this thread.
    auto largest = std::max_element(_blocks.begin(), _blocks.end(),
                                    [](const Block& a, const Block& b) { return a.bytes < b.bytes; });
    for (auto block = _blocks.begin(); block != _blocks.end(); ++block)
        if (block != largest) ::operator delete(block->memory);
    if (largest != _blocks.end()) offerSpareBlock(largest->memory, largest->bytes);
}

void BVHStaticNodeArena::newBlock(std::size_t bytes)
{
    const std::size_t last = _blocks.empty() ? 0 : _blocks.back().bytes;
    bytes = std::max(bytes, last == 0 ? FIRST_BLOCK : std::min(2 * last, LARGEST_BLOCK));
    char* block = takeSpareBlock(bytes);
    if (!block) block = static_cast<char*>(::operator new(bytes));
    _blocks.push_back(Block{block, bytes});
    _next = block;
    _end = block + bytes;
}

void BVHStaticNodeArena::expect(std::size_t bytes)
{
    if (bytes > static_cast<std::size_t>(_end - _next)) newBlock(bytes);
}

const BVHStaticBinary* BVHStaticNodeArena::referencingBinary(unsigned splitAxis, const BVHStaticNode* first,
                                                             const BVHStaticNode* second, const ZTBoundingBox& box)
{
    return new (*this) BVHStaticBinary(splitAxis, ZTSharedPtr<const BVHStaticNode>(first),
                                       ZTSharedPtr<const BVHStaticNode>(second), box);
}

void BVHStaticNodeArena::release(std::size_t holds) noexcept
{
    if (_holds.fetch_sub(holds, std::memory_order_acq_rel) == holds) delete this;
}

void BVHStaticNodeArena::close()
{
    const std::size_t holds = 1 + _returned;
    _returned = 0;
    release(holds);
}

void* BVHStaticNode::operator new(std::size_t bytes)
{
    char* at = static_cast<char*>(::operator new(bytes + HEADER));
    *reinterpret_cast<BVHStaticNodeArena**>(at) = nullptr;
    return at + HEADER;
}

void BVHStaticNode::operator delete(void* node)
{
    if (!node) return;
    char* at = static_cast<char*>(node) - HEADER;
    // A node of an arena is only ever ended by its arena, which keeps the
    // memory.
    if (!*reinterpret_cast<BVHStaticNodeArena**>(at)) ::operator delete(at);
}


BVHStaticBinary::BVHStaticBinary(unsigned splitAxis, ZTSharedPtr<const BVHStaticNode> first,
                                 ZTSharedPtr<const BVHStaticNode> second, const ZTBoundingBox& box)
    : _splitAxis(static_cast<std::uint16_t>(splitAxis)), _first(first.release()), _second(second.release()), _box(box)
{
    // The references came with the children. A child of this node's own
    // arena gives its reference back to the creator (whose thread this is,
    // as it just carved this node): the arena keeps the child.
    BVHStaticNodeArena* const own = BVHStaticNodeArena::of(this);
    if (_first) {
        if (own && BVHStaticNodeArena::of(_first) == own)
            own->giveBack(1);
        else
            _referenced |= FIRST_REFERENCED;
    }
    if (_second) {
        if (own && BVHStaticNodeArena::of(_second) == own)
            own->giveBack(1);
        else
            _referenced |= SECOND_REFERENCED;
    }
    if (own && _referenced) own->endWith(this);
}

BVHStaticBinary::~BVHStaticBinary()
{
    if (_referenced & SECOND_REFERENCED) dropChild(_second);
    if (_referenced & FIRST_REFERENCED) dropChild(_first);
}

} // namespace zentor

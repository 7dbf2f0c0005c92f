#include <zentor/bvh/BVHStaticNode.hxx>

#include <algorithm>
#include <new>

namespace zentor {

namespace {

// Each node is preceded by one pointer: its arena, or null for the heap.
constexpr std::size_t HEADER = sizeof(void*);
static_assert(HEADER % alignof(BVHStaticNode) == 0, "nodes stay aligned after the header");

constexpr std::size_t FIRST_BLOCK = 1024, LARGEST_BLOCK = std::size_t(1) << 20;
constexpr std::size_t HOLD_BATCH = 1024;

// The arena holds of the nodes that a tree's tear-down on this thread has
// given back so far, handed to their arena in one go when it ends (one
// atomic operation instead of one per node). Holds of another arena go back
// at once.
struct ReleaseBatch {
    BVHStaticNodeArena* arena = nullptr;
    std::size_t holds = 0;
    unsigned depth = 0;
};
thread_local ReleaseBatch t_releases;

} // namespace

BVHStaticNodeArena* BVHStaticNodeArena::create(std::size_t expectedBytes)
{
    BVHStaticNodeArena* arena = new BVHStaticNodeArena;
    arena->expect(expectedBytes);
    return arena;
}

BVHStaticNodeArena::~BVHStaticNodeArena()
{
    for (char* block : _blocks) ::operator delete(block);
}

void BVHStaticNodeArena::newBlock(std::size_t bytes)
{
    char* block = static_cast<char*>(::operator new(bytes));
    _blocks.push_back(block);
    _next = block;
    _end = block + bytes;
    _lastBlock = bytes;
}

void BVHStaticNodeArena::expect(std::size_t bytes)
{
    if (bytes > static_cast<std::size_t>(_end - _next)) newBlock(bytes);
}

void* BVHStaticNodeArena::allocate(std::size_t bytes)
{
    const std::size_t size = BVHStaticNode::arenaBytes(bytes);
    if (size > static_cast<std::size_t>(_end - _next))
        newBlock(std::max(size, _blocks.empty() ? FIRST_BLOCK : std::min(2 * _lastBlock, LARGEST_BLOCK)));
    char* at = _next;
    _next += size;
    if (_spareHolds == 0) {
        _holds.fetch_add(HOLD_BATCH, std::memory_order_relaxed);
        _spareHolds = HOLD_BATCH;
    }
    --_spareHolds;
    return at;
}

void BVHStaticNodeArena::release(std::size_t holds)
{
    if (_holds.fetch_sub(holds, std::memory_order_acq_rel) == holds) delete this;
}

void BVHStaticNodeArena::close()
{
    const std::size_t holds = 1 + _spareHolds;
    _spareHolds = 0;
    if (_holds.fetch_sub(holds, std::memory_order_acq_rel) == holds) delete this;
}

void* BVHStaticNode::operator new(std::size_t bytes)
{
    char* at = static_cast<char*>(::operator new(bytes + HEADER));
    *reinterpret_cast<BVHStaticNodeArena**>(at) = nullptr;
    return at + HEADER;
}

void* BVHStaticNode::operator new(std::size_t bytes, BVHStaticNodeArena& arena)
{
    char* at = static_cast<char*>(arena.allocate(bytes));
    *reinterpret_cast<BVHStaticNodeArena**>(at) = &arena;
    return at + HEADER;
}

void BVHStaticNode::operator delete(void* node)
{
    if (!node) return;
    char* at = static_cast<char*>(node) - HEADER;
    if (BVHStaticNodeArena* arena = *reinterpret_cast<BVHStaticNodeArena**>(at)) {
        ReleaseBatch& batch = t_releases;
        if (batch.depth > 0 && (!batch.arena || batch.arena == arena)) {
            batch.arena = arena;
            ++batch.holds;
            return;
        }
        arena->release();
    } else {
        ::operator delete(at);
    }
}

BVHStaticBinary::~BVHStaticBinary()
{
    ReleaseBatch& batch = t_releases;
    ++batch.depth;
    _second.reset();
    _first.reset();
    if (--batch.depth == 0 && batch.arena) {
        BVHStaticNodeArena* const arena = batch.arena;
        const std::size_t holds = batch.holds;
        batch.arena = nullptr;
        batch.holds = 0;
        arena->release(holds);
    }
}

void BVHStaticNode::operator delete(void* node, BVHStaticNodeArena&) { operator delete(node); }

} // namespace zentor

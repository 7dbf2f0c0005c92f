/* Vexa internals: object layouts, the context, the process-wide state. */
#ifndef VEXA_VXDATA_H
#define VEXA_VXDATA_H

#include <vexa/vexa.h>

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#define VX_MAX_STACK 512
#define VX_MAX_FRAMES 128
#define VX_MAX_MARK 128
/* Native code that calls back into scripts nests sub-contexts; past this
 * depth the call fails instead of exhausting the native stack. */
#define VX_MAX_SUBCONTEXTS 96

#define VX_GC_HEADER uint8_t mark; uint8_t type

typedef struct vxObj { VX_GC_HEADER; } vxObj;

typedef struct vxStr {
    VX_GC_HEADER;
    uint8_t lenb; /* 0..15 inline, 255 heap */
    uint32_t hashcode;
    union {
        char in[16];
        struct { int32_t len; char* ptr; } h;
    } d;
} vxStr;

typedef struct vxVecRec {
    int32_t size;
    int32_t cap;
    vxRef v[];
} vxVecRec;

typedef struct vxVec { VX_GC_HEADER; vxVecRec* rec; } vxVec;

typedef struct vxHashEnt { vxRef key, val; } vxHashEnt;

typedef struct vxHashRec {
    int32_t size, lgsz, next;
    int32_t pad;
    vxHashEnt ents[]; /* 2^lgsz entries, then 2^(lgsz+1) int32 index slots */
} vxHashRec;

#define VX_HASH_IDX(h) ((int32_t*)&(h)->ents[1 << (h)->lgsz])

typedef struct vxHash { VX_GC_HEADER; vxHashRec* rec; } vxHash;

typedef struct vxCode {
    VX_GC_HEADER;
    uint32_t argWord; /* bits 0-4 required, 5-9 optional, 10 rest flag */
    uint16_t nConstants, codeLen, restName, lineLen;
    vxRef srcFile;
    vxRef* constants; /* the one block: constants, code, params, lines */
    uint16_t* byteCode;
    uint16_t* reqArgs;
    uint16_t* optArgs;
    uint16_t* optArgVals;
    uint16_t* lineIps;
    /* The instruction words as the virtual machine runs them: a copy in
     * which the first word of some common sequences names a combined
     * handler (vxQuicken). Null until built. */
    uint16_t* xcode;
} vxCode;

#define VX_CODE_NREQ(c) ((c)->argWord & 31)
#define VX_CODE_NOPT(c) (((c)->argWord >> 5) & 31)
#define VX_CODE_REST(c) (((c)->argWord >> 10) & 1)

typedef struct vxFunc { VX_GC_HEADER; vxRef code, ns, next; } vxFunc;

typedef struct vxCCode {
    VX_GC_HEADER;
    union { vxNativeFn fn; void* data; } u;
    void (*release)(void*);
    vxNativeFnData fnData;
} vxCCode;

typedef struct vxGhost {
    VX_GC_HEADER;
    vxGhostType* gtype;
    void* ptr;
    vxRef data;
} vxGhost;

typedef struct vxFrame {
    vxRef func;
    vxRef locals;
    int32_t ip;
    int32_t bp;
} vxFrame;

struct vxContext {
    vxFrame fStack[VX_MAX_FRAMES];
    int32_t fTop;
    vxRef opStack[VX_MAX_STACK];
    int32_t opFrame;
    int32_t opTop;
    int32_t markStack[VX_MAX_MARK];
    int32_t markTop;
    vxObj** free[VX_NUM_TYPES];
    int32_t nfree[VX_NUM_TYPES];
    vxObj** temps;
    int32_t ntemps, tempsz;
    jmp_buf jumpHandle;
    char error[128];
    vxRef dieArg;
    vxContext* parent;
    vxContext* child;
    vxContext* nextFree;
    vxContext* nextAll;
    void* userData;
    int32_t childCaught; /* the child holds a caught error: hide its frames */
    int32_t depth;       /* sub-context nesting below the top context */
};

/* Opcodes */
enum vxOp {
    VX_OP_NOT, VX_OP_MUL, VX_OP_ADD, VX_OP_SUB, VX_OP_DIV, VX_OP_NEG, VX_OP_CONCAT,
    VX_OP_LESS, VX_OP_LESS_EQ, VX_OP_GREATER, VX_OP_GREATER_EQ, VX_OP_EQUAL,
    VX_OP_NOT_EQUAL, VX_OP_EACH_VALUE, VX_OP_JUMP, VX_OP_LOOP_JUMP,
    VX_OP_POP_JUMP_IF_FALSE, VX_OP_JUMP_IF_END, VX_OP_CALL, VX_OP_CALL_METHOD,
    VX_OP_RETURN, VX_OP_PUSH_CONST, VX_OP_PUSH_ONE, VX_OP_PUSH_ZERO, VX_OP_PUSH_NIL,
    VX_OP_POP, VX_OP_DUP, VX_OP_SWAP, VX_OP_STORE_ELEM, VX_OP_LOAD_ELEM,
    VX_OP_LOAD_MEMBER, VX_OP_STORE_MEMBER, VX_OP_LOAD_SYM, VX_OP_STORE_LOCAL,
    VX_OP_NEW_VECTOR, VX_OP_VECTOR_APPEND, VX_OP_NEW_HASH, VX_OP_HASH_PUT, VX_OP_MARK,
    VX_OP_UNMARK, VX_OP_UNWIND, VX_OP_STORE_SYM, VX_OP_DUP_TWO, VX_OP_EACH_INDEX,
    VX_OP_UNWIND_POP, VX_OP_PUSH_END, VX_OP_JUMP_IF_TRUE, VX_OP_JUMP_IF_FALSE,
    VX_OP_CALL_NAMED, VX_OP_CALL_METHOD_NAMED, VX_OP_ROTATE, VX_OP_UNPACK,
    VX_OP_SLICE_ONE, VX_OP_SLICE_RANGE, VX_OP_BIT_AND, VX_OP_BIT_OR, VX_OP_BIT_XOR,
    VX_OP_BIT_NOT, VX_OP_COUNT
};

/* 1 when the opcode is followed by an operand word. */
static inline int vxOpHasArg(int op)
{
    switch (op) {
    case VX_OP_JUMP: case VX_OP_LOOP_JUMP: case VX_OP_POP_JUMP_IF_FALSE:
    case VX_OP_JUMP_IF_END: case VX_OP_CALL: case VX_OP_CALL_METHOD:
    case VX_OP_PUSH_CONST: case VX_OP_LOAD_MEMBER: case VX_OP_LOAD_SYM:
    case VX_OP_JUMP_IF_TRUE: case VX_OP_JUMP_IF_FALSE: case VX_OP_UNPACK:
        return 1;
    }
    return 0;
}

/* Pools */
typedef struct vxBlock {
    int32_t size;
    char* objs;
    struct vxBlock* next;
} vxBlock;

typedef struct vxPool {
    int32_t type;
    int32_t objsz;
    vxBlock* blocks;
    vxObj** free0;
    int32_t freesz;
    vxObj** free; /* start of the run */
    int32_t nfree;
    int32_t freetop; /* used */
} vxPool;

typedef struct vxGlobals {
    vxPool pools[VX_NUM_TYPES];
    int32_t allocCount; /* budget */
    void** deadBlocks;
    int32_t deadsz, ndead;
    int32_t nThreads; /* running */
    int32_t waitCount;
    int32_t needGC;
    int32_t bottleneck; /* through vxBottleneckPending / vxSetBottleneck */
    void* sem;
    void* lock;
    vxRef save;
    vxRef save_hash;
    int32_t next_gc_key;
    vxRef symbols;
    vxRef meRef, argRef, parentsRef;
    vxContext* freeContexts;
    vxContext* allContexts;
    vxRef strMethods;
    int32_t callNesting;
    /* Storage accounting (string contents, vector and hash storage), in
     * bytes, updated without the lock: what is allocated now, what was
     * allocated since the last collection or reclamation, and what was live
     * after it (objects included). When the new bytes pass max(live,
     * vxReclaimFloor) a
     * reclamation is requested (reclaimWanted, changed under the lock). */
    int64_t storageHeld;
    int64_t storageNew;
    int64_t storageLive;
    int32_t reclaimWanted;
    /* Contexts inside vxGCDeadBlock's rendezvous: they may be in the middle
     * of an update, so no reclamation runs while one is there. */
    int32_t deadParked;
} vxGlobals;

extern vxGlobals* vxG;

/* The rendezvous flag: set and cleared under the lock, read without it on
 * the hot paths (allocation, loop jumps), so both sides are atomic. */
static inline int vxBottleneckPending(void) { return __atomic_load_n(&vxG->bottleneck, __ATOMIC_ACQUIRE); }
static inline void vxSetBottleneck(int on) { __atomic_store_n(&vxG->bottleneck, on, __ATOMIC_RELEASE); }

/* Storage reclamation is not worth a rendezvous below this many new bytes
 * (the default of vxReclaimFloor). */
#define VX_RECLAIM_FLOOR ((int64_t)4 << 20)

void vxRequestReclaim(void);
extern int64_t vxReclaimFloor;

/* Every storage block of strings, vectors and hashes is counted here when
 * allocated and in vxStorageFreed when released. */
static inline void vxStorageAllocated(size_t n)
{
    int64_t fresh, limit;
    __atomic_add_fetch(&vxG->storageHeld, (int64_t)n, __ATOMIC_RELAXED);
    fresh = __atomic_add_fetch(&vxG->storageNew, (int64_t)n, __ATOMIC_RELAXED);
    limit = __atomic_load_n(&vxG->storageLive, __ATOMIC_RELAXED);
    if (limit < vxReclaimFloor) limit = vxReclaimFloor;
    if (fresh > limit && !__atomic_load_n(&vxG->reclaimWanted, __ATOMIC_RELAXED)) vxRequestReclaim();
}

static inline void vxStorageFreed(size_t n)
{
    __atomic_sub_fetch(&vxG->storageHeld, (int64_t)n, __ATOMIC_RELAXED);
}

#define VX_LOCK() vxLockMutex(vxG->lock)
#define VX_UNLOCK() vxUnlockMutex(vxG->lock)

/* Fast internal accessors */
#define IS_REF(r) ((r).tag == VX_REF_TAG)
#define IS_NUM(r) ((r).tag != VX_REF_TAG)
#define IS_NIL(r) (IS_REF(r) && (r).p.obj == 0)
#define IS_OBJ(r) (IS_REF(r) && (r).p.obj != 0)
#define OBJ_TYPE(r) (((vxObj*)(r).p.obj)->type)
#define IS_STR(r) (IS_OBJ(r) && OBJ_TYPE(r) == VX_T_STR)
#define IS_VEC(r) (IS_OBJ(r) && OBJ_TYPE(r) == VX_T_VEC)
#define IS_HASH(r) (IS_OBJ(r) && OBJ_TYPE(r) == VX_T_HASH)
#define IS_CODE(r) (IS_OBJ(r) && OBJ_TYPE(r) == VX_T_CODE)
#define IS_FUNC(r) (IS_OBJ(r) && OBJ_TYPE(r) == VX_T_FUNC)
#define IS_CCODE(r) (IS_OBJ(r) && OBJ_TYPE(r) == VX_T_CCODE)
#define IS_GHOST(r) (IS_OBJ(r) && OBJ_TYPE(r) == VX_T_GHOST)
#define PTR(r) ((r).p.obj)
#define STR(r) ((vxStr*)(r).p.obj)
#define VEC(r) ((vxVec*)(r).p.obj)
#define HASH(r) ((vxHash*)(r).p.obj)
#define CODE(r) ((vxCode*)(r).p.obj)
#define FUNC(r) ((vxFunc*)(r).p.obj)
#define CCODE(r) ((vxCCode*)(r).p.obj)
#define GHOST(r) ((vxGhost*)(r).p.obj)

/* The END marker of loops: a reference whose payload is 1, not an object. */
static inline vxRef vxEnd(void) { vxRef r; r.p.bits = 1; r.tag = VX_REF_TAG; return r; }
#define IS_END(r) (IS_REF(r) && (r).p.bits == 1)

static inline vxRef vxObjRef(void* o) { vxRef r; r.p.obj = o; r.tag = VX_REF_TAG; return r; }

static inline int vxIdentical(vxRef a, vxRef b) { return a.tag == b.tag && a.p.bits == b.p.bits; }

/* String internals */
static inline int vxSLen(vxStr* s) { return s->lenb == 255 ? s->d.h.len : s->lenb; }
static inline char* vxSData(vxStr* s) { return s->lenb == 255 ? s->d.h.ptr : s->d.in; }
/* Bytes of storage behind each kind of container. */
static inline size_t vxStrStorage(const vxStr* s) { return s->lenb == 255 ? (size_t)s->d.h.len + 1 : 0; }
static inline size_t vxVecStorage(const vxVecRec* r)
{
    return r ? sizeof(vxVecRec) + sizeof(vxRef) * (size_t)r->cap : 0;
}
static inline size_t vxHashStorageLg(int lg)
{
    return sizeof(vxHashRec) + (sizeof(vxHashEnt) + 2 * sizeof(int32_t)) * ((size_t)1 << lg);
}
static inline size_t vxHashStorage(const vxHashRec* h) { return h ? vxHashStorageLg(h->lgsz) : 0; }
void vxStrSetLen(vxStr* s, int n);
void vxStrRelease(vxStr* s);
int vxStrEqual(vxStr* a, vxStr* b);
uint32_t vxStrHash(vxStr* s);

/* Memory: aborts cleanly on exhaustion instead of writing through null. */
void* vxAlloc(size_t n);
void* vxAllocZero(size_t n);

/* Collector */
void vxGCInit(void);
void vxPoolInit(vxPool* p, int type);
vxObj** vxPoolTake(vxPool* p, int wanted, int* count);
void vxPoolGrow(vxPool* p, int n);
void vxGC(void);
void vxGCMark(vxRef r);
void vxGCSweep(vxPool* p);
void vxGCBottleneck(void);
void vxGCDeadBlock(void** slot, void* newBlock);
/* vxGCDeadBlock for hash storage, which the release keeps for reuse. */
void vxGCDeadHashBlock(void** slot, void* newBlock);
/* vxGCDeadBlock for vector storage, whose size the release accounts. */
void vxGCDeadVecBlock(void** slot, void* newBlock);
/* Frees the storage of every unreachable string, vector and hash, and
 * nothing else; called only at a rendezvous, with the lock held. */
void vxReclaim(void);
/* Releases hash storage (null is allowed): kept for reuse or freed. */
void vxHashBlockRelease(vxHashRec* h);
void vxHashMark(vxRef hash);
void vxCodeRelease(vxCode* c);
void vxGhostRelease(vxGhost* g);
void vxCCodeRelease(vxCCode* c);

/* Vector internals */
void vxVecConcat(vxContext* c, vxRef dst, vxRef a, vxRef b);

/* Hash internals */
#if defined(__GNUC__)
#define VX_LIKELY(x) __builtin_expect(!!(x), 1)
#define VX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VX_NOINLINE __attribute__((noinline))
#define VX_INLINE inline __attribute__((always_inline))
#else
#define VX_NOINLINE
#define VX_INLINE inline
#define VX_LIKELY(x) (x)
#define VX_UNLIKELY(x) (x)
#endif

/* The first probe position: the top lg bits of the code, 0 for lg 0 (a
 * 64-bit shift by 32 gives 0 without a branch). */
static VX_INLINE uint32_t vxStartSlot(const vxHashRec* h, uint32_t code)
{
    return (uint32_t)((uint64_t)code >> (32 - h->lgsz));
}

/* The entry that holds the interned name sym (the same object), or null:
 * the probe of vxHashGetSym over a storage block that may be null. */
static VX_INLINE vxHashEnt* vxSymEntry(vxHashRec* h, vxRef sym)
{
    const int32_t* idx;
    uint32_t code, mask, step, i;
    if (!h) return 0;
    idx = VX_HASH_IDX(h);
    code = STR(sym)->hashcode;
    mask = (2u << h->lgsz) - 1;
    step = (2 * code + 1) & mask;
    i = vxStartSlot(h, code);
    for (;;) {
        int32_t e = idx[i];
        if (e == -1) return 0;
        if (e >= 0 && h->ents[e].key.p.obj == sym.p.obj && IS_REF(h->ents[e].key)) return &h->ents[e];
        i = (i + step) & mask;
    }
}

int vxHashFind(vxHashRec* h, vxRef key, uint32_t code);
vxHashRec* vxHashResize(vxRef hash);

/* VM internals used by the compiler and libraries */
void vxResetContext(vxContext* c);
void vxInitGlobals(void);
vxRef vxRun(vxContext* c);
/* vxCall of a sub-context without a boundary of its own: an error jumps to
 * the jump point that the caller set on c, which must rethrow it. For native
 * code that calls one function many times (sort's comparisons). */
vxRef vxCallUnguarded(vxContext* c, vxRef func, int argc, vxRef* args);
/* Builds the code object's run-time instruction words (xcode). */
void vxQuicken(vxCode* cd);

/* Numeric text helpers */
int vxNumToText(char* buf, double x);

#endif

/* Vexa internals: object layouts, the context, the process-wide state. */
#ifndef VEXA_VXDATA_H
#define VEXA_VXDATA_H

#include <vexa/vexa.h>

#include <assert.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

/* The invariants stated in the comments of the collector and the hash
 * storage are checked with assert where NDEBUG is not defined: in Debug
 * builds and in the sanitizer builds (vexa/CMakeLists.txt). Release builds
 * compile the checks away. */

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

#define VX_MAX_STACK 512
#define VX_MAX_FRAMES 128
#define VX_MAX_MARK 128
/* Native code that calls back into scripts nests sub-contexts; past this
 * depth the call fails instead of exhausting the native stack. */
#define VX_MAX_SUBCONTEXTS 96

/* listed: in its low two bits, 1 while the object is in the collector's list
 * of storage owners (strings, vectors and hashes that got storage), which
 * reclamation walks instead of every pool (2 marks an object kept by the
 * walk in progress). A string, which has no gen byte, keeps its age for
 * storage reclamation in the next two bits: none while it has not been
 * reachable at a reclamation, VX_STR_SURVIVOR after one young reclamation,
 * VX_STR_OLD after a second one, a full one or a collection. */
enum { VX_LISTED_STATE = 3, VX_STR_SURVIVOR = 4, VX_STR_OLD = 8, VX_STR_AGE = 12 };
#define VX_GC_HEADER uint8_t mark; uint8_t type; uint8_t listed

typedef struct vxObj { VX_GC_HEADER; } vxObj;

/* gen, in every object but strings (the byte after the header): the age of
 * the object for storage reclamation. 0 while it has not been reachable at
 * a collection or reclamation; VX_GEN_OLD once it has; VX_GEN_REMEMBERED is
 * added when an object reference is stored into an old object, which then
 * waits in the remembered set (marked again by the next young reclamation,
 * which does not look into other old objects). Set by the collector at a
 * rendezvous; the remembered bit is set by any thread, atomically. */
enum { VX_GEN_OLD = 1, VX_GEN_REMEMBERED = 2 };
typedef struct vxAged { VX_GC_HEADER; uint8_t gen; } vxAged;

void vxRememberSlow(vxObj* o);

/* Every store of an object reference into an object (not a string) that
 * exists already goes through vxNoteStore, or vxNoteStores for a store of
 * anything. */
static inline void vxNoteStores(void* o)
{
    if (__builtin_expect(__atomic_load_n(&((vxAged*)o)->gen, __ATOMIC_RELAXED) == VX_GEN_OLD, 0))
        vxRememberSlow((vxObj*)o);
}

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

/* refs: 1 once the vector has held an object reference (sticky until the
 * object is freed); the collector does not walk the elements of a vector
 * that never held one. Every store of a new value into the elements goes
 * through vxVecNoteRef or vxVecNoteRefs (moving elements within the vector
 * need not). */
typedef struct vxVec { VX_GC_HEADER; uint8_t gen; uint8_t refs; vxVecRec* rec; } vxVec;

/* Whether the collector must mark a value: an object, not nil or END. */
#define VX_IS_MARKABLE(r) ((r).tag == VX_REF_TAG && (r).p.bits > 1)

static inline void vxNoteStore(void* o, vxRef r)
{
    if (VX_IS_MARKABLE(r)) vxNoteStores(o);
}

static inline void vxVecNoteRef(vxVec* v, vxRef r)
{
    if (VX_IS_MARKABLE(r)) {
        v->refs = 1;
        vxNoteStores(v);
    }
}

static inline void vxVecNoteRefs(vxVec* v, const vxRef* r, int n)
{
    int i;
    for (i = 0; i < n; i++)
        if (VX_IS_MARKABLE(r[i])) {
            vxVecNoteRef(v, r[i]);
            return;
        }
}

typedef struct vxHashEnt { vxRef key, val; } vxHashEnt;

/* size live keys in the first next entries (0 <= size <= next <= 2^lgsz):
 * the entries below next have been handed out, in the order their keys came
 * in (a rebuild keeps that order); a deleted key's entry holds nil and its
 * slot -2. Every probe ends at an empty slot: at most next of the 2^(lgsz+1)
 * slots are anything but empty. */
typedef struct vxHashRec {
    int32_t size, lgsz, next;
    uint16_t dups;  /* 1: the storage holds a name in more than one entry */
    uint16_t moved; /* 1 once a key was deleted (kept by rebuilds): entry
                       numbers no longer follow the order keys came in */
    vxHashEnt ents[]; /* 2^lgsz entries, then 2^(lgsz+1) int32 index slots */
} vxHashRec;

#define VX_HASH_IDX(h) ((int32_t*)&(h)->ents[1 << (h)->lgsz])

/* An index slot holds -1 (empty), -2 (deleted), or for a live key the number
 * of its entry in the low lg bits and, above them up to bit 30, the low
 * 31 - lg bits of the key's hash code. A probe reads the entry behind a slot
 * only when those bits agree with the code it looks for: keys that match
 * have equal codes, and nearly every other key on the path is passed over
 * without touching its entry (on a large table, a cache miss each). A
 * deleted slot never agrees: its sign bit is set. */
static inline int32_t vxSlotTag(int lg, uint32_t code) { return (int32_t)((code << lg) & 0x7fffffffu); }
static inline int32_t vxSlotHigh(int lg) { return (int32_t)~((1u << lg) - 1); }
/* The entry number of a live slot: an entry handed out. */
static inline int32_t vxSlotEntry(const vxHashRec* h, int32_t v)
{
    int32_t e = v & (int32_t)((1u << h->lgsz) - 1);
    assert(v >= 0 && e < h->next);
    return e;
}
/* The entry number of a slot that may be empty or deleted (then negative). */
static inline int32_t vxSlotEntryOrNone(const vxHashRec* h, int32_t v) { return v < 0 ? v : vxSlotEntry(h, v); }

typedef struct vxHash { VX_GC_HEADER; uint8_t gen; vxHashRec* rec; } vxHash;

typedef struct vxCode {
    VX_GC_HEADER;
    uint8_t gen;
    uint32_t argWord; /* bits 0-4 required, 5-9 optional, 10 rest flag */
    uint16_t nConstants, codeLen, restName, lineLen;
    vxRef srcFile;
    vxRef* constants; /* the one block: constants, code, params, lines */
    uint16_t* byteCode;
    uint16_t* reqArgs;
    uint16_t* optArgs;
    uint16_t* optArgVals;
    uint16_t* lineIps;
    /* With VX_CODE_PLAIN_NAMES: the keyBits of a frame holding just the
     * parameters (VX_SLOT_BIT of each name, the rest name not included),
     * and of one holding "me" and the parameters. */
    uint64_t paramBits, methodBits;
    /* Bit n set: a plain call with n arguments takes the quick call path;
     * bit 16 + n: a method call (see VX_CODE_QUICK). */
    uint32_t quickArgs;
    /* With quickArgs: the names of the parameters, required then optional,
     * then the defaults of the optional ones, for the quick path's slots.
     * Null otherwise. */
    vxRef* quickSlots;
    /* The instruction words as the virtual machine runs them: a copy in
     * which the first word of some common sequences names a combined
     * handler (quicken.h). Null until the code first runs. The same block holds, after
     * them, one lookup cache word per instruction word (vxCodeSymCache). */
    uint16_t* xcode;
} vxCode;

/* Run-time words of a code of n instruction words: the words, two ending
 * words (see vxBuildRunWords) and padding to a multiple of 8 bytes. */
static VX_INLINE size_t vxRunWordsLen(size_t n) { return (n + 6) & ~(size_t)3; }

/* The lookup cache words of a code object's run-time words: where the
 * variable named by the operand at each position was found last. */
static VX_INLINE uint64_t* vxCodeSymCache(const vxCode* c, const uint16_t* xcode)
{
    return (uint64_t*)(void*)(xcode + vxRunWordsLen(c->codeLen));
}

#define VX_CODE_NREQ(c) ((c)->argWord & 31)
#define VX_CODE_NOPT(c) (((c)->argWord >> 5) & 31)
#define VX_CODE_REST(c) (((c)->argWord >> 10) & 1)
/* Set when the parameter names (with the rest name) are strings, no two the
 * same and none "me": binding them to a fresh frame's slots needs no search. */
#define VX_CODE_PLAIN_NAMES (1u << 11)
/* Set with VX_CODE_PLAIN_NAMES when there is no rest flag and the
 * parameters, with "me" for QUICK_METHOD, leave a slot free: a call that
 * brings no surplus arguments takes the quick path (quickCall). */
#define VX_CODE_QUICK (1u << 12)
#define VX_CODE_QUICK_METHOD (1u << 13)

typedef struct vxFunc { VX_GC_HEADER; uint8_t gen; vxRef code, ns, next; } vxFunc;

typedef struct vxCCode {
    VX_GC_HEADER;
    uint8_t gen;
    union { vxNativeFn fn; void* data; } u;
    void (*release)(void*);
    vxNativeFnData fnData;
} vxCCode;

typedef struct vxGhost {
    VX_GC_HEADER;
    uint8_t gen;
    vxGhostType* gtype;
    void* ptr;
    vxRef data;
} vxGhost;

/* A frame's variables live in its locals hash, or, until something other
 * than the running code can see that hash, in the context's slot array:
 * while nslots >= 0 the frame's variables are the nslots entries from sl
 * on, distinct keys in the order they were inserted, and its locals are a
 * hash without storage: its own, or, with locals on demand
 * (vxSetLocalsOnDemand), the shared empty vxG->noLocals, so that a call
 * nothing else sees takes no object from the pools. vxFrameLocals gives the
 * frame a hash of its own if it has none and builds the storage by
 * inserting the slots into it in that order (the layout and key order are
 * those of inserting into the hash directly); from then on nslots is -1
 * and the hash is the only home of the variables. */
#define VX_FRAME_SLOTS 8
#define VX_MAX_SLOTS (VX_MAX_FRAMES * VX_FRAME_SLOTS)

typedef struct vxFrame {
    vxRef func;
    vxRef locals;
    int32_t ip;
    int32_t bp;
    vxHashEnt* sl;  /* the frame's first slot in its context */
    int32_t nslots; /* -1: the locals hash holds the variables */
    /* While in slots: bit (hash code & 63) set for each slot key, so that a
     * name whose bit is clear is known to be in no slot. */
    uint64_t keyBits;
    /* Regular places: the frame's first nreg variables after "me" (shift is
     * 1 when the frame's first slot holds the "me" of a method call) are
     * its code's first nreg regular names (quicken.c), in that order: in
     * slots, regular place k is rsl[k] (rsl = sl + shift); once in the
     * locals hash (rsl null), it is entry shift + k of the storage while
     * that storage has no moved entries and no name twice. Calls that bind
     * the parameters straight into slots and declarations of the next
     * regular name raise nreg; nothing else does, so it may stay lower than
     * the frame's true order allows, never higher. */
    int32_t nreg, shift;
    vxHashEnt* rsl;
    /* Where the execution loop left this frame's code when it last ran it:
     * its constants, run-time words and cache bias. */
    vxRef* runConsts;
    const uint16_t* runCode;
    uintptr_t runBias;
} vxFrame;

/* The keyBits bit of a slot key (a string with its hash code cached). */
#define VX_SLOT_BIT(key) ((uint64_t)1 << (((vxStr*)(key).p.obj)->hashcode & 63))

/* The last number key an element read or write of a large hash used, and
 * the step from the key before, by the instruction that used them (see
 * vxFetchKeyAhead). */
typedef struct vxKeyTrail {
    const void* site;
    double key, stride;
} vxKeyTrail;
#define VX_KEY_TRAILS 8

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
    vxKeyTrail keyTrail[VX_KEY_TRAILS]; /* see vxFetchKeyAhead */
    vxHashEnt slots[VX_MAX_SLOTS]; /* variables of frames not yet in their hash */
};

/* Moves the variables of frame idx (below the frame count, or the frame
 * being set up) into its locals hash, for anything that is about to see the
 * hash. Does nothing to a frame whose hash is already built. */
/* The locals hash of frame idx, built. */
vxRef vxFrameLocals(vxContext* c, int idx);

/* The opcode table, in opcode order: X(name, operand) for each opcode, where
 * operand is 1 when an operand word follows the opcode word. Each comment
 * gives the operand (k a constant index, t an absolute jump target, n a
 * count) and the stack effect, bottom to top with the top rightmost. It
 * generates the opcode enum, vxOpHasArg and the dispatch table of vxRun. */
#define VX_OPCODES(X)                                                                    \
    X(NOT, 0)                 /* -  x -> 1 when x is false, else 0 */                    \
    X(MUL, 0)                 /* -  a b -> a*b */                                        \
    X(ADD, 0)                 /* -  a b -> a+b */                                        \
    X(SUB, 0)                 /* -  a b -> a-b */                                        \
    X(DIV, 0)                 /* -  a b -> a/b */                                        \
    X(NEG, 0)                 /* -  x -> -x */                                           \
    X(CONCAT, 0)              /* -  a b -> a~b (vectors joined, or strings) */           \
    X(LESS, 0)                /* -  a b -> a<b */                                        \
    X(LESS_EQ, 0)             /* -  a b -> a<=b */                                       \
    X(GREATER, 0)             /* -  a b -> a>b */                                        \
    X(GREATER_EQ, 0)          /* -  a b -> a>=b */                                       \
    X(EQUAL, 0)               /* -  a b -> a==b */                                       \
    X(NOT_EQUAL, 0)           /* -  a b -> a!=b */                                       \
    X(EACH_VALUE, 0)          /* -  v i -> v i' element, or v i' END */                  \
    X(JUMP, 1)                /* t  - */                                                 \
    X(LOOP_JUMP, 1)           /* t  - ; joins a pending rendezvous first */              \
    X(POP_JUMP_IF_FALSE, 1)   /* t  x -> */                                              \
    X(JUMP_IF_END, 1)         /* t  x -> x, or END -> (jumps) */                         \
    X(CALL, 1)                /* n  f a1 .. an -> r */                                   \
    X(CALL_METHOD, 1)         /* n  o f a1 .. an -> r (me = o) */                        \
    X(RETURN, 0)              /* -  x -> (into the caller's base slot) */                \
    X(PUSH_CONST, 1)          /* k  -> c (a code constant becomes a closure) */          \
    X(PUSH_ONE, 0)            /* -  -> 1 */                                              \
    X(PUSH_ZERO, 0)           /* -  -> 0 */                                              \
    X(PUSH_NIL, 0)            /* -  -> nil */                                            \
    X(POP, 0)                 /* -  x -> */                                              \
    X(DUP, 0)                 /* -  x -> x x */                                          \
    X(SWAP, 0)                /* -  a b -> b a */                                        \
    X(STORE_ELEM, 0)          /* -  v c k -> v (c[k] = v) */                             \
    X(LOAD_ELEM, 0)           /* -  c k -> c[k] */                                       \
    X(LOAD_MEMBER, 1)         /* k  o -> o.name */                                       \
    X(STORE_MEMBER, 0)        /* -  v o k -> v (o.k = v) */                              \
    X(LOAD_SYM, 1)            /* k  -> the variable named by constant k */               \
    X(STORE_LOCAL, 0)         /* -  v s -> v (s = v in this frame's locals) */           \
    X(NEW_VECTOR, 0)          /* -  -> [] */                                             \
    X(VECTOR_APPEND, 0)       /* -  vec x -> vec */                                      \
    X(NEW_HASH, 0)            /* -  -> {} */                                             \
    X(HASH_PUT, 0)            /* -  h k v -> h */                                        \
    X(MARK, 0)                /* -  - ; pushes the stack height on the mark stack */     \
    X(UNMARK, 0)              /* -  - ; drops the newest mark */                         \
    X(UNWIND, 0)              /* -  ... -> (cut to the newest mark, which stays) */      \
    X(STORE_SYM, 0)           /* -  v s -> v (assignment to the variable s) */           \
    X(DUP_TWO, 0)             /* -  a b -> a b a b */                                    \
    X(EACH_INDEX, 0)          /* -  v i -> v i' index, or v i' END */                    \
    X(UNWIND_POP, 0)          /* -  ... -> (cut to the newest mark, which is dropped) */ \
    X(PUSH_END, 0)            /* -  -> END */                                            \
    X(JUMP_IF_TRUE, 1)        /* t  x -> x */                                            \
    X(JUMP_IF_FALSE, 1)       /* t  x -> x */                                            \
    X(CALL_NAMED, 0)          /* -  f h -> r (h: the named arguments) */                 \
    X(CALL_METHOD_NAMED, 0)   /* -  o f h -> r */                                        \
    X(ROTATE, 0)              /* -  a b c -> c a b */                                    \
    X(UNPACK, 1)              /* n  vec -> vec[n-1] .. vec[0] */                         \
    X(SLICE_ONE, 0)           /* -  src res i -> src res (res gets src[i]) */            \
    X(SLICE_RANGE, 0)         /* -  src res a b -> src res (res gets src[a..b]) */       \
    X(BIT_AND, 0)             /* -  a b -> a&b */                                        \
    X(BIT_OR, 0)              /* -  a b -> a|b */                                        \
    X(BIT_XOR, 0)             /* -  a b -> a^b */                                        \
    X(BIT_NOT, 0)             /* -  x -> ~x */

enum vxOp {
#define VX_OP_ENUM(name, operand) VX_OP_##name,
    VX_OPCODES(VX_OP_ENUM)
#undef VX_OP_ENUM
    VX_OP_COUNT
};

/* 1 when the opcode is followed by an operand word. */
static inline int vxOpHasArg(int op)
{
    switch (op) {
#define VX_OP_ARG(name, operand) case VX_OP_##name: return operand;
        VX_OPCODES(VX_OP_ARG)
#undef VX_OP_ARG
    }
    return 0;
}

/* Pools
 *
 * Invariants of the collector, which every change here must keep:
 * - Every object lives in the block of its type's pool for the life of the
 *   process; blocks are never freed. Outside a collection or a reclamation
 *   every mark is 0.
 * - A pool's free array holds, at [0, used), the objects its last sweep
 *   found free and those added by growth since; the run [free, free +
 *   nfree) ends at used right after a sweep and is handed out from its top
 *   down, one object per take. Objects below the run have been handed out.
 * - A free object has cleared storage (no string contents, no vector or
 *   hash block, no code block, no native pointer) and a clear refs flag, so
 *   releasing it again in a sweep does nothing.
 * - A vector whose refs flag is 0 holds no object reference.
 * - Everything in vxGlobals is read and written under its lock, except the
 *   rendezvous flag and the storage counters, which are atomics read
 *   without it at the park points.
 * - A collection or reclamation runs only at a rendezvous, when every
 *   running context is parked at a park point (a loop jump, a pool take,
 *   vxGCDeadBlock, vxBlockingEnd) with its stack height and frames written
 *   back; contexts outside the running count touch no object meanwhile.
 * - What a collection frees and when it happens depend only on the budget,
 *   the pools and the roots; reclamation between collections frees only
 *   the storage of unreachable strings, vectors and hashes and leaves all
 *   of these as they were. */
/* One allocation of objects of a pool, zero-filled when made and never
 * freed. */
typedef struct vxBlock {
    int32_t size;          /* the number of objects in it */
    char* objs;            /* size objects of the pool's object size, in a row */
    struct vxBlock* next;  /* the block allocated before this one */
} vxBlock;

/* The objects of one type. Its free array lists the objects that may be
 * handed out: a sweep rebuilds it from the unmarked objects of the blocks,
 * and growth adds a new block's objects behind them. Takes hand out from
 * the top of the run and lower nfree; nothing else moves. */
typedef struct vxPool {
    int32_t type;       /* the vxObjType of its objects */
    int32_t objsz;      /* the size of one object, in bytes */
    vxBlock* blocks;    /* every block of the pool, the newest first */
    vxObj** free0;      /* the free array */
    int32_t freesz;     /* the entries free0 has room for */
    vxObj** free;       /* the run: the objects still to be handed out are
                           free[0] .. free[nfree - 1], the next one the last */
    int32_t nfree;      /* the objects left in the run */
    int32_t freetop;    /* the entries of free0 filled since the last sweep:
                           the run lies within free0[0 .. freetop) */
} vxPool;

/* The process-wide state of the interpreter: the collector's record and
 * the shared values, created with the first context. */
typedef struct vxGlobals {
    vxPool pools[VX_NUM_TYPES];  /* one per object type, in type order */
    int32_t allocCount;          /* the budget: takes allowed before the next collection */
    struct vxContext* batchCtx;  /* the context holding a batched run, if any */
    const void* batchThread;     /* and the thread it runs on */
    void** deadBlocks;           /* replaced storage, freed at the next rendezvous */
    int32_t deadsz, ndead;       /* its capacity and its count */
    int32_t nThreads;            /* the contexts running script code */
    int32_t waitCount;           /* the contexts parked at the rendezvous */
    int32_t needGC;              /* a collection is to run at the rendezvous */
    int32_t bottleneck;          /* a rendezvous is in progress (vxBottleneckPending) */
    void* sem;                   /* parked contexts wait on it */
    void* lock;                  /* guards this record and the context lists */
    vxRef save;                  /* the values vxSave keeps */
    vxRef save_hash;             /* the values vxGCSave keeps, by key */
    int32_t next_gc_key;         /* the next key of vxGCSave */
    vxRef symbols;               /* the interned names, each stored under itself */
    vxRef meRef, argRef, parentsRef; /* the interned "me", "arg" and "parents" */
    vxRef noLocals;              /* the locals of frames that took no hash yet (see vxFrame) */
    vxContext* freeContexts;     /* contexts freed for reuse */
    vxContext* allContexts;      /* every context ever made, which a collection marks */
    vxRef strMethods;            /* the string-method hash, or nil */
    int32_t callNesting;         /* vxCallInContext calls running */
    /* Storage accounting (string contents, vector and hash storage), in
     * bytes, updated without the lock: what is allocated now, what was
     * allocated since the last collection or reclamation, and what was live
     * after it (objects counted twice). When the new bytes pass max(live,
     * vxReclaimFloor) a reclamation is requested (reclaimWanted, changed
     * under the lock). */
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
void vxListOwnerSlow(vxObj* o);

/* Records that a string, vector or hash may hold storage now. */
static inline void vxListOwner(void* o)
{
    if (!((vxObj*)o)->listed) vxListOwnerSlow((vxObj*)o);
}
extern int64_t vxReclaimFloor;

/* Every storage block of strings, vectors and hashes is counted by
 * vxStorageAllocated when allocated and by vxStorageFreed when released.
 * Each thread sums its counts and adds them to the shared counters once they
 * pass VX_STORAGE_BATCH bytes (an atomic add per allocation would cost more
 * than the allocation), at a rendezvous and when a context is freed. */
#define VX_STORAGE_BATCH ((int64_t)1 << 16)

extern __thread int64_t vxPendingNew, vxPendingHeld;
/* Adds this thread's counts to the shared ones; may request a reclamation. */
void vxStorageFlush(void);

static inline void vxStorageAllocated(size_t n)
{
    vxPendingHeld += (int64_t)n;
    vxPendingNew += (int64_t)n;
    if (vxPendingNew > VX_STORAGE_BATCH) vxStorageFlush();
}

static inline void vxStorageFreed(size_t n)
{
    vxPendingHeld -= (int64_t)n;
    if (vxPendingHeld < -VX_STORAGE_BATCH) vxStorageFlush();
}

#ifndef NDEBUG
/* How many times this thread holds the collector's lock (re-entrant). */
extern __thread int vxLockHeld;
#define VX_LOCK() (vxLockMutex(vxG->lock), (void)vxLockHeld++)
#define VX_UNLOCK() ((void)vxLockHeld--, vxUnlockMutex(vxG->lock))
#else
#define VX_LOCK() vxLockMutex(vxG->lock)
#define VX_UNLOCK() vxUnlockMutex(vxG->lock)
#endif
/* For code that must run with the collector's lock held. */
#define VX_ASSERT_LOCKED() assert(vxLockHeld > 0)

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

/* Whether a hash key k names the entry key ek: equal numbers, the same
 * object, or strings of equal contents. */
static inline int vxKeyMatch(vxRef k, vxRef ek)
{
    if (IS_NUM(k)) return IS_NUM(ek) && k.p.num == ek.p.num;
    if (!IS_REF(ek)) return 0;
    if (k.p.obj == ek.p.obj) return 1;
    return IS_STR(k) && IS_STR(ek) && vxStrEqual(STR(k), STR(ek));
}

/* The temporaries list: vxTempSave of an object, inline where the list has
 * room. */
void vxTempGrow(vxContext* c);
static inline void vxTempObj(vxContext* c, void* o)
{
    if (c->ntemps >= c->tempsz) vxTempGrow(c);
    c->temps[c->ntemps++] = (vxObj*)o;
}

/* Memory: aborts cleanly on exhaustion instead of writing through null. */
void* vxAlloc(size_t n);
void* vxAllocZero(size_t n);

/* Collector */
void vxGCInit(void);
void vxPoolInit(vxPool* p, int type);
/* Most objects a context takes from a pool at once (see gc.c). */
#define VX_POOL_BATCH 64
vxObj** vxPoolTake(struct vxContext* c, vxPool* p, int* count);
void vxPoolRunsFreed(struct vxContext* c);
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

/* vxNewObject, inline: an object from the context's run (taking a new run
 * when it is empty or a rendezvous is pending), kept in the temporaries. */
static inline vxRef vxTakeObject(vxContext* c, int type)
{
    vxObj* o;
    /* A pending rendezvous is met at every take, also one from a run. */
    if (VX_UNLIKELY(c->nfree[type] == 0 || vxBottleneckPending())) {
        int n = 0;
        c->free[type] = vxPoolTake(c, &vxG->pools[type], &n);
        c->nfree[type] = n;
    }
    o = c->free[type][--c->nfree[type]];
    o->type = (uint8_t)type;
    vxTempObj(c, o);
    return vxObjRef(o);
}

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
    int32_t low;
    if (!h) return 0;
    idx = VX_HASH_IDX(h);
    code = STR(sym)->hashcode;
    mask = (2u << h->lgsz) - 1;
    step = (2 * code + 1) & mask;
    low = (int32_t)(mask >> 1);
    i = vxStartSlot(h, code);
    /* Names live in small hashes, whose entries are at hand: the probe
     * compares them without the slot's code bits (a shorter loop, in the
     * many places the execution loop inlines it). */
    for (;;) {
        int32_t v = idx[i];
        if (v == -1) return 0;
        if (v >= 0) {
            vxHashEnt* e = &h->ents[v & low];
            assert((v & low) < h->next);
            if (e->key.p.obj == sym.p.obj && IS_REF(e->key)) return e;
        }
        i = (i + step) & mask;
    }
}

/* In hash storage whose dups flag is 0, an entry within the filled part
 * [0, next) that holds the interned name sym is the entry vxHashGetSym finds
 * for sym: a deleted entry keeps no key, and only vxHashNewSym adds a second
 * entry of a name (setting the flag), which a rebuild merges into one. */

/* The hash code of a key: the mixing step, and the code of anything but a
 * string (a number, whose zeros share one code, or an object). */
static inline uint32_t vxHashRor(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static inline uint32_t vxHashMix(uint32_t x)
{
    x = x + vxHashRor(x, 17);
    x = x - vxHashRor(x, 23);
    x = x + vxHashRor(x, 28);
    x = x - vxHashRor(x, 31);
    return x ^ vxHashRor(x, 30);
}

#define VX_HASH_K 0x2e63823au

static inline uint32_t vxRefHash(vxRef r)
{
    uint64_t bits = r.p.bits;
    uint32_t h;
    if (r.p.num == 0.0) bits = 0;
    h = vxHashMix((uint32_t)bits ^ VX_HASH_K);
    return vxHashMix(h ^ (uint32_t)(bits >> 32) ^ VX_HASH_K);
}

/* The entry of storage h whose key is the number key, or null: the probe of
 * vxHashFind, inline for the execution loop. */
static VX_INLINE vxHashEnt* vxHashNumEntry(vxHashRec* h, vxRef key)
{
    const int32_t* idx = VX_HASH_IDX(h);
    const uint32_t code = vxRefHash(key), mask = (2u << h->lgsz) - 1, step = (2 * code + 1) & mask;
    const int32_t tag = vxSlotTag(h->lgsz, code), high = vxSlotHigh(h->lgsz);
    uint32_t i = vxStartSlot(h, code);
    /* The next two probes fetched ahead, as vxHashFind does. */
    __builtin_prefetch(&idx[(i + step) & mask]);
    __builtin_prefetch(&idx[(i + 2 * step) & mask]);
    for (;;) {
        int32_t v = idx[i];
        if (v == -1) return 0;
        if ((v & high) == tag) {
            vxHashEnt* e = &h->ents[v & ~high];
            if (IS_NUM(e->key) && e->key.p.num == key.p.num) return e;
        }
        i = (i + step) & mask;
    }
}

/* Hashes from this log size on have index tables beyond the first cache
 * levels; keys are fetched ahead for them only. */
#define VX_KEY_AHEAD_MIN_LG 14
/* How many strides ahead the key fetched lies. */
#define VX_KEY_AHEAD 4
/* vxSetKeysAhead: on by default. */
extern int vxKeysAheadOn;

/* A loop that reads or fills a large hash with keys in a stride (i * 1.5
 * for i = 0, 1, 2, ...) waits at every step on the cache miss of the key's
 * first index slot, which the key's code puts anywhere in the table. The
 * instruction at site remembers the number key it used last and the step
 * from the one before; when the same step comes again (to a millionth of
 * it: keys like i * 0.1 step by amounts that differ in their last bits),
 * the first two probe slots of the key VX_KEY_AHEAD steps on are fetched
 * (in a table at most half full about a quarter of the keys lie past their
 * first slot, and most probes for absent keys go past it), so that they
 * are at hand by the time the loop gets there. Only a fetch: what the key
 * turns out to be decides everything else, and keys in no stride (or a
 * stride of 0, the same key again) cost no fetch. */
static VX_INLINE void vxFetchKeyAhead(vxContext* c, const void* site, const vxHashRec* h, double key)
{
    vxKeyTrail* t = &c->keyTrail[((uintptr_t)site >> 1) & (VX_KEY_TRAILS - 1)];
    double stride = key - t->key;
    if (t->site != site) {
        t->site = site;
        stride = 0;
    } else if (__builtin_fabs(stride - t->stride) < 1e-6 * __builtin_fabs(stride)) {
        vxRef ahead;
        uint32_t code, mask, i;
        ahead.p.num = key + VX_KEY_AHEAD * stride;
        ahead.tag = VX_NUM_TAG;
        code = vxRefHash(ahead);
        mask = (2u << h->lgsz) - 1;
        i = vxStartSlot(h, code);
        __builtin_prefetch(&VX_HASH_IDX(h)[i]);
        __builtin_prefetch(&VX_HASH_IDX(h)[(i + ((2 * code + 1) & mask)) & mask]);
    }
    t->key = key;
    t->stride = stride;
}

/* Whether element reads and writes with number keys of storage h fetch
 * keys ahead. */
static VX_INLINE int vxKeysAhead(const vxHashRec* h) { return h->lgsz >= VX_KEY_AHEAD_MIN_LG && vxKeysAheadOn; }

/* The entry that an element read with a number key at site finds in hash
 * storage h (null allowed), or null: the execution loop's read. */
static VX_INLINE vxHashEnt* vxHashNumRead(vxContext* c, const void* site, vxHashRec* h, vxRef key)
{
    if (!h) return 0;
    if (vxKeysAhead(h)) vxFetchKeyAhead(c, site, h, key.p.num);
    return vxHashNumEntry(h, key);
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

#endif

/* The collector: per-type pools, mark and sweep, the stop-the-world
 * rendezvous of all running contexts, deferred release of container storage
 * and the reclamation of unreachable storage between collections. The mutex
 * and semaphore wrappers are in sync.c. */
#include <vexa/vxdata.h>

vxGlobals* vxG;

#ifndef NDEBUG
__thread int vxLockHeld;
#endif

/* ---- pools ---- */

static const int objSizes[VX_NUM_TYPES] = {
    sizeof(vxStr), sizeof(vxVec), sizeof(vxHash), sizeof(vxCode),
    sizeof(vxFunc), sizeof(vxCCode), sizeof(vxGhost),
};

void vxPoolInit(vxPool* p, int type)
{
    memset(p, 0, sizeof *p);
    p->type = type;
    p->objsz = objSizes[type];
    vxGCSweep(p);
}

static int poolTotal(vxPool* p)
{
    int total = 0;
    vxBlock* b;
    for (b = p->blocks; b; b = b->next) total += b->size;
    return total;
}

/* The run lies within the entries of the free array filled since the last
 * sweep, and every object in it is unmarked. */
static void assertRun(const vxPool* p)
{
#ifndef NDEBUG
    int i;
    assert(p->freetop >= 0 && p->freetop <= p->freesz);
    assert(p->nfree >= 0 && p->free >= p->free0 && p->free + p->nfree <= p->free0 + p->freetop);
    for (i = 0; i < p->nfree; i++) assert(p->free[i]->mark == 0);
#else
    (void)p;
#endif
}

void vxPoolGrow(vxPool* p, int n)
{
    int count = n < 32 ? 32 : n, m, i;
    vxBlock* b = vxAlloc(sizeof *b);
    b->size = count;
    b->objs = vxAllocZero((size_t)count * (size_t)p->objsz);
    b->next = p->blocks;
    p->blocks = b;
    m = p->freesz - p->freetop;
    if (m > count) m = count;
    if (m < 0) m = 0;
    for (i = 0; i < m; i++) {
        vxObj* o = (vxObj*)(b->objs + (size_t)i * (size_t)p->objsz);
        o->mark = 0;
        p->free0[p->freetop + i] = o;
    }
    if (p->nfree == 0) p->free = p->free0 + p->freetop;
    p->nfree += m;
    p->freetop += m;
    assertRun(p);
}

/* Batched runs: while this thread's context is the only one running, a take
 * hands the context a run of up to VX_POOL_BATCH objects from the top of the
 * pool, charged to the budget at once, and later takes pop from it without
 * the lock. The run never holds more than the budget allows one take at a
 * time, and its unused top goes back (pool and budget as if each object had
 * been taken alone) before any other take, at every rendezvous, when the
 * thread leaves the running count and when the context is freed; a thread
 * that enters the running count meets the holder at a rendezvous first. */
static int poolBatchOn = 1;
static __thread char batchTag; /* its address names the thread */

void vxSetPoolBatch(int on) { poolBatchOn = on != 0; }

/* With the lock held, by the thread holding the run. */
static void giveBackRun(void)
{
    vxContext* c = vxG->batchCtx;
    int t;
    VX_ASSERT_LOCKED();
    assert(vxG->batchThread == &batchTag);
    for (t = 0; t < VX_NUM_TYPES; t++) {
        vxG->pools[t].nfree += c->nfree[t];
        vxG->allocCount += c->nfree[t];
        c->nfree[t] = 0;
    }
    vxG->batchCtx = 0;
    vxG->batchThread = 0;
}

static void giveBackOwnRun(void)
{
    if (vxG->batchCtx && vxG->batchThread == &batchTag) giveBackRun();
}

/* How many times this thread is in the running count (0 or 1). */
static __thread int runningHere;

/* With the lock held: makes sure no run is out. Another thread's run is
 * handed back at a rendezvous (this thread counting as running for it). */
static void takeBackRuns(void)
{
    if (!vxG->batchCtx) return;
    if (vxG->batchThread == &batchTag) {
        giveBackRun();
        return;
    }
    if (!runningHere) vxG->nThreads++;
    while (vxG->batchCtx) vxGCBottleneck();
    if (!runningHere) {
        vxG->nThreads--;
        if (vxG->bottleneck && vxG->waitCount == vxG->nThreads && vxG->waitCount > 0) vxSemUp(vxG->sem, 1);
    }
}

vxObj** vxPoolTake(vxContext* c, vxPool* p, int* count)
{
    int n;
    vxObj** run;
    vxCheckBottleneck();
    VX_LOCK();
    takeBackRuns();
    for (;;) {
        if (vxG->allocCount >= 0) {
            if (p->nfree > 0) break;
            if (p->freetop < p->freesz) {
                int g = poolTotal(p) / 8;
                vxPoolGrow(p, g < 32 ? 32 : g);
                break;
            }
        }
        vxG->needGC = 1;
        vxGCBottleneck();
        takeBackRuns();
    }
    n = 1;
    if (poolBatchOn && runningHere == 1 && vxG->nThreads == 1) {
        /* The k-th take of a run would have found a budget of
         * allocCount - (k - 1), which must not be negative. */
        n = VX_POOL_BATCH;
        if (n > p->nfree) n = p->nfree;
        if (n > vxG->allocCount + 1) n = vxG->allocCount + 1;
        if (n > 1) {
            vxG->batchCtx = c;
            vxG->batchThread = &batchTag;
        }
    }
    assert(n >= 1 && n <= p->nfree);
    p->nfree -= n;
    vxG->allocCount -= n;
    /* Each object of a batched run would have found the budget at 0 or
     * above when taken on its own. */
    assert(vxG->allocCount >= -1);
    run = p->free + p->nfree; /* read under the lock: others take from it too */
    VX_UNLOCK();
    *count = n;
    return run;
}

static void flushOwners(void);

/* With the lock held, when a context is freed. */
void vxPoolRunsFreed(vxContext* c)
{
    if (vxG->batchCtx == c) takeBackRuns();
    flushOwners();
}

/* Lists of objects the collector keeps between rendezvous. */
typedef struct objList {
    vxObj** v;
    int n, cap;
} objList;

static VX_NOINLINE void growList(objList* l)
{
    int ncap = l->cap ? l->cap * 2 : 1024;
    vxObj** n = vxAlloc(sizeof(vxObj*) * (size_t)ncap);
    if (l->n) memcpy(n, l->v, sizeof(vxObj*) * (size_t)l->n);
    free(l->v);
    l->v = n;
    l->cap = ncap;
}

static inline void listAdd(objList* l, vxObj* o)
{
    if (l->n == l->cap) growList(l);
    l->v[l->n++] = o;
}

/* ---- marking: an explicit work stack, so deep structures cannot exhaust the
 * native stack ---- */

static vxObj** markStack;
static int markTop, markCap;

static VX_NOINLINE void growMarkStack(void)
{
    int ncap = markCap ? markCap * 2 : 1024;
    vxObj** n = vxAlloc(sizeof(vxObj*) * (size_t)ncap);
    if (markTop) memcpy(n, markStack, sizeof(vxObj*) * (size_t)markTop);
    free(markStack);
    markStack = n;
    markCap = ncap;
}

/* Numbers, nil and the END marker are skipped inline: they are most of what
 * large vectors hold. */
/* Set while marking for a reclamation, which needs marks only on objects
 * that can hold storage: a string without heap contents is left unmarked.
 * Every object it marks is recorded, so that the marks can be cleared
 * without walking the pools. */
/* 2 in a young reclamation, which does not look into old objects that are
 * not remembered. */
static int markingStorage;
static vxObj** marked;
static int nMarked, markedCap;
/* Set in a young reclamation when the object whose children are being
 * marked holds a string that has not yet survived a reclamation. */
static int sawNewString;

static VX_NOINLINE void recordMarked(vxObj* o)
{
    if (nMarked == markedCap) {
        int ncap = markedCap ? markedCap * 2 : 1024;
        vxObj** n = vxAlloc(sizeof(vxObj*) * (size_t)ncap);
        if (nMarked) memcpy(n, marked, sizeof(vxObj*) * (size_t)nMarked);
        free(marked);
        marked = n;
        markedCap = ncap;
    }
    marked[nMarked++] = o;
}

static inline void pushMark(vxRef r)
{
    vxObj* o;
    if (!VX_IS_MARKABLE(r)) return;
    o = PTR(r);
    assert(o->type < VX_NUM_TYPES);
    if (VX_UNLIKELY(markingStorage)) {
        if (o->type == VX_T_STR) {
            if (((vxStr*)o)->lenb != 255) return;
            /* Seen whether marked already or not: the holder is what counts. */
            if (markingStorage == 2 && !(o->listed & VX_STR_AGE)) sawNewString = 1;
        } else if (markingStorage == 2 && ((vxAged*)o)->gen == VX_GEN_OLD) {
            return;
        }
        if (o->mark) return;
        recordMarked(o);
    } else if (o->mark) {
        return;
    }
    o->mark = 1;
    if (o->type == VX_T_STR || o->type == VX_T_CCODE) return;
    if (markTop == markCap) growMarkStack();
    markStack[markTop++] = o;
}

void vxHashMark(vxRef hash)
{
    vxHashRec* h = HASH(hash)->rec;
    int i;
    if (!h) return;
    /* The entries handed out are the live keys and values, walked in memory
     * order: a deleted key's entry holds nil. */
    for (i = 0; i < h->next; i++) {
        pushMark(h->ents[i].key);
        pushMark(h->ents[i].val);
    }
}

static void markChildren(vxObj* o)
{
    int i;
    switch (o->type) {
    case VX_T_VEC: {
        vxVecRec* r = ((vxVec*)o)->rec;
        if (r && ((vxVec*)o)->refs)
            for (i = 0; i < r->size; i++) pushMark(r->v[i]);
#ifndef NDEBUG
        /* A vector whose refs flag is clear holds no object reference. */
        else if (r)
            for (i = 0; i < r->size; i++) assert(!VX_IS_MARKABLE(r->v[i]));
#endif
        break;
    }
    case VX_T_HASH:
        vxHashMark(vxObjRef(o));
        break;
    case VX_T_CODE: {
        vxCode* c = (vxCode*)o;
        pushMark(c->srcFile);
        if (c->constants)
            for (i = 0; i < c->nConstants; i++) pushMark(c->constants[i]);
        break;
    }
    case VX_T_FUNC:
        pushMark(((vxFunc*)o)->code);
        pushMark(((vxFunc*)o)->ns);
        pushMark(((vxFunc*)o)->next);
        break;
    case VX_T_GHOST:
        pushMark(((vxGhost*)o)->data);
        break;
    default:
        break;
    }
}

/* Old objects that held a string on its first survival when a young
 * reclamation marked them: the next young reclamation, which the string
 * survives young, looks into them too (see vxReclaim). */
static objList carried;

static void markFromStack(void)
{
    if (markingStorage != 2) {
        while (markTop > 0) markChildren(markStack[--markTop]);
        return;
    }
    while (markTop > 0) {
        vxObj* o = markStack[--markTop];
        sawNewString = 0;
        markChildren(o);
        if (sawNewString) listAdd(&carried, o);
    }
}

void vxGCMark(vxRef r)
{
    pushMark(r);
    markFromStack();
}

/* ---- releasing ---- */

void vxCodeRelease(vxCode* c)
{
    free(c->constants);
    free(c->xcode);
    free(c->quickSlots);
    c->constants = 0;
    c->xcode = 0;
    c->quickSlots = 0;
    c->quickArgs = 0;
    c->byteCode = c->reqArgs = c->optArgs = c->optArgVals = c->lineIps = 0;
    c->nConstants = c->codeLen = c->lineLen = 0;
    c->srcFile = vxNil();
}

void vxGhostRelease(vxGhost* g)
{
    if (g->ptr && g->gtype && g->gtype->destroy) g->gtype->destroy(g->ptr);
    g->ptr = 0;
    g->data = vxNil();
}

void vxCCodeRelease(vxCCode* c)
{
    if (c->fnData && c->u.data && c->release) c->release(c->u.data);
    c->u.data = 0;
    c->fnData = 0;
    c->release = 0;
}

static VX_INLINE void freeObjectOf(vxObj* o, int type)
{
    switch (type) {
    case VX_T_STR: vxStrRelease((vxStr*)o); break;
    case VX_T_VEC:
        vxStorageFreed(vxVecStorage(((vxVec*)o)->rec));
        free(((vxVec*)o)->rec);
        ((vxVec*)o)->rec = 0;
        ((vxVec*)o)->refs = 0;
        break;
    case VX_T_HASH:
        if (((vxHash*)o)->rec) vxHashBlockRelease(((vxHash*)o)->rec);
        ((vxHash*)o)->rec = 0;
        break;
    case VX_T_CODE: vxCodeRelease((vxCode*)o); break;
    case VX_T_FUNC:
        ((vxFunc*)o)->code = ((vxFunc*)o)->ns = ((vxFunc*)o)->next = vxNil();
        break;
    case VX_T_CCODE: vxCCodeRelease((vxCCode*)o); break;
    case VX_T_GHOST: vxGhostRelease((vxGhost*)o); break;
    }
}

/* ---- the owners of storage ----
 *
 * Strings, vectors and hashes that got storage are listed (their listed
 * flag set) in a thread's pending buffer, which goes to the shared list
 * when it is full and whenever the thread arrives at a rendezvous or frees
 * a context. Each collection rebuilds the shared list from its sweep;
 * reclamation walks it instead of every pool, dropping the objects that
 * hold storage no more. An owner missing from the list (still pending on a
 * thread) is only reclaimed later; an object listed twice is dropped once
 * a walk finds it. */
/* The list holds the old owners (kept by a reclamation or a collection)
 * first, at [0, nOldOwners), then the young ones listed since. */
static objList owners;
#define nOwners owners.n
#define ownerAt(i) owners.v[i]
static int nOldOwners;

enum { PENDING_OWNERS = 256 };
static __thread vxObj* pendingOwners[PENDING_OWNERS];
static __thread int nPendingOwners;

/* The remembered set: old objects that got an object reference stored into
 * them since the last reclamation or collection, with the remembered bit of
 * their gen set. Each thread buffers the objects it remembers as it does
 * owners; the buffers are flushed at the same points, so every one is in
 * the set when a reclamation runs. */
static objList remembered;
static __thread vxObj* pendingRemembered[PENDING_OWNERS];
static __thread int nPendingRemembered;

static void addOwner(vxObj* o) { listAdd(&owners, o); }

/* With the lock held. */
static void flushOwners(void)
{
    int i;
    for (i = 0; i < nPendingOwners; i++) addOwner(pendingOwners[i]);
    nPendingOwners = 0;
    for (i = 0; i < nPendingRemembered; i++) listAdd(&remembered, pendingRemembered[i]);
    nPendingRemembered = 0;
}

void vxRememberSlow(vxObj* o)
{
    uint8_t was = __atomic_fetch_or(&((vxAged*)o)->gen, (uint8_t)VX_GEN_REMEMBERED, __ATOMIC_RELAXED);
    if (was & VX_GEN_REMEMBERED) return; /* another thread got there first */
    pendingRemembered[nPendingRemembered++] = o;
    if (nPendingRemembered == PENDING_OWNERS) {
        VX_LOCK();
        flushOwners();
        VX_UNLOCK();
    }
}

void vxListOwnerSlow(vxObj* o)
{
    o->listed = 1;
    pendingOwners[nPendingOwners++] = o;
    if (nPendingOwners == PENDING_OWNERS) {
        VX_LOCK();
        flushOwners();
        VX_UNLOCK();
    }
}

/* Storage bytes of marked objects seen by the sweeps of one collection. */
static int64_t sweptLive;

static VX_INLINE size_t objStorage(vxObj* o, int type)
{
    switch (type) {
    case VX_T_STR: return vxStrStorage((vxStr*)o);
    case VX_T_VEC: return vxVecStorage(((vxVec*)o)->rec);
    case VX_T_HASH: return vxHashStorage(((vxHash*)o)->rec);
    }
    return 0;
}

/* The object loop of vxGCSweep for the pool of objects of type and size
 * objsz. */
static VX_INLINE void sweepObjects(vxPool* p, int type, size_t objsz)
{
    vxBlock* b;
    int i;
    for (b = p->blocks; b; b = b->next) {
        char* objs = b->objs;
        for (i = 0; i < b->size; i++) {
            vxObj* o = (vxObj*)(objs + (size_t)i * objsz);
            if (o->mark == 0) {
                /* The type byte is only set once an object is handed out. */
                o->type = (uint8_t)type;
                freeObjectOf(o, type);
                /* A free object has cleared storage. */
                assert(objStorage(o, type) == 0 && (type != VX_T_VEC || !((vxVec*)o)->refs));
                p->free[p->nfree++] = o;
                o->listed = 0;
                if (type != VX_T_STR) ((vxAged*)o)->gen = 0;
            } else {
                if (type != VX_T_STR) ((vxAged*)o)->gen = VX_GEN_OLD;
                size_t size = objStorage(o, type);
                sweptLive += (int64_t)size;
                o->listed = size == 0 ? 0 : type == VX_T_STR ? 1 | VX_STR_OLD : 1;
                if (size) addOwner(o);
            }
            o->mark = 0;
        }
    }
}

void vxGCSweep(vxPool* p)
{
    int total = poolTotal(p), needed;
    needed = vxG->nThreads + (total > 32 ? total : 32) * 3 / 2;
    if (p->freesz < needed) {
        free(p->free0);
        p->free0 = vxAlloc(sizeof(vxObj*) * (size_t)needed);
        p->freesz = needed;
    }
    p->free = p->free0;
    p->nfree = 0;
    /* One loop for each type, in which releasing and sizing an object
     * needs no test of its type. */
    switch (p->type) {
    case VX_T_STR: sweepObjects(p, VX_T_STR, sizeof(vxStr)); break;
    case VX_T_VEC: sweepObjects(p, VX_T_VEC, sizeof(vxVec)); break;
    case VX_T_HASH: sweepObjects(p, VX_T_HASH, sizeof(vxHash)); break;
    case VX_T_CODE: sweepObjects(p, VX_T_CODE, sizeof(vxCode)); break;
    case VX_T_FUNC: sweepObjects(p, VX_T_FUNC, sizeof(vxFunc)); break;
    case VX_T_CCODE: sweepObjects(p, VX_T_CCODE, sizeof(vxCCode)); break;
    default: sweepObjects(p, VX_T_GHOST, sizeof(vxGhost)); break;
    }
    p->freetop = p->nfree;
    assertRun(p);
    vxG->allocCount += total / 2;
    if (p->nfree < total / 4) {
        int n = (total - p->nfree) / 2 - p->nfree;
        if (n > 0) vxPoolGrow(p, n);
    }
}

static void markContext(vxContext* c)
{
    int i, j;
    for (i = 0; i < c->fTop; i++) {
        vxGCMark(c->fStack[i].func);
        vxGCMark(c->fStack[i].locals);
        for (j = 0; j < c->fStack[i].nslots; j++) {
            vxGCMark(c->fStack[i].sl[j].key);
            vxGCMark(c->fStack[i].sl[j].val);
        }
    }
    for (i = 0; i < c->opTop; i++) vxGCMark(c->opStack[i]);
    vxGCMark(c->dieArg);
    for (i = 0; i < c->ntemps; i++) vxGCMark(vxObjRef(c->temps[i]));
}

static void markRoots(void)
{
    vxContext* c;
    for (c = vxG->allContexts; c; c = c->nextAll) markContext(c);
    vxGCMark(vxG->save);
    vxGCMark(vxG->save_hash);
    vxGCMark(vxG->symbols);
    vxGCMark(vxG->meRef);
    vxGCMark(vxG->argRef);
    vxGCMark(vxG->parentsRef);
    vxGCMark(vxG->strMethods);
    /* Nothing ever stores into the shared empty locals. */
    assert(!IS_HASH(vxG->noLocals) || !HASH(vxG->noLocals)->rec);
    vxGCMark(vxG->noLocals);
}

/* Storage bytes live after the last full reclamation or collection, and
 * the pace set then. */
static int64_t fullLive, fullPace;

/* A new accounting period starts after every collection and reclamation;
 * full says whether it marked every reachable object. */
static void storagePeriod(int64_t live, int full)
{
    int t;
    /* The objects count as live bytes too, twice over: a full reclamation
     * marks every reachable one, so pacing by storage alone would mark a
     * large heap for a little storage. */
    if (full) {
        fullLive = live;
        for (t = 0; t < VX_NUM_TYPES; t++) live += (int64_t)poolTotal(&vxG->pools[t]) * vxG->pools[t].objsz * 2;
        fullPace = live;
    }
    __atomic_store_n(&vxG->storageLive, live, __ATOMIC_RELAXED);
    __atomic_store_n(&vxG->storageNew, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&vxG->reclaimWanted, 0, __ATOMIC_RELAXED);
}

/* A collection or reclamation runs at a rendezvous, with the lock held, by
 * the last running context to arrive. */
static void assertAtRendezvous(void)
{
    VX_ASSERT_LOCKED();
    assert(vxG->bottleneck && vxG->waitCount >= vxG->nThreads - 1);
}

void vxGC(void)
{
    vxContext* c;
    int i;
    assertAtRendezvous();
    assert(markTop == 0);
    vxG->allocCount = 0;
    /* Objects of abandoned runs are unmarked and return to the pools. */
    for (c = vxG->allContexts; c; c = c->nextAll)
        for (i = 0; i < VX_NUM_TYPES; i++) c->nfree[i] = 0;
    markRoots();
    assert(markTop == 0);
    sweptLive = 0;
    nOwners = 0; /* rebuilt by the sweeps */
    nPendingOwners = 0;
    for (i = 0; i < VX_NUM_TYPES; i++) vxGCSweep(&vxG->pools[i]);
    /* Every object kept is old now, and none is remembered. */
    nOldOwners = nOwners;
    remembered.n = 0;
    carried.n = 0;
    storagePeriod(sweptLive, 1);
    if (vxG->deadsz < vxG->allocCount) {
        int n = vxG->allocCount > 256 ? vxG->allocCount : 256;
        free(vxG->deadBlocks);
        vxG->deadBlocks = vxAlloc(sizeof(void*) * (size_t)n);
        vxG->deadsz = n;
    }
    vxG->needGC = 0;
}

/* Reclamation between collections: the storage of unreachable strings,
 * vectors and hashes is freed as a sweep would free it, but the objects stay
 * where they are until the next collection, which finds their storage empty.
 * Pools, free runs, the budget and the destroy functions of ghosts and
 * native data are left alone, so collections happen exactly as if no
 * reclamation had run, and free exactly the same objects.
 *
 * Most reclamations are young: they mark from the roots and the remembered
 * set, do not look into old objects that are not remembered (which, by the
 * write barrier, reach only old objects and strings), and free the storage
 * of young owners only. Every object but a string that a reclamation marks
 * is old after it. Old owners that died keep their storage until a full
 * reclamation (once the storage held beyond the live bytes of the last full
 * one and the new bytes of this period passes the pace that one set, or
 * always when young reclamation is off) or the next collection. A string
 * gets its contents when it is made, before it is stored anywhere, so a
 * string listed since the last reclamation is young too. Moving references
 * within a vector needs no barrier: the vector held them before. Sort moves
 * them between its two vectors without one, the scratch vector holding
 * every element throughout, and notes a store into the result when done.
 *
 * A string turns old at its second young reclamation: the string a script
 * is building is reachable at one reclamation and dead at the next, and
 * turning it old at once would leave its storage to a full reclamation. An
 * object a young reclamation looks into while it holds a string on its
 * first survival is old after it, and nothing remembers it when the string
 * is still young: it is carried to the next young reclamation, which looks
 * into it again. */
static int youngOn = 1;
void vxSetYoungReclaim(int on) { youngOn = on != 0; }

static void releaseStorage(vxObj* o)
{
    switch (o->type) {
    case VX_T_STR: vxStrRelease((vxStr*)o); break;
    case VX_T_VEC: {
        vxVec* v = (vxVec*)o;
        vxStorageFreed(vxVecStorage(v->rec));
        free(v->rec);
        v->rec = 0;
        break;
    }
    default:
        vxHashBlockRelease(((vxHash*)o)->rec);
        ((vxHash*)o)->rec = 0;
        break;
    }
    o->listed = 0;
}

/* A carried object is looked into as a remembered one is. */
static void markCarried(vxObj* o)
{
    if (o->mark) return;
    o->mark = 1;
    recordMarked(o);
    if (markTop == markCap) growMarkStack();
    markStack[markTop++] = o;
    markFromStack();
}

/* The strings kept young by a reclamation, while it rebuilds the list. */
static objList stay;

void vxReclaim(void)
{
    int64_t live = 0, held, pace;
    int i, kept, young, from;
    objList lastCarried;
    assertAtRendezvous();
    flushOwners();
    /* What is held beyond the new storage of this period and the storage
     * live after the last full reclamation is mostly old storage that
     * died since: a full reclamation runs once that passes its pace. */
    held = __atomic_load_n(&vxG->storageHeld, __ATOMIC_RELAXED) - __atomic_load_n(&vxG->storageNew, __ATOMIC_RELAXED);
    pace = fullPace > vxReclaimFloor ? fullPace : vxReclaimFloor;
    young = youngOn && held - fullLive <= pace;
    nMarked = 0;
    markingStorage = young ? 2 : 1;
    /* This reclamation carries its own objects to the next one. */
    lastCarried = carried;
    carried = stay;
    carried.n = 0;
    markRoots();
    if (young) {
        for (i = 0; i < remembered.n; i++) vxGCMark(vxObjRef(remembered.v[i]));
        for (i = 0; i < lastCarried.n; i++) markCarried(lastCarried.v[i]);
    }
    markingStorage = 0;
    stay = lastCarried;
    stay.n = 0;
    from = young ? nOldOwners : 0;
    kept = from;
    for (i = from; i < nOwners; i++) {
        vxObj* o = ownerAt(i);
        size_t size = objStorage(o, o->type);
        int state = o->listed & VX_LISTED_STATE;
        if (state != 1 || size == 0) {
            /* A second entry, or nothing left to free. */
            if (state == 1) o->listed = 0;
        } else if (o->mark || (young && o->type != VX_T_STR && (((vxAged*)o)->gen & VX_GEN_OLD))) {
            /* Reachable, or an old vector or hash listed again, which a
             * young reclamation cannot tell. Kept: a later entry of it is a
             * duplicate. */
            live += (int64_t)size;
            if (young && o->type == VX_T_STR && !(o->listed & VX_STR_AGE)) {
                o->listed = VX_STR_SURVIVOR | 2;
                listAdd(&stay, o);
            } else {
                o->listed = (o->type == VX_T_STR ? VX_STR_OLD : 0) | 2;
                ownerAt(kept++) = o;
            }
        } else {
            releaseStorage(o);
        }
    }
    nOldOwners = kept;
    for (i = 0; i < stay.n; i++) ownerAt(kept++) = stay.v[i];
    nOwners = kept;
    assert(markTop == 0 && nOldOwners <= nOwners);
    for (i = from; i < kept; i++) ownerAt(i)->listed = (uint8_t)((ownerAt(i)->listed & VX_STR_AGE) | 1);
    for (i = 0; i < nMarked; i++) {
        vxObj* o = marked[i];
        o->mark = 0;
        if (o->type != VX_T_STR) ((vxAged*)o)->gen = VX_GEN_OLD;
    }
    remembered.n = 0;
    /* A young period is paced by what this one marked. */
    storagePeriod(young ? live + (int64_t)nMarked * 64 : live, !young);
}

__thread int64_t vxPendingNew, vxPendingHeld;

void vxStorageFlush(void)
{
    int64_t fresh, limit;
    if (vxPendingHeld) __atomic_add_fetch(&vxG->storageHeld, vxPendingHeld, __ATOMIC_RELAXED);
    fresh = __atomic_add_fetch(&vxG->storageNew, vxPendingNew, __ATOMIC_RELAXED);
    vxPendingHeld = vxPendingNew = 0;
    limit = __atomic_load_n(&vxG->storageLive, __ATOMIC_RELAXED);
    if (limit < vxReclaimFloor) limit = vxReclaimFloor;
    if (fresh > limit && !__atomic_load_n(&vxG->reclaimWanted, __ATOMIC_RELAXED)) vxRequestReclaim();
}

void vxRequestReclaim(void)
{
    VX_LOCK();
    if (!vxG->reclaimWanted) {
        __atomic_store_n(&vxG->reclaimWanted, 1, __ATOMIC_RELAXED);
        vxSetBottleneck(1);
    }
    VX_UNLOCK();
}

/* ---- the rendezvous ---- */

/* Dead-list entries carry the kind of storage in the low bits of the
 * (aligned) address: 0 a plain block, 1 hash storage, 2 vector storage. */
enum { DEAD_PLAIN = 0, DEAD_HASH = 1, DEAD_VEC = 2, DEAD_TAGS = 3 };

static void freeDead(void)
{
    int i;
    for (i = 0; i < vxG->ndead; i++) {
        uintptr_t b = (uintptr_t)vxG->deadBlocks[i];
        void* block = (void*)(b & ~(uintptr_t)DEAD_TAGS);
        switch (b & DEAD_TAGS) {
        case DEAD_HASH: vxHashBlockRelease(block); break;
        case DEAD_VEC: vxStorageFreed(vxVecStorage(block)); free(block); break;
        default: free(block); break;
        }
    }
    vxG->ndead = 0;
}

/* The rendezvous, called with the lock held. Every running context but the
 * last to arrive waits on the semaphore, with the lock released; the last
 * one does the pending work while the others are parked: it frees the dead
 * list (so replaced storage outlives every reader that saw it), then
 * collects when a collection was requested, or else reclaims storage when
 * that was asked for and no context is parked in the middle of an update
 * (vxGCDeadBlock). It then wakes every waiting context and clears the flag. A
 * parked context that finds the flag cleared when it wakes leaves at once. */
void vxGCBottleneck(void)
{
    VX_ASSERT_LOCKED();
    assert(vxG->waitCount >= 0 && vxG->waitCount <= vxG->nThreads);
    giveBackOwnRun();
    flushOwners();
    vxSetBottleneck(1);
    while (vxG->waitCount < vxG->nThreads - 1) {
        vxG->waitCount++;
        VX_UNLOCK();
        vxSemDown(vxG->sem);
        VX_LOCK();
        vxG->waitCount--;
        if (!vxG->bottleneck) return;
    }
    freeDead();
    vxStorageFlush();
    if (vxG->needGC) vxGC();
    else if (vxG->reclaimWanted && vxG->deadParked == 0) vxReclaim();
    else __atomic_store_n(&vxG->reclaimWanted, 0, __ATOMIC_RELAXED); /* asked again later */
    if (vxG->waitCount > 0) vxSemUp(vxG->sem, vxG->waitCount);
    vxSetBottleneck(0);
}

void vxCheckBottleneck(void)
{
    if (vxBottleneckPending()) {
        VX_LOCK();
        if (vxG->bottleneck) vxGCBottleneck();
        VX_UNLOCK();
    }
}


void vxGCCollectNow(void)
{
    /* A thread outside the interpreter counts as running while it collects:
     * the rendezvous then waits for every context that really runs. */
    int outside = runningHere == 0;
    if (outside) vxBlockingEnd();
    VX_LOCK();
    vxG->needGC = 1;
    vxGCBottleneck();
    VX_UNLOCK();
    if (outside) vxBlockingBegin();
}

void vxBlockingBegin(void)
{
    runningHere--;
    VX_LOCK();
    giveBackOwnRun();
    flushOwners();
    vxG->nThreads--;
    assert(runningHere >= 0 && vxG->nThreads >= 0);
    if (vxG->bottleneck && vxG->waitCount == vxG->nThreads && vxG->waitCount > 0) vxSemUp(vxG->sem, 1);
    VX_UNLOCK();
}

void vxBlockingEnd(void)
{
    runningHere++;
    VX_LOCK();
    vxG->nThreads++;
    takeBackRuns();
    VX_UNLOCK();
    vxCheckBottleneck();
}

static void deadBlock(void** slot, void* newBlock, uintptr_t tag)
{
    void* old;
    VX_LOCK();
    old = *slot;
    *slot = newBlock;
    /* Empty storage needs no deferred release. */
    if (!old) {
        VX_UNLOCK();
        return;
    }
    while (vxG->ndead >= vxG->deadsz) {
        vxG->deadParked++;
        vxGCBottleneck();
        vxG->deadParked--;
    }
    /* Storage blocks are aligned: the tag bits are free. */
    assert(((uintptr_t)old & DEAD_TAGS) == 0 && vxG->ndead < vxG->deadsz);
    vxG->deadBlocks[vxG->ndead++] = (void*)((uintptr_t)old | tag);
    VX_UNLOCK();
}

void vxGCDeadBlock(void** slot, void* newBlock) { deadBlock(slot, newBlock, DEAD_PLAIN); }
void vxGCDeadHashBlock(void** slot, void* newBlock) { deadBlock(slot, newBlock, DEAD_HASH); }
void vxGCDeadVecBlock(void** slot, void* newBlock) { deadBlock(slot, newBlock, DEAD_VEC); }

void vxGCInit(void)
{
    int i;
    vxG = vxAllocZero(sizeof *vxG);
    vxG->sem = vxNewSem();
    vxG->lock = vxNewLock();
    vxG->allocCount = 256;
    for (i = 0; i < VX_NUM_TYPES; i++) vxPoolInit(&vxG->pools[i], i);
    vxG->deadsz = 256;
    vxG->deadBlocks = vxAlloc(sizeof(void*) * 256);
    vxG->save = vxG->save_hash = vxG->symbols = vxNil();
    vxG->meRef = vxG->argRef = vxG->parentsRef = vxG->strMethods = vxG->noLocals = vxNil();
}

int64_t vxReclaimFloor = VX_RECLAIM_FLOOR;

void vxSetReclaimFloor(long long bytes) { vxReclaimFloor = bytes < 0 ? 0 : bytes; }

long long vxStorageHeld(void)
{
    if (!vxG) return 0;
    vxStorageFlush();
    return (long long)__atomic_load_n(&vxG->storageHeld, __ATOMIC_RELAXED);
}

/* Vectors and hashes. */
#include <vexa/vxdata.h>

#include <pthread.h>

/* Storage beyond these sizes would overflow 32-bit size arithmetic. */
#define VX_MAX_VEC (1 << 27)
#define VX_MAX_HASH_LG 25
/* An index slot keeps 31 - lg bits of the key's code above the entry number
 * (see vxSlotTag): at least 6 of them. */
_Static_assert(VX_MAX_HASH_LG <= 25, "room for the code bits in an index slot");

/* ---- vectors ---- */

static vxVecRec* newVecRec(int cap, int size)
{
    vxVecRec* v = vxAlloc(sizeof(vxVecRec) + sizeof(vxRef) * (size_t)cap);
    v->cap = cap;
    v->size = size;
    vxStorageAllocated(vxVecStorage(v));
    return v;
}

static void vecRebuild(vxVec* v, int cap)
{
    vxVecRec* old = v->rec;
    int size = old ? old->size : 0;
    vxVecRec* n = newVecRec(cap, size);
    if (size) memcpy(n->v, old->v, sizeof(vxRef) * (size_t)size);
    vxGCDeadVecBlock((void**)&v->rec, n);
    vxListOwner(v);
}

int vxVecSize(vxRef vec)
{
    return IS_VEC(vec) && VEC(vec)->rec ? VEC(vec)->rec->size : 0;
}

int vxVecCapacity(vxRef vec)
{
    return IS_VEC(vec) && VEC(vec)->rec ? VEC(vec)->rec->cap : 0;
}

vxRef vxVecGet(vxRef vec, int i)
{
    vxVecRec* r;
    if (!IS_VEC(vec) || !(r = VEC(vec)->rec)) return vxNil();
    if (i < 0) i += r->size;
    if (i < 0 || i >= r->size) return vxNil();
    return r->v[i];
}

void vxVecSet(vxRef vec, int i, vxRef o)
{
    vxVecRec* r;
    if (!IS_VEC(vec) || !(r = VEC(vec)->rec)) return;
    if (i >= 0 && i < r->size) {
        vxVecNoteRef(VEC(vec), o);
        r->v[i] = o;
    }
}

int vxVecAppend(vxRef vec, vxRef o)
{
    vxVec* v;
    vxVecRec* r;
    if (!IS_VEC(vec)) return -1;
    v = VEC(vec);
    r = v->rec;
    if (!r || r->size == r->cap) {
        int size = r ? r->size : 0;
        if (size >= VX_MAX_VEC) return -1;
        vecRebuild(v, size * 3 / 2 + 1);
        r = v->rec;
    }
    vxVecNoteRef(v, o);
    r->v[r->size] = o;
    return r->size++;
}

/* Removes and returns the last element, shrinking the storage when the
 * vector is left below half its capacity. The element is still counted
 * while the storage is replaced: a replacement can run a rendezvous, and
 * with it a collection another thread asked for, which must not free the
 * value on its way out. (The new capacity, size * 3 / 2 + 1 for the size
 * left, always holds it.) */
static vxRef takeLast(vxVec* v)
{
    vxVecRec* r = v->rec;
    int left = r->size - 1;
    if (left < r->cap / 2) {
        vecRebuild(v, left * 3 / 2 + 1);
        r = v->rec;
    }
    r->size = left;
    return r->v[left];
}

vxRef vxVecRemoveAt(vxRef vec, int i)
{
    vxVecRec* r;
    vxRef o;
    if (!IS_VEC(vec) || !(r = VEC(vec)->rec) || i < 0 || i >= r->size) return vxNil();
    o = r->v[i];
    memmove(r->v + i, r->v + i + 1, sizeof(vxRef) * (size_t)(r->size - i - 1));
    r->v[r->size - 1] = o;
    return takeLast(VEC(vec));
}

vxRef vxVecRemoveLast(vxRef vec)
{
    vxVecRec* r;
    if (!IS_VEC(vec) || !(r = VEC(vec)->rec) || r->size == 0) return vxNil();
    return takeLast(VEC(vec));
}

void vxVecSetSize(vxContext* c, vxRef vec, int sz)
{
    vxVecRec *r, *n;
    int i, keep;
    if (sz < 0) vxRuntimeError(c, "size cannot be negative");
    if (sz > VX_MAX_VEC) vxRuntimeError(c, "vector too large");
    if (!IS_VEC(vec)) return;
    r = VEC(vec)->rec;
    n = newVecRec(sz, sz);
    keep = r ? (r->size < sz ? r->size : sz) : 0;
    if (keep) memcpy(n->v, r->v, sizeof(vxRef) * (size_t)keep);
    for (i = keep; i < sz; i++) n->v[i] = vxNil();
    vxGCDeadVecBlock((void**)&VEC(vec)->rec, n);
    vxListOwner(VEC(vec));
}

/* dst (a new vector) gets exactly a's elements then b's, as vxVecSetSize to
 * the joint size followed by the copies would give, without filling nils
 * first. */
void vxVecConcat(vxContext* c, vxRef dst, vxRef a, vxRef b)
{
    int na = vxVecSize(a), nb = vxVecSize(b);
    vxVecRec* n;
    if (na + nb == 0) return;
    if ((long long)na + nb > VX_MAX_VEC) vxRuntimeError(c, "vector too large");
    n = newVecRec(na + nb, na + nb);
    if (na) memcpy(n->v, VEC(a)->rec->v, sizeof(vxRef) * (size_t)na);
    if (nb) memcpy(n->v + na, VEC(b)->rec->v, sizeof(vxRef) * (size_t)nb);
    VEC(dst)->refs = (uint8_t)((na && VEC(a)->refs) || (nb && VEC(b)->refs));
    if (VEC(dst)->refs) vxNoteStores(VEC(dst));
    vxGCDeadVecBlock((void**)&VEC(dst)->rec, n);
    vxListOwner(VEC(dst));
}

/* ---- hashes ---- */


static uint32_t hashBytes(const unsigned char* s, int n)
{
    uint32_t h = (uint32_t)n, a = 0;
    int c = 0, i;
    for (i = 0; i < n; i++) {
        a = (a << 8) ^ s[i];
        if (++c == 4) {
            h = vxHashMix(a ^ h ^ VX_HASH_K);
            a = 0;
            c = 0;
        }
    }
    return vxHashMix(a ^ h ^ VX_HASH_K);
}

uint32_t vxStrHash(vxStr* s)
{
    uint32_t h;
    if (s->hashcode) return s->hashcode;
    h = hashBytes((const unsigned char*)vxSData(s), vxSLen(s));
    s->hashcode = h;
    return h;
}

uint32_t vxHashCode(vxRef r)
{
    if (IS_STR(r)) return vxStrHash(STR(r));
    return vxRefHash(r);
}


static inline int startSlot(vxHashRec* h, uint32_t code)
{
    return (int)vxStartSlot(h, code);
}

/* The counts of hash storage (see vxHashRec). */
static inline void assertHashRec(const vxHashRec* h)
{
    assert(h->lgsz >= 0 && h->lgsz <= VX_MAX_HASH_LG);
    assert(h->size >= 0 && h->size <= h->next && h->next <= (1 << h->lgsz));
    (void)h;
}

/* Storage just rebuilt: size live slots, each leading to its own entry with
 * the code bits of its key, and no deleted ones. */
static void assertRebuilt(const vxHashRec* h)
{
#ifndef NDEBUG
    const int32_t* idx = VX_HASH_IDX(h);
    int i, live = 0;
    assertHashRec(h);
    assert(h->size == h->next);
    for (i = 0; i < 2 << h->lgsz; i++) {
        assert(idx[i] >= -1);
        if (idx[i] < 0) continue;
        live++;
        assert((idx[i] & vxSlotHigh(h->lgsz)) == vxSlotTag(h->lgsz, vxHashCode(h->ents[vxSlotEntry(h, idx[i])].key)));
    }
    assert(live == h->size);
#else
    (void)h;
#endif
}

int vxHashFind(vxHashRec* h, vxRef key, uint32_t code)
{
    const int32_t* idx = VX_HASH_IDX(h);
    uint32_t mask = (2u << h->lgsz) - 1;
    uint32_t step = (2 * code + 1) & mask;
    uint32_t i = (uint32_t)startSlot(h, code);
    int32_t tag = vxSlotTag(h->lgsz, code), high = vxSlotHigh(h->lgsz);
    assertHashRec(h);
    /* In a large table every probe is a cache miss of its own: the next two
     * are fetched while the first is read. */
    __builtin_prefetch(&idx[(i + step) & mask]);
    __builtin_prefetch(&idx[(i + 2 * step) & mask]);
    for (;;) {
        int32_t v = idx[i];
        if (v == -1) return (int)i;
        assert(v < 0 || (v & ~high) < h->next);
        if ((v & high) == tag && vxKeyMatch(key, h->ents[v & ~high].key)) return (int)i;
        i = (i + step) & mask;
    }
}

/* The entry number that holds the key, or -1. */
static inline int32_t findEntry(vxHashRec* h, vxRef key)
{
    return vxSlotEntryOrNone(h, VX_HASH_IDX(h)[vxHashFind(h, key, vxHashCode(key))]);
}

/* ---- small hash storage kept for reuse ----
 *
 * Every script call builds a locals hash whose storage grows through the
 * smallest sizes, and the collector releases it again soon after: storage
 * of the first few sizes that the collector releases (in a sweep or from the
 * dead list) is kept on the releasing thread and handed out again by the
 * next rebuild of that size on the same thread, instead of going through
 * the system allocator each time. A thread's kept blocks are freed when it
 * ends. */
enum { KEEP_SIZES = 4, KEEP_MAX = 1024 };

typedef struct vxKeptBlocks {
    int32_t count[KEEP_SIZES];
    vxHashRec* blocks[KEEP_SIZES][KEEP_MAX];
} vxKeptBlocks;

static __thread vxKeptBlocks* kept;
static pthread_key_t keptKey;
static pthread_once_t keptOnce = PTHREAD_ONCE_INIT;

static void freeKept(void* p)
{
    vxKeptBlocks* k = p;
    int lg, i;
    for (lg = 0; lg < KEEP_SIZES; lg++)
        for (i = 0; i < k->count[lg]; i++) free(k->blocks[lg][i]);
    free(k);
    kept = 0;
}

static void keptKeyInit(void) { pthread_key_create(&keptKey, freeKept); }

void vxHashBlockRelease(vxHashRec* h)
{
    vxKeptBlocks* k = kept;
    if (!h) return;
    vxStorageFreed(vxHashStorage(h));
    if (h->lgsz >= KEEP_SIZES) {
        free(h);
        return;
    }
    if (!k) {
        pthread_once(&keptOnce, keptKeyInit);
        k = kept = vxAllocZero(sizeof *k);
        pthread_setspecific(keptKey, k);
    }
    if (k->count[h->lgsz] >= KEEP_MAX) free(h);
    else k->blocks[h->lgsz][k->count[h->lgsz]++] = h;
}

static vxHashRec* newHashRec(int lg)
{
    size_t nents = (size_t)1 << lg;
    vxKeptBlocks* k = kept;
    vxHashRec* h;
    if (lg < KEEP_SIZES && k && k->count[lg] > 0) h = k->blocks[lg][--k->count[lg]];
    else h = vxAlloc(sizeof(vxHashRec) + sizeof(vxHashEnt) * nents + sizeof(int32_t) * 2 * nents);
    h->size = 0;
    h->lgsz = lg;
    h->next = 0;
    h->dups = 0;
    h->moved = 0;
    vxStorageAllocated(vxHashStorageLg(lg));
    memset(VX_HASH_IDX(h), 0xff, sizeof(int32_t) * 2 * nents);
    return h;
}

/* Rebuild insertion of entry e, whose key has the given code and is known
 * to be absent from the new storage: the probe of vxHashFind inlined, without
 * key comparisons. */
static void rebuildInsert(vxHashRec* n, int32_t e, uint32_t code)
{
    int32_t* idx = VX_HASH_IDX(n);
    uint32_t mask = (2u << n->lgsz) - 1, step = (2 * code + 1) & mask;
    uint32_t i = (uint32_t)startSlot(n, code);
    assert(e >= 0 && e < n->next);
    while (idx[i] != -1) i = (i + step) & mask;
    idx[i] = vxSlotTag(n->lgsz, code) | e;
}

/* What a rebuild knows of an old entry: its key's code, and its number in
 * the new storage (-1 while not known to be live). */
typedef struct { uint32_t code; int32_t num; } vxRebuildEnt;

enum { REBUILD_AHEAD = 16, REBUILD_BATCH = 32, REBUILD_ON_STACK = 64 };

/* Storage whose keys are distinct (no name bound twice): the live entries
 * keep their order, so entries stay in the order their keys came in and a
 * script that reads its keys in the order it stored them walks the entries
 * through memory. Which slot each key gets is decided as the rebuild's order
 * of insertion into the new index table decides it: the old index-table
 * order. */
static void rebuildDistinct(vxHashRec* n, const vxHashRec* old)
{
    const int32_t* idx = VX_HASH_IDX(old);
    int32_t* nidx = VX_HASH_IDX(n);
    int slots = 2 << old->lgsz, next = old->next, i, j, e, k = 0, np = 0;
    vxRebuildEnt onStack[REBUILD_ON_STACK];
    vxRebuildEnt* re = next <= REBUILD_ON_STACK ? onStack : vxAlloc(sizeof *re * (size_t)next);
    int32_t batch[REBUILD_BATCH];
    uint32_t codes[REBUILD_BATCH];
    if (old->size == next) {
        /* No key was deleted: every entry handed out is live. */
        for (e = 0; e < next; e++) re[e].num = 0;
    } else {
        for (e = 0; e < next; e++) re[e].num = -1;
        for (i = 0; i < slots; i++)
            if (idx[i] >= 0) re[vxSlotEntry(old, idx[i])].num = 0;
    }
    for (e = 0; e < next; e++) {
        if (re[e].num < 0) continue;
        re[e].num = k;
        n->ents[k] = old->ents[e];
        re[e].code = vxHashCode(old->ents[e].key);
        k++;
    }
    n->next = n->size = k;
    /* The index table is walked in order, the codes and new slots it leads
     * to lie anywhere: the walk prefetches ahead of it, and collects a batch
     * of codes (prefetching their new slots) before inserting them. */
    for (i = 0; i < slots; i++) {
        if (i + REBUILD_AHEAD < slots && idx[i + REBUILD_AHEAD] >= 0)
            __builtin_prefetch(&re[vxSlotEntry(old, idx[i + REBUILD_AHEAD])]);
        if (idx[i] < 0) continue;
        e = vxSlotEntry(old, idx[i]);
        batch[np] = re[e].num;
        codes[np] = re[e].code;
        __builtin_prefetch(&nidx[startSlot(n, codes[np])], 1);
        if (++np == REBUILD_BATCH) {
            for (j = 0; j < np; j++) rebuildInsert(n, batch[j], codes[j]);
            np = 0;
        }
    }
    for (j = 0; j < np; j++) rebuildInsert(n, batch[j], codes[j]);
    if (re != onStack) free(re);
}

/* Storage that holds a name bound twice through vxHashNewSym (a parameter
 * called "me" or "arg", or one named twice): each live entry is inserted in
 * old index-table order as vxHashSet inserts, so the second slot of the name
 * replaces the value of the first and the new storage holds it once. */
static void rebuildMerging(vxHashRec* n, const vxHashRec* old)
{
    const int32_t* idx = VX_HASH_IDX(old);
    int32_t* nidx = VX_HASH_IDX(n);
    int slots = 2 << old->lgsz, i;
    for (i = 0; i < slots; i++) {
        const vxHashEnt* oe;
        uint32_t code;
        int32_t e, j;
        if (idx[i] < 0) continue;
        oe = &old->ents[vxSlotEntry(old, idx[i])];
        code = vxHashCode(oe->key);
        j = vxHashFind(n, oe->key, code);
        e = vxSlotEntryOrNone(n, nidx[j]);
        if (e < 0) {
            e = n->next++;
            nidx[j] = vxSlotTag(n->lgsz, code) | e;
            n->size++;
            n->ents[e].key = oe->key;
        }
        n->ents[e].val = oe->val;
    }
}

vxHashRec* vxHashResize(vxRef hash)
{
    vxHashRec* old = HASH(hash)->rec;
    int count = old ? old->size : 0, lg = 0;
    vxHashRec* n;
    if (!old) {
        /* First storage: nothing to copy, and nothing for the dead list. */
        n = newHashRec(0);
        HASH(hash)->rec = n;
        vxListOwner(HASH(hash));
        return n;
    }
    while ((1 << lg) <= count) lg++;
    if (lg > VX_MAX_HASH_LG) lg = VX_MAX_HASH_LG;
    n = newHashRec(lg);
    /* A rebuild keeps the entries' order but closes the gaps of deleted
     * keys, and merges a name held twice into its first entry. */
    n->moved = (uint16_t)(old->moved | (old->size != old->next) | old->dups);
    if (old->dups) rebuildMerging(n, old);
    else rebuildDistinct(n, old);
    assertRebuilt(n);
    vxGCDeadHashBlock((void**)&HASH(hash)->rec, n);
    vxListOwner(HASH(hash));
    return n;
}

int vxHashGet(vxRef hash, vxRef key, vxRef* out)
{
    vxHashRec* h;
    int e;
    if (!IS_HASH(hash) || !(h = HASH(hash)->rec)) return 0;
    e = findEntry(h, key);
    if (e < 0) return 0;
    *out = h->ents[e].val;
    return 1;
}

void vxHashSet(vxRef hash, vxRef key, vxRef val)
{
    vxHashRec* h;
    uint32_t code;
    int i, e;
    if (!IS_HASH(hash)) return;
    h = HASH(hash)->rec;
    code = vxHashCode(key);
    if (!h || h->next >= (1 << h->lgsz)) {
        if (h && h->lgsz >= VX_MAX_HASH_LG && h->size >= (1 << h->lgsz) - 1) return;
        h = vxHashResize(hash);
    }
    i = vxHashFind(h, key, code);
    e = vxSlotEntryOrNone(h, VX_HASH_IDX(h)[i]);
    if (e >= 0) {
        vxNoteStore(HASH(hash), val);
        h->ents[e].val = val;
        return;
    }
    e = h->next++;
    VX_HASH_IDX(h)[i] = vxSlotTag(h->lgsz, code) | e;
    h->size++;
    assertHashRec(h);
    vxNoteStore(HASH(hash), key);
    vxNoteStore(HASH(hash), val);
    h->ents[e].key = key;
    h->ents[e].val = val;
}

int vxHashTryReplace(vxRef hash, vxRef key, vxRef val)
{
    vxHashRec* h;
    int e;
    if (!IS_HASH(hash) || !(h = HASH(hash)->rec)) return 0;
    e = findEntry(h, key);
    if (e < 0) return 0;
    vxNoteStore(HASH(hash), val);
    h->ents[e].val = val;
    return 1;
}

void vxHashDelete(vxRef hash, vxRef key)
{
    vxHashRec* h;
    int i, e;
    if (!IS_HASH(hash) || !(h = HASH(hash)->rec)) return;
    i = vxHashFind(h, key, vxHashCode(key));
    e = vxSlotEntryOrNone(h, VX_HASH_IDX(h)[i]);
    if (e < 0) return;
    /* The entry keeps nothing: it is no longer the key's entry for anyone
     * who remembers where that was, and the collector's mark, which walks
     * the entries handed out, finds nothing in it. */
    h->ents[e].key = vxNil();
    h->ents[e].val = vxNil();
    VX_HASH_IDX(h)[i] = -2;
    h->size--;
    h->moved = 1;
    assertHashRec(h);
    if (h->lgsz > 0 && h->size < (1 << (h->lgsz - 1))) vxHashResize(hash);
}

int vxHashCount(vxRef hash)
{
    return IS_HASH(hash) && HASH(hash)->rec ? HASH(hash)->rec->size : 0;
}

int vxHashCapacity(vxRef hash)
{
    return IS_HASH(hash) && HASH(hash)->rec ? 1 << HASH(hash)->rec->lgsz : 0;
}

void vxHashKeys(vxRef hash, vxRef vec)
{
    vxHashRec* h;
    int i, slots;
    if (!IS_HASH(hash)) return;
    for (i = 0;; i++) {
        /* The storage is read again at every slot: appending may run a
         * rendezvous, which frees storage another thread replaced. */
        int e;
        if (!(h = HASH(hash)->rec)) return;
        slots = 2 << h->lgsz;
        if (i >= slots) return;
        e = vxSlotEntryOrNone(h, VX_HASH_IDX(h)[i]);
        if (e >= 0) vxVecAppend(vec, h->ents[e].key);
    }
}

int vxHashGetSym(vxRef hash, vxRef sym, vxRef* out)
{
    vxHashEnt* e = vxSymEntry(HASH(hash)->rec, sym);
    if (!e) return 0;
    *out = e->val;
    return 1;
}

void vxHashNewSym(vxRef hash, vxRef sym, vxRef val)
{
    vxHashRec* h = HASH(hash)->rec;
    int32_t* idx;
    uint32_t code, mask, step, i;
    int32_t tag, high;
    int e;
    if (!h || h->next >= (1 << h->lgsz)) h = vxHashResize(hash);
    idx = VX_HASH_IDX(h);
    code = vxStrHash(STR(sym));
    mask = (2u << h->lgsz) - 1;
    step = (2 * code + 1) & mask;
    i = (uint32_t)startSlot(h, code);
    tag = vxSlotTag(h->lgsz, code);
    high = vxSlotHigh(h->lgsz);
    /* A live key that matches the name lies on the probe path (a slot on
     * the path is not free again until the storage is rebuilt): the storage
     * now holds the name twice, and its rebuild merges them. */
    while (idx[i] != -1) {
        if ((idx[i] & high) == tag && vxKeyMatch(sym, h->ents[vxSlotEntry(h, idx[i])].key)) h->dups = 1;
        i = (i + step) & mask;
    }
    e = h->next++;
    idx[i] = tag | e;
    h->size++;
    assertHashRec(h);
    vxNoteStores(HASH(hash));
    h->ents[e].key = sym;
    h->ents[e].val = val;
}

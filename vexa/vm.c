/* The virtual machine: contexts, calls, the execution loop, errors and
 * stack traces. */
#include <vexa/quicken.h>

#include <stdarg.h>
#include <stdio.h>

static vxErrorHandler errorHandler;

/* ---- contexts ---- */

void vxResetContext(vxContext* c)
{
    int i;
    c->fTop = c->opTop = c->markTop = 0;
    c->opFrame = 0;
    for (i = 0; i < VX_NUM_TYPES; i++) c->nfree[i] = 0;
    if (c->tempsz > 32) {
        free(c->temps);
        c->temps = vxAlloc(sizeof(vxObj*) * 4);
        c->tempsz = 4;
    }
    c->ntemps = 0;
    c->parent = c->child = 0;
    c->userData = 0;
    c->dieArg = vxNil();
    c->error[0] = 0;
    c->childCaught = 0;
    c->depth = 0;
}

static vxContext* takeContext(void)
{
    vxContext* c;
    VX_LOCK();
    if (vxG->freeContexts) {
        c = vxG->freeContexts;
        vxG->freeContexts = c->nextFree;
        c->nextFree = 0;
        vxResetContext(c);
    } else {
        c = vxAllocZero(sizeof(vxContext));
        c->temps = vxAlloc(sizeof(vxObj*) * 4);
        c->tempsz = 4;
        vxResetContext(c);
        c->nextAll = vxG->allContexts;
        vxG->allContexts = c;
    }
    VX_UNLOCK();
    return c;
}

void vxInitGlobals(void)
{
    vxContext* c;
    vxGCInit();
    c = takeContext();
    vxG->symbols = vxNewHash(c);
    vxG->save = vxNewVector(c);
    vxG->save_hash = vxNewHash(c);
    vxG->noLocals = vxNewHash(c);
    vxG->next_gc_key = 0;
    vxG->meRef = vxIntern(vxNewStr(c, "me"));
    vxG->argRef = vxIntern(vxNewStr(c, "arg"));
    vxG->parentsRef = vxIntern(vxNewStr(c, "parents"));
    vxFreeContext(c);
}


vxContext* vxNewContext(void)
{
    if (!vxG) vxInitGlobals();
    return takeContext();
}

void vxFreeContext(vxContext* c)
{
    if (c->child) vxFreeContext(c->child);
    /* Under the lock: a thread outside the interpreter is not in the running
     * count, so another thread may be marking this context right now. */
    vxStorageFlush();
    VX_LOCK();
    vxPoolRunsFreed(c);
    if (c->parent) c->parent->child = 0;
    c->ntemps = 0;
    c->fTop = c->opTop = c->markTop = 0;
    c->parent = c->child = 0;
    c->dieArg = vxNil();
    c->nextFree = vxG->freeContexts;
    vxG->freeContexts = c;
    VX_UNLOCK();
}

vxContext* vxSubContext(vxContext* parent)
{
    vxContext* c;
    if (parent->depth >= VX_MAX_SUBCONTEXTS) vxRuntimeError(parent, "call stack overflow");
    if (parent->child) vxFreeContext(parent->child);
    parent->childCaught = 0;
    c = takeContext();
    c->parent = parent;
    c->depth = parent->depth + 1;
    parent->child = c;
    return c;
}

void* vxGetUserData(vxContext* c) { return c->userData; }
void vxSetUserData(vxContext* c, void* p) { c->userData = p; }

/* ---- errors ---- */

void vxRuntimeError(vxContext* c, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(c->error, sizeof c->error, fmt, ap);
    va_end(ap);
    longjmp(c->jumpHandle, 1);
}

void vxRethrowError(vxContext* c)
{
    vxContext* p = c->parent;
    memcpy(p->error, c->error, sizeof p->error);
    p->dieArg = c->dieArg;
    longjmp(p->jumpHandle, 1);
}

void vxMarkChildCaught(vxContext* c) { c->childCaught = 1; }

void vxRethrowChild(vxContext* c)
{
    vxContext* ch = c->child;
    if (ch) {
        memcpy(c->error, ch->error, sizeof c->error);
        c->dieArg = ch->dieArg;
    }
    c->childCaught = 0;
    longjmp(c->jumpHandle, 1);
}

const char* vxGetError(vxContext* c)
{
    if (IS_STR(c->dieArg)) return vxSData(STR(c->dieArg));
    return c->error[0] ? c->error : 0;
}

vxRef vxGetErrorValue(vxContext* c) { return c->dieArg; }

static vxContext* visibleChild(vxContext* c) { return c->childCaught ? 0 : c->child; }

int vxStackDepth(vxContext* c)
{
    int n = 0;
    for (; c; c = visibleChild(c)) n += c->fTop;
    return n;
}

static vxFrame* findFrame(vxContext* c, int depth)
{
    while (c) {
        vxContext* ch = visibleChild(c);
        int childFrames = ch ? vxStackDepth(ch) : 0;
        if (depth < childFrames) {
            c = ch;
            continue;
        }
        {
            int idx = childFrames + c->fTop - depth - 1;
            if (idx < 0 || idx >= c->fTop) return 0;
            return &c->fStack[idx];
        }
    }
    return 0;
}

int vxGetLine(vxContext* c, int depth)
{
    vxFrame* f = findFrame(c, depth);
    vxCode* cd;
    int i;
    if (!f || !IS_FUNC(f->func) || !IS_CODE(FUNC(f->func)->code)) return -1;
    cd = CODE(FUNC(f->func)->code);
    if (cd->lineLen < 2) return -1;
    /* The frame's ip points after the failing instruction (or the call). */
    for (i = cd->lineLen - 2; i >= 0; i -= 2)
        if (cd->lineIps[i] < f->ip || (f->ip == 0 && cd->lineIps[i] == 0)) return cd->lineIps[i + 1];
    return cd->lineIps[1];
}

vxRef vxGetSourceFile(vxContext* c, int depth)
{
    vxFrame* f = findFrame(c, depth);
    if (!f || !IS_FUNC(f->func) || !IS_CODE(FUNC(f->func)->code)) return vxNil();
    return CODE(FUNC(f->func)->code)->srcFile;
}

void vxPrintError(vxContext* c)
{
    int i, n = vxStackDepth(c);
    const char* e = vxGetError(c);
    printf("Vexa runtime error: %s\n", e ? e : "");
    for (i = 0; i < n; i++) {
        vxRef f = vxGetSourceFile(c, i);
        printf("    %s: %s, line %d\n", i == 0 ? "at" : "called from", IS_STR(f) ? vxSData(STR(f)) : "",
               vxGetLine(c, i));
    }
}

/* ---- saved values ---- */

void vxSave(vxContext* c, vxRef r)
{
    (void)c;
    vxVecAppend(vxG->save, r);
}

int vxGCSave(vxRef r)
{
    int key = vxG->next_gc_key++;
    vxHashSet(vxG->save_hash, vxNum(key), r);
    return key;
}

void vxGCRelease(int key) { vxHashDelete(vxG->save_hash, vxNum(key)); }

int vxSavedCount(void) { return vxVecSize(vxG->save) + vxHashCount(vxG->save_hash); }

void vxResetSaved(void)
{
    vxContext* c = vxNewContext();
    vxG->save = vxNewVector(c);
    vxG->save_hash = vxNewHash(c);
    vxFreeContext(c);
}

/* ---- conversions ---- */

static double toNum(vxContext* c, vxRef r)
{
    double d;
    if (IS_NUM(r)) return r.p.num;
    if (IS_NIL(r)) vxRuntimeError(c, "nil used in numeric context");
    if (IS_STR(r)) {
        if (vxStrToNum(r, &d)) return d;
        vxRuntimeError(c, "non-numeric string in numeric context: '%s'", vxSData(STR(r)));
    }
    vxRuntimeError(c, "non-scalar in numeric context");
}

static int truth(vxRef r)
{
    double d;
    if (IS_NUM(r)) return r.p.num != 0;
    if (IS_NIL(r) || IS_END(r)) return 0;
    switch (OBJ_TYPE(r)) {
    case VX_T_STR:
        if (vxSLen(STR(r)) == 0) return 0;
        if (vxStrToNum(r, &d)) return d != 0;
        return 1;
    case VX_T_VEC: return vxVecSize(r) > 0;
    case VX_T_HASH: return vxHashCount(r) > 0;
    }
    return 1;
}

static int32_t toInt32(double d)
{
    if (d != d || d >= 2147483648.0 || d < -2147483648.0) return INT32_MIN;
    return (int32_t)d;
}

static int toIndex(vxContext* c, vxRef k)
{
    double d = toNum(c, k);
    if (d != d) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return (int)d;
}

static vxRef stringify(vxContext* c, vxRef r)
{
    if (IS_STR(r)) return r;
    if (IS_NUM(r)) return vxStrFromNum(vxNewString(c), r.p.num);
    vxRuntimeError(c, "non-scalar in string context");
}

/* ---- members ---- */

enum { MEMBER_ERROR = -1, MEMBER_NONE = 0, MEMBER_FOUND = 1 };

static int hashLookup(vxRef h, vxRef name, vxRef* out)
{
    if (IS_STR(name) && STR(name)->hashcode && vxHashGetSym(h, name, out)) return 1;
    return vxHashGet(h, name, out);
}

static int getMember(vxContext* c, vxRef obj, vxRef name, vxRef* out, int* budget, const char** err);

static int searchParents(vxContext* c, vxRef parents, vxRef name, vxRef* out, int* budget, const char** err)
{
    int i, n;
    if (!IS_VEC(parents)) {
        *err = "object \"parents\" field not vector";
        return MEMBER_ERROR;
    }
    n = vxVecSize(parents);
    for (i = 0; i < n && i < vxVecSize(parents); i++) {
        int r = getMember(c, VEC(parents)->rec->v[i], name, out, budget, err);
        if (r != MEMBER_NONE) return r;
    }
    return MEMBER_NONE;
}

static int getMember(vxContext* c, vxRef obj, vxRef name, vxRef* out, int* budget, const char** err)
{
    vxRef parents;
    if ((*budget)-- <= 0) {
        *err = "too many parents";
        return MEMBER_ERROR;
    }
    if (!IS_OBJ(obj) || IS_END(obj)) {
        *err = "non-objects have no members";
        return MEMBER_ERROR;
    }
    switch (OBJ_TYPE(obj)) {
    case VX_T_HASH:
        if (hashLookup(obj, name, out)) return MEMBER_FOUND;
        if (!hashLookup(obj, vxG->parentsRef, &parents)) return MEMBER_NONE;
        return searchParents(c, parents, name, out, budget, err);
    case VX_T_GHOST: {
        vxGhostType* t = GHOST(obj)->gtype;
        if (!t || !t->getMember) return MEMBER_FOUND;
        if (t->getMember(c, GHOST(obj)->ptr, name, out)) return MEMBER_FOUND;
        if (!t->getMember(c, GHOST(obj)->ptr, vxG->parentsRef, &parents)) return MEMBER_NONE;
        return searchParents(c, parents, name, out, budget, err);
    }
    case VX_T_STR:
        if (IS_HASH(vxG->strMethods)) return getMember(c, vxG->strMethods, name, out, budget, err);
        break;
    }
    *err = "non-objects have no members";
    return MEMBER_ERROR;
}

int vxMember(vxContext* c, vxRef obj, vxRef name, vxRef* out)
{
    int budget = 64;
    const char* err = 0;
    return getMember(c, obj, name, out, &budget, &err) == MEMBER_FOUND;
}

/* ---- frame variables ----
 *
 * Each operation below acts on a frame's variables as the hash operation it
 * is named after acts on the frame's locals hash, side effects included (a
 * string key gets its hash code cached where the hash operation would
 * compute it), whether the variables are still in slots or already in the
 * hash. */

static int frameSlotsOn = 1;
static int quickCallsOn = 1;
static int onDemandOn = 1;
static int quickCallsNow = 1;    /* frame slots and quick calls */
static int localsOnDemandNow = 1; /* frame slots and locals on demand */

static void switchesChanged(void)
{
    quickCallsNow = frameSlotsOn && quickCallsOn;
    localsOnDemandNow = frameSlotsOn && onDemandOn;
}

void vxSetFrameSlots(int on)
{
    frameSlotsOn = on != 0;
    switchesChanged();
}

void vxSetLocalsOnDemand(int on)
{
    onDemandOn = on != 0;
    switchesChanged();
}

/* The slots of frame idx: VX_FRAME_SLOTS of its own. */
static VX_INLINE vxHashEnt* frameSlots(vxContext* c, int idx) { return c->slots + (size_t)idx * VX_FRAME_SLOTS; }

/* The locals of a new frame whose variables start in slots: the shared
 * empty hash until something can see them, or a hash of its own. */
static VX_INLINE vxRef slotFrameLocals(vxContext* c)
{
    return localsOnDemandNow ? vxG->noLocals : vxNewHash(c);
}

static void frameMaterialise(vxContext* c, vxFrame* f)
{
    int i, n = f->nslots;
    if (n < 0) return;
    /* A frame that took no hash at its call takes it now. Allocating may
     * collect: the slots stay counted (and marked) until every entry is in
     * the hash, and a storage replacement on the way may run a rendezvous
     * too. */
    if (vxIdentical(f->locals, vxG->noLocals)) f->locals = vxNewHash(c);
    for (i = 0; i < n; i++) vxHashSet(f->locals, f->sl[i].key, f->sl[i].val);
    /* The hash got the slots in order: the regular places are its entries
     * now (see vxFrame). */
    f->rsl = 0;
    f->nslots = -1;
}

vxRef vxFrameLocals(vxContext* c, int idx)
{
    frameMaterialise(c, &c->fStack[idx]);
    return c->fStack[idx].locals;
}

/* The entry holding the interned name sym (the same object), or null:
 * vxHashGetSym's probe. */
static VX_INLINE vxHashEnt* slotSym(vxFrame* f, vxRef sym)
{
    int i;
    for (i = 0; i < f->nslots; i++)
        if (f->sl[i].key.p.obj == sym.p.obj) return &f->sl[i]; /* slot keys are strings */
    return 0;
}

static VX_INLINE vxHashEnt* frameSym(vxFrame* f, vxRef sym)
{
    /* A frame with slots has a hash without storage, where the probe finds
     * nothing at once. */
    vxHashEnt* e = vxSymEntry(HASH(f->locals)->rec, sym);
    if (e || f->nslots < 0 || !(f->keyBits & VX_SLOT_BIT(sym))) return e;
    return slotSym(f, sym);
}

/* vxKeyMatch of two strings whose hash codes are cached (every slot key,
 * and a key once frameSet or frameFind has hashed it). */
static VX_INLINE int slotKeyMatch(vxRef key, vxRef slotKey)
{
    return key.p.obj == slotKey.p.obj ||
           (STR(key)->hashcode == STR(slotKey)->hashcode && vxStrEqual(STR(key), STR(slotKey)));
}

/* The entry whose key matches key (vxHashGet's probe), or null. */
static vxHashEnt* frameFind(vxFrame* f, vxRef key)
{
    int i;
    if (f->nslots < 0) return 0;
    if (f->nslots == 0 || !IS_STR(key)) return 0; /* slot keys are strings */
    vxStrHash(STR(key));
    for (i = 0; i < f->nslots; i++)
        if (slotKeyMatch(key, f->sl[i].key)) return &f->sl[i];
    return 0;
}

static int frameGet(vxFrame* f, vxRef key, vxRef* out)
{
    vxHashEnt* e;
    if (f->nslots < 0) return vxHashGet(f->locals, key, out);
    if (!(e = frameFind(f, key))) return 0;
    *out = e->val;
    return 1;
}

/* A store into an entry of the frame's slots or of its locals hash. Slots
 * need no write barrier: every reclamation marks them. */
static VX_INLINE void localStore(vxFrame* f, vxHashEnt* e, vxRef val)
{
    if (f->nslots < 0) vxNoteStore(HASH(f->locals), val);
    e->val = val;
}

static int frameTryReplace(vxFrame* f, vxRef key, vxRef val)
{
    vxHashEnt* e;
    if (f->nslots < 0) return vxHashTryReplace(f->locals, key, val);
    if (!(e = frameFind(f, key))) return 0;
    e->val = val;
    return 1;
}

/* vxHashSet, or with newSym vxHashNewSym (which adds an entry without
 * looking for the name). Only the newest frame (or the one being set up)
 * gains variables, so its slots can grow at the end. A key that is not a
 * string, a name bound twice by vxHashNewSym and a frame out of slots move
 * the variables into the hash first. */
/* The slot whose key matches key (a string with its hash code cached), or
 * nslots. */
static VX_INLINE int slotIndex(vxFrame* f, vxRef key)
{
    int i, n = f->nslots;
    if (!(f->keyBits & VX_SLOT_BIT(key))) return n;
    for (i = 0; i < n && !slotKeyMatch(key, f->sl[i].key); i++) {}
    return i;
}

/* Adds a slot to a frame whose variables are in fewer than VX_FRAME_SLOTS
 * slots; returns it. */
static VX_INLINE vxHashEnt* slotAdd(vxFrame* f, vxRef key, vxRef val)
{
    vxHashEnt* e = &f->sl[f->nslots++];
    e->key = key;
    e->val = val;
    f->keyBits |= VX_SLOT_BIT(key);
    return e;
}

static void frameSet(vxContext* c, vxFrame* f, vxRef key, vxRef val, int newSym)
{
    if (f->nslots >= 0 && IS_STR(key)) {
        int i;
        if (VX_UNLIKELY(!STR(key)->hashcode)) vxStrHash(STR(key));
        i = slotIndex(f, key);
        if (i < f->nslots && !newSym) {
            f->sl[i].val = val;
            return;
        }
        if (i == f->nslots && i < VX_FRAME_SLOTS) {
            slotAdd(f, key, val);
            return;
        }
    }
    frameMaterialise(c, f);
    if (newSym) vxHashNewSym(f->locals, key, val);
    else vxHashSet(f->locals, key, val);
}

/* ---- calls ---- */

/* A new frame's regular places start after what it holds so far: nothing,
 * or the "me" of a method call. */
static void regularStart(vxFrame* fr)
{
    if (fr->nslots < 0) return;
    fr->shift = fr->nslots;
    fr->rsl = fr->sl + fr->shift;
}

static vxRef bindDefault(vxContext* c, vxRef v, int frameIdx)
{
    if (IS_CODE(v)) {
        vxRef f = vxNewFunc(c, v);
        if (frameIdx >= 0 && frameIdx < c->fTop) {
            FUNC(f)->ns = vxFrameLocals(c, frameIdx);
            FUNC(f)->next = c->fStack[frameIdx].func;
            vxNoteStores(FUNC(f));
        }
        return f;
    }
    return v;
}

/* The arguments from i on, as the vector a function's rest name binds. */
static vxRef restVector(vxContext* c, vxRef* args, int i, int n)
{
    vxRef rest = vxNewVector(c);
    if (i < n) {
        vxVecSetSize(c, rest, n - i);
        memcpy(VEC(rest)->rec->v, args + i, sizeof(vxRef) * (size_t)(n - i));
        vxVecNoteRefs(VEC(rest), args + i, n - i);
    }
    return rest;
}

static void bindArgs(vxContext* c, vxCode* cd, vxFrame* fr, vxRef* args, int n, int frameIdx)
{
    int nreq = (int)VX_CODE_NREQ(cd), nopt = (int)VX_CODE_NOPT(cd), i = 0, j, first = fr->nslots;
    if (n < nreq) vxRuntimeError(c, "too few function args (have %d need %d)", n, nreq);
    if ((cd->argWord & VX_CODE_PLAIN_NAMES) && fr->nslots >= 0 && fr->nslots + nreq + nopt < VX_FRAME_SLOTS) {
        /* No name can meet another or the slots already there ("me"): each
         * binding is the next slot, as frameSet would find. */
        for (; i < nreq; i++) {
            vxRef v = bindDefault(c, args[i], frameIdx);
            slotAdd(fr, cd->constants[cd->reqArgs[i]], v);
        }
        for (j = 0; j < nopt; j++) {
            vxRef v = bindDefault(c, i < n ? args[i++] : cd->constants[cd->optArgVals[j]], frameIdx);
            slotAdd(fr, cd->constants[cd->optArgs[j]], v);
        }
        if (VX_CODE_REST(cd) || i < n) {
            vxRef rest = restVector(c, args, i, n);
            slotAdd(fr, cd->constants[cd->restName], rest);
        }
        /* The code's first regular names, in order (a surplus "arg" is not
         * one of them), after nothing or "me". */
        if (first == fr->shift) fr->nreg = nreq + nopt + (int)VX_CODE_REST(cd);
        return;
    }
    for (; i < nreq; i++) frameSet(c, fr, cd->constants[cd->reqArgs[i]], bindDefault(c, args[i], frameIdx), 1);
    for (j = 0; j < nopt; j++) {
        vxRef v = i < n ? args[i++] : cd->constants[cd->optArgVals[j]];
        frameSet(c, fr, cd->constants[cd->optArgs[j]], bindDefault(c, v, frameIdx), 1);
    }
    if (VX_CODE_REST(cd) || i < n) frameSet(c, fr, cd->constants[cd->restName], restVector(c, args, i, n), 1);
}

static void bindNamedArgs(vxContext* c, vxCode* cd, vxRef locals, int frameIdx)
{
    int nreq = (int)VX_CODE_NREQ(cd), nopt = (int)VX_CODE_NOPT(cd), i;
    vxRef v;
    /* Names are compared as keys, so a hash built with non-interned keys
     * binds too. */
    for (i = 0; i < nreq; i++) {
        vxRef name = cd->constants[cd->reqArgs[i]];
        if (!vxHashGet(locals, name, &v)) vxRuntimeError(c, "Missing arg: %s", vxSData(STR(name)));
    }
    for (i = 0; i < nopt; i++) {
        vxRef name = cd->constants[cd->optArgs[i]];
        if (!vxHashGet(locals, name, &v))
            vxHashSet(locals, name, bindDefault(c, cd->constants[cd->optArgVals[i]], frameIdx));
    }
    if (VX_CODE_REST(cd) && !vxHashGet(locals, cd->constants[cd->restName], &v))
        vxHashSet(locals, cd->constants[cd->restName], vxNewVector(c));
}

static void describe(char* buf, size_t n, vxRef r)
{
    if (IS_NUM(r)) snprintf(buf, n, "num: %f", r.p.num);
    else if (IS_NIL(r)) snprintf(buf, n, "nil");
    else if (IS_END(r)) snprintf(buf, n, "?");
    else {
        switch (OBJ_TYPE(r)) {
        case VX_T_STR: snprintf(buf, n, "string: %s", vxSData(STR(r))); break;
        case VX_T_VEC: snprintf(buf, n, "vector"); break;
        case VX_T_HASH: snprintf(buf, n, "hash"); break;
        case VX_T_FUNC: snprintf(buf, n, "func"); break;
        case VX_T_CODE: snprintf(buf, n, "code"); break;
        case VX_T_CCODE: snprintf(buf, n, "ccode"); break;
        case VX_T_GHOST: snprintf(buf, n, "ghost"); break;
        default: snprintf(buf, n, "?");
        }
    }
}

static VX_NORETURN void uncallable(vxContext* c, vxRef f)
{
    char d[128];
    describe(d, sizeof d, f);
    vxRuntimeError(c, "function/method call on uncallable object: %s", d);
}

static vxRef callNative(vxContext* c, vxCCode* cc, vxRef me, int argc, vxRef* args)
{
    if (cc->fnData) return cc->fnData(c, me, argc, args, cc->u.data);
    return cc->u.fn(c, me, argc, args);
}

/* Sets up a call from the operand stack: a native function runs at once and
 * leaves its result in the call's base slot; a script function gets a new
 * frame, which the execution loop then runs. */
static void setupCall(vxContext* c, int nargs, int method, int named)
{
    int fslot = c->opTop - nargs - 1;
    int base = method ? fslot - 1 : fslot;
    vxRef func = c->opStack[fslot];
    vxRef me = method ? c->opStack[fslot - 1] : vxNil();
    vxRef code;
    vxFrame* fr;
    if (!IS_FUNC(func)) uncallable(c, func);
    code = FUNC(func)->code;
    c->opFrame = base;
    if (IS_CCODE(code)) {
        vxRef r = callNative(c, CCODE(code), me, nargs, &c->opStack[fslot + 1]);
        if (named) vxRuntimeError(c, "native functions have no named arguments");
        c->opTop = base;
        c->opStack[c->opTop++] = r;
        return;
    }
    if (!IS_CODE(code)) uncallable(c, func);
    if (c->fTop >= VX_MAX_FRAMES) vxRuntimeError(c, "call stack overflow");
    fr = &c->fStack[c->fTop];
    fr->func = func;
    fr->ip = 0;
    fr->bp = base;
    /* A frame with slots keeps its variables there until something else
     * can see them, and takes its hash then (or now, without locals on
     * demand). */
    fr->locals = named ? c->opStack[fslot + 1] : frameSlotsOn ? slotFrameLocals(c) : vxNewHash(c);
    fr->sl = frameSlots(c, c->fTop);
    fr->nslots = named || !frameSlotsOn ? -1 : 0;
    fr->keyBits = 0;
    fr->nreg = fr->shift = 0;
    fr->rsl = 0;
    if (!IS_HASH(fr->locals)) fr->locals = vxNewHash(c);
    if (method) frameSet(c, fr, vxG->meRef, me, 0);
    regularStart(fr);
    if (named) bindNamedArgs(c, CODE(code), fr->locals, c->fTop - 1);
    else bindArgs(c, CODE(code), fr, &c->opStack[fslot + 1], nargs, c->fTop - 1);
    c->fTop++;
    c->opTop = base;
}

int vxKeysAheadOn = 1;

void vxSetKeysAhead(int on) { vxKeysAheadOn = on != 0; }

/* setupCall of the most common script call, inline in the execution loop: a
 * plain or method call (not named) of a script function whose parameters
 * bind straight into a fresh frame's slots (see VX_CODE_PLAIN_NAMES), given
 * no surplus arguments and no rest parameter (the callee's quickArgs). It
 * takes the same objects in the same order and leaves the frame as
 * setupCall does. */
void vxSetQuickCalls(int on)
{
    quickCallsOn = on != 0;
    switchesChanged();
}

/* The quick path's frame, for a callee whose quickArgs allow the call:
 * args are the nargs arguments on the stack, below them the function and,
 * for a method call, me at the call's base. */
static VX_INLINE void quickCall(vxContext* c, vxCode* cd, vxRef* args, int nargs, int method)
{
    const int idx = c->fTop, nparams = (int)(VX_CODE_NREQ(cd) + VX_CODE_NOPT(cd));
    const vxRef* keys = cd->quickSlots;
    const vxRef* defaults = keys + VX_CODE_NOPT(cd); /* defaults[i]: the default of parameter i */
    vxFrame* fr = &c->fStack[idx];
    vxHashEnt* sl = frameSlots(c, idx);
    int i;
    fr->func = args[-1];
    fr->ip = 0;
    fr->bp = (int32_t)(args - 1 - method - c->opStack);
    fr->locals = localsOnDemandNow ? vxG->noLocals : vxTakeObject(c, VX_T_HASH);
    fr->sl = sl;
    fr->nslots = nparams + method;
    fr->keyBits = method ? cd->methodBits : cd->paramBits;
    fr->nreg = nparams;
    fr->shift = method;
    fr->rsl = sl + method;
    c->opFrame = fr->bp;
    if (method) {
        sl->key = vxG->meRef;
        sl++->val = args[-2];
    }
    /* The arguments, then the defaults of the optional parameters left. */
    for (i = 0; i < nargs; i++) {
        sl[i].key = keys[i];
        sl[i].val = VX_UNLIKELY(IS_CODE(args[i])) ? bindDefault(c, args[i], idx - 1) : args[i];
    }
    for (; i < nparams; i++) {
        sl[i].key = keys[i];
        sl[i].val = VX_UNLIKELY(IS_CODE(defaults[i])) ? bindDefault(c, defaults[i], idx - 1) : defaults[i];
    }
    c->fTop = idx + 1;
    c->opTop = fr->bp;
}

/* ---- elements ---- */

static int vecIndex(vxContext* c, vxRef k, int size, const char* what)
{
    int i = toIndex(c, k);
    long long j = i < 0 ? (long long)i + size : i;
    if (j < 0 || j >= size) vxRuntimeError(c, "%s index %lld out of bounds (size: %d)", what, j, size);
    return (int)j;
}

static vxRef loadElem(vxContext* c, vxRef cont, vxRef key)
{
    vxRef out;
    if (!IS_NUM(key) && !IS_STR(key)) vxRuntimeError(c, "container index not scalar");
    if (!IS_OBJ(cont) || IS_END(cont)) vxRuntimeError(c, "extract from non-container");
    switch (OBJ_TYPE(cont)) {
    case VX_T_HASH:
        return vxHashGet(cont, key, &out) ? out : vxNil();
    case VX_T_VEC: {
        int i = vecIndex(c, key, vxVecSize(cont), "vector");
        return VEC(cont)->rec->v[i];
    }
    case VX_T_STR: {
        int i = vecIndex(c, key, vxSLen(STR(cont)), "string");
        return vxNum((unsigned char)vxSData(STR(cont))[i]);
    }
    }
    vxRuntimeError(c, "extract from non-container");
}

static void storeElem(vxContext* c, vxRef cont, vxRef key, vxRef val)
{
    if (!IS_NUM(key) && !IS_STR(key)) vxRuntimeError(c, "container index not scalar");
    if (!IS_OBJ(cont) || IS_END(cont)) vxRuntimeError(c, "insert into non-container");
    switch (OBJ_TYPE(cont)) {
    case VX_T_HASH:
        vxHashSet(cont, key, val);
        return;
    case VX_T_VEC: {
        int i = vecIndex(c, key, vxVecSize(cont), "vector");
        vxVecNoteRef(VEC(cont), val);
        VEC(cont)->rec->v[i] = val;
        return;
    }
    case VX_T_STR: {
        int i;
        int32_t b;
        if (STR(cont)->hashcode) vxRuntimeError(c, "cannot change immutable string");
        b = toInt32(toNum(c, val));
        i = vecIndex(c, key, vxSLen(STR(cont)), "string");
        vxSData(STR(cont))[i] = (char)(b & 0xff);
        return;
    }
    }
    vxRuntimeError(c, "insert into non-container");
}

static int sliceIndex(vxContext* c, vxRef k, int size, int dflt)
{
    int i;
    if (IS_NIL(k)) return size == 0 ? dflt : (dflt < 0 ? size - 1 : 0);
    i = toIndex(c, k);
    {
        long long j = i < 0 ? (long long)i + size : i;
        if (j < 0 || j >= size) vxRuntimeError(c, "slice index %lld out of bounds (size: %d)", j, size);
        return (int)j;
    }
}

/* ---- variables and loops ---- */

static void pushChecked(vxContext* c, vxRef r)
{
    if (c->opTop >= VX_MAX_STACK) vxRuntimeError(c, "stack overflow");
    c->opStack[c->opTop++] = r;
}

static vxRef lookupSym(vxContext* c, vxFrame* f, vxRef sym)
{
    vxRef out, fn;
    vxHashEnt* e = frameSym(f, sym);
    if (e) return e->val;
    for (fn = f->func; IS_FUNC(fn); fn = FUNC(fn)->next) {
        if (!IS_HASH(FUNC(fn)->ns)) break;
        if (vxHashGetSym(FUNC(fn)->ns, sym, &out)) return out;
    }
    if (frameGet(f, sym, &out)) return out;
    for (fn = f->func; IS_FUNC(fn); fn = FUNC(fn)->next) {
        if (!IS_HASH(FUNC(fn)->ns)) continue;
        if (vxHashGet(FUNC(fn)->ns, sym, &out)) return out;
    }
    vxRuntimeError(c, "undefined symbol: %s", vxSData(STR(sym)));
}

static void storeSym(vxContext* c, vxFrame* f, vxRef sym, vxRef val)
{
    vxRef fn;
    if (frameTryReplace(f, sym, val)) return;
    for (fn = f->func; IS_FUNC(fn); fn = FUNC(fn)->next)
        if (IS_HASH(FUNC(fn)->ns) && vxHashTryReplace(FUNC(fn)->ns, sym, val)) return;
    frameSet(c, f, sym, val, 0);
}

static void foreachStep(vxContext* c, int index)
{
    vxRef v = c->opStack[c->opTop - 2];
    int i;
    if (!IS_VEC(v)) vxRuntimeError(c, "foreach enumeration of non-vector");
    i = toIndex(c, c->opStack[c->opTop - 1]);
    if (i >= 0 && i < vxVecSize(v)) {
        c->opStack[c->opTop - 1] = vxNum(i + 1);
        pushChecked(c, index ? vxNum(i) : VEC(v)->rec->v[i]);
    } else {
        pushChecked(c, vxEnd());
    }
}

/* ---- the execution loop ----
 *
 * The loop keeps the instruction pointer and the stack top in locals and
 * writes them back to the frame and the context (SYNC) before anything that
 * may raise an error, allocate, call out or reach a collector park point, so
 * that traces, the collector's marking and native code always see the true
 * state. Number operands take inline fast paths; everything else goes to the
 * general helpers above.
 *
 * The temporaries list is emptied at the start of every instruction that can
 * allocate, reach a park point or raise an error (on its slow path). The
 * instructions that skip it do none of these, so at every collection and at
 * every exit the list holds exactly the objects of the current instruction,
 * as if it were emptied before each one. */

/* Numbers and nil are written with one 16-byte store where the target has
 * SSE2: a value written as two smaller stores and read back soon as a whole
 * (any copy of a value is a 16-byte load) stalls store forwarding. */
#if defined(__SSE2__)
#include <emmintrin.h>
static inline void putWords(vxRef* d, uint64_t bits, uint32_t tag)
{
    _mm_storeu_si128((__m128i*)(void*)d, _mm_set_epi64x((long long)tag, (long long)bits));
}
#else
static inline void putWords(vxRef* d, uint64_t bits, uint32_t tag)
{
    d->p.bits = bits;
    d->tag = tag;
}
#endif
static inline void putNum(vxRef* d, double x)
{
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    putWords(d, bits, VX_NUM_TAG);
}

/* Appends src[from] to src[to] to res. Each element is read through the
 * current storage: appending may run a rendezvous, and another thread may
 * have shrunk the source meanwhile (what it took away comes as nil). */
static VX_NOINLINE void sliceRange(vxRef res, vxRef src, int from, int to)
{
    int i;
    for (i = from; i <= to; i++) vxVecAppend(res, vxVecGet(src, i));
}

static int32_t bitInt(double d)
{
    if (d != d || d >= 2147483648.0 || d < -2147483648.0) return INT32_MIN;
    return (int32_t)d;
}

/* The numeric operands of a binary operator, left first; a conversion error
 * leaves with the right operand already popped. */
static VX_NOINLINE void numPair(vxContext* c, vxRef a, vxRef b, double* x, double* y)
{
    c->ntemps = 0;
    *x = toNum(c, a);
    *y = toNum(c, b);
}

static VX_NOINLINE vxRef lookupSlow(vxContext* c, vxFrame* f, vxRef sym)
{
    c->ntemps = 0;
    return lookupSym(c, f, sym);
}

static VX_INLINE uint16_t* runWords(vxCode* cd)
{
    uint16_t* x = __atomic_load_n(&cd->xcode, __ATOMIC_ACQUIRE);
    return VX_LIKELY(x != 0) ? x : vxBuildRunWords(cd);
}

/* ---- lookup cache ----
 *
 * Each lookup site (the position of a name operand in the run-time words)
 * has a cache word: where in the chain the name was found last (0: the
 * frame's locals, in its slots or its hash; 1: its function's namespace)
 * and the entry's index there. An entry of the current storage at that
 * index that holds the name, in storage without names bound twice, is the
 * entry the probe would find (see vxHashRec), and a slot that holds it is
 * the frame's one slot of that name, whatever frame or hash of that depth
 * the lookup meets now; for depth 1 the locals must still miss. Any
 * other case runs the lookup and writes the word anew. Words are read and
 * written whole, so threads that run the same code see one write or
 * another, each of them checked the same way. */

/* The word: the index in its low half, the kind of place in its high half. */
enum { SC_HASH0, SC_NS1, SC_SLOTS0 }; /* locals hash, function namespace, frame slots */
#define SC_KIND(w) ((uint32_t)((w) >> 32))
#define SC_DEPTH1 ((uint64_t)SC_NS1 << 32)
#define SC_SLOTS ((uint64_t)SC_SLOTS0 << 32) /* depth 0, an index into the frame's slots */
#define SC_INDEX_MAX (1 << 24)

static VX_INLINE vxHashEnt* cachedEntry(vxHashRec* h, vxRef sym, uint32_t i)
{
    if (h && i < (uint32_t)h->next && !h->dups && h->ents[i].key.p.obj == sym.p.obj && IS_REF(h->ents[i].key))
        return &h->ents[i];
    return 0;
}

static VX_INLINE void cacheWrite(uint64_t* slot, uint64_t depth, vxHashRec* h, vxHashEnt* e)
{
    ptrdiff_t i = e - h->ents;
    if (i < SC_INDEX_MAX) __atomic_store_n(slot, depth | (uint64_t)i, __ATOMIC_RELAXED);
}

/* Depth 0: an entry of the slots (distinct names) or of the locals hash. */
static VX_INLINE vxHashEnt* cachedSlot(vxFrame* f, vxRef sym, uint32_t i)
{
    /* Slot keys are strings: the same object is the same name. */
    if ((int32_t)i < f->nslots && f->sl[i].key.p.obj == sym.p.obj) return &f->sl[i];
    return 0;
}

static VX_INLINE vxHashEnt* cachedLocal(vxFrame* f, vxRef sym, uint64_t w)
{
    uint32_t kind = SC_KIND(w), i = (uint32_t)w;
    if (kind == SC_SLOTS0) return cachedSlot(f, sym, i);
    return kind == SC_HASH0 ? cachedEntry(HASH(f->locals)->rec, sym, i) : 0;
}

static VX_INLINE void cacheLocal(vxFrame* f, uint64_t* slot, vxHashEnt* e)
{
    if (f->nslots < 0) cacheWrite(slot, 0, HASH(f->locals)->rec, e);
    else __atomic_store_n(slot, SC_SLOTS | (uint64_t)(e - f->sl), __ATOMIC_RELAXED);
}

/* The functions' namespaces part of symFind, after a miss in the locals. */
static VX_NOINLINE vxHashEnt* chainFind(vxFrame* f, vxRef sym, uint64_t* slot)
{
    vxHashEnt* e;
    vxRef fn;
    int depth = 1;
    for (fn = f->func; IS_FUNC(fn); fn = FUNC(fn)->next, depth++) {
        if (!IS_HASH(FUNC(fn)->ns)) return 0;
        if ((e = vxSymEntry(HASH(FUNC(fn)->ns)->rec, sym)) != 0) {
            if (depth == 1) cacheWrite(slot, SC_DEPTH1, HASH(FUNC(fn)->ns)->rec, e);
            return e;
        }
    }
    return 0;
}

/* The first pass of variable lookup (vxHashGetSym along the chain): the
 * entry that lookupSym would find by identity, or null; records where it
 * was found in the cache word at slot. */
static VX_INLINE vxHashEnt* symFind(vxFrame* f, vxRef sym, uint64_t* slot)
{
    uint64_t w = __atomic_load_n(slot, __ATOMIC_RELAXED);
    uint32_t kind = SC_KIND(w), i = (uint32_t)w;
    vxHashEnt* e;
    if (VX_LIKELY(kind == SC_SLOTS0)) {
        if ((e = cachedSlot(f, sym, i)) != 0) return e;
    } else if (kind == SC_HASH0) {
        if ((e = cachedEntry(HASH(f->locals)->rec, sym, i)) != 0) return e;
    } else if (!(e = frameSym(f, sym))) {
        if (IS_HASH(FUNC(f->func)->ns) && (e = cachedEntry(HASH(FUNC(f->func)->ns)->rec, sym, i)) != 0) return e;
        return chainFind(f, sym, slot);
    } else {
        return e;
    }
    if ((e = frameSym(f, sym)) != 0) {
        cacheLocal(f, slot, e);
        return e;
    }
    return chainFind(f, sym, slot);
}

/* frameSym of a frame's locals hash through the cache word at slot (depth 0
 * only: the stores of the combined instructions go to the locals). */
static VX_INLINE vxHashEnt* localFind(vxFrame* f, vxRef sym, uint64_t* slot)
{
    uint64_t w = __atomic_load_n(slot, __ATOMIC_RELAXED);
    vxHashEnt* e;
    if ((e = cachedLocal(f, sym, w)) != 0) return e;
    e = frameSym(f, sym);
    if (e) cacheLocal(f, slot, e);
    return e;
}

/* ---- regular places ---- */

/* The base of frame f's regular places (see vxFrame): regular place k is
 * entry k from it, for k below f->nreg. Null when the frame's variables are
 * in a storage that no longer keeps them in place. */
static VX_INLINE vxHashEnt* regBase(vxFrame* f)
{
    vxHashRec* h;
    if (VX_LIKELY(f->rsl != 0)) return f->rsl;
    h = HASH(f->locals)->rec;
    return h && !(h->moved | h->dups) ? h->ents + f->shift : 0;
}

/* The declaration at d (PUSH_CONST n; STORE_LOCAL; POP) of the name at
 * regular place k, given the number x it stores, in a frame with slots:
 * the variable's slot when the frame has it in place, or a new slot as the
 * next regular place (as DECL_POP does). 0, having changed nothing, when
 * neither applies. */
static VX_INLINE int declPlace(vxFrame* f, int k, const vxRef* cs, const uint16_t* d, double x)
{
    int n = f->nslots;
    if (n < 0) return 0;
    if (k < f->nreg) {
        putNum(&f->rsl[k].val, x);
        return 1;
    }
    if (k == f->nreg && n == f->shift + k && n < VX_FRAME_SLOTS) {
        putNum(&slotAdd(f, cs[d[1]], vxNil())->val, x);
        f->nreg = k + 1;
        return 1;
    }
    return 0;
}

/* A declaration (STORE_LOCAL) of the name at regular place k = f->nreg in
 * a frame whose variables are in its hash: the place is in place when the
 * name's entry is entry shift + k. */
static VX_NOINLINE void declInHash(vxFrame* f, vxRef name, vxRef val, int k)
{
    vxHashRec* h;
    vxHashSet(f->locals, name, val);
    h = HASH(f->locals)->rec;
    if (h && !(h->moved | h->dups) && f->shift + k < h->next && h->ents[f->shift + k].key.p.obj == name.p.obj)
        f->nreg = k + 1;
}

/* The lookup cache word of the run-time word at p, given the bias of the
 * code's cache block: the block holds one 8-byte word per 2-byte word. */
#define CACHE_AT(p) ((uint64_t*)(scBias + 4 * (uintptr_t)(p)))

/* The value of the plain push at *w; moves *w past it. 0 when a variable is
 * not found by the first lookup pass. */
static VX_INLINE int plainPush(const uint16_t** w, const vxRef* cs, vxFrame* f, vxRef* out, uintptr_t scBias)
{
    const uint16_t* p = *w;
    vxHashEnt* e;
    switch (p[0]) {
    case VX_OP_LOAD_SYM:
        if (!(e = symFind(f, cs[p[1]], CACHE_AT(p + 1)))) return 0;
        *out = e->val;
        *w = p + 2;
        return 1;
    case VX_OP_PUSH_CONST:
        *out = cs[p[1]];
        *w = p + 2;
        return 1;
    default:
        *out = vxNum(p[0] == VX_OP_PUSH_ONE ? 1 : 0);
        *w = p + 1;
        return 1;
    }
}

/* A binary operator or comparison on two numbers. */
static VX_INLINE double numBinary(int op, double x, double y)
{
    switch (op) {
    case VX_OP_MUL: return x * y;
    case VX_OP_ADD: return x + y;
    case VX_OP_SUB: return x - y;
    case VX_OP_DIV: return x / y;
    case VX_OP_LESS: return x < y;
    case VX_OP_LESS_EQ: return x <= y;
    case VX_OP_GREATER: return x > y;
    case VX_OP_GREATER_EQ: return x >= y;
    case VX_OP_EQUAL: return x == y;
    case VX_OP_NOT_EQUAL: return x != y;
    case VX_OP_BIT_AND: return (double)(int32_t)(bitInt(x) & bitInt(y));
    case VX_OP_BIT_OR: return (double)(int32_t)(bitInt(x) | bitInt(y));
    default: return (double)(int32_t)(bitInt(x) ^ bitInt(y));
    }
}

/* The opcode numbers are the byte-code format: the table must not move. */
_Static_assert(VX_OP_LOOP_JUMP == 15 && VX_OP_PUSH_CONST == 21 && VX_OP_STORE_SYM == 41, "opcode numbers");
_Static_assert(VX_OP_BIT_NOT == 57 && VX_OP_COUNT == 58, "opcode count");
_Static_assert(XOP_LOAD_REG_LAST == XOP_LOAD_REG + 7, "a LOAD_REG label for each regular place");
_Static_assert(XOP_UPDATE_HEAD == XOP_STORE_S + 1 && XOP_TAIL_DIV == XOP_UPDATE_HEAD + 5 &&
                   XOP_LOAD_REG == XOP_TAIL_DIV + 1,
               "the labels of vxRun follow the combined opcodes");

vxRef vxRun(vxContext* c)
{
    static const void* const labels[XOP_COUNT] = {
#define VX_OP_LABEL(name, operand) &&op_##name,
        VX_OPCODES(VX_OP_LABEL)
#undef VX_OP_LABEL
        &&op_BAD, &&op_SYM_BIN, &&op_SYM_CMP_JUMP, &&op_SYM_INDEX, &&op_SYM_STORE_POP,
        &&op_SYM_PAIR, &&op_UPDATE_POP, &&op_ASSIGN_POP, &&op_SWAP_STORE_POP, &&op_DECL_POP,
        &&op_INDEX_S, &&op_STORE_S, &&op_UPDATE_HEAD, &&op_BAD /* TAIL, always predecoded */,
        &&op_TAIL_ADD, &&op_TAIL_SUB, &&op_TAIL_MUL, &&op_TAIL_DIV,
        &&op_LOAD_REG0, &&op_LOAD_REG1, &&op_LOAD_REG2, &&op_LOAD_REG3,
        &&op_LOAD_REG4, &&op_LOAD_REG5, &&op_LOAD_REG6, &&op_LOAD_REG7,
#define XOP_FORM_LABEL(fam, kind, name, OP) &&op_##fam##_##kind##_##name,
        XOP_FORMS(XOP_FORM_LABEL)
    };
    /* The comparison jump forms entered after their lookup. */
#define XOP_KNOWN_LABEL(fam, kind, name, OP) &&op_##fam##_##kind##_##name##_known,
    static const void* const cmpjKnown[] = {XOP_CMP_FORMS(XOP_KNOWN_LABEL, CMPJ)};
#undef XOP_KNOWN_LABEL
#undef XOP_FORM_LABEL
    double knownNum = 0; /* see FORM_CMPJ */
    vxRef* const stk = c->opStack;
    vxRef* const stkEnd = c->opStack + VX_MAX_STACK;
    vxFrame* f;
    vxCode* cd;
    vxRef* cs;
    const uint16_t* code;
    /* The lookup cache words of code, as an offset that gives the word of
     * the instruction word at p in one step (CACHE_AT). */
    uintptr_t scBias;
    const uint16_t* ip;
    vxRef* sp;

#define SYNC()                                      \
    do {                                            \
        f->ip = (int32_t)(ip - code);               \
        c->opTop = (int32_t)(sp - stk);             \
    } while (0)
#define ERR(...)                                    \
    do {                                            \
        SYNC();                                     \
        vxRuntimeError(c, __VA_ARGS__);             \
    } while (0)
/* The top frame's state, its code cd given (ENTER) or not (LOADFRAME). */
#define ENTER(code_)                                \
    do {                                            \
        f = &c->fStack[c->fTop - 1];                \
        cd = (code_);                               \
        cs = cd->constants;                         \
        code = runWords(cd);                        \
        scBias = (uintptr_t)vxCodeSymCache(cd, code) - 4 * (uintptr_t)code; \
        f->runConsts = cs;                          \
        f->runCode = code;                          \
        f->runBias = scBias;                        \
        ip = code + f->ip;                          \
        sp = stk + c->opTop;                        \
    } while (0)
#define LOADFRAME() ENTER(CODE(FUNC(c->fStack[c->fTop - 1].func)->code))
/* Back in a frame that ENTER has run before (the stack top is set apart). */
#define RESUME(frame_)                              \
    do {                                            \
        f = (frame_);                               \
        cs = f->runConsts;                          \
        code = f->runCode;                          \
        scBias = f->runBias;                        \
        ip = code + f->ip;                          \
    } while (0)
#define ROOM(n)                                     \
    do {                                            \
        if (VX_UNLIKELY(sp + (n) > stkEnd)) ERR("stack overflow"); \
    } while (0)
#define PUSH(r)                                     \
    do {                                            \
        vxRef push_ = (r);                          \
        ROOM(1);                                    \
        *sp++ = push_;                              \
    } while (0)
/* Every word the loop reads as an opcode is an instruction's first word or
 * one of the ending words: sound code jumps only to instructions. */
#define NEXT()                                      \
    do {                                            \
        goto *labels[*ip++];                        \
    } while (0)
#define JUMP_TO(t) (ip = code + (t))
/* A binary operator on the numeric values x_ and y_ of its operands. */
#define BINARY(name, RESULT)                                        \
    op_##name : {                                                   \
        vxRef b_ = sp[-1], a_ = sp[-2];                             \
        double x_, y_;                                              \
        sp--;                                                       \
        if (VX_LIKELY(IS_NUM(a_) && IS_NUM(b_))) {                  \
            x_ = a_.p.num;                                          \
            y_ = b_.p.num;                                          \
        } else {                                                    \
            SYNC();                                                 \
            numPair(c, a_, b_, &x_, &y_);                           \
        }                                                           \
        putNum(&sp[-1], RESULT);                                    \
        NEXT();                                                     \
    }
/* The slow path of an instruction: state written back, temporaries cleared. */
#define SLOW()                                      \
    do {                                            \
        SYNC();                                     \
        c->ntemps = 0;                              \
    } while (0)

    c->dieArg = vxNil();
    c->error[0] = 0;
    LOADFRAME();
    NEXT();

    op_NOT: {
        vxRef x = sp[-1];
        int t = IS_NUM(x) ? x.p.num != 0 : truth(x);
        putNum(&sp[-1], t ? 0 : 1);
        NEXT();
    }
    BINARY(MUL, x_ * y_)
    BINARY(ADD, x_ + y_)
    BINARY(SUB, x_ - y_)
    BINARY(DIV, x_ / y_)
/* A unary operator on the numeric value d_ of its operand. (No handler
 * reads the opcode it was entered by: each has a label of its own.) */
#define UNARY(name, RESULT)                                         \
    op_##name : {                                                   \
        vxRef x_ = sp[-1];                                          \
        double d_;                                                  \
        if (VX_LIKELY(IS_NUM(x_))) d_ = x_.p.num;                   \
        else {                                                      \
            SLOW();                                                 \
            d_ = toNum(c, x_);                                      \
        }                                                           \
        putNum(&sp[-1], RESULT);                                    \
        NEXT();                                                     \
    }
    UNARY(NEG, -d_)
    UNARY(BIT_NOT, (double)~bitInt(d_))
#undef UNARY
    op_CONCAT: {
        vxRef b = sp[-1], a = sp[-2], r;
        SLOW();
        if (IS_VEC(a) && IS_VEC(b)) {
            r = vxNewVector(c);
            vxVecConcat(c, r, a, b);
        } else {
            vxRef sa = stringify(c, a), sb;
            vxTempSave(c, sa);
            sb = stringify(c, b);
            vxTempSave(c, sb);
            if ((long long)vxSLen(STR(sa)) + vxSLen(STR(sb)) > 0x7ffffff0) vxRuntimeError(c, "string too long");
            r = vxStrConcat(vxNewString(c), sa, sb);
        }
        sp--;
        sp[-1] = r;
        NEXT();
    }
    BINARY(LESS, (x_ < y_) ? 1 : 0)
    BINARY(LESS_EQ, (x_ <= y_) ? 1 : 0)
    BINARY(GREATER, (x_ > y_) ? 1 : 0)
    BINARY(GREATER_EQ, (x_ >= y_) ? 1 : 0)
#define EQUALITY(name, EQ)                                                       \
    op_##name : {                                                                \
        vxRef b_ = sp[-1], a_ = sp[-2];                                          \
        int eq_ = IS_NUM(a_) && IS_NUM(b_) ? a_.p.num == b_.p.num : vxEqual(a_, b_); \
        sp--;                                                                    \
        putNum(&sp[-1], eq_ == (EQ));                                            \
        NEXT();                                                                  \
    }
    EQUALITY(EQUAL, 1)
    EQUALITY(NOT_EQUAL, 0)
#undef EQUALITY
/* A foreach step, pushing the element (INDEX 0) or the index (INDEX 1). */
#define EACH(name, INDEX)                                                        \
    op_##name : {                                                                \
        vxRef v_ = sp[-2], i_ = sp[-1];                                          \
        vxVecRec* r_;                                                            \
        if (VX_LIKELY(IS_VEC(v_) && IS_NUM(i_) && i_.p.num >= 0 && i_.p.num < 2147483647.0)) { \
            int k_ = (int)i_.p.num;                                              \
            r_ = VEC(v_)->rec;                                                   \
            ROOM(1);                                                             \
            if (r_ && k_ < r_->size) {                                           \
                putNum(&sp[-1], k_ + 1);                                         \
                if (INDEX) putNum(sp++, k_);                                     \
                else *sp++ = r_->v[k_];                                          \
            } else {                                                             \
                *sp++ = vxEnd();                                                 \
            }                                                                    \
        } else {                                                                 \
            SLOW();                                                              \
            foreachStep(c, INDEX);                                               \
            sp = stk + c->opTop;                                                 \
        }                                                                        \
        NEXT();                                                                  \
    }
    EACH(EACH_VALUE, 0)
    EACH(EACH_INDEX, 1)
#undef EACH
    op_JUMP:
        JUMP_TO(ip[0]);
        NEXT();
    op_LOOP_JUMP:
        if (VX_UNLIKELY(vxBottleneckPending())) {
            SLOW();
            vxCheckBottleneck();
        }
        JUMP_TO(ip[0]);
        NEXT();
    op_POP_JUMP_IF_FALSE: {
        vxRef x = *--sp;
        int t = IS_NUM(x) ? x.p.num != 0 : truth(x);
        if (!t) JUMP_TO(ip[0]);
        else ip++;
        NEXT();
    }
    op_JUMP_IF_END:
        if (IS_END(sp[-1])) {
            sp--;
            JUMP_TO(ip[0]);
        } else {
            ip++;
        }
        NEXT();
    op_JUMP_IF_TRUE: {
        vxRef x = sp[-1];
        int t = IS_NUM(x) ? x.p.num != 0 : truth(x);
        if (t) JUMP_TO(ip[0]);
        else ip++;
        NEXT();
    }
    op_JUMP_IF_FALSE: {
        vxRef x = sp[-1];
        int t = IS_NUM(x) ? x.p.num != 0 : truth(x);
        if (!t) JUMP_TO(ip[0]);
        else ip++;
        NEXT();
    }
/* A plain or method call: the quick path, else setupCall. */
#define CALL_HANDLER(method)                                                          \
    {                                                                                 \
        int n_ = *ip++;                                                               \
        vxRef* args_ = sp - n_;                                                       \
        vxCode* cd_;                                                                  \
        SLOW();                                                                       \
        if ((unsigned)n_ < 16 && IS_FUNC(args_[-1]) && IS_CODE(FUNC(args_[-1])->code) && \
            ((cd_ = CODE(FUNC(args_[-1])->code))->quickArgs >> (n_ + 16 * method) & 1) && \
            quickCallsNow && c->fTop < VX_MAX_FRAMES) {                               \
            quickCall(c, cd_, args_, n_, method);                                     \
            ENTER(cd_);                                                               \
            NEXT();                                                                   \
        }                                                                             \
        setupCall(c, n_, method, 0);                                                  \
        LOADFRAME();                                                                  \
        NEXT();                                                                       \
    }
    op_CALL:
        CALL_HANDLER(0)
    op_CALL_METHOD:
        CALL_HANDLER(1)
#undef CALL_HANDLER
    op_CALL_NAMED:
        SLOW();
        setupCall(c, 1, 0, 1);
        LOADFRAME();
        NEXT();
    op_CALL_METHOD_NAMED:
        SLOW();
        setupCall(c, 1, 1, 1);
        LOADFRAME();
        NEXT();
    op_RETURN: {
        vxRef v = *--sp;
        vxRef* base = stk + f->bp;
        c->ntemps = 0;
        c->dieArg = vxNil();
        if (VX_UNLIKELY(c->child != 0)) {
            c->opTop = (int32_t)(sp - stk); /* the frame's ip is not seen again */
            vxFreeContext(c->child);
            c->child = 0;
            c->childCaught = 0;
        }
        assert(f == &c->fStack[c->fTop - 1]);
        if (--c->fTop == 0) {
            c->opTop = (int32_t)(sp - stk);
            return v;
        }
        *base = v;
        sp = base + 1;
        RESUME(f - 1);
        NEXT();
    }
    op_PUSH_CONST: {
        vxRef k = cs[*ip++];
        if (VX_UNLIKELY(IS_CODE(k))) {
            vxRef fn;
            SLOW();
            fn = vxNewFunc(c, k);
            frameMaterialise(c, f);
            FUNC(fn)->ns = f->locals;
            FUNC(fn)->next = f->func;
            vxNoteStores(FUNC(fn));
            k = fn;
        }
        PUSH(k);
        NEXT();
    }
    op_PUSH_ONE:
        ROOM(1);
        putNum(sp++, 1);
        NEXT();
    op_PUSH_ZERO:
        ROOM(1);
        putNum(sp++, 0);
        NEXT();
    op_PUSH_NIL:
        ROOM(1);
        putWords(sp++, 0, VX_REF_TAG);
        NEXT();
    op_POP:
        sp--;
        NEXT();
    op_DUP:
        PUSH(sp[-1]);
        NEXT();
    op_SWAP: {
        vxRef t = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = t;
        NEXT();
    }
    op_STORE_ELEM: {
        /* Operands stay on the stack (and so stay reachable) until the store
         * is done: storing may grow storage and collect. */
        vxRef cont = sp[-2], key = sp[-1];
        if (IS_VEC(cont) && IS_NUM(key)) {
            vxVecRec* r = VEC(cont)->rec;
            double d = key.p.num;
            if (r && d >= 0 && d < r->size) {
                vxVecNoteRef(VEC(cont), sp[-3]);
                r->v[(int)d] = sp[-3];
                sp -= 2;
                NEXT();
            }
        } else if (IS_HASH(cont) && IS_NUM(key)) {
            const vxHashRec* h = HASH(cont)->rec;
            if (h && vxKeysAhead(h)) vxFetchKeyAhead(c, ip, h, key.p.num);
        }
        SLOW();
        storeElem(c, cont, key, sp[-3]);
        sp -= 2;
        NEXT();
    }
    op_LOAD_ELEM: {
        vxRef k = sp[-1], cont = sp[-2];
        sp--;
        if (IS_VEC(cont) && IS_NUM(k)) {
            vxVecRec* r = VEC(cont)->rec;
            double d = k.p.num;
            if (r && d >= 0 && d < r->size) {
                sp[-1] = r->v[(int)d];
                NEXT();
            }
        } else if (IS_HASH(cont) && IS_NUM(k)) {
            vxHashEnt* e = vxHashNumRead(c, ip, HASH(cont)->rec, k);
            if (e) sp[-1] = e->val;
            else putWords(&sp[-1], 0, VX_REF_TAG);
            NEXT();
        }
        SLOW();
        sp[-1] = loadElem(c, cont, k);
        NEXT();
    }
    op_LOAD_MEMBER: {
        vxRef name = cs[*ip++], out = vxNil();
        int budget = 64, r;
        const char* err = 0;
        SLOW();
        r = getMember(c, sp[-1], name, &out, &budget, &err);
        if (r == MEMBER_FOUND) sp[-1] = out;
        else if (r == MEMBER_NONE) vxRuntimeError(c, "No such member: %s", vxSData(STR(name)));
        else vxRuntimeError(c, "%s", err);
        NEXT();
    }
    op_STORE_MEMBER: {
        vxRef k = sp[-1], o = sp[-2], v = sp[-3];
        SLOW();
        if (IS_HASH(o)) {
            vxHashSet(o, k, v);
        } else if (IS_GHOST(o)) {
            vxGhostType* t = GHOST(o)->gtype;
            if (!t || !t->setMember) vxRuntimeError(c, "ghost does not support member access");
            t->setMember(c, GHOST(o)->ptr, k, v);
        } else {
            vxRuntimeError(c, "non-object does not have member: %s", vxStrData(k) ? vxStrData(k) : "");
        }
        sp -= 2;
        NEXT();
    }
    op_LOAD_SYM: {
        vxRef sym = cs[*ip++], v;
        vxHashEnt* e = symFind(f, sym, CACHE_AT(ip - 1));
        if (VX_LIKELY(e != 0)) {
            v = e->val;
        } else {
            SYNC();
            v = lookupSlow(c, f, sym);
        }
        PUSH(v);
        NEXT();
    }
    op_STORE_LOCAL:
        SLOW();
        frameSet(c, f, sp[-1], sp[-2], 0);
        sp--;
        NEXT();
    op_STORE_SYM: {
        vxRef sym = sp[-1];
        vxHashEnt* e;
        if (VX_LIKELY(IS_STR(sym)) && (e = frameSym(f, sym)) != 0) {
            localStore(f, e, sp[-2]);
        } else {
            SLOW();
            storeSym(c, f, sym, sp[-2]);
        }
        sp--;
        NEXT();
    }
    op_NEW_VECTOR: {
        vxRef v;
        SLOW();
        v = vxNewVector(c);
        PUSH(v);
        NEXT();
    }
    op_VECTOR_APPEND:
        SLOW();
        if (vxVecAppend(sp[-2], sp[-1]) < 0) vxRuntimeError(c, "vector too large");
        sp--;
        NEXT();
    op_NEW_HASH: {
        vxRef h;
        SLOW();
        h = vxNewHash(c);
        PUSH(h);
        NEXT();
    }
    op_HASH_PUT:
        SLOW();
        vxHashSet(sp[-3], sp[-2], sp[-1]);
        sp -= 2;
        NEXT();
    op_MARK:
        if (c->markTop >= VX_MAX_MARK) ERR("mark stack overflow");
        c->markStack[c->markTop++] = (int32_t)(sp - stk);
        NEXT();
    op_UNMARK:
        if (c->markTop > 0) c->markTop--;
        NEXT();
    op_UNWIND:
        if (c->markTop > 0) sp = stk + c->markStack[c->markTop - 1];
        NEXT();
    op_UNWIND_POP:
        if (c->markTop > 0) sp = stk + c->markStack[--c->markTop];
        NEXT();
    op_DUP_TWO:
        PUSH(sp[-2]);
        PUSH(sp[-2]);
        NEXT();
    op_PUSH_END:
        PUSH(vxEnd());
        NEXT();
    op_ROTATE: {
        vxRef a = sp[-3], b = sp[-2], t = sp[-1];
        sp[-3] = t;
        sp[-2] = a;
        sp[-1] = b;
        NEXT();
    }
    op_UNPACK: {
        int n = *ip++, i;
        vxRef v = *--sp;
        if (!IS_VEC(v) || vxVecSize(v) < n) ERR("short or invalid multi-assignment vector");
        if (sp + n > stkEnd) ERR("stack overflow");
        for (i = n - 1; i >= 0; i--) *sp++ = VEC(v)->rec->v[i];
        NEXT();
    }
    op_SLICE_ONE: {
        vxRef i = sp[-1], res = sp[-2], src = sp[-3];
        SLOW();
        if (!IS_VEC(src)) vxRuntimeError(c, "cannot slice non-vector");
        vxVecAppend(res, VEC(src)->rec->v[vecIndex(c, i, vxVecSize(src), "vector")]);
        sp--;
        NEXT();
    }
    op_SLICE_RANGE: {
        vxRef b = sp[-1], a = sp[-2], res = sp[-3], src = sp[-4];
        int from, to, size;
        SLOW();
        if (!IS_VEC(src)) vxRuntimeError(c, "cannot slice non-vector");
        size = vxVecSize(src);
        to = sliceIndex(c, b, size, -1);
        from = sliceIndex(c, a, size, 0);
        sliceRange(res, src, from, to);
        sp -= 2;
        NEXT();
    }
    BINARY(BIT_AND, (double)(int32_t)(bitInt(x_) & bitInt(y_)))
    BINARY(BIT_OR, (double)(int32_t)(bitInt(x_) | bitInt(y_)))
    BINARY(BIT_XOR, (double)(int32_t)(bitInt(x_) ^ bitInt(y_)))
    /* The combined instructions. */
#define VEXA_VM_RUN
#include <vexa/combined.h>
#undef VEXA_VM_RUN

op_BAD:
    c->ntemps = 0;
    ERR("BUG: bad opcode");

#undef SYNC
#undef ERR
#undef LOADFRAME
#undef RESUME
#undef ENTER
#undef ROOM
#undef PUSH
#undef NEXT
#undef JUMP_TO
#undef BINARY
#undef SLOW
}

/* ---- entry points ---- */

static vxRef callBody(vxContext* c, vxRef func, int argc, vxRef* args, vxRef me, vxRef locals)
{
    int i, fresh;
    vxRef code;
    vxTempSave(c, func);
    for (i = 0; i < argc; i++) vxTempSave(c, args[i]);
    vxTempSave(c, me);
    vxTempSave(c, locals);
    c->dieArg = vxNil();
    c->error[0] = 0;
    /* Locals that are not a hash (nil, or a wrong value from native code)
     * become a new hash: the frame's variables always live in one. */
    if (IS_CODE(func)) {
        if (!IS_HASH(locals)) locals = vxNewHash(c);
        func = vxNewFunc(c, func);
        FUNC(func)->ns = locals;
        vxNoteStores(FUNC(func));
    }
    if (!IS_FUNC(func)) uncallable(c, func);
    code = FUNC(func)->code;
    if (IS_CCODE(code)) return callNative(c, CCODE(code), me, argc, args);
    if (!IS_CODE(code)) uncallable(c, func);
    /* Without a hash of the caller's, nothing else sees the variables yet:
     * they start in slots, as a script call's do. (The frames of an earlier
     * call stay as they are until the new frame replaces them: a collection
     * while a hash is taken here marks them as before.) */
    fresh = !IS_HASH(locals) && frameSlotsOn;
    if (fresh) locals = slotFrameLocals(c);
    else if (!IS_HASH(locals)) locals = vxNewHash(c);
    if (!IS_NIL(me) && !fresh) vxHashSet(locals, vxG->meRef, me);
    c->markTop = 0;
    c->opTop = 0;
    c->fTop = 1;
    c->fStack[0].func = func;
    c->fStack[0].locals = locals;
    c->fStack[0].ip = 0;
    c->fStack[0].bp = 0;
    c->fStack[0].sl = frameSlots(c, 0);
    c->fStack[0].nslots = fresh ? 0 : -1;
    c->fStack[0].keyBits = 0;
    c->fStack[0].nreg = c->fStack[0].shift = 0;
    c->fStack[0].rsl = 0;
    if (!IS_NIL(me) && fresh) frameSet(c, &c->fStack[0], vxG->meRef, me, 0);
    regularStart(&c->fStack[0]);
    bindArgs(c, CODE(code), &c->fStack[0], args, argc, -1);
    return vxRun(c);
}

vxRef vxCallUnguarded(vxContext* c, vxRef func, int argc, vxRef* args)
{
    return callBody(c, func, argc, args, vxNil(), vxNil());
}

/* Runs body(c, arg) inside an error boundary of its own: a runtime error
 * raised on c while it runs leaves it, and the call then returns nil with
 * the error kept in c. A context without a parent counts as running inside
 * the boundary. The boundary that was set on c before is restored. */
static vxRef protectedCall(vxContext* c, vxRef (*body)(vxContext* c, void* arg), void* arg)
{
    jmp_buf saved;
    vxRef result;
    const int top = c->parent == 0;
    memcpy(saved, c->jumpHandle, sizeof saved);
    if (top) vxBlockingEnd();
    if (setjmp(c->jumpHandle) == 0) result = body(c, arg);
    else result = vxNil();
    if (top) vxBlockingBegin();
    memcpy(c->jumpHandle, saved, sizeof saved);
    return result;
}

typedef struct {
    vxRef func, me, locals;
    int argc;
    vxRef* args;
} CallArgs;

static vxRef callGuarded(vxContext* c, void* arg)
{
    const CallArgs* a = arg;
    return callBody(c, a->func, a->argc, a->args, a->me, a->locals);
}

vxRef vxCall(vxContext* c, vxRef func, int argc, vxRef* args, vxRef me, vxRef locals)
{
    CallArgs a = {func, me, locals, argc, args};
    return protectedCall(c, callGuarded, &a);
}

vxRef vxCallInContext(vxContext* c, vxRef func, vxRef me, int argc, vxRef* args, vxRef locals)
{
    vxRef r;
    int nested;
    VX_LOCK();
    nested = vxG->callNesting++ > 0;
    VX_UNLOCK();
    if (nested) vxBlockingBegin();
    r = vxCall(c, func, argc, args, me, locals);
    if (nested) {
        /* Rejoining may collect: the result is kept with the temporaries. */
        vxTempSave(c, r);
        vxBlockingEnd();
    }
    VX_LOCK();
    vxG->callNesting--;
    VX_UNLOCK();
    if (vxGetError(c) && errorHandler) errorHandler(c);
    return r;
}

vxRef vxCallInNewContext(vxRef func, vxRef me, int argc, vxRef* args, vxRef locals)
{
    vxContext* c = vxNewContext();
    vxRef r = vxCallInContext(c, func, me, argc, args, locals);
    vxFreeContext(c);
    return r;
}

vxErrorHandler vxSetErrorHandler(vxErrorHandler h)
{
    vxErrorHandler old = errorHandler;
    errorHandler = h;
    return old;
}

/* vxContinue inside its boundary: the result of resuming the child goes
 * where the native call that left the frames will have put its own. */
static vxRef continueGuarded(vxContext* c, void* arg)
{
    vxRef result = vxNil();
    (void)arg;
    if (c->child) {
        result = vxContinue(c->child);
        vxFreeContext(c->child);
        c->child = 0;
    }
    if (c->opTop >= VX_MAX_STACK) vxRuntimeError(c, "stack overflow");
    c->opTop = c->opFrame;
    c->opStack[c->opTop++] = result;
    return c->fTop > 0 ? vxRun(c) : result;
}

vxRef vxContinue(vxContext* c) { return protectedCall(c, continueGuarded, 0); }

vxRef vxBindFunction(vxContext* c, vxRef code, vxRef ns)
{
    vxRef f = vxNewFunc(c, code);
    FUNC(f)->ns = ns;
    vxNoteStores(FUNC(f));
    return f;
}

vxRef vxBindToContext(vxContext* c, vxRef code)
{
    vxRef f = vxNewFunc(c, code);
    if (c->fTop) {
        FUNC(f)->ns = vxFrameLocals(c, c->fTop - 1);
        FUNC(f)->next = c->fStack[c->fTop - 1].func;
        vxNoteStores(FUNC(f));
    }
    return f;
}

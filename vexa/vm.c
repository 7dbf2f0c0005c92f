/* The virtual machine: contexts, calls, the execution loop, errors and
 * stack traces. */
#include <vexa/vxdata.h>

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
    c->ntemps = 0;
    if (c->child) vxFreeContext(c->child);
    if (c->parent) c->parent->child = 0;
    VX_LOCK();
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

/* ---- calls ---- */

static vxRef bindDefault(vxContext* c, vxRef v, int frameIdx)
{
    if (IS_CODE(v)) {
        vxRef f = vxNewFunc(c, v);
        if (frameIdx >= 0 && frameIdx < c->fTop) {
            FUNC(f)->ns = c->fStack[frameIdx].locals;
            FUNC(f)->next = c->fStack[frameIdx].func;
        }
        return f;
    }
    return v;
}

static void bindArgs(vxContext* c, vxCode* cd, vxRef locals, vxRef* args, int n, int frameIdx)
{
    int nreq = (int)VX_CODE_NREQ(cd), nopt = (int)VX_CODE_NOPT(cd), i = 0, j;
    if (n < nreq) vxRuntimeError(c, "too few function args (have %d need %d)", n, nreq);
    for (; i < nreq; i++) vxHashNewSym(locals, cd->constants[cd->reqArgs[i]], bindDefault(c, args[i], frameIdx));
    for (j = 0; j < nopt; j++) {
        vxRef v = i < n ? args[i++] : cd->constants[cd->optArgVals[j]];
        vxHashNewSym(locals, cd->constants[cd->optArgs[j]], bindDefault(c, v, frameIdx));
    }
    if (VX_CODE_REST(cd) || i < n) {
        vxRef rest = vxNewVector(c);
        if (i < n) {
            vxVecSetSize(c, rest, n - i);
            memcpy(VEC(rest)->rec->v, args + i, sizeof(vxRef) * (size_t)(n - i));
        }
        vxHashNewSym(locals, cd->constants[cd->restName], rest);
    }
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

/* Sets up a call from the operand stack. Returns 1 when a new script frame
 * was pushed, 0 when a native function ran. */
static int setupCall(vxContext* c, int nargs, int method, int named)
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
        return 0;
    }
    if (!IS_CODE(code)) uncallable(c, func);
    if (c->fTop >= VX_MAX_FRAMES) vxRuntimeError(c, "call stack overflow");
    fr = &c->fStack[c->fTop];
    fr->func = func;
    fr->ip = 0;
    fr->bp = base;
    fr->locals = named ? c->opStack[fslot + 1] : vxNewHash(c);
    if (!IS_HASH(fr->locals)) fr->locals = vxNewHash(c);
    if (method) vxHashSet(fr->locals, vxG->meRef, me);
    if (named) bindNamedArgs(c, CODE(code), fr->locals, c->fTop - 1);
    else bindArgs(c, CODE(code), fr->locals, &c->opStack[fslot + 1], nargs, c->fTop - 1);
    c->fTop++;
    c->opTop = base;
    return 1;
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

/* ---- the execution loop ---- */

#define PUSH(r)                                                             \
    do {                                                                    \
        vxRef push_ = (r);                                                  \
        if (c->opTop >= VX_MAX_STACK) vxRuntimeError(c, "stack overflow");  \
        c->opStack[c->opTop++] = push_;                                     \
    } while (0)
#define POP() (c->opStack[--c->opTop])
#define TOP() (c->opStack[c->opTop - 1])
#define ARG() (cd->byteCode[f->ip++])

#define RELOAD()                                      \
    do {                                              \
        f = &c->fStack[c->fTop - 1];                  \
        cd = CODE(FUNC(f->func)->code);               \
        cs = cd->constants;                           \
    } while (0)

#define BINOP(expr)                                   \
    do {                                              \
        vxRef b_ = POP(), a_ = TOP();                 \
        double x_ = toNum(c, a_), y_ = toNum(c, b_);  \
        TOP() = vxNum(expr);                          \
    } while (0)

#define CMPOP(expr)                                   \
    do {                                              \
        vxRef b_ = POP(), a_ = TOP();                 \
        double x_ = toNum(c, a_), y_ = toNum(c, b_);  \
        TOP() = vxNum((expr) ? 1 : 0);                \
    } while (0)

#define BITOP(op)                                                        \
    do {                                                                 \
        vxRef b_ = POP(), a_ = TOP();                                    \
        int32_t x_ = toInt32(toNum(c, a_)), y_ = toInt32(toNum(c, b_));  \
        TOP() = vxNum((double)(int32_t)(x_ op y_));                      \
    } while (0)

static vxRef lookupSym(vxContext* c, vxFrame* f, vxRef sym)
{
    vxRef out, fn;
    if (vxHashGetSym(f->locals, sym, &out)) return out;
    for (fn = f->func; IS_FUNC(fn); fn = FUNC(fn)->next) {
        if (!IS_HASH(FUNC(fn)->ns)) break;
        if (vxHashGetSym(FUNC(fn)->ns, sym, &out)) return out;
    }
    if (vxHashGet(f->locals, sym, &out)) return out;
    for (fn = f->func; IS_FUNC(fn); fn = FUNC(fn)->next) {
        if (!IS_HASH(FUNC(fn)->ns)) continue;
        if (vxHashGet(FUNC(fn)->ns, sym, &out)) return out;
    }
    vxRuntimeError(c, "undefined symbol: %s", vxSData(STR(sym)));
}

static void storeSym(vxFrame* f, vxRef sym, vxRef val)
{
    vxRef fn;
    if (vxHashTryReplace(f->locals, sym, val)) return;
    for (fn = f->func; IS_FUNC(fn); fn = FUNC(fn)->next)
        if (IS_HASH(FUNC(fn)->ns) && vxHashTryReplace(FUNC(fn)->ns, sym, val)) return;
    vxHashSet(f->locals, sym, val);
}

static void foreachStep(vxContext* c, int index)
{
    vxRef v = c->opStack[c->opTop - 2];
    int i;
    if (!IS_VEC(v)) vxRuntimeError(c, "foreach enumeration of non-vector");
    i = toIndex(c, c->opStack[c->opTop - 1]);
    if (i >= 0 && i < vxVecSize(v)) {
        c->opStack[c->opTop - 1] = vxNum(i + 1);
        PUSH(index ? vxNum(i) : VEC(v)->rec->v[i]);
    } else {
        PUSH(vxEnd());
    }
}

vxRef vxRun(vxContext* c)
{
    vxFrame* f;
    vxCode* cd;
    vxRef* cs;
    c->dieArg = vxNil();
    c->error[0] = 0;
    RELOAD();
    for (;;) {
        int op;
        c->ntemps = 0;
        if (f->ip >= cd->codeLen) vxRuntimeError(c, "BUG: bad opcode");
        op = cd->byteCode[f->ip++];
        switch (op) {
        case VX_OP_NOT: TOP() = vxNum(truth(TOP()) ? 0 : 1); break;
        case VX_OP_MUL: BINOP(x_ * y_); break;
        case VX_OP_ADD: BINOP(x_ + y_); break;
        case VX_OP_SUB: BINOP(x_ - y_); break;
        case VX_OP_DIV: BINOP(x_ / y_); break;
        case VX_OP_NEG: TOP() = vxNum(-toNum(c, TOP())); break;
        case VX_OP_CONCAT: {
            vxRef b = c->opStack[c->opTop - 1], a = c->opStack[c->opTop - 2], r;
            if (IS_VEC(a) && IS_VEC(b)) {
                int na = vxVecSize(a), nb = vxVecSize(b);
                r = vxNewVector(c);
                if (na + nb) {
                    vxVecSetSize(c, r, na + nb);
                    if (na) memcpy(VEC(r)->rec->v, VEC(a)->rec->v, sizeof(vxRef) * (size_t)na);
                    if (nb) memcpy(VEC(r)->rec->v + na, VEC(b)->rec->v, sizeof(vxRef) * (size_t)nb);
                }
            } else {
                vxRef sa = stringify(c, a), sb;
                vxTempSave(c, sa);
                sb = stringify(c, b);
                vxTempSave(c, sb);
                if ((long long)vxSLen(STR(sa)) + vxSLen(STR(sb)) > 0x7ffffff0)
                    vxRuntimeError(c, "string too long");
                r = vxStrConcat(vxNewString(c), sa, sb);
            }
            c->opTop--;
            TOP() = r;
            break;
        }
        case VX_OP_LESS: CMPOP(x_ < y_); break;
        case VX_OP_LESS_EQ: CMPOP(x_ <= y_); break;
        case VX_OP_GREATER: CMPOP(x_ > y_); break;
        case VX_OP_GREATER_EQ: CMPOP(x_ >= y_); break;
        case VX_OP_EQUAL: {
            vxRef b = POP();
            TOP() = vxNum(vxEqual(TOP(), b) ? 1 : 0);
            break;
        }
        case VX_OP_NOT_EQUAL: {
            vxRef b = POP();
            TOP() = vxNum(vxEqual(TOP(), b) ? 0 : 1);
            break;
        }
        case VX_OP_EACH_VALUE: foreachStep(c, 0); break;
        case VX_OP_EACH_INDEX: foreachStep(c, 1); break;
        case VX_OP_JUMP: f->ip = cd->byteCode[f->ip]; break;
        case VX_OP_LOOP_JUMP:
            if (vxBottleneckPending()) vxCheckBottleneck();
            f->ip = cd->byteCode[f->ip];
            break;
        case VX_OP_POP_JUMP_IF_FALSE: {
            vxRef x = POP();
            if (!truth(x)) f->ip = cd->byteCode[f->ip];
            else f->ip++;
            break;
        }
        case VX_OP_JUMP_IF_END:
            if (IS_END(TOP())) {
                c->opTop--;
                f->ip = cd->byteCode[f->ip];
            } else {
                f->ip++;
            }
            break;
        case VX_OP_JUMP_IF_TRUE:
            if (truth(TOP())) f->ip = cd->byteCode[f->ip];
            else f->ip++;
            break;
        case VX_OP_JUMP_IF_FALSE:
            if (!truth(TOP())) f->ip = cd->byteCode[f->ip];
            else f->ip++;
            break;
        case VX_OP_CALL: {
            int n = ARG();
            if (setupCall(c, n, 0, 0)) RELOAD();
            break;
        }
        case VX_OP_CALL_METHOD: {
            int n = ARG();
            if (setupCall(c, n, 1, 0)) RELOAD();
            break;
        }
        case VX_OP_CALL_NAMED:
            if (setupCall(c, 1, 0, 1)) RELOAD();
            break;
        case VX_OP_CALL_METHOD_NAMED:
            if (setupCall(c, 1, 1, 1)) RELOAD();
            break;
        case VX_OP_RETURN: {
            vxRef v = POP();
            int bp = f->bp;
            c->dieArg = vxNil();
            if (c->child) {
                vxFreeContext(c->child);
                c->child = 0;
                c->childCaught = 0;
            }
            if (--c->fTop == 0) return v;
            c->opTop = bp;
            c->opStack[c->opTop++] = v;
            RELOAD();
            break;
        }
        case VX_OP_PUSH_CONST: {
            vxRef k = cs[ARG()];
            if (IS_CODE(k)) {
                vxRef fn = vxNewFunc(c, k);
                FUNC(fn)->ns = f->locals;
                FUNC(fn)->next = f->func;
                k = fn;
            }
            PUSH(k);
            break;
        }
        case VX_OP_PUSH_ONE: PUSH(vxNum(1)); break;
        case VX_OP_PUSH_ZERO: PUSH(vxNum(0)); break;
        case VX_OP_PUSH_NIL: PUSH(vxNil()); break;
        case VX_OP_POP: c->opTop--; break;
        case VX_OP_DUP: PUSH(TOP()); break;
        case VX_OP_SWAP: {
            vxRef t = TOP();
            TOP() = c->opStack[c->opTop - 2];
            c->opStack[c->opTop - 2] = t;
            break;
        }
        case VX_OP_STORE_ELEM: {
            /* Operands stay on the stack (and so stay reachable) until the
             * store is done: storing may grow storage and collect. */
            storeElem(c, c->opStack[c->opTop - 2], c->opStack[c->opTop - 1], c->opStack[c->opTop - 3]);
            c->opTop -= 2;
            break;
        }
        case VX_OP_LOAD_ELEM: {
            vxRef k = POP();
            TOP() = loadElem(c, TOP(), k);
            break;
        }
        case VX_OP_LOAD_MEMBER: {
            vxRef name = cs[ARG()], out = vxNil();
            int budget = 64;
            const char* err = 0;
            int r = getMember(c, TOP(), name, &out, &budget, &err);
            if (r == MEMBER_FOUND) TOP() = out;
            else if (r == MEMBER_NONE) vxRuntimeError(c, "No such member: %s", vxSData(STR(name)));
            else vxRuntimeError(c, "%s", err);
            break;
        }
        case VX_OP_STORE_MEMBER: {
            vxRef k = c->opStack[c->opTop - 1], o = c->opStack[c->opTop - 2], v = c->opStack[c->opTop - 3];
            if (IS_HASH(o)) {
                vxHashSet(o, k, v);
            } else if (IS_GHOST(o)) {
                vxGhostType* t = GHOST(o)->gtype;
                if (!t || !t->setMember) vxRuntimeError(c, "ghost does not support member access");
                t->setMember(c, GHOST(o)->ptr, k, v);
            } else {
                vxRuntimeError(c, "non-object does not have member: %s", vxStrData(k) ? vxStrData(k) : "");
            }
            c->opTop -= 2;
            break;
        }
        case VX_OP_LOAD_SYM: {
            vxRef sym = cs[ARG()];
            vxRef v = lookupSym(c, f, sym);
            PUSH(v);
            break;
        }
        case VX_OP_STORE_LOCAL: {
            vxHashSet(f->locals, c->opStack[c->opTop - 1], c->opStack[c->opTop - 2]);
            c->opTop--;
            break;
        }
        case VX_OP_STORE_SYM: {
            storeSym(f, c->opStack[c->opTop - 1], c->opStack[c->opTop - 2]);
            c->opTop--;
            break;
        }
        case VX_OP_NEW_VECTOR: PUSH(vxNewVector(c)); break;
        case VX_OP_VECTOR_APPEND: {
            if (vxVecAppend(c->opStack[c->opTop - 2], c->opStack[c->opTop - 1]) < 0)
                vxRuntimeError(c, "vector too large");
            c->opTop--;
            break;
        }
        case VX_OP_NEW_HASH: PUSH(vxNewHash(c)); break;
        case VX_OP_HASH_PUT: {
            vxHashSet(c->opStack[c->opTop - 3], c->opStack[c->opTop - 2], c->opStack[c->opTop - 1]);
            c->opTop -= 2;
            break;
        }
        case VX_OP_MARK:
            if (c->markTop >= VX_MAX_MARK) vxRuntimeError(c, "mark stack overflow");
            c->markStack[c->markTop++] = c->opTop;
            break;
        case VX_OP_UNMARK:
            if (c->markTop > 0) c->markTop--;
            break;
        case VX_OP_UNWIND:
            if (c->markTop > 0) c->opTop = c->markStack[c->markTop - 1];
            break;
        case VX_OP_UNWIND_POP:
            if (c->markTop > 0) c->opTop = c->markStack[--c->markTop];
            break;
        case VX_OP_DUP_TWO:
            PUSH(c->opStack[c->opTop - 2]);
            PUSH(c->opStack[c->opTop - 2]);
            break;
        case VX_OP_PUSH_END: PUSH(vxEnd()); break;
        case VX_OP_ROTATE: {
            vxRef a = c->opStack[c->opTop - 3], b = c->opStack[c->opTop - 2], t = TOP();
            c->opStack[c->opTop - 3] = t;
            c->opStack[c->opTop - 2] = a;
            c->opStack[c->opTop - 1] = b;
            break;
        }
        case VX_OP_UNPACK: {
            int n = ARG(), i;
            vxRef v = POP();
            if (!IS_VEC(v) || vxVecSize(v) < n) vxRuntimeError(c, "short or invalid multi-assignment vector");
            if (c->opTop + n > VX_MAX_STACK) vxRuntimeError(c, "stack overflow");
            for (i = n - 1; i >= 0; i--) c->opStack[c->opTop++] = VEC(v)->rec->v[i];
            break;
        }
        case VX_OP_SLICE_ONE: {
            vxRef i = c->opStack[c->opTop - 1], res = c->opStack[c->opTop - 2], src = c->opStack[c->opTop - 3];
            if (!IS_VEC(src)) vxRuntimeError(c, "cannot slice non-vector");
            vxVecAppend(res, VEC(src)->rec->v[vecIndex(c, i, vxVecSize(src), "vector")]);
            c->opTop--;
            break;
        }
        case VX_OP_SLICE_RANGE: {
            vxRef b = c->opStack[c->opTop - 1], a = c->opStack[c->opTop - 2];
            vxRef res = c->opStack[c->opTop - 3], src = c->opStack[c->opTop - 4];
            int from, to, size, i;
            if (!IS_VEC(src)) vxRuntimeError(c, "cannot slice non-vector");
            size = vxVecSize(src);
            to = sliceIndex(c, b, size, -1);
            from = sliceIndex(c, a, size, 0);
            for (i = from; i <= to; i++) vxVecAppend(res, VEC(src)->rec->v[i]);
            c->opTop -= 2;
            break;
        }
        case VX_OP_BIT_AND: BITOP(&); break;
        case VX_OP_BIT_OR: BITOP(|); break;
        case VX_OP_BIT_XOR: BITOP(^); break;
        case VX_OP_BIT_NOT: TOP() = vxNum((double)~toInt32(toNum(c, TOP()))); break;
        default:
            vxRuntimeError(c, "BUG: bad opcode");
        }
    }
}

/* ---- entry points ---- */

static vxRef callBody(vxContext* c, vxRef func, int argc, vxRef* args, vxRef me, vxRef locals)
{
    int i;
    vxRef code;
    vxTempSave(c, func);
    for (i = 0; i < argc; i++) vxTempSave(c, args[i]);
    vxTempSave(c, me);
    vxTempSave(c, locals);
    c->dieArg = vxNil();
    c->error[0] = 0;
    if (IS_CODE(func)) {
        if (IS_NIL(locals)) locals = vxNewHash(c);
        func = vxNewFunc(c, func);
        FUNC(func)->ns = locals;
    }
    if (!IS_FUNC(func)) uncallable(c, func);
    code = FUNC(func)->code;
    if (IS_CCODE(code)) return callNative(c, CCODE(code), me, argc, args);
    if (!IS_CODE(code)) uncallable(c, func);
    if (IS_NIL(locals)) locals = vxNewHash(c);
    if (!IS_NIL(me)) vxHashSet(locals, vxG->meRef, me);
    c->markTop = 0;
    c->opTop = 0;
    c->fTop = 1;
    c->fStack[0].func = func;
    c->fStack[0].locals = locals;
    c->fStack[0].ip = 0;
    c->fStack[0].bp = 0;
    bindArgs(c, CODE(code), locals, args, argc, -1);
    return vxRun(c);
}

vxRef vxCall(vxContext* c, vxRef func, int argc, vxRef* args, vxRef me, vxRef locals)
{
    jmp_buf saved;
    vxRef result;
    int top = c->parent == 0;
    memcpy(saved, c->jumpHandle, sizeof saved);
    if (top) vxBlockingEnd();
    if (setjmp(c->jumpHandle)) {
        if (top) vxBlockingBegin();
        memcpy(c->jumpHandle, saved, sizeof saved);
        return vxNil();
    }
    result = callBody(c, func, argc, args, me, locals);
    if (top) vxBlockingBegin();
    memcpy(c->jumpHandle, saved, sizeof saved);
    return result;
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
    if (nested) vxBlockingEnd();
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

vxRef vxContinue(vxContext* c)
{
    jmp_buf saved;
    vxRef result = vxNil();
    int top = c->parent == 0;
    memcpy(saved, c->jumpHandle, sizeof saved);
    if (top) vxBlockingEnd();
    if (setjmp(c->jumpHandle)) {
        if (top) vxBlockingBegin();
        memcpy(c->jumpHandle, saved, sizeof saved);
        return vxNil();
    }
    if (c->child) {
        result = vxContinue(c->child);
        vxFreeContext(c->child);
        c->child = 0;
    }
    if (c->opTop >= VX_MAX_STACK) vxRuntimeError(c, "stack overflow");
    c->opTop = c->opFrame;
    c->opStack[c->opTop++] = result;
    result = c->fTop > 0 ? vxRun(c) : result;
    if (top) vxBlockingBegin();
    memcpy(c->jumpHandle, saved, sizeof saved);
    return result;
}

vxRef vxBindFunction(vxContext* c, vxRef code, vxRef ns)
{
    vxRef f = vxNewFunc(c, code);
    FUNC(f)->ns = ns;
    return f;
}

vxRef vxBindToContext(vxContext* c, vxRef code)
{
    vxRef f = vxNewFunc(c, code);
    if (c->fTop) {
        FUNC(f)->ns = c->fStack[c->fTop - 1].locals;
        FUNC(f)->next = c->fStack[c->fTop - 1].func;
    }
    return f;
}

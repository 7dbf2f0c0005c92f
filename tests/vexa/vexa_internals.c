/* Scenarios that need the interpreter's internals, driven from the tests. */
#include <vexa/parse.h>
#include <vexa/vxdata.h>

#include "vexa_internals.h"

#include <stdio.h>

/* Drives the interpreter's internals from C and boils each scenario down to an int, in some cases
   with text in a caller's buffer, that a test can compare. The scenarios that run or compile a
   script build a context of their own and free it on every way out, while the token and
   spare-block ones work on a zeroed parser and walk its arena list to free it. Where a scenario
   can fail to parse, run or fit its output, it reports -1. */
static const char kLong[] = "a string with storage of its own, past the inline size";

/* Returns the vector's size after the last removal, 8 - 4 - 1 = 3, if the string came back intact,
   else -1. A negative removeAt takes the last element; otherwise it must be 0 to 3, as the four
   removals drop slots 7 to 4. */
int vexaTestRemovedValueSurvivesShrinking(int removeAt)
{
    vxContext* c = vxNewContext();
    vxRef v = vxNewVector(c), s, out;
    int key = vxGCSave(v), i, len;
    void* block = vxAlloc(16);
    vxVecSetSize(c, v, 8);
    /* Four removals leave 4 of 8 slots; the fifth shrinks the storage. The
     * string is reachable through nothing but the vector. */
    s = vxNewStr(c, kLong);
    vxVecSet(v, removeAt < 0 ? 3 : removeAt, s);
    /* Emptying the temporaries leaves the vector as the string's only holder; v itself stays alive
       through key. */
    c->ntemps = 0;
    for (i = 0; i < 4; i++) vxVecRemoveLast(v);
    /* The dead list full and a collection asked for: the replacement of
     * the storage runs a rendezvous, which collects. */
    VX_LOCK();
    /* ndead is read under the lock, which is dropped around each vxGCDeadBlock call and retaken
       before the next test. */
    while (vxG->ndead < vxG->deadsz) {
        VX_UNLOCK();
        vxGCDeadBlock(&block, vxAlloc(16));
        VX_LOCK();
    }
    vxG->needGC = 1;
    VX_UNLOCK();
    out = removeAt < 0 ? vxVecRemoveLast(v) : vxVecRemoveAt(v, removeAt);
    len = vxIsString(out) && vxStrLen(out) == (int)sizeof kLong - 1 &&
                  memcmp(vxStrData(out), kLong, sizeof kLong - 1) == 0
              ? vxVecSize(v)
              : -1;
    vxGCRelease(key);
    free(block);
    vxFreeContext(c);
    return len;
}

/* The count returned covers constants of every kind, while out lists just the numbers, separated
   by spaces. */
int vexaTestNumberConstants(const char* src, char* out, int n)
{
    vxContext* c = vxNewContext();
    int line = 0, i, used = 0, count;
    vxRef code = vxParseCode(c, vxNewStr(c, "<constants>"), 1, src, (int)strlen(src), &line);
    out[0] = 0;
    if (vxIsNil(code)) {
        vxFreeContext(c);
        return -1;
    }
    count = CODE(code)->nConstants;
    for (i = 0; i < count && used < n; i++) {
        vxRef k = CODE(code)->constants[i];
        char num[32];
        if (!vxIsNum(k)) continue;
        vxFormatNumber(num, k.p.num);
        used += snprintf(out + used, (size_t)(n - used), "%s%s", used ? " " : "", num);
    }
    vxFreeContext(c);
    return count;
}

/* Bit 1 means xcode was there before the run, 2 after it, and 4 << i that names[i] has it. A main
   code built by running plus the second function gives 2 + 8 = 10. */
int vexaTestRunWordsBuilt(const char* src, const char* const* names, int nnames)
{
    vxContext* c = vxNewContext();
    int line = 0, bits = 0, i, codeKey, localsKey;
    vxRef code = vxParseCode(c, vxNewStr(c, "<run words>"), 1, src, (int)strlen(src), &line), locals;
    if (vxIsNil(code)) {
        vxFreeContext(c);
        return -1;
    }
    codeKey = vxGCSave(code);
    locals = vxNewHash(c);
    localsKey = vxGCSave(locals);
    if (CODE(code)->xcode) bits |= 1;
    /* The script's definitions land in locals, where the loop below looks the names up. */
    vxCall(c, vxBindToContext(c, code), 0, 0, vxNil(), locals);
    if (vxGetError(c)) bits = -1;
    else if (CODE(code)->xcode) bits |= 2;
    for (i = 0; i < nnames && bits >= 0; i++) {
        vxRef f;
        if (!vxHashGet(locals, vxNewStr(c, names[i]), &f) || !IS_FUNC(f)) bits = -1;
        else if (CODE(FUNC(f)->code)->xcode) bits |= 4 << i;
    }
    vxGCRelease(localsKey);
    vxGCRelease(codeKey);
    vxFreeContext(c);
    return bits;
}

int vexaTestTokenCount(const char* src)
{
    vxParser* p = vxAllocZero(sizeof(vxParser));
    int n = -1;
    p->context = vxNewContext();
    p->buf = src;
    p->len = (int)strlen(src);
    p->firstLine = 1;
    /* n is assigned only once vxLex has returned, so a jump out of it finds n still -1. */
    if (setjmp(p->jumpHandle) == 0) {
        vxNode* t;
        vxLex(p);
        for (n = 0, t = p->head; t; t = t->next) n++;
    }
    while (p->arena) {
        vxArenaBlock* b = p->arena->next;
        free(p->arena);
        p->arena = b;
    }
    vxFreeContext(p->context);
    free(p);
    return n;
}

/* Writes the code object cd and the code objects among its constants, in
 * constant order, as text. */
static int dumpCode(const vxCode* cd, char* out, int n, int used)
{
    int i;
/* snprintf returns the length it wanted: with n 10 and used 8, a 5-character piece makes used 13,
   later PUTs write nothing, and the caller sees the overflow. */
#define PUT(...) \
    do { \
        if (used < n) used += snprintf(out + used, (size_t)(n - used), __VA_ARGS__); \
    } while (0)
    PUT("code %u %d:", (unsigned)cd->argWord, cd->codeLen);
    for (i = 0; i < cd->codeLen; i++) PUT(" %d", cd->byteCode[i]);
    PUT("\nlines:");
    for (i = 0; i < cd->lineLen; i++) PUT(" %d", cd->lineIps[i]);
    PUT("\nconstants:");
    for (i = 0; i < cd->nConstants; i++) {
        vxRef k = cd->constants[i];
        /* %a prints the double exactly, so constants that differ in the last bit differ in the
           text. */
        if (IS_NUM(k)) PUT(" %a", k.p.num);
        else if (IS_STR(k)) PUT(" \"%s\"", vxSData(STR(k)));
        else PUT(" <%d>", IS_NIL(k) ? -1 : OBJ_TYPE(k));
    }
    PUT("\n");
#undef PUT
    for (i = 0; i < cd->nConstants; i++)
        if (IS_CODE(cd->constants[i])) used = dumpCode(CODE(cd->constants[i]), out, n, used);
    return used;
}

int vexaTestCompiledText(const char* src, char* out, int n)
{
    vxContext* c = vxNewContext();
    int line = 0, used;
    vxRef code = vxParseCode(c, vxNewStr(c, "<compiled>"), 1, src, (int)strlen(src), &line);
    out[0] = 0;
    if (vxIsNil(code)) used = snprintf(out, (size_t)n, "error: %s at line %d", vxGetError(c), line);
    else used = dumpCode(CODE(code), out, n, 0);
    vxFreeContext(c);
    /* used == n already means a lost character, since the terminator needs a place. */
    return used < n ? used : -1;
}

int vexaTestSpareBlocks(void)
{
    vxParser* p = vxAllocZero(sizeof(vxParser));
    void *a, *b, *c, *d;
    int bits = 0;
    p->len = 0;
    a = vxParseTake(p, 4000);
    b = vxParseTake(p, 4000);
    vxParseGive(p, a, 4000);
    /* The same size again: the block given back. */
    if ((c = vxParseTake(p, 4000)) == a) bits |= 1;
    vxParseGive(p, b, 4000);
    /* Another size of the same class: a block of its own. */
    if ((d = vxParseTake(p, 3000)) != b && d != a) bits |= 2;
    /* The 3000-byte request must have left b spare for this one; all three checks passing gives 7. */
    if (vxParseTake(p, 4000) == b) bits |= 4;
    (void)c;
    while (p->arena) {
        vxArenaBlock* n = p->arena->next;
        free(p->arena);
        p->arena = n;
    }
    free(p);
    return bits;
}

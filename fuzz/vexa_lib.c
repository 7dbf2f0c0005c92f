/* Calls the pure library functions (core, math, bits, utf8) with arguments
 * decoded from arbitrary bytes: every call must return or raise a script
 * error, never crash or touch memory outside its objects. */
#include <vexa/vexa.h>
#include <vexa/vexalib.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static vxContext* ctx;
static vxRef funcs; /* vector of every function of the modules */
static vxRef cmpFn;

static void collect(vxRef module)
{
    vxRef keys = vxNewVector(ctx);
    int i;
    vxHashKeys(module, keys);
    for (i = 0; i < vxVecSize(keys); i++) {
        vxRef f;
        vxHashGet(module, vxVecGet(keys, i), &f);
        if (vxIsFunc(f)) vxVecAppend(funcs, f);
    }
}

static void setUp(void)
{
    vxRef core;
    funcs = vxNewVector(ctx);
    vxSave(ctx, funcs);
    core = vxInitCoreLib(ctx);
    vxSave(ctx, core);
    vxHashGet(core, vxIntern(vxNewStr(ctx, "cmp")), &cmpFn);
    collect(core);
    collect(vxInitMathLib(ctx));
    collect(vxInitBitsLib(ctx));
    collect(vxInitUtf8Lib(ctx));
    vxSave(ctx, cmpFn);
}

typedef struct reader {
    const uint8_t* p;
    size_t n;
} reader;

static int byte(reader* r)
{
    if (!r->n) return -1;
    r->n--;
    return *r->p++;
}

/* One argument: its kind from one byte, then its payload. */
static vxRef argument(reader* r)
{
    int kind = byte(r), len, i;
    double d = 0;
    vxRef v;
    switch (kind < 0 ? 0 : kind % 7) {
    case 1:
        len = r->n < sizeof d ? (int)r->n : (int)sizeof d;
        memcpy(&d, r->p, (size_t)len);
        r->p += len;
        r->n -= (size_t)len;
        return vxNum(d);
    case 2: /* a string of up to 255 bytes */
    case 3:
        len = byte(r);
        if (len < 0) len = 0;
        if ((size_t)len > r->n) len = (int)r->n;
        v = vxNewStrLen(ctx, (const char*)r->p, len);
        r->p += len;
        r->n -= (size_t)len;
        if (kind % 7 == 3) vxHashCode(v); /* a string that served as a key */
        return v;
    case 4:
        v = vxNewVector(ctx);
        len = byte(r) & 15;
        for (i = 0; i < len; i++) vxVecAppend(v, vxNum(byte(r)));
        return v;
    case 5:
        v = vxNewHash(ctx);
        vxHashSet(v, vxNewStr(ctx, "a"), vxNum(byte(r)));
        return v;
    case 6:
        return cmpFn;
    }
    return vxNil();
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reader r = {data, size};
    vxRef args[5];
    int f, argc, i;
    static int ready;
    /* A fresh context per input: its temporaries end with it. */
    ctx = vxNewContext();
    if (!ready) {
        setUp();
        ready = 1;
    }
    f = byte(&r);
    argc = byte(&r);
    if (f >= 0 && argc >= 0) {
        argc %= 6;
        for (i = 0; i < argc; i++) args[i] = argument(&r);
        vxCall(ctx, vxVecGet(funcs, f % vxVecSize(funcs)), argc, args, vxNil(), vxNil());
    }
    vxFreeContext(ctx);
    return 0;
}

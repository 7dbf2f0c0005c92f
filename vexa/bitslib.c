/* The bits module: bit fields read from and written into byte strings.
 * Bit position i is bit 7 - (i mod 8) of byte i / 8. */
#include <vexa/libutil.h>
#include <vexa/vexalib.h>

/* Checks (s, start, length) and the bounds; returns the string's bytes. */
static unsigned char* fieldArgs(vxContext* c, int argc, vxRef* args, const char* msg, int64_t* start,
                                int64_t* len)
{
    double ds, dl;
    int64_t bitsInString;
    if (argc < 3 || !IS_STR(args[0]) || STR(args[0])->hashcode || !vxLibNum(args[1], &ds) ||
        !vxLibNum(args[2], &dl) || ds < 0 || dl < 0)
        vxRuntimeError(c, "%s", msg);
    *start = vxLibInt64(ds);
    *len = vxLibInt64(dl);
    bitsInString = 8 * (int64_t)vxSLen(STR(args[0]));
    if (*start > bitsInString || *len > bitsInString - *start) vxRuntimeError(c, "bitfield out of bounds");
    return (unsigned char*)vxSData(STR(args[0]));
}

static int bitAt(const unsigned char* s, int64_t pos) { return (s[pos >> 3] >> (7 - (pos & 7))) & 1; }

/* The field as an unsigned number, the bit at start the most significant.
 * Fields are at most 32 bits wide: a longer one is refused rather than
 * folded into a meaningless value. */
static uint32_t readField(vxContext* c, int argc, vxRef* args, int* width)
{
    int64_t start, len, i;
    uint32_t r = 0;
    const unsigned char* s = fieldArgs(c, argc, args, "missing/bad argument to fld/sfld", &start, &len);
    if (len > 32) vxRuntimeError(c, "missing/bad argument to fld/sfld");
    for (i = 0; i < len; i++) r |= (uint32_t)bitAt(s, start + len - 1 - i) << i;
    *width = (int)len;
    return r;
}

static vxRef f_fld(vxContext* c, vxRef me, int argc, vxRef* args)
{
    int width;
    (void)me;
    return vxNum((double)readField(c, argc, args, &width));
}

static vxRef f_sfld(vxContext* c, vxRef me, int argc, vxRef* args)
{
    int width;
    uint32_t r;
    (void)me;
    r = readField(c, argc, args, &width);
    if (width > 0 && width < 32 && ((r >> (width - 1)) & 1)) r |= ~0u << width;
    return vxNum((double)(int32_t)r);
}

static vxRef f_setfld(vxContext* c, vxRef me, int argc, vxRef* args)
{
    int64_t start, len, i;
    double dv;
    uint32_t v;
    unsigned char* s;
    (void)me;
    if (argc < 4 || !vxLibNum(args[3], &dv)) vxRuntimeError(c, "missing/bad argument to setfld");
    s = fieldArgs(c, argc, args, "missing/bad argument to setfld", &start, &len);
    v = (uint32_t)(uint64_t)vxLibInt64(dv);
    /* The value's least significant bit goes to position start. */
    for (i = 0; i < len; i++) {
        int64_t pos = start + i;
        unsigned char mask = (unsigned char)(1u << (7 - (pos & 7)));
        if ((v >> (i & 31)) & 1) s[pos >> 3] |= mask;
        else s[pos >> 3] &= (unsigned char)~mask;
    }
    return vxNil();
}

static vxRef f_buf(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    vxRef s;
    int n;
    (void)me;
    if (argc < 1 || !vxLibNum(args[0], &d) || !(d >= 0 && d <= VX_LIB_MAX_STR))
        vxRuntimeError(c, "missing/bad argument to buf");
    n = (int)d;
    s = vxNewString(c);
    vxStrSetLen(STR(s), n);
    memset(vxSData(STR(s)), 0, (size_t)n);
    return s;
}

static const vxCFuncEntry bitsLib[] = {
    {"sfld", f_sfld}, {"fld", f_fld}, {"setfld", f_setfld}, {"buf", f_buf}, {0, 0},
};

vxRef vxInitBitsLib(vxContext* c) { return vxBuildLib(c, bitsLib); }

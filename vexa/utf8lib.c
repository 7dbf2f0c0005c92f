/* The utf8 module: character operations over byte strings, with the
 * classic UTF-8 forms of up to six bytes and no overlong encodings. */
#include <vexa/libutil.h>
#include <vexa/vexalib.h>

/* The largest value each sequence length holds, by length - 1. */
static const uint32_t limits[6] = {0x7f, 0x7ff, 0xffff, 0x1fffff, 0x3ffffff, 0x7fffffff};

static int encodedLength(uint32_t v)
{
    int n = 1;
    while (n < 6 && v > limits[n - 1]) n++;
    return n;
}

/* Writes the encoding of v into out (6 bytes); returns its length. */
static int encode(int64_t code, char* out)
{
    uint32_t v;
    int n, i;
    if (code < 0) {
        out[0] = (char)(code & 0xff);
        return 1;
    }
    v = code > 0x7fffffff ? 0x7fffffff : (uint32_t)code;
    n = encodedLength(v);
    if (n == 1) {
        out[0] = (char)v;
        return 1;
    }
    for (i = n - 1; i > 0; i--) {
        out[i] = (char)(0x80 | (v & 0x3f));
        v >>= 6;
    }
    out[0] = (char)((0xff00u >> n) | v);
    return n;
}

/* Decodes the sequence at s (n bytes remain); returns its length, 0 when it
 * is not a valid minimal sequence. */
static int decode(const unsigned char* s, int64_t n, uint32_t* out)
{
    int k = 0, i;
    uint32_t v;
    if (n <= 0) return 0;
    if (s[0] < 0x80) {
        *out = s[0];
        return 1;
    }
    while (k < 7 && (s[0] << k) & 0x80) k++;
    if (k < 2 || k > 6 || k > n) return 0;
    v = s[0] & (0x7fu >> k);
    for (i = 1; i < k; i++) {
        if ((s[i] & 0xc0) != 0x80) return 0;
        v = (v << 6) | (s[i] & 0x3f);
    }
    if (encodedLength(v) != k) return 0;
    *out = v;
    return k;
}

/* Skips up to count characters from pos; stops early at the end of the
 * string. Returns 0 when an invalid sequence is met. */
static int skip(const unsigned char* s, int64_t len, int64_t* pos, int64_t count)
{
    uint32_t v;
    while (count-- > 0 && *pos < len) {
        int k = decode(s + *pos, len - *pos, &v);
        if (!k) return 0;
        *pos += k;
    }
    return 1;
}

static vxRef f_chstr(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    char buf[6];
    (void)me;
    if (argc < 1 || !vxLibNum(args[0], &d)) vxRuntimeError(c, "bad/missing argument to utf8.chstr");
    return vxNewStrLen(c, buf, encode(vxLibInt64(d), buf));
}

static vxRef f_strc(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    int64_t pos = 0, len, index;
    const unsigned char* s;
    uint32_t v;
    (void)me;
    if (argc < 2 || !IS_STR(args[0]) || !vxLibNum(args[1], &d) || d < 0)
        vxRuntimeError(c, "bad/missing argument to utf8.strc");
    s = (const unsigned char*)vxSData(STR(args[0]));
    len = vxSLen(STR(args[0]));
    index = vxLibInt64(d);
    if (!skip(s, len, &pos, index) || !decode(s + pos, len - pos, &v))
        vxRuntimeError(c, "utf8 encoding error in utf8.strc");
    return vxNum(v);
}

static vxRef f_substr(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double ds, dn = 0;
    int64_t len, from = 0, to;
    const unsigned char* s;
    int counted = argc > 2 && !IS_NIL(args[2]);
    (void)me;
    if (argc < 2 || !IS_STR(args[0]) || !vxLibNum(args[1], &ds) || (counted && !vxLibNum(args[2], &dn)))
        vxRuntimeError(c, "bad/missing argument to utf8.substr");
    s = (const unsigned char*)vxSData(STR(args[0]));
    len = vxSLen(STR(args[0]));
    if (!skip(s, len, &from, ds > 0 ? vxLibInt64(ds) : 0)) vxRuntimeError(c, "start index overrun in utf8.substr");
    to = from;
    if (!counted) to = len;
    else if (!skip(s, len, &to, dn > 0 ? vxLibInt64(dn) : 0)) vxRuntimeError(c, "end index overrun in utf8.substr");
    return vxNewStrLen(c, (const char*)s + from, (int)(to - from));
}

static vxRef f_size(vxContext* c, vxRef me, int argc, vxRef* args)
{
    int64_t pos = 0, len, n = 0;
    const unsigned char* s;
    uint32_t v;
    (void)me;
    if (argc < 1 || !IS_STR(args[0])) vxRuntimeError(c, "bad/missing argument to utf8.size");
    s = (const unsigned char*)vxSData(STR(args[0]));
    len = vxSLen(STR(args[0]));
    while (pos < len) {
        int k = decode(s + pos, len - pos, &v);
        if (!k) vxRuntimeError(c, "utf8 encoding error in utf8.size");
        pos += k;
        n++;
    }
    return vxNum((double)n);
}

static vxRef f_validate(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d = 63;
    char rep[6];
    int nrep;
    int64_t pos = 0, len;
    vxLibBuf out;
    uint32_t v;
    (void)me;
    if (argc < 1 || !IS_STR(args[0]) || (argc > 1 && !vxLibNum(args[1], &d)))
        vxRuntimeError(c, "bad/missing argument to utf8.validate");
    nrep = encode(vxLibInt64(d), rep);
    len = vxSLen(STR(args[0]));
    vxLibBufInit(&out);
    while (pos < len) {
        /* The buffer may grow into a new string: re-read the source. */
        const unsigned char* s = (const unsigned char*)vxSData(STR(args[0]));
        int k = decode(s + pos, len - pos, &v);
        if (k) vxLibBufPut(c, &out, (const char*)s + pos, k);
        else vxLibBufPut(c, &out, rep, nrep);
        pos += k ? k : 1;
    }
    return vxLibBufString(c, &out);
}

static const vxCFuncEntry utf8Lib[] = {
    {"chstr", f_chstr}, {"strc", f_strc}, {"substr", f_substr}, {"size", f_size}, {"validate", f_validate}, {0, 0},
};

vxRef vxInitUtf8Lib(vxContext* c) { return vxBuildLib(c, utf8Lib); }

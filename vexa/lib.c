/* The core built-in library: containers, conversions, strings, type
 * queries, calls and errors, sorting, random numbers and ranges. */
#include <vexa/libutil.h>
#include <vexa/vexalib.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Implements the script-level built-in functions, which share one native signature (context,
   receiver, argument count, argument array) and are registered by name through the table at the
   end. A function checks its arguments first, then works on the values and returns one value; a
   bad call leaves through vxRuntimeError, which does not come back. Text of unknown length is
   gathered in a growing buffer, and parts of vectors are copied by one helper that subvec, call
   and sort share. Calls back into script code run in a sub-context, so that a failure there can be
   caught or raised again in the caller. Pointers into strings and vectors are short-lived here,
   because an allocation may run a collection. */
static VX_NORETURN void argError(vxContext* c, const char* name)
{
    vxRuntimeError(c, "bad/missing argument to %s()", name);
}

/* A number argument truncated to 32 bits; non-numeric values count as 0. */
static int32_t intArg(int argc, vxRef* args, int i)
{
    double d;
    return i < argc && vxLibNum(args[i], &d) ? vxLibInt32(d) : 0;
}

/* Moves the buffer to a larger string object holding at least need bytes. The capacity doubles, so
   repeated small appends do not copy the text each time; with a capacity of 100 and a need of 250,
   doubling gives only 200, so 250 is taken. */
void vxLibBufGrow(vxContext* c, vxLibBuf* b, int64_t need)
{
    /* Doubled in 64 bits, so a large int capacity cannot overflow before it is clamped to
       VX_LIB_MAX_STR. */
    int64_t cap = (int64_t)b->cap * 2;
    vxRef holder;
    if (need > VX_LIB_MAX_STR) vxRuntimeError(c, "string too long");
    if (cap < need) cap = need;
    if (cap > VX_LIB_MAX_STR) cap = VX_LIB_MAX_STR;
    holder = vxNewString(c); /* a temporary of this call: collected after it */
    vxStrSetLen(STR(holder), (int)cap);
    /* Only the len bytes in use are copied, and this must happen before b->p is redirected, since
       b->p still names the old storage. */
    memcpy(vxSData(STR(holder)), b->p, (size_t)b->len);
    b->p = vxSData(STR(holder));
    b->cap = (int)cap;
}

/* ---- containers ---- */

static vxRef f_size(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)me;
    /* A string answers with its byte length, a vector with its element count and a hash with its
       entry count; other values raise an error rather than giving 0. */
    if (argc < 1) argError(c, "size");
    if (IS_STR(args[0])) return vxNum(vxSLen(STR(args[0])));
    if (IS_VEC(args[0])) return vxNum(vxVecSize(args[0]));
    if (IS_HASH(args[0])) return vxNum(vxHashCount(args[0]));
    vxRuntimeError(c, "object has no size()");
}

static vxRef f_keys(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxRef v;
    (void)me;
    if (argc < 1 || !IS_HASH(args[0])) argError(c, "keys");
    v = vxNewVector(c);
    vxHashKeys(args[0], v);
    return v;
}

/* Appends each further argument as one element, in order, to the vector itself and returns that
   same vector, not a copy. When an append fails partway, the elements added before it stay. */
static vxRef f_append(vxContext* c, vxRef me, int argc, vxRef* args)
{
    int i;
    (void)me;
    if (argc < 2 || !IS_VEC(args[0])) argError(c, "append");
    for (i = 1; i < argc; i++)
        if (vxVecAppend(args[0], args[i]) < 0) vxRuntimeError(c, "vector too large");
    return args[0];
}

static vxRef f_pop(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)me;
    if (argc < 1 || !IS_VEC(args[0])) argError(c, "pop");
    return vxVecRemoveLast(args[0]);
}

static vxRef f_setsize(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)me;
    if (argc < 2 || !IS_VEC(args[0])) argError(c, "setsize");
    vxVecSetSize(c, args[0], intArg(argc, args, 1)); /* raises for n < 0 */
    return args[0];
}

/* A new vector of n elements copied from the vector src from start on. The
 * source's storage is read after the allocations, which can run a
 * rendezvous that frees storage another thread replaced; elements a
 * concurrent shrink took away stay nil. */
static vxRef vecFrom(vxContext* c, vxRef src, int start, int n)
{
    vxRef v = vxNewVector(c);
    vxVecRec* r;
    /* For n of 0 or less the new vector is returned without being sized, so callers must not count
       on its rec being there; f_call tests n before it reads rec for this reason. */
    if (n > 0) {
        vxVecSetSize(c, v, n);
        r = IS_VEC(src) ? VEC(src)->rec : 0;
        if (r && start < r->size) {
            /* Fewer than n elements are copied when the source is now shorter: with 5 elements
               left, start 3 and n 4, m is 2 and the last two stay nil. */
            int m = r->size - start < n ? r->size - start : n;
            memcpy(VEC(v)->rec->v, r->v + start, sizeof(vxRef) * (size_t)m);
            /* The memcpy puts references straight into the storage instead of going through an
               append, so they are noted separately here. */
            vxVecNoteRefs(VEC(v), r->v + start, m);
        }
    }
    return v;
}

/* Copies the elements from start on, at most len of them; without a length, or with nil for it,
   the rest of the vector is taken. Fewer than two arguments give nil, while a negative start or
   length, or a start past the end, raises an error. */
static vxRef f_subvec(vxContext* c, vxRef me, int argc, vxRef* args)
{
    int64_t size, start, len;
    (void)me;
    if (argc < 2) return vxNil();
    if (!IS_VEC(args[0])) argError(c, "subvec");
    size = vxVecSize(args[0]);
    start = intArg(argc, args, 1);
    len = argc > 2 && !IS_NIL(args[2]) ? intArg(argc, args, 2) : size - start;
    if (start < 0 || start > size || len < 0) argError(c, "subvec");
    /* A length that is too long is cut, not refused: size 5, start 3 and length 10 give 2
       elements. A start equal to the size passes the check above and gives an empty vector. */
    if (len > size - start) len = size - start;
    return vecFrom(c, args[0], (int)start, (int)len);
}

/* Linear search by vxEqual for the first match. Nil means not found, which keeps it apart from
   index 0; a first argument that is neither nil nor a vector also gives nil. */
static vxRef f_vecindex(vxContext* c, vxRef me, int argc, vxRef* args)
{
    int i;
    (void)me;
    if (argc < 2 || IS_NIL(args[0]) || IS_NIL(args[1])) argError(c, "vecindex");
    if (!IS_VEC(args[0])) return vxNil();
    for (i = 0; i < vxVecSize(args[0]); i++)
        if (vxEqual(vxVecGet(args[0], i), args[1])) return vxNum(i);
    return vxNil();
}

/* Removes every element equal to the value, in place and in one pass: i reads, j writes, and j
   never passes i. Removing 1 from [1, 2, 1, 3] moves 2 and 3 down and ends with j = 2. The order
   of the kept elements does not change. */
static vxRef f_remove(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxVecRec* r;
    int i, j = 0;
    (void)me;
    if (argc < 2 || !IS_VEC(args[0]) || IS_NIL(args[1])) argError(c, "vec_remove");
    /* A vector without storage has nothing to remove, and the loop below would read through a null
       record. */
    if (!(r = VEC(args[0])->rec)) return args[0];
    for (i = 0; i < r->size; i++)
        if (!vxEqual(r->v[i], args[1])) r->v[j++] = r->v[i];
    r->size = j;
    return args[0];
}

static vxRef f_removeat(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    (void)me;
    if (argc < 2 || !IS_VEC(args[0]) || !vxLibNum(args[1], &d)) argError(c, "vec_removeat");
    /* Written as a negated range test so that NaN, for which both comparisons are false, is
       refused too. The range must be checked before the cast to int; an index of 1.7 then removes
       element 1. */
    if (!(d >= 0 && d < vxVecSize(args[0]))) argError(c, "vec_removeat");
    return vxVecRemoveAt(args[0], (int)d);
}

static vxRef f_delete(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)me;
    if (argc < 2 || !IS_HASH(args[0])) argError(c, "delete");
    vxHashDelete(args[0], args[1]);
    return args[0];
}

/* For a hash the second argument is looked up as a key, not as a value; for a vector the elements
   are compared one by one. The answer is 1 or 0, and nil for a container of another kind. */
static vxRef f_contains(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxRef out;
    int i;
    (void)me;
    if (argc < 2 || IS_NIL(args[0]) || IS_NIL(args[1])) argError(c, "contains");
    if (IS_HASH(args[0])) return vxNum(vxHashGet(args[0], args[1], &out) ? 1 : 0);
    if (!IS_VEC(args[0])) return vxNil();
    for (i = 0; i < vxVecSize(args[0]); i++)
        if (vxEqual(vxVecGet(args[0], i), args[1])) return vxNum(1);
    return vxNum(0);
}

/* ---- conversions ---- */

static vxRef f_int(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    (void)me;
    if (argc < 1) argError(c, "int");
    /* trunc rounds toward zero, so -2.7 becomes -2 and not -3. The result stays a double and is
       not limited to 32 bits; a value that is not numeric gives nil. */
    return vxLibNum(args[0], &d) ? vxNum(trunc(d)) : vxNil();
}

static vxRef f_num(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)c;
    (void)me;
    return argc < 1 ? vxNil() : vxNumValue(args[0]);
}

static vxRef f_str(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)me;
    if (argc < 1) argError(c, "str");
    return vxStrValue(c, args[0]);
}

/* ---- strings ---- */

static vxRef f_streq(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)c;
    (void)me;
    if (argc < 2) return vxNil();
    return vxNum(vxStrValueEqual(args[0], args[1]) ? 1 : 0);
}

/* Orders two strings byte by byte and returns -1, 0 or 1. When one is a prefix of the other, the
   shorter comes first: "ab" against "abc" gives -1. */
static vxRef f_cmp(vxContext* c, vxRef me, int argc, vxRef* args)
{
    /* Bytes are compared as signed, so those from 0x80 up are negative and sort before ASCII: 0xC3
       counts as -61 and comes before "a", which is 97. */
    const signed char *a, *b;
    int la, lb, i, n;
    (void)me;
    if (argc < 2 || !IS_STR(args[0]) || !IS_STR(args[1])) argError(c, "cmp");
    a = (const signed char*)vxSData(STR(args[0]));
    b = (const signed char*)vxSData(STR(args[1]));
    la = vxSLen(STR(args[0]));
    lb = vxSLen(STR(args[1]));
    n = la < lb ? la : lb;
    for (i = 0; i < n; i++)
        if (a[i] != b[i]) return vxNum(a[i] < b[i] ? -1 : 1);
    return vxNum(la == lb ? 0 : la < lb ? -1 : 1);
}

/* Takes bytes, not characters, from a start that may be negative to count from the end. A start
   outside the string gives an empty string, and a length that is too long is cut. */
static vxRef f_substr(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    /* Held in 64 bits so that sums and differences of a 32-bit start and the string length cannot
       overflow. */
    int64_t len, st, n, h;
    (void)me;
    if (argc < 2 || !IS_STR(args[0]) || !vxLibNum(args[1], &d)) argError(c, "substr");
    len = vxSLen(STR(args[0]));
    st = vxLibInt32(d);
    if (argc > 2 && !IS_NIL(args[2])) {
        double l;
        if (!vxLibNum(args[2], &l)) argError(c, "substr");
        n = vxLibInt32(l);
    } else {
        /* With a negative start this is larger than what is left, and the cut below corrects it:
           length 5 and start -2 give n = 7, h = 3, and then n = 2. */
        n = len - st;
    }
    h = st < 0 ? st + len : st;
    if (h < 0 || h >= len) return vxNewStrLen(c, "", 0);
    if (n < 0) n = 0;
    if (n > len - h) n = len - h;
    return vxNewStrLen(c, vxSData(STR(args[0])) + h, (int)n);
}

static vxRef f_left(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    int n;
    (void)me;
    if (argc < 2 || !IS_STR(args[0]) || !vxLibNum(args[1], &d)) argError(c, "left");
    n = vxLibInt32(d);
    /* A count beyond the length gives nil here, whereas f_right shortens it to the whole string. A
       negative count gives an empty string in both. */
    if (n > vxSLen(STR(args[0]))) return vxNil();
    return vxNewStrLen(c, vxSData(STR(args[0])), n < 0 ? 0 : n);
}

static vxRef f_right(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    int n, len;
    (void)me;
    if (argc < 2 || !IS_STR(args[0]) || !vxLibNum(args[1], &d)) argError(c, "right");
    len = vxSLen(STR(args[0]));
    n = vxLibInt32(d);
    if (n < 0) n = 0;
    if (n > len) n = len;
    return vxNewStrLen(c, vxSData(STR(args[0])) + len - n, n);
}

static vxRef f_chr(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    char b;
    (void)me;
    if (argc < 1 || !vxLibNum(args[0], &d)) argError(c, "chr");
    /* Only the low eight bits count, so 321 gives the same byte as 65, "A". The result is one byte
       long even when that byte is 0, as the length is passed explicitly. */
    b = (char)(vxLibInt64(d) & 0xff);
    return vxNewStrLen(c, &b, 1);
}

/* The first position at or after `from` where the needle starts, or -1. */
static int64_t findBytes(const char* hay, int64_t hlen, const char* needle, int64_t nlen, int64_t from)
{
    /* Jumps with memchr to the next place where the first byte fits and compares the whole needle
       only there. The needle must hold at least one byte, because needle[0] is read; f_find and
       f_split deal with empty ones before calling. */
    const char *p, *last;
    /* Also guarantees that p starts no later than last, so the length given to memchr is at least
       1. For 6 bytes of text and a needle of 2, the last possible start is 4. */
    if (from < 0 || nlen > hlen || from > hlen - nlen) return -1;
    p = hay + from;
    last = hay + hlen - nlen; /* the last position a match can start */
    while (p <= last) {
        p = memchr(p, needle[0], (size_t)(last - p + 1));
        if (!p) return -1;
        if (memcmp(p, needle, (size_t)nlen) == 0) return p - hay;
        /* Moves on by one byte only, so that a match overlapping the failed place is still found. */
        p++;
    }
    return -1;
}

/* The needle is the first argument and the text to search the second. The result is a byte
   position, or -1 when there is no match. */
static vxRef f_find(vxContext* c, vxRef me, int argc, vxRef* args)
{
    int64_t start, nlen;
    (void)me;
    if (argc < 2 || !IS_STR(args[0]) || !IS_STR(args[1])) argError(c, "find");
    nlen = vxSLen(STR(args[0]));
    /* An empty needle matches at 0, whatever start was given; it must not reach findBytes. */
    if (nlen == 0) return vxNum(0);
    /* Positions before the haystack's start do not exist: a negative start
     * searches from the beginning. */
    start = intArg(argc, args, 2);
    if (start < 0) start = 0;
    return vxNum((double)findBytes(vxSData(STR(args[1])), vxSLen(STR(args[1])), vxSData(STR(args[0])), nlen,
                                   start));
}

static void appendNew(vxContext* c, vxRef vec, const char* data, int n)
{
    if (vxVecAppend(vec, vxNewStrLen(c, data, n)) < 0) vxRuntimeError(c, "vector too large");
}

/* The separator is the first argument and the text the second. Text between separators is kept
   even when empty, so "a,b," split at "," gives "a", "b" and "", and an empty text gives one empty
   string. */
static vxRef f_split(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxRef res;
    const char *s, *d;
    int64_t slen, dlen, piece = 0, at;
    (void)me;
    if (argc < 2 || !IS_STR(args[0]) || !IS_STR(args[1])) argError(c, "split");
    res = vxNewVector(c);
    slen = vxSLen(STR(args[1]));
    dlen = vxSLen(STR(args[0]));
    /* The data pointers are taken again after each allocation, which may
     * run a collection. */
    if (dlen == 0) {
        /* An empty separator cuts the text into single bytes, so an empty text gives an empty
           vector here. */
        int64_t i;
        for (i = 0; i < slen; i++) appendNew(c, res, vxSData(STR(args[1])) + i, 1);
        return res;
    }
    for (;;) {
        s = vxSData(STR(args[1]));
        d = vxSData(STR(args[0]));
        at = findBytes(s, slen, d, dlen, piece);
        if (at < 0) break;
        appendNew(c, res, s + piece, (int)(at - piece));
        piece = at + dlen;
    }
    /* What follows the last separator, or the whole text when none was found. */
    appendNew(c, res, vxSData(STR(args[1])) + piece, (int)(slen - piece));
    return res;
}

/* ---- sprintf ---- */

/* Widths and precisions above this are refused: no conversion may ask the
 * C library for an unbounded amount of output. */
#define VX_FMT_MAX_FIELD 4096

typedef struct fmtSpec {
    /* Five different flags are accepted and a repeated one is refused, so six places are enough.
       The array has no terminator; nflags says how much of it is valid. */
    char flags[6];
    int nflags;
    int width, prec; /* -1 when absent */
    char conv;
} fmtSpec;

static int hasFlag(const fmtSpec* f, char flag) { return memchr(f->flags, flag, (size_t)f->nflags) != 0; }

/* Parses one conversion after its "%"; returns the index after it. */
static int parseSpec(vxContext* c, const char* fmt, int len, int i, fmtSpec* f)
{
    f->nflags = 0;
    f->width = f->prec = -1;
    /* strchr also finds the terminating zero of its string, so a zero byte in the format would
       count as a flag without the second test. */
    for (; i < len && strchr(" #+-0", fmt[i]) && fmt[i]; i++) {
        if (hasFlag(f, fmt[i])) vxRuntimeError(c, "duplicate flag in format string");
        f->flags[f->nflags++] = fmt[i];
    }
    for (; i < len && fmt[i] >= '0' && fmt[i] <= '9'; i++) {
        f->width = (f->width < 0 ? 0 : f->width) * 10 + (fmt[i] - '0');
        /* Checked after each digit, so the value is at most 4096 before the next multiplication by
           ten and cannot overflow; the precision is treated the same way. */
        if (f->width > VX_FMT_MAX_FIELD) vxRuntimeError(c, "format width too large in sprintf()");
    }
    if (i < len && fmt[i] == '.') {
        /* A point without digits means a precision of 0, which is not the same as the -1 of an
           absent one. */
        f->prec = 0;
        for (i++; i < len && fmt[i] >= '0' && fmt[i] <= '9'; i++) {
            f->prec = f->prec * 10 + (fmt[i] - '0');
            if (f->prec > VX_FMT_MAX_FIELD) vxRuntimeError(c, "format precision too large in sprintf()");
        }
    }
    /* The format ended before a conversion character, as in "%" or "%-5" at the very end. */
    if (i >= len) vxRuntimeError(c, "invalid format string");
    f->conv = fmt[i];
    return i + 1;
}

/* Writes the text for "%s". The precision cuts the text first and the width then pads what is
   left: "%8.3s" with "abcdef" writes five spaces and "abc". Padding is made of spaces, even with
   the flag "0". */
static void putPadded(vxContext* c, vxLibBuf* out, const fmtSpec* f, const char* s, int n)
{
    int pad;
    if (f->prec >= 0 && n > f->prec) n = f->prec;
    pad = f->width > n ? f->width - n : 0;
    if (!hasFlag(f, '-'))
        while (pad-- > 0) vxLibBufPut(c, out, " ", 1);
    vxLibBufPut(c, out, s, n);
    if (hasFlag(f, '-'))
        while (pad-- > 0) vxLibBufPut(c, out, " ", 1);
}

/* Formats one numeric conversion through snprintf with a format rebuilt
 * from the checked parts only; flags without a defined meaning for the
 * conversion are dropped. */
static void putNumber(vxContext* c, vxLibBuf* out, const fmtSpec* f, double d)
{
    /* The longest format takes 17 bytes: "%", five flags, four width digits, a point with four
       precision digits, the conversion and the final zero. In text, the largest double has 309
       digits before the point in "%f", which with 4096 decimals still fits. */
    char fmt[32], text[2 * VX_FMT_MAX_FIELD + 512];
    int k = 0, i, n;
    int isInt = strchr("cdi", f->conv) != 0, isUns = strchr("ouxX", f->conv) != 0;
    fmt[k++] = '%';
    for (i = 0; i < f->nflags; i++) {
        char fl = f->flags[i];
        if (fl == '#' && (isInt || f->conv == 'u')) continue;
        if (f->conv == 'c' && fl != '-') continue;
        fmt[k++] = fl;
    }
    if (f->width >= 0) k += snprintf(fmt + k, sizeof fmt - (size_t)k, "%d", f->width);
    /* A precision has no defined meaning for "%c", so it is left out there. */
    if (f->prec >= 0 && f->conv != 'c') k += snprintf(fmt + k, sizeof fmt - (size_t)k, ".%d", f->prec);
    fmt[k++] = f->conv;
    fmt[k] = 0;
    /* The argument passed must match the conversion in type: int for c, d and i, unsigned for o,
       u, x and X, double for the rest. The unsigned path keeps the low 32 bits of a 64-bit value,
       so -1 under "%u" prints 4294967295. */
    if (isInt) n = snprintf(text, sizeof text, fmt, (int)vxLibInt32(d));
    else if (isUns) n = snprintf(text, sizeof text, fmt, (unsigned)(uint32_t)(uint64_t)vxLibInt64(d));
    else n = snprintf(text, sizeof text, fmt, d);
    if (n < 0) n = 0;
    /* snprintf returns the length the full output would have had, so n must be limited to what
       text really holds before it is used as a length. */
    if (n > (int)sizeof text - 1) n = (int)sizeof text - 1;
    vxLibBufPut(c, out, text, n);
}

/* Copies the plain text up to each "%" and then handles one conversion, taking the arguments in
   order. Too few arguments raise an error; surplus ones are ignored. */
static vxRef f_sprintf(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxLibBuf out;
    vxRef fmtStr;
    const char* fmt;
    int len, i = 0, next = 1;
    (void)me;
    if (argc < 1) vxRuntimeError(c, "not enough arguments to sprintf()");
    fmtStr = vxStrValue(c, args[0]);
    if (IS_NIL(fmtStr)) vxRuntimeError(c, "bad format string in sprintf()");
    fmt = vxSData(STR(fmtStr));
    len = vxSLen(STR(fmtStr));
    vxLibBufInit(&out);
    while (i < len) {
        fmtSpec f;
        const char* pct = memchr(fmt + i, '%', (size_t)(len - i));
        int start;
        vxRef arg;
        if (!pct) {
            vxLibBufPut(c, &out, fmt + i, len - i);
            break;
        }
        vxLibBufPut(c, &out, fmt + i, (int)(pct - (fmt + i)));
        start = (int)(pct - fmt);
        i = parseSpec(c, fmt, len, start + 1, &f);
        /* Only a bare "%%" is a literal percent sign: start is at the first "%", so a difference
           of 2 means nothing stood between them. A form such as "%5%" goes on and is refused as a
           conversion. */
        if (f.conv == '%' && i - start == 2) {
            vxLibBufPut(c, &out, "%", 1);
            continue;
        }
        if (next >= argc) vxRuntimeError(c, "not enough arguments to sprintf()");
        /* The test for a zero conversion byte is needed because strchr would find it at the end of
           its list. */
        if (!strchr("sdicouxXeEfFgG", f.conv) || !f.conv) vxRuntimeError(c, "invalid sprintf format type");
        arg = args[next++];
        if (f.conv == 's') {
            vxRef s = vxStrValue(c, arg);
            if (IS_STR(s)) putPadded(c, &out, &f, vxSData(STR(s)), vxSLen(STR(s)));
            else putPadded(c, &out, &f, "nil", 3);
        } else {
            double d;
            if (vxLibNum(arg, &d)) putNumber(c, &out, &f, d);
            else vxLibBufPut(c, &out, "nil", 3);
        }
    }
    return vxLibBufString(c, &out);
}

/* ---- type queries ---- */

static vxRef f_typeof(vxContext* c, vxRef me, int argc, vxRef* args)
{
    /* Numbers and strings share the answer "scalar". Object kinds without a branch below keep
       "unknown". */
    const char* t = "unknown";
    vxRef x = vxLibArg(argc, args, 0);
    (void)me;
    if (IS_NIL(x)) t = "nil";
    else if (IS_NUM(x) || IS_STR(x)) t = "scalar";
    else if (IS_VEC(x)) t = "vector";
    else if (IS_HASH(x)) t = "hash";
    else if (IS_FUNC(x)) t = "func";
    else if (IS_GHOST(x)) t = "ghost";
    return vxNewStr(c, t);
}

/* Gives the name of the ghost's type, or the type's address as text when it has no name, so that
   unnamed types can still be told apart. */
static vxRef f_ghosttype(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxRef g = vxLibArg(argc, args, 0);
    vxGhostType* t;
    char buf[32];
    (void)me;
    if (!IS_GHOST(g)) return vxNil();
    t = GHOST(g)->gtype;
    if (t && t->name) return vxNewStr(c, t->name);
    snprintf(buf, sizeof buf, "%p", (void*)t);
    return vxNewStr(c, buf);
}

static vxRef f_id(vxContext* c, vxRef me, int argc, vxRef* args)
{
    /* Indexed by OBJ_TYPE, so the order must follow the numbering of the object types. */
    static const char* const names[VX_NUM_TYPES] = {"str", "vec", "hash", "code", "func", "ccode", "ghost"};
    const char* name = "unk";
    char buf[160];
    (void)me;
    if (argc != 1 || IS_NUM(args[0])) vxRuntimeError(c, "bad/missing argument to id()");
    if (IS_OBJ(args[0]) && !IS_END(args[0])) {
        name = names[OBJ_TYPE(args[0])];
        if (IS_GHOST(args[0]) && GHOST(args[0])->gtype && GHOST(args[0])->gtype->name)
            name = GHOST(args[0])->gtype->name;
    }
    /* The name is cut to 100 characters so that the address after it still fits in buf. */
    snprintf(buf, sizeof buf, "%.100s:%p", name, PTR(args[0]));
    return vxNewStr(c, buf);
}

/* Defines a type-test built-in that returns 1 or 0. The test expression is written in terms of x,
   the first argument, which the macro body declares. */
#define IS_FN(name, test)                                                 \
    static vxRef name(vxContext* c, vxRef me, int argc, vxRef* args)      \
    {                                                                     \
        vxRef x = vxLibArg(argc, args, 0);                                \
        (void)c;                                                          \
        (void)me;                                                         \
        return vxNum((test) ? 1 : 0);                                     \
    }
IS_FN(f_isscalar, IS_NUM(x) || IS_STR(x))
IS_FN(f_isghost, IS_GHOST(x))
IS_FN(f_isstr, IS_STR(x))
IS_FN(f_isvec, IS_VEC(x))
IS_FN(f_ishash, IS_HASH(x))
IS_FN(f_isfunc, IS_FUNC(x))

static vxRef f_isint(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    (void)me;
    if (argc < 1) argError(c, "isint");
    /* The comparison with floor lets 2.0 pass and 2.5 fail; NaN fails as well, since it is not
       equal to itself. */
    return vxNum(vxLibNum(args[0], &d) && d == floor(d) ? 1 : 0);
}

static vxRef f_isnum(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d;
    (void)me;
    if (argc < 1) argError(c, "isnum");
    return vxNum(vxLibNum(args[0], &d) ? 1 : 0);
}

/* ---- calls and errors ---- */

static vxRef f_compile(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxRef src = vxLibArg(argc, args, 0), name, code;
    int line = 1;
    (void)me;
    name = argc > 1 ? args[1] : vxNewStr(c, "<compile>");
    if (!IS_STR(src) || !IS_STR(name)) return vxNil();
    code = vxParseCode(c, name, 1, vxSData(STR(src)), vxSLen(STR(src)), &line);
    if (IS_NIL(code)) {
        char msg[256];
        /* dieArg carries the message as a script value, and the "__die__" text goes with it, as in
           f_die. The message is cut to fit msg. */
        snprintf(msg, sizeof msg, "Parse error: %s at line %d", c->error, line);
        c->dieArg = vxNewStr(c, msg);
        vxRuntimeError(c, "__die__");
    }
    return vxBindToContext(c, code);
}

/* Calls a function with arguments from a vector, an optional receiver and optional locals. When
   the last argument, from the third on, is a vector, an error in the callee is caught and
   described there and nil is returned; otherwise the error is raised again in the caller. */
static vxRef f_call(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxContext* sub;
    vxRef fn, argv = vxNil(), callMe = vxNil(), locals = vxNil(), result;
    int n = 0;
    (void)me;
    if (argc < 1 || !IS_FUNC(args[0])) argError(c, "call");
    fn = args[0];
    if (argc > 1 && !IS_NIL(args[1])) {
        if (!IS_VEC(args[1])) argError(c, "call");
        /* A private copy: the callee may change the caller's vector while
         * its elements are being bound. */
        n = vxVecSize(args[1]);
        argv = vecFrom(c, args[1], 0, n);
    }
    /* An argument of another type is passed over instead of refused, so the third place may also
       hold the error vector, as in call(f, args, errs). */
    if (argc > 2 && (IS_HASH(args[2]) || IS_GHOST(args[2]))) callMe = args[2];
    if (argc > 3 && IS_HASH(args[3])) locals = args[3];
    /* The callee runs in its own context, so its error is recorded in sub and can be examined here
       instead of unwinding this call. */
    sub = vxSubContext(c);
    result = vxCall(sub, fn, n, n ? VEC(argv)->rec->v : 0, callMe, locals);
    if (!vxGetError(sub)) {
        vxFreeContext(sub);
        return result;
    }
    /* Requires more than two arguments so that the argument vector in call(f, args) is not taken
       for the error vector. */
    if (argc > 2 && IS_VEC(args[argc - 1])) {
        vxRef errs = args[argc - 1];
        int d, depth = vxStackDepth(sub);
        /* The value given to die() is passed on as it is, and the error text is used only when
           there is none. File and line pairs follow, so a stack depth of 2 adds five elements.
           What the vector already held stays in front. */
        vxVecAppend(errs, IS_NIL(sub->dieArg) ? vxNewStr(c, sub->error) : sub->dieArg);
        for (d = 0; d < depth; d++) {
            vxVecAppend(errs, vxGetSourceFile(sub, d));
            vxVecAppend(errs, vxNum(vxGetLine(sub, d)));
        }
        vxMarkChildCaught(c);
        return vxNil();
    }
    /* The result is not returned on this path: the error leaves from here into the calling
       context. */
    vxRethrowError(sub);
}

static vxRef f_die(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxRef x = vxLibArg(argc, args, 0);
    (void)me;
    /* When the value is the very one the failed child context died with, that error is passed on
       instead of a new one being started here. This is the case of a script that catches an error
       with call() and then dies with what it caught. */
    if (!IS_NIL(x) && c->child && vxIdentical(c->child->dieArg, x)) vxRethrowChild(c);
    c->dieArg = x;
    vxRuntimeError(c, "__die__");
}

/* Describes one frame of the call stack as a vector of four: locals, function, source file and
   line. Level 0 is the top frame and level 1, the default, the one below it; the file is nil when
   the function has no script code. */
static vxRef f_caller(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double d = 1;
    int64_t level;
    vxFrame* f;
    vxRef v;
    (void)me;
    if (argc > 0 && IS_NIL(args[0])) argError(c, "caller");
    if (argc > 0 && !vxLibNum(args[0], &d)) d = 0;
    level = vxLibInt32(d);
    /* Only frames that exist are read: nil outside 0 .. frames - 1. */
    if (level < 0 || level > c->fTop - 1) return vxNil();
    /* Levels count down from the top while the array counts up: with fTop = 3, level 1 is frame 1. */
    f = &c->fStack[c->fTop - 1 - level];
    v = vxNewVector(c);
    vxVecAppend(v, vxFrameLocals(c, c->fTop - 1 - level));
    vxVecAppend(v, f->func);
    vxVecAppend(v, IS_FUNC(f->func) && IS_CODE(FUNC(f->func)->code) ? CODE(FUNC(f->func)->code)->srcFile : vxNil());
    /* vxGetLine counts in levels of vxStackDepth, which need not equal fTop, so the level is
       shifted by their difference: depth 4, fTop 3 and level 1 ask for level 2. */
    vxVecAppend(v, vxNum(vxGetLine(c, (int)level + vxStackDepth(c) - c->fTop)));
    return v;
}

/* Returns the namespace of a function or, for a level above 0, the one that many steps along its
   chain of next functions. A chain that ends too soon gives nil, as does a negative level. */
static vxRef f_closure(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxRef fn;
    int32_t level = 0;
    (void)me;
    if (argc < 1 || !IS_FUNC(args[0]) || (argc > 1 && IS_NIL(args[1]))) argError(c, "closure");
    level = intArg(argc, args, 1);
    if (level < 0) return vxNil();
    for (fn = args[0]; level > 0; level--) {
        fn = FUNC(fn)->next;
        if (!IS_FUNC(fn)) return vxNil();
    }
    return FUNC(fn)->ns;
}

/* Makes a new function that shares the code of the given one but has its own namespace and next
   function; the original is not changed. A missing or nil namespace is replaced by a fresh hash. */
static vxRef f_bind(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxRef ns = vxLibArg(argc, args, 1), next = vxLibArg(argc, args, 2), f;
    (void)me;
    if (argc < 1 || !IS_FUNC(args[0])) argError(c, "bind");
    if (!IS_NIL(ns) && !IS_HASH(ns)) argError(c, "bind");
    if (!IS_NIL(next) && !IS_FUNC(next)) argError(c, "bind");
    if (IS_NIL(ns)) ns = vxNewHash(c);
    f = vxNewFunc(c, FUNC(args[0])->code);
    FUNC(f)->ns = ns;
    FUNC(f)->next = next;
    /* The two fields above were assigned directly, so the stores are noted afterwards, as f_sort
       does for its result. */
    vxNoteStores(FUNC(f));
    return f;
}

/* ---- sort: a stable merge sort of our own, so that a comparison that
 * fails unwinds by the interpreter's long jump without passing through
 * the C library's qsort ---- */

typedef struct sortState {
    /* The context that called sort(). The comparator runs in sub instead, while the error for a
       result that is not a number is raised here. */
    vxContext* c;
    vxContext* sub;
    vxRef fn;
    int native; /* the comparator is a native function */
} sortState;

/* A native comparator runs no instruction, so nothing empties the
 * temporaries its calls save (the function and the two elements, each
 * time): those are dropped after each comparison (the function is the
 * caller's argument, the elements are in the scratch vector), while what
 * the comparator made stays, as it would. */
static void dropKnownTemps(sortState* s, int from, vxRef a, vxRef b)
{
    vxContext* sub = s->sub;
    /* Entries from before the comparison lie below from and are not touched; the later ones are
       compacted in place, with k behind or level with i. */
    int i, k = from;
    for (i = from; i < sub->ntemps; i++) {
        vxObj* o = sub->temps[i];
        if ((IS_REF(s->fn) && o == s->fn.p.obj) || (IS_REF(a) && o == a.p.obj) || (IS_REF(b) && o == b.p.obj)) continue;
        sub->temps[k++] = o;
    }
    sub->ntemps = k;
}

/* 1 when a must come after b. */
static int after(sortState* s, vxRef a, vxRef b)
{
    vxRef pair[2], r;
    double d;
    /* Taken before the call, so that dropKnownTemps can tell this comparison's temporaries from
       older ones. */
    int from = s->sub->ntemps;
    pair[0] = a;
    pair[1] = b;
    /* Sets no error boundary of its own: an error jumps to the setjmp in f_sort, which must
       therefore be in place before the first comparison. */
    r = vxCallUnguarded(s->sub, s->fn, 2, pair);
    if (!vxLibNum(r, &d)) vxRuntimeError(s->c, "sort() comparison returned non-number");
    if (s->native) dropKnownTemps(s, from, a, b);
    return d > 0; /* 0 and NaN keep the earlier element first */
}

/* Sorts v[lo, hi) using tmp as scratch of the same size. */
static void mergeSort(sortState* s, vxRef* v, vxRef* tmp, int lo, int hi)
{
    int mid, i, j, k;
    if (hi - lo < 2) return;
    /* Short runs use insertion sort. An element moves left only past those that must come after
       it, so equal ones keep their order: in [3, 1, 2], 1 passes 3, then 2 passes 3 and stops at
       1. */
    if (hi - lo <= 8) {
        for (i = lo + 1; i < hi; i++) {
            vxRef x = v[i];
            for (j = i; j > lo && after(s, v[j - 1], x); j--) v[j] = v[j - 1];
            v[j] = x;
        }
        return;
    }
    mid = lo + (hi - lo) / 2;
    mergeSort(s, v, tmp, lo, mid);
    mergeSort(s, v, tmp, mid, hi);
    /* Both halves are sorted, so if the last of the left need not come after the first of the
       right, the whole range is in order and one comparison replaces the merge. */
    if (!after(s, v[mid - 1], v[mid])) return; /* already in order */
    memcpy(tmp + lo, v + lo, sizeof(vxRef) * (size_t)(hi - lo));
    /* The merge reads from tmp and writes to v. On a tie after() gives 0 and the left element is
       taken, which keeps the sort stable. */
    for (i = lo, j = mid, k = lo; i < mid && j < hi;) v[k++] = after(s, tmp[i], tmp[j]) ? tmp[j++] : tmp[i++];
    while (i < mid) v[k++] = tmp[i++];
    while (j < hi) v[k++] = tmp[j++];
}

/* Returns a new sorted vector and leaves the argument as it was, even when the comparator fails
   midway or changes the original. */
static vxRef f_sort(vxContext* c, vxRef me, int argc, vxRef* args)
{
    sortState s;
    vxRef work, tmp;
    int n;
    (void)me;
    if (argc != 2 || !IS_VEC(args[0]) || !IS_FUNC(args[1])) vxRuntimeError(c, "bad/missing argument to sort()");
    n = vxVecSize(args[0]);
    /* Both arrays are collected vectors that only this call can reach: an
     * error leaves nothing to free, and the script cannot resize them. */
    work = vecFrom(c, args[0], 0, n);
    /* Nothing to compare, so the comparator is not called. It also keeps an empty vector, whose
       rec may be missing, away from the sort below. */
    if (n < 2) return work;
    tmp = vecFrom(c, work, 0, n);
    s.c = c;
    s.fn = args[1];
    s.native = IS_CCODE(FUNC(args[1])->code);
    s.sub = vxSubContext(c);
    /* One error boundary for every comparison: an error in one is raised
     * again in this context with its text and trace. */
    if (setjmp(s.sub->jumpHandle)) vxRethrowError(s.sub);
    mergeSort(&s, VEC(work)->rec->v, VEC(tmp)->rec->v, 0, n);
    vxFreeContext(s.sub);
    /* The sort moved references between the two vectors without the write
     * barrier; tmp, which holds every element all along, kept them within
     * reach of the reclamations during the sort. The result is remembered as
     * after any store, whatever age it reached meanwhile. */
    vxNoteStores(VEC(work));
    return work;
}

/* ---- rand and range ---- */

static vxRef f_rand(vxContext* c, vxRef me, int argc, vxRef* args)
{
    /* Built from five draws, each added and then divided by 32768, so the last draw weighs most:
       16384 in the fifth draw puts the result at about 0.5, and earlier draws fill in the lower
       bits. */
    double r = 0;
    int i;
    (void)me;
    if (argc > 0) {
        double d;
        if (!vxLibNum(args[0], &d)) vxRuntimeError(c, "rand() seed not number");
        srand((unsigned)(uint32_t)(uint64_t)vxLibInt64(d));
        return vxNil();
    }
    /* Fifteen bits per draw whatever the C library's RAND_MAX, so the
     * result stays below 1. */
    for (i = 0; i < 5; i++) r = (r + (double)((rand() >> 8) & 0x7fff)) / 32768.0;
    return vxNum(r);
}

/* Builds the vector of numbers from start up to but not including end. One argument is the end,
   with start 0 and step 1; a start at or beyond the end gives an empty vector. */
static vxRef f_range(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double a[3];
    int i;
    int64_t start = 0, end, step = 1, n, k;
    vxRef v;
    (void)me;
    if (argc < 1 || argc > 3 || !vxLibNum(args[0], &a[0])) vxRuntimeError(c, "Bad/missing argument to range()");
    for (i = 1; i < argc; i++)
        if (!vxLibNum(args[i], &a[i])) vxRuntimeError(c, "Invalid argument to range()");
    if (argc == 1) {
        end = vxLibInt32(a[0]);
    } else {
        start = vxLibInt32(a[0]);
        end = vxLibInt32(a[1]);
        if (argc == 3) step = vxLibInt32(a[2]);
    }
    if (step <= 0) vxRuntimeError(c, "Step argument for range() must be > 0");
    /* Division rounded up, so that a last partial step still counts: 0 to 10 by 3 gives (10 + 2) /
       3 = 4 elements, 0, 3, 6 and 9. */
    n = start < end ? (end - start + step - 1) / step : 0;
    v = vxNewVector(c);
    /* The full 32-bit span with step 1 has 4294967295 elements, which would not survive the cast
       to int below, so the count is checked while still in 64 bits. */
    if (n > INT32_MAX) vxRuntimeError(c, "vector too large");
    vxVecSetSize(c, v, (int)n); /* refuses sizes beyond the vector limit */
    for (k = 0; k < n; k++) VEC(v)->rec->v[k] = vxNum((double)(start + k * step));
    return v;
}

/* Pairs the name a script uses with its function, ended by the zero entry. A new built-in must be
   added before that entry. */
static const vxCFuncEntry coreLib[] = {
    {"size", f_size},         {"keys", f_keys},         {"append", f_append},   {"pop", f_pop},
    {"setsize", f_setsize},   {"subvec", f_subvec},     {"vecindex", f_vecindex}, {"remove", f_remove},
    {"removeat", f_removeat}, {"delete", f_delete},     {"int", f_int},         {"num", f_num},
    {"str", f_str},           {"streq", f_streq},       {"cmp", f_cmp},         {"substr", f_substr},
    {"left", f_left},         {"right", f_right},       {"chr", f_chr},         {"contains", f_contains},
    {"typeof", f_typeof},     {"ghosttype", f_ghosttype}, {"compile", f_compile}, {"call", f_call},
    {"die", f_die},           {"sprintf", f_sprintf},   {"caller", f_caller},   {"closure", f_closure},
    {"find", f_find},         {"split", f_split},       {"rand", f_rand},       {"bind", f_bind},
    {"sort", f_sort},         {"id", f_id},             {"isscalar", f_isscalar}, {"isint", f_isint},
    {"isnum", f_isnum},       {"isghost", f_isghost},   {"isstr", f_isstr},     {"isvec", f_isvec},
    {"ishash", f_ishash},     {"isfunc", f_isfunc},     {"range", f_range},     {0, 0},
};

vxRef vxInitCoreLib(vxContext* c) { return vxBuildLib(c, coreLib); }

/* Helpers shared by the library modules: argument conversions that never
 * overflow, and a byte buffer that cannot leak when an error long-jumps. */
#ifndef VEXA_LIBUTIL_H
#define VEXA_LIBUTIL_H

#include <vexa/vxdata.h>

/* The longest string a library function builds. */
#define VX_LIB_MAX_STR 0x7ffffff0

/* Truncates toward zero, saturating at the type's range; NaN gives 0. */
static inline int32_t vxLibInt32(double d)
{
    if (d != d) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return (int32_t)d;
}

static inline int64_t vxLibInt64(double d)
{
    if (d != d) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}

/* 1 and the number when r is a number or a numeric string. */
static inline int vxLibNum(vxRef r, double* out)
{
    if (IS_NUM(r)) {
        *out = r.p.num;
        return 1;
    }
    return IS_STR(r) && vxStrToNum(r, out);
}

/* The argument at i, nil when missing. */
static inline vxRef vxLibArg(int argc, vxRef* args, int i) { return i < argc ? args[i] : vxNil(); }

/* A growing byte buffer. It starts on the caller's stack; larger contents
 * live in a collected string, so an error raised half-way leaks nothing. */
typedef struct vxLibBuf {
    char* p;
    int len, cap;
    char inl[512];
} vxLibBuf;

static inline void vxLibBufInit(vxLibBuf* b)
{
    b->p = b->inl;
    b->len = 0;
    b->cap = (int)sizeof b->inl;
}

void vxLibBufGrow(vxContext* c, vxLibBuf* b, int64_t need);

static inline void vxLibBufPut(vxContext* c, vxLibBuf* b, const char* data, int n)
{
    if ((int64_t)b->len + n > b->cap) vxLibBufGrow(c, b, (int64_t)b->len + n);
    memcpy(b->p + b->len, data, (size_t)n);
    b->len += n;
}

static inline vxRef vxLibBufString(vxContext* c, vxLibBuf* b) { return vxNewStrLen(c, b->p, b->len); }

#endif

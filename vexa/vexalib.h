/* The Vexa library modules: the core built-ins and the math, bits, utf8, io
 * and thread modules. Each builder returns a new module hash. */
#ifndef VEXA_VEXALIB_H
#define VEXA_VEXALIB_H

#include <vexa/vexa.h>

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 43 core functions; a program uses the hash as its global namespace. */
vxRef vxInitCoreLib(vxContext* c);
vxRef vxInitMathLib(vxContext* c);
vxRef vxInitBitsLib(vxContext* c);
vxRef vxInitUtf8Lib(vxContext* c);
vxRef vxInitIOLib(vxContext* c);
vxRef vxInitThreadLib(vxContext* c);

/* Stream operations behind an "iofile" ghost. The context is null for
 * destroy, which runs inside the collector and must not raise. */
typedef struct vxIOFileOps {
    void (*close)(vxContext* c, void* stream);
    int (*read)(vxContext* c, void* stream, char* buf, int len);
    int (*write)(vxContext* c, void* stream, const char* buf, int len);
    void (*seek)(vxContext* c, void* stream, int offset, int whence);
    long long (*tell)(vxContext* c, void* stream);
    void (*flush)(vxContext* c, void* stream);
    void (*destroy)(vxContext* c, void* stream);
} vxIOFileOps;

typedef struct vxIOFile {
    const vxIOFileOps* ops;
    FILE* stream; /* null once closed */
} vxIOFile;

/* The ghost type of streams, for modules that hand out their own. */
extern vxGhostType vxIOFileGhostType;
/* A new "iofile" ghost for a C library stream. */
vxRef vxNewIOFile(vxContext* c, FILE* stream);

#ifdef __cplusplus
}
#endif

#endif

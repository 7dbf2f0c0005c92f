/* The Vexa interpreter: public interface.
 *
 * Values are two-word tagged records passed by value. Objects live in the
 * collected heap. Script errors leave native code by a long jump to the
 * innermost vxCall, so native functions must not hold resources with
 * destructors (C++ objects) in frames between vxCall and vxRuntimeError. */
#ifndef VEXA_VEXA_H
#define VEXA_VEXA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VX_REF_TAG 0x7fff6789u
#define VX_NUM_TAG 0x80009876u

typedef struct {
    union {
        void* obj;
        double num;
        uint64_t bits;
    } p;
    uint32_t tag;
} vxRef;

enum vxObjType {
    VX_T_STR = 0,
    VX_T_VEC,
    VX_T_HASH,
    VX_T_CODE,
    VX_T_FUNC,
    VX_T_CCODE,
    VX_T_GHOST,
    VX_NUM_TYPES
};

typedef struct vxContext vxContext;

typedef vxRef (*vxNativeFn)(vxContext* c, vxRef me, int argc, vxRef* args);
typedef vxRef (*vxNativeFnData)(vxContext* c, vxRef me, int argc, vxRef* args, void* data);

typedef struct vxGhostType {
    void (*destroy)(void* ghost);
    const char* name;
    /* Member read: return non-null when found (the value is in *out). */
    const char* (*getMember)(vxContext* c, void* ghost, vxRef name, vxRef* out);
    void (*setMember)(vxContext* c, void* ghost, vxRef name, vxRef value);
} vxGhostType;

typedef struct {
    const char* name;
    vxNativeFn func;
} vxCFuncEntry;

/* Values */
static inline vxRef vxNil(void) { vxRef r; r.p.obj = 0; r.tag = VX_REF_TAG; return r; }
static inline vxRef vxNum(double d) { vxRef r; r.p.num = d; r.tag = VX_NUM_TAG; return r; }
static inline int vxIsNil(vxRef r) { return r.tag == VX_REF_TAG && r.p.obj == 0; }
static inline int vxIsNum(vxRef r) { return r.tag != VX_REF_TAG; }
int vxIsString(vxRef r);
int vxIsVector(vxRef r);
int vxIsHash(vxRef r);
int vxIsCode(vxRef r);
int vxIsFunc(vxRef r);
int vxIsCCode(vxRef r);
int vxIsGhost(vxRef r);
int vxIsScalar(vxRef r);

vxRef vxNumValue(vxRef r);
vxRef vxStrValue(vxContext* c, vxRef r);
int vxEqual(vxRef a, vxRef b);
int vxStrValueEqual(vxRef a, vxRef b);

/* Objects */
vxRef vxNewObject(vxContext* c, int type);
vxRef vxNewString(vxContext* c);
vxRef vxNewVector(vxContext* c);
vxRef vxNewHash(vxContext* c);
vxRef vxNewCode(vxContext* c);
vxRef vxNewFunc(vxContext* c, vxRef code);
vxRef vxNewCCode(vxContext* c, vxNativeFn fn);
vxRef vxNewCCodeData(vxContext* c, vxNativeFnData fn, void* data, void (*release)(void*));
vxRef vxNewGhost(vxContext* c, vxGhostType* t, void* ptr);
vxGhostType* vxGhostTypeOf(vxRef ghost);
void* vxGhostPtr(vxRef ghost);
void vxTempSave(vxContext* c, vxRef r);

/* Strings */
char* vxStrData(vxRef s);
int vxStrLen(vxRef s);
vxRef vxStrFromData(vxRef dst, const char* data, int len);
vxRef vxStrConcat(vxRef dst, vxRef a, vxRef b);
vxRef vxStrSubstr(vxRef dst, vxRef src, int start, int len);
vxRef vxStrFromNum(vxRef dst, double num);
int vxStrToNum(vxRef str, double* out);
int vxParseNumber(const char* s, int len, double* out);
/* Formats a number as the interpreter prints it; buf holds at least 32 bytes.
 * Returns the text length. */
int vxFormatNumber(char* buf, double num);
vxRef vxStringMethods(vxContext* c);
vxRef vxNewStringMethods(vxContext* c);
vxRef vxIntern(vxRef sym);
/* A new string holding a copy of the zero-terminated text. */
vxRef vxNewStr(vxContext* c, const char* text);
vxRef vxNewStrLen(vxContext* c, const char* text, int len);

/* Vectors */
int vxVecSize(vxRef vec);
vxRef vxVecGet(vxRef vec, int i);
void vxVecSet(vxRef vec, int i, vxRef o);
int vxVecAppend(vxRef vec, vxRef o);
vxRef vxVecRemoveAt(vxRef vec, int i);
vxRef vxVecRemoveLast(vxRef vec);
void vxVecSetSize(vxContext* c, vxRef vec, int sz);

/* Hashes */
uint32_t vxHashCode(vxRef r);
int vxHashGet(vxRef hash, vxRef key, vxRef* out);
void vxHashSet(vxRef hash, vxRef key, vxRef val);
int vxHashTryReplace(vxRef hash, vxRef key, vxRef val);
void vxHashDelete(vxRef hash, vxRef key);
int vxHashCount(vxRef hash);
void vxHashKeys(vxRef hash, vxRef vec);
int vxHashGetSym(vxRef hash, vxRef sym, vxRef* out);
void vxHashNewSym(vxRef hash, vxRef sym, vxRef val);
void vxHashAddNamed(vxContext* c, vxRef hash, const char* name, vxRef val);
/* The storage's entry capacity (2^lg); 0 without storage. For tests. */
int vxHashCapacity(vxRef hash);
int vxVecCapacity(vxRef vec);

vxRef vxBuildLib(vxContext* c, const vxCFuncEntry* table);

/* Contexts and calls */
vxContext* vxNewContext(void);
void vxFreeContext(vxContext* c);
vxContext* vxSubContext(vxContext* parent);
vxRef vxBindFunction(vxContext* c, vxRef code, vxRef ns);
vxRef vxBindToContext(vxContext* c, vxRef code);
vxRef vxCall(vxContext* c, vxRef func, int argc, vxRef* args, vxRef me, vxRef locals);
vxRef vxCallInContext(vxContext* c, vxRef func, vxRef me, int argc, vxRef* args, vxRef locals);
vxRef vxCallInNewContext(vxRef func, vxRef me, int argc, vxRef* args, vxRef locals);
typedef void (*vxErrorHandler)(vxContext* c);
vxErrorHandler vxSetErrorHandler(vxErrorHandler h);
vxRef vxContinue(vxContext* c);

#if defined(__GNUC__)
#define VX_NORETURN __attribute__((noreturn))
#define VX_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define VX_NORETURN
#define VX_PRINTF(a, b)
#endif
VX_NORETURN void vxRuntimeError(vxContext* c, const char* fmt, ...) VX_PRINTF(2, 3);
VX_NORETURN void vxRethrowError(vxContext* c);
const char* vxGetError(vxContext* c);
/* The error value given to die, or nil. */
vxRef vxGetErrorValue(vxContext* c);
int vxStackDepth(vxContext* c);
int vxGetLine(vxContext* c, int depth);
vxRef vxGetSourceFile(vxContext* c, int depth);
void vxPrintError(vxContext* c);
int vxMember(vxContext* c, vxRef obj, vxRef name, vxRef* out);
/* A caught error: the child's frames leave the stack traces of the parent
 * until the error is raised again with vxRethrowChild. */
void vxMarkChildCaught(vxContext* c);
VX_NORETURN void vxRethrowChild(vxContext* c);

void vxSave(vxContext* c, vxRef r);
int vxGCSave(vxRef r);
void vxGCRelease(int key);
int vxSavedCount(void);
void vxResetSaved(void);

/* Compilation: nil on error, with the message in the context and the line
 * in *errLine. */
vxRef vxParseCode(vxContext* c, vxRef srcFile, int firstLine, const char* buf, int len,
                  int* errLine);

/* Collector, rendezvous and locks */
void vxGCCollectNow(void);
/* Bytes of string, vector and hash storage held now. */
long long vxStorageHeld(void);
/* Storage of unreachable objects is reclaimed at a park point once the
 * storage allocated since the last collection or reclamation exceeds the
 * live bytes, but never for fewer new bytes than this floor (4 MiB by
 * default; 0 reclaims after every allocation of storage). */
void vxSetReclaimFloor(long long bytes);
/* The variables of a script call stay in slots of its frame until something
 * other than the running code can see its locals hash (on by default); off
 * builds every call's hash as it is taken. Scripts behave the same either
 * way. */
void vxSetFrameSlots(int on);
/* A script call whose variables are in frame slots (vxSetFrameSlots) takes
 * its locals hash from the pools only when something other than the running
 * code is about to see its variables (a closure made in it, caller(),
 * compile(), a default bound to its frame), instead of as it starts (on by
 * default). Off, every such call takes its hash as it starts. Scripts see
 * the same variables, hashes, errors and traces either way; calls that take
 * no hash leave the pools and the budget alone, so collections come later. */
void vxSetLocalsOnDemand(int on);
/* While one context runs, it takes objects from the pools in runs rather
 * than one at a time under the lock (on by default). Collections, budgets
 * and the objects handed out are the same either way. */
void vxSetPoolBatch(int on);
/* Most storage reclamations are young: they look only at what became
 * reachable since the last one and free the storage of young objects (on by
 * default); off, every reclamation marks everything reachable. Collections,
 * and what scripts see, are the same either way. */
void vxSetYoungReclaim(int on);
/* Plain calls of script functions whose parameters all bind to slots take
 * a short path of the execution loop (on by default). Scripts behave the
 * same either way. */
void vxSetQuickCalls(int on);
/* The commonest combined instruction sequences of code compiled from now on
 * run as forms for one operator each, with their operands decoded when the
 * code is first prepared (on by default). Scripts behave the same either
 * way. */
void vxSetPredecoded(int on);
/* Variables that a function's calls bind and declare in the same order
 * every time are reached by their place in the frame rather than by name,
 * in code compiled from now on with predecoded forms (on by default).
 * Scripts behave the same either way. */
void vxSetRegularPlaces(int on);
/* A vector literal of plain numbers is read into one list rather than a
 * token and a tree node per item, in scripts compiled from now on (on by
 * default). The compiled code, its lines and errors are the same either
 * way. */
void vxSetNumberLists(int on);
/* Element reads and writes of large hashes whose number keys follow a
 * stride fetch the index slot of a key a few steps ahead (on by default).
 * Scripts behave the same either way. */
void vxSetKeysAhead(int on);
void vxBlockingBegin(void);
void vxBlockingEnd(void);
void vxCheckBottleneck(void);
void* vxNewLock(void);
void vxFreeLock(void* lock);
void vxLockMutex(void* lock);
void vxUnlockMutex(void* lock);
void* vxNewSem(void);
void vxFreeSem(void* sem);
void vxSemDown(void* sem);
void vxSemUp(void* sem, int count);

void* vxGetUserData(vxContext* c);
void vxSetUserData(vxContext* c, void* p);

/* The print built-in: writes each argument's string form to standard output. */
vxRef vxPrintFn(vxContext* c, vxRef me, int argc, vxRef* args);

#ifdef __cplusplus
}
#endif

#endif

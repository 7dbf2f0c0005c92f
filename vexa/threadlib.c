/* The thread module: script functions on operating-system threads of their
 * own, re-entrant mutexes and counting semaphores. */
#include <vexa/libutil.h>
#include <vexa/vexalib.h>

#include <pthread.h>
#include <stdlib.h>

static void destroyLock(void* p) { vxFreeLock(p); }
static void destroySem(void* p) { vxFreeSem(p); }

/* Neither type has a name; ghost arguments are told apart by the record. */
static vxGhostType lockType = {destroyLock, 0, 0, 0};
static vxGhostType semType = {destroySem, 0, 0, 0};

typedef struct threadStart {
    vxContext* context;
    vxRef func;
} threadStart;

static void* threadMain(void* p)
{
    threadStart* s = p;
    /* The result and any error are dropped: a failing thread ends quietly. */
    vxCall(s->context, s->func, 0, 0, vxNil(), vxNil());
    vxFreeContext(s->context);
    free(s);
    return 0;
}

static vxRef f_newthread(vxContext* c, vxRef me, int argc, vxRef* args)
{
    threadStart* s;
    pthread_t t;
    pthread_attr_t attr;
    int rc;
    (void)me;
    if (argc < 1 || !IS_FUNC(args[0])) vxRuntimeError(c, "bad/missing argument to newthread");
    s = vxAlloc(sizeof *s);
    s->context = vxNewContext();
    s->func = args[0];
    /* Kept by the new context until its call records it itself. */
    vxTempSave(s->context, args[0]);
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rc = pthread_create(&t, &attr, threadMain, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        vxFreeContext(s->context);
        free(s);
        vxRuntimeError(c, "%s", strerror(rc));
    }
    return vxNil();
}

static vxRef f_newlock(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)me;
    (void)argc;
    (void)args;
    return vxNewGhost(c, &lockType, vxNewLock());
}

static vxRef f_newsem(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)me;
    (void)argc;
    (void)args;
    return vxNewGhost(c, &semType, vxNewSem());
}

/* The primitive of a ghost argument of the given type. Anything else is a
 * script error: a semaphore must never be used as a mutex or the reverse. */
static void* primitive(vxContext* c, int argc, vxRef* args, vxGhostType* t, const char* name)
{
    if (argc < 1 || vxGhostTypeOf(args[0]) != t || !vxGhostPtr(args[0]))
        vxRuntimeError(c, "bad/missing argument to thread.%s", name);
    return vxGhostPtr(args[0]);
}

static vxRef f_lock(vxContext* c, vxRef me, int argc, vxRef* args)
{
    void* m = primitive(c, argc, args, &lockType, "lock");
    (void)me;
    vxBlockingBegin();
    vxLockMutex(m);
    vxBlockingEnd();
    return vxNil();
}

static vxRef f_unlock(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)me;
    vxUnlockMutex(primitive(c, argc, args, &lockType, "unlock"));
    return vxNil();
}

static vxRef f_semdown(vxContext* c, vxRef me, int argc, vxRef* args)
{
    void* s = primitive(c, argc, args, &semType, "semdown");
    (void)me;
    vxBlockingBegin();
    vxSemDown(s);
    vxBlockingEnd();
    return vxNil();
}

static vxRef f_semup(vxContext* c, vxRef me, int argc, vxRef* args)
{
    (void)me;
    vxSemUp(primitive(c, argc, args, &semType, "semup"), 1);
    return vxNil();
}

static const vxCFuncEntry threadLib[] = {
    {"newthread", f_newthread}, {"newlock", f_newlock}, {"lock", f_lock},     {"unlock", f_unlock},
    {"newsem", f_newsem},       {"semdown", f_semdown}, {"semup", f_semup},   {0, 0},
};

vxRef vxInitThreadLib(vxContext* c) { return vxBuildLib(c, threadLib); }

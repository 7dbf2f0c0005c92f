/* The mutex and semaphore wrappers of the collector, the virtual machine and
 * the thread module, on POSIX threads. */
#include <vexa/vxdata.h>

#include <pthread.h>

/* ---- re-entrant mutexes ---- */

void* vxNewLock(void)
{
    pthread_mutexattr_t a;
    pthread_mutex_t* m = vxAlloc(sizeof *m);
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
    return m;
}

void vxFreeLock(void* lock)
{
    pthread_mutex_destroy(lock);
    free(lock);
}

void vxLockMutex(void* lock) { pthread_mutex_lock(lock); }
void vxUnlockMutex(void* lock) { pthread_mutex_unlock(lock); }

/* ---- counting semaphores ----
 *
 * The count has no upper limit: every release is kept, however many come
 * before the waits (a limit would drop releases, and the waits that they
 * were meant for would block for ever). The collector's rendezvous relies on
 * this too, when it wakes every parked context at once. */

typedef struct vxSem {
    pthread_mutex_t m;
    pthread_cond_t cv;
    int64_t count;
} vxSem;

void* vxNewSem(void)
{
    vxSem* s = vxAlloc(sizeof *s);
    pthread_mutex_init(&s->m, 0);
    pthread_cond_init(&s->cv, 0);
    s->count = 0;
    return s;
}

void vxFreeSem(void* sem)
{
    vxSem* s = sem;
    pthread_cond_destroy(&s->cv);
    pthread_mutex_destroy(&s->m);
    free(s);
}

void vxSemDown(void* sem)
{
    vxSem* s = sem;
    pthread_mutex_lock(&s->m);
    while (s->count <= 0) pthread_cond_wait(&s->cv, &s->m);
    s->count--;
    pthread_mutex_unlock(&s->m);
}

void vxSemUp(void* sem, int n)
{
    vxSem* s = sem;
    if (n <= 0) return;
    pthread_mutex_lock(&s->m);
    s->count += n;
    pthread_cond_broadcast(&s->cv);
    pthread_mutex_unlock(&s->m);
}

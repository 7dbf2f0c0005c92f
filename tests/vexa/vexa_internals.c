/* Scenarios that need the interpreter's internals, driven from the tests. */
#include <vexa/vxdata.h>

#include "vexa_internals.h"

static const char kLong[] = "a string with storage of its own, past the inline size";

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
    c->ntemps = 0;
    for (i = 0; i < 4; i++) vxVecRemoveLast(v);
    /* The dead list full and a collection asked for: the replacement of
     * the storage runs a rendezvous, which collects. */
    VX_LOCK();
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

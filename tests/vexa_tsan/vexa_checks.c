/* Broken interpreter state for the tests of the invariant checks. */
#include <vexa/vxdata.h>

#include "vexa_checks.h"

void vexaTestLookUpThroughBrokenSlot(void)
{
    vxContext* c = vxNewContext();
    vxRef h = vxNewHash(c), k = vxNum(2), out;
    vxHashRec* r;
    int32_t* idx;
    int i;
    vxSave(c, h);
    for (i = 1; i <= 3; i++) vxHashSet(h, vxNum(i), vxNum(i));
    r = HASH(h)->rec;
    idx = VX_HASH_IDX(r);
    /* The key's slot keeps its code bits; its entry number becomes next. */
    i = vxHashFind(r, k, vxHashCode(k));
    idx[i] = (idx[i] & vxSlotHigh(r->lgsz)) | r->next;
    vxHashGet(h, k, &out);
    vxFreeContext(c);
}

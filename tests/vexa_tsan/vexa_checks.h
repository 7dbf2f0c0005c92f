/* Broken interpreter state for the tests of the invariant checks
 * (vexa_checks.c). */
#ifndef VEXA_TEST_CHECKS_H
#define VEXA_TEST_CHECKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Points the index slot of a key of a three-key hash at an entry that was
 * never handed out, then looks the key up. Returns only when nothing checks
 * the slots. */
void vexaTestLookUpThroughBrokenSlot(void);

#ifdef __cplusplus
}
#endif

#endif

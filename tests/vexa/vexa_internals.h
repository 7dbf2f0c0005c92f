/* Scenarios that need the interpreter's internals (vexa_internals.c). */
#ifndef VEXA_TEST_INTERNALS_H
#define VEXA_TEST_INTERNALS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Removes an element (the last when removeAt is negative, else the one at
 * removeAt, below 4) from a vector whose storage then shrinks while the
 * removal's storage replacement collects; returns the vector's size after
 * it when the removed string came back whole, else -1. */
int vexaTestRemovedValueSurvivesShrinking(int removeAt);

/* Compiles src and writes the number constants of its code, in constant
 * order, as text separated by blanks into out (of size n). Returns the
 * code's count of constants, or -1 when src does not compile. */
int vexaTestNumberConstants(const char* src, char* out, int n);

/* Which code objects of src have run-time instruction words: bit 0 set
 * when its top-level code has them once compiled, bit 1 once it has run,
 * then bit 2 + i for the function src binds to the i-th of the nnames
 * names, after the run. -1 when src does not compile or fails. */
int vexaTestRunWordsBuilt(const char* src, const char* const* names, int nnames);

#ifdef __cplusplus
}
#endif

#endif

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

/* The number of tokens the lexer makes of src, or -1 when it fails. */
int vexaTestTokenCount(const char* src);

/* The compiled form of src as text into out (of size n): each code object's
 * argument word, instruction words, line table and constants, the top-level
 * code first, then the functions among its constants, depth first; or the
 * compile error and its line. Returns the text's length, -1 when it did not
 * fit. */
int vexaTestCompiledText(const char* src, char* out, int n);

/* Blocks given back to a parser's arena: bit 0 set when a block of the same
 * size is handed out again, bit 1 when a request of another size in the
 * same size class gets another block, bit 2 when a block given back later
 * is handed out for its size. */
int vexaTestSpareBlocks(void);

#ifdef __cplusplus
}
#endif

#endif

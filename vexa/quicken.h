/* The combined instructions: the opcodes the rewriting pass (quicken.c)
 * writes into a code object's run-time words and the execution loop (vm.c)
 * runs, and the layout of the words the pass predecodes for them. */
#ifndef VEXA_QUICKEN_H
#define VEXA_QUICKEN_H

#include <vexa/vxdata.h>

/* vxBuildRunWords copies a code object's instruction words and replaces the first
 * word of some frequent sequences by a combined opcode (numbered from
 * VX_OP_COUNT on). Only that first word changes: a jump into the middle of a
 * sequence runs the original instructions, and a combined handler whose fast
 * path does not apply (an operand that is not a number, a name that is not
 * where the fast path looks, too little stack) runs the sequence's first
 * instruction instead, which then proceeds one instruction at a time. A fast
 * path performs no allocation, raises no error and reaches no park point,
 * and its effect on variables, containers and the stack is that of the
 * sequence. */

/* Predecoded forms: the combined sequences SYM_CMP_JUMP (CMPJ), SYM_BIN
 * (BIN) and UPDATE_POP (UPD) for one operator each, with P a variable (S)
 * or a number (V). Their handlers read the operator from the opcode and the
 * rest from words that the pass decoded into the lookup cache block, at
 * positions no lookup uses: at the sequence's first word where it goes on
 * (and where a failed comparison jumps), at P's first word the number. */
#define XOP_CMP_FORMS(X, fam)                                                          \
    X(fam, S, LESS, <) X(fam, V, LESS, <) X(fam, S, LESS_EQ, <=) X(fam, V, LESS_EQ, <=) \
    X(fam, S, GREATER, >) X(fam, V, GREATER, >) X(fam, S, GREATER_EQ, >=) X(fam, V, GREATER_EQ, >=)
#define XOP_ARITH_FORMS(X, fam)                                                       \
    X(fam, S, ADD, +) X(fam, V, ADD, +) X(fam, S, SUB, -) X(fam, V, SUB, -) X(fam, S, MUL, *) \
    X(fam, V, MUL, *) X(fam, S, DIV, /) X(fam, V, DIV, /)
#define XOP_FORMS(X) XOP_CMP_FORMS(X, CMPJ) XOP_CMP_FORMS(X, BIN) XOP_ARITH_FORMS(X, BIN) XOP_ARITH_FORMS(X, UPD)

enum {
    XOP_BAD = VX_OP_COUNT, /* an opcode word above the table */
    XOP_SYM_BIN,           /* LOAD_SYM a; P; binary operator */
    XOP_SYM_CMP_JUMP,      /* LOAD_SYM a; P; comparison; POP_JUMP_IF_FALSE t */
    XOP_SYM_INDEX,         /* LOAD_SYM a; P; LOAD_ELEM */
    XOP_SYM_STORE_POP,     /* LOAD_SYM a; P; STORE_ELEM; POP */
    XOP_SYM_PAIR,          /* LOAD_SYM a; LOAD_SYM b */
    XOP_UPDATE_POP,        /* PUSH_CONST n; LOAD_SYM n; P; arithmetic; SWAP; STORE_SYM; POP */
    XOP_ASSIGN_POP,        /* PUSH_CONST n; STORE_SYM or STORE_LOCAL; POP */
    XOP_SWAP_STORE_POP,    /* SWAP; STORE_SYM; POP */
    XOP_DECL_POP,          /* PUSH_CONST n; STORE_LOCAL; POP (predecoded ASSIGN_POP) */
    XOP_INDEX_S,           /* LOAD_SYM a; LOAD_SYM k; LOAD_ELEM (predecoded SYM_INDEX) */
    XOP_STORE_S,           /* LOAD_SYM a; LOAD_SYM k; STORE_ELEM; POP (predecoded SYM_STORE_POP) */
    XOP_UPDATE_HEAD,       /* PUSH_CONST n; LOAD_SYM n (a compound assignment's target) */
    XOP_TAIL,              /* arithmetic; SWAP; STORE_SYM; POP (its end), until predecoded: */
    XOP_TAIL_ADD,          /* ... the forms for ADD, SUB, MUL and DIV, in this order */
    XOP_TAIL_SUB,
    XOP_TAIL_MUL,
    XOP_TAIL_DIV,
    /* LOAD_SYM of the variable at regular place k (see vxFrame), k in the
     * opcode: XOP_LOAD_REG + k. */
    XOP_LOAD_REG,
    XOP_LOAD_REG_LAST = XOP_LOAD_REG + VX_FRAME_SLOTS - 1,
#define XOP_FORM_ENUM(fam, kind, name, OP) XOP_##fam##_##kind##_##name,
    XOP_FORMS(XOP_FORM_ENUM)
#undef XOP_FORM_ENUM
    XOP_COUNT
};
/* P is a plain push: LOAD_SYM, PUSH_CONST of a number, PUSH_ONE or PUSH_ZERO. */

/* The predecoded word at a form's first word: where it goes on, where a
 * failed comparison jumps, and whether the backward jump of a loop comes
 * next (then it goes on at that jump's operand, to run the jump). When the
 * loop jump goes to a comparison jump form on the variable just updated
 * (the step and condition of a for loop), PRE_FUSED is set as well and
 * PRE_ALT is that form's position: the update goes on into the comparison
 * with the entry it has, after the loop jump's check for a rendezvous. */
#define PRE_NEXT(w) ((int)((w) & 0xffff))
#define PRE_ALT(w) ((int)(((w) >> 16) & 0xffff))
#define PRE_LOOP ((uint64_t)1 << 32)
#define PRE_FUSED ((uint64_t)1 << 33)
/* The regular places of a combined instruction's variables, in its
 * predecoded word (every combined instruction that reads or writes
 * variables has one): PRE_K1 of its first variable, PRE_K2 of its second
 * (a SYM_PAIR's, an INDEX_S's or STORE_S's index, a form's P), and
 * PRE_NEED the largest regular place that the instruction's regular path
 * uses, PRE_NONE when it has none: the path applies in a frame whose first
 * nreg > PRE_NEED places are in place. */
#define PRE_NONE 15
#define PRE_K1(w) ((int)(((w) >> 36) & 15))
#define PRE_K2(w) ((int)(((w) >> 40) & 15))
#define PRE_NEED(w) ((int)(((w) >> 44) & 15))
#define PRE_REG(k1, k2, need) ((uint64_t)(k1) << 36 | (uint64_t)(k2) << 40 | (uint64_t)(need) << 44)
/* A binary form whose result a declaration of a regular name takes next
 * (the BIN form at i, then PUSH_CONST n; STORE_LOCAL; POP at PRE_NEXT):
 * PRE_DECL set, PRE_K3 the name's regular place. */
#define PRE_DECL ((uint64_t)1 << 52)
/* A fused update whose comparison jump form compares with a number
 * (PRE_FUSED and a V form): PRE_STEP set, and the form's words predecoded
 * into the update's own, at positions no lookup uses: the number at the
 * update's third word, and at its seventh STEP_CMP, STEP_NEXT and STEP_ALT
 * (the comparison, of LESS, LESS_EQ, GREATER and GREATER_EQ, and where the
 * form goes on and jumps), so that the step, the condition and the jump
 * run in one handler. */
#define PRE_STEP ((uint64_t)1 << 53)
#define STEP_LIMIT 2
#define STEP_WORD 6
#define STEP_CMP(w) ((int)((w) & 3))
#define STEP_NEXT(w) ((int)(((w) >> 16) & 0xffff))
#define STEP_ALT(w) ((int)(((w) >> 32) & 0xffff))
/* A TAIL form's predecoded word: PRE_NEXT the constant of the name its
 * compound assignment most likely stores to (the UPDATE_HEAD it closes),
 * PRE_K1 that name's regular place; PRE_GUESS_NONE without one. */
#define PRE_GUESS_NONE 0xffff
#define PRE_K3(w) ((int)(((w) >> 48) & 15))
_Static_assert(VX_FRAME_SLOTS < PRE_NONE, "regular places fit the predecoded word");

_Static_assert(XOP_CMPJ_V_GREATER_EQ == XOP_CMPJ_S_LESS + 7, "the comparison jump forms come first, together");

/* The run-time words of a code object, built under the lock on its first
 * run: a function that is compiled but never called (most of a large
 * script's, often) costs the pass nothing. */
uint16_t* vxBuildRunWords(vxCode* cd);

#endif

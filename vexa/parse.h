/* Vexa compiler internals: tokens, parse nodes, parser state. */
#ifndef VEXA_PARSE_H
#define VEXA_PARSE_H

#include <vexa/vxdata.h>

enum vxTok {
    VX_TOK_TOP = 1, VX_TOK_AND, VX_TOK_OR, VX_TOK_NOT, VX_TOK_BIT_AND, VX_TOK_BIT_OR,
    VX_TOK_BIT_XOR, VX_TOK_BIT_NEG, VX_TOK_LPAR, VX_TOK_RPAR, VX_TOK_LBRA, VX_TOK_RBRA,
    VX_TOK_LCURL, VX_TOK_RCURL, VX_TOK_MUL, VX_TOK_PLUS, VX_TOK_MINUS, VX_TOK_NEG,
    VX_TOK_DIV, VX_TOK_CAT, VX_TOK_COLON, VX_TOK_DOT, VX_TOK_COMMA, VX_TOK_SEMI,
    VX_TOK_ASSIGN, VX_TOK_LT, VX_TOK_LTE, VX_TOK_EQ, VX_TOK_NEQ, VX_TOK_GT, VX_TOK_GTE,
    VX_TOK_IF, VX_TOK_ELSIF, VX_TOK_ELSE, VX_TOK_FOR, VX_TOK_FOREACH, VX_TOK_WHILE,
    VX_TOK_RETURN, VX_TOK_BREAK, VX_TOK_CONTINUE, VX_TOK_FUNC, VX_TOK_SYMBOL,
    VX_TOK_LITERAL, VX_TOK_EMPTY, VX_TOK_NIL, VX_TOK_TRUE, VX_TOK_FALSE, VX_TOK_ELLIPSIS,
    VX_TOK_QUESTION, VX_TOK_VAR, VX_TOK_PLUSEQ, VX_TOK_MINUSEQ, VX_TOK_MULEQ,
    VX_TOK_DIVEQ, VX_TOK_CATEQ, VX_TOK_BIT_ANDEQ, VX_TOK_NIL_OR, VX_TOK_NIL_DOT,
    VX_TOK_BIT_OREQ, VX_TOK_BIT_XOREQ, VX_TOK_FORINDEX,
    /* Not a token of the language: a list of plain numbers between "[" and
     * "]" (see vxNumChunk), which the lexer keeps in one node. */
    VX_TOK_NUMLIST
};

/* The numbers of a VX_TOK_NUMLIST node, in chunks from the parse arena: each
 * with the line of its literal and of the comma after it. */
typedef struct vxNumItem {
    double num;
    int32_t line, commaLine;
} vxNumItem;

enum { VX_NUM_CHUNK = 255 };

typedef struct vxNumChunk {
    struct vxNumChunk* next;
    int32_t n;
    vxNumItem items[VX_NUM_CHUNK];
} vxNumChunk;

typedef struct vxNode {
    int32_t type;
    int32_t line;
    char* str;
    int32_t strlen;
    int32_t rule;
    union {
        double num;
        /* A VX_TOK_NUMLIST's numbers (strlen of them), in chunks. */
        vxNumChunk* chunks;
    };
    struct vxNode *next, *prev;
    struct vxNode *left, *right;
} vxNode;

typedef struct vxArenaBlock {
    struct vxArenaBlock* next;
    size_t size;
    char data[];
} vxArenaBlock;

typedef struct vxLoopRec {
    int breakIp, contIp;
    vxNode* label;
} vxLoopRec;

typedef struct vxCodeBlock {
    int lastLine;
    /* The constants in index order, from the parse arena; consts, a vector
     * the collector sees, holds those that are objects. */
    vxRef* constList;
    int nConsts, constCap;
    vxRef consts;
    vxRef lits, syms; /* constant -> index, for sharing (numbers: numTable) */
    /* Number constants -> index, for sharing: open addressing on the
     * number's bits (both zeros under the bits of 0), in the parse arena;
     * numKeys[i] holds the bits, numIdx[i] the index + 1 (0: empty). */
    uint64_t* numKeys;
    int32_t* numIdx;
    int numCap, numCount;
    uint16_t* code;
    int codesz, codeAlloced;
    uint16_t* lineIps;
    int nLineIps, lineAlloced;
    int nReq, nOpt;
    uint16_t reqArgs[32], optArgs[32], optArgVals[32];
    vxRef restName;
    int restFlag;
    vxLoopRec loops[128];
    int nLoops;
} vxCodeBlock;

typedef struct vxParser {
    vxContext* context;
    const char* buf;
    int len;
    int firstLine;
    int* lines;
    int nLines;
    int lineAt; /* the lexer's place in lines: lines before it end before its position */
    vxNode* tree;
    vxNode *head, *tail; /* token list */
    vxArenaBlock* arena;
    size_t arenaFree;
    int errLine;
    const char* err;
    jmp_buf jumpHandle;
    vxRef srcFile;
    vxCodeBlock* cg;
    int depth; /* nesting of the recursive passes */
    /* The list of numbers the lexer is gathering after a "[" (lex.c): its
     * node (not in the token list yet, null before its first number), its
     * last chunk, and what may come next. */
    vxNode* numList;
    vxNumChunk* numLast;
    int numState;
    /* Blocks of the arena that a finished function (or a buffer that grew)
     * gave back, for the next one of the same size: by the floor of the
     * size's binary logarithm. */
    struct vxSpareBlock* spare[64];
} vxParser;

/* Limits on the nesting of the recursive compiler passes: past them a script
 * fails with "nesting too deep" instead of exhausting the native stack. */
#define VX_MAX_PARSE_DEPTH 4000

VX_NORETURN void vxParseError(vxParser* p, const char* msg, int line);
void* vxParseAlloc(vxParser* p, size_t bytes);
/* vxParseAlloc through the blocks given back: a block of the same size if
 * there is one. */
void* vxParseTake(vxParser* p, size_t bytes);
/* Gives back a block of bytes taken from the arena, which nothing uses any
 * more. */
void vxParseGive(vxParser* p, void* block, size_t bytes);
vxNode* vxNewNode(vxParser* p, int type, int line);
void vxLex(vxParser* p);
void vxBlockPass(vxParser* p, vxNode* root);
vxNode* vxParse(vxParser* p, vxNode* first, vxNode* last, int row);
/* The tree the precedence pass makes of a VX_TOK_NUMLIST's tokens: its
 * numbers in a right-nested chain of commas. */
vxNode* vxNumListTree(vxParser* p, vxNode* list);
vxRef vxCodegen(vxParser* p, vxNode* body, vxNode* params);

#endif

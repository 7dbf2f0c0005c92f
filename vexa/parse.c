/* The parser: a block pass that nests bracket groups and control statements,
 * then a precedence pass driven by the operator table. */
#include <vexa/parse.h>

#include <stdio.h>

/* ---- arena and errors ---- */

void* vxParseAlloc(vxParser* p, size_t bytes)
{
    void* r;
    bytes = (bytes + 7) & ~(size_t)7;
    if (!p->arena || p->arenaFree < bytes) {
        size_t sz = bytes > (size_t)p->len ? bytes : (size_t)p->len;
        vxArenaBlock* b;
        if (sz < 4096) sz = 4096;
        b = vxAlloc(sizeof(vxArenaBlock) + sz);
        b->size = sz;
        b->next = p->arena;
        p->arena = b;
        p->arenaFree = sz;
    }
    r = p->arena->data + (p->arena->size - p->arenaFree);
    p->arenaFree -= bytes;
    return r;
}

/* A block given back, in its own first bytes. */
typedef struct vxSpareBlock {
    struct vxSpareBlock* next;
    size_t size;
} vxSpareBlock;

static int spareClass(size_t bytes)
{
    int k = 0;
    while (bytes >>= 1) k++;
    return k;
}

void* vxParseTake(vxParser* p, size_t bytes)
{
    vxSpareBlock **at, *b;
    bytes = (bytes + 7) & ~(size_t)7;
    for (at = &p->spare[spareClass(bytes)]; (b = *at) != 0; at = &b->next)
        if (b->size == bytes) {
            *at = b->next;
            return b;
        }
    return vxParseAlloc(p, bytes);
}

void vxParseGive(vxParser* p, void* block, size_t bytes)
{
    vxSpareBlock* b = block;
    int k;
    bytes = (bytes + 7) & ~(size_t)7;
    if (!block || bytes < sizeof *b) return;
    k = spareClass(bytes);
    b->size = bytes;
    b->next = p->spare[k];
    p->spare[k] = b;
}

void vxParseError(vxParser* p, const char* msg, int line)
{
    if (line > 0) p->errLine = line;
    p->err = msg;
    longjmp(p->jumpHandle, 1);
}

vxNode* vxNewNode(vxParser* p, int type, int line)
{
    vxNode* n = vxParseAlloc(p, sizeof(vxNode));
    n->type = type;
    n->line = line;
    n->str = 0;
    n->strlen = 0;
    n->rule = 0;
    n->num = 0;
    n->next = n->prev = n->left = n->right = 0;
    return n;
}

static void enter(vxParser* p)
{
    if (++p->depth > VX_MAX_PARSE_DEPTH) vxParseError(p, "nesting too deep", -1);
}

/* ---- block pass ---- */

static int isClosing(int t) { return t == VX_TOK_RPAR || t == VX_TOK_RBRA || t == VX_TOK_RCURL; }

static int isControl(int t)
{
    switch (t) {
    case VX_TOK_IF: case VX_TOK_ELSIF: case VX_TOK_ELSE: case VX_TOK_FOR:
    case VX_TOK_FOREACH: case VX_TOK_WHILE: case VX_TOK_FUNC: case VX_TOK_FORINDEX:
        return 1;
    }
    return 0;
}

static vxNode* popToken(vxParser* p)
{
    vxNode* t = p->head;
    p->head = t->next;
    if (p->head) p->head->prev = 0;
    else p->tail = 0;
    t->next = t->prev = 0;
    if (t->line > 0) p->errLine = t->line;
    return t;
}

static void addChild(vxNode* parent, vxNode* c)
{
    c->next = 0;
    c->prev = parent->right;
    if (parent->right) parent->right->next = c;
    else parent->left = c;
    parent->right = c;
}

static int gather(vxParser* p, vxNode* parent, int term);

static vxNode* takeItem(vxParser* p)
{
    vxNode* t = popToken(p);
    int type = t->type;
    if (type == VX_TOK_LPAR || type == VX_TOK_LBRA || type == VX_TOK_LCURL) {
        int close = type == VX_TOK_LPAR ? VX_TOK_RPAR : type == VX_TOK_LBRA ? VX_TOK_RBRA : VX_TOK_RCURL;
        enter(p);
        if (!gather(p, t, close)) vxParseError(p, "parse error", -1);
        p->depth--;
    } else if (isControl(type)) {
        vxNode* body;
        enter(p);
        if (!p->head) vxParseError(p, "parse error", -1);
        if (p->head->type == VX_TOK_LPAR) addChild(t, takeItem(p));
        if (!p->head) vxParseError(p, "parse error", -1);
        if (p->head->type == VX_TOK_LCURL) {
            body = takeItem(p);
        } else {
            body = vxNewNode(p, VX_TOK_LCURL, -1);
            if (isControl(p->head->type)) addChild(body, takeItem(p));
            else gather(p, body, VX_TOK_SEMI);
        }
        addChild(t, body);
        if (type == VX_TOK_IF) {
            while (p->head && p->head->type == VX_TOK_ELSIF) addChild(t, takeItem(p));
            if (p->head && p->head->type == VX_TOK_ELSE) addChild(t, takeItem(p));
        }
        if (type == VX_TOK_ELSE) {
            if (t->left->type != VX_TOK_LCURL || t->left != body) vxParseError(p, "parse error", -1);
        } else if (type != VX_TOK_FUNC) {
            if (t->left->type != VX_TOK_LPAR) vxParseError(p, "parse error", -1);
        }
        p->depth--;
    }
    return t;
}

static int needsSemi(vxNode* item)
{
    switch (item->type) {
    case VX_TOK_FOR: case VX_TOK_FOREACH: case VX_TOK_WHILE: case VX_TOK_FORINDEX:
        return 1;
    case VX_TOK_IF:
        return !item->prev || item->prev->type == VX_TOK_SEMI;
    case VX_TOK_FUNC:
        return item->prev && item->prev->type == VX_TOK_ASSIGN;
    }
    return 0;
}

/* Gathers items into parent until the terminator; returns 1 when the
 * terminator was found and consumed. */
static int gather(vxParser* p, vxNode* parent, int term)
{
    while (p->head) {
        int t = p->head->type;
        vxNode* item;
        if ((isClosing(t) || t == VX_TOK_ELSIF || t == VX_TOK_ELSE) && t != term) return 0;
        if (term == VX_TOK_SEMI && t == VX_TOK_COMMA) return 0;
        item = takeItem(p);
        if (item->type == term) return 1;
        addChild(parent, item);
        if (p->head) {
            int n = p->head->type;
            if (n != VX_TOK_SEMI && !isClosing(n) && n != VX_TOK_ELSIF && n != VX_TOK_ELSE &&
                needsSemi(item))
                addChild(parent, vxNewNode(p, VX_TOK_SEMI, item->line));
        }
    }
    return 0;
}

void vxBlockPass(vxParser* p, vxNode* root)
{
    gather(p, root, 0);
    if (p->head) vxParseError(p, "parse error", p->head->line);
}

/* ---- precedence pass ---- */

/* How a row's operators take their operands. The number is kept in the
 * node's rule field. */
enum {
    RULE_LEFT = 1,   /* binary, left-associative: split at the rightmost operator */
    RULE_RIGHT = 2,  /* binary, right-associative: split at the leftmost operator */
    RULE_PREFIX = 3, /* unary, the operator starts the range */
    RULE_POSTFIX = 4 /* unary, the operator ends the range (calls and subscripts
                      * carry their bracket content as the right operand) */
};

/* The rows the pass names by number: every range is parsed from ROW_SEQUENCE
 * (bracket contents, the top level, call and subscript contents); a range
 * that ends in a call or subscript bracket is taken by ROW_CALL even at
 * ROW_MEMBER, so that a.b(c).d is the member d of the call's result. */
enum { ROW_SEQUENCE = 0, ROW_CALL = 17, ROW_MEMBER = 18, PREC_ROWS = 19 };

/* The operator table, from the weakest binding (row 0) to the strongest. */
#define MAX_PREC_TOKS 9
static const struct {
    int toks[MAX_PREC_TOKS];
    int rule;
} precedence[PREC_ROWS] = {
    /* 0, ROW_SEQUENCE: statement and list separators */
    {{VX_TOK_SEMI, VX_TOK_COMMA}, RULE_RIGHT},
    /* 1: rest parameter, func(a, rest...) */
    {{VX_TOK_ELLIPSIS}, RULE_POSTFIX},
    /* 2: jumps, with an optional value or label */
    {{VX_TOK_RETURN, VX_TOK_BREAK, VX_TOK_CONTINUE}, RULE_PREFIX},
    /* 3: assignments, a = b = c is a = (b = c) */
    {{VX_TOK_ASSIGN, VX_TOK_PLUSEQ, VX_TOK_MINUSEQ, VX_TOK_MULEQ, VX_TOK_DIVEQ, VX_TOK_CATEQ,
      VX_TOK_BIT_ANDEQ, VX_TOK_BIT_OREQ, VX_TOK_BIT_XOREQ}, RULE_RIGHT},
    /* 4: the conditional c ? a : b, key: value pairs and slice ranges */
    {{VX_TOK_COLON, VX_TOK_QUESTION}, RULE_RIGHT},
    /* 5: nil default, a ?? b */
    {{VX_TOK_NIL_OR}, RULE_LEFT},
    /* 6: local declaration, binding tighter than the assignment it starts */
    {{VX_TOK_VAR}, RULE_PREFIX},
    /* 7 to 9: bitwise or, xor, and (weaker than the logical operators) */
    {{VX_TOK_BIT_OR}, RULE_LEFT},
    {{VX_TOK_BIT_XOR}, RULE_LEFT},
    {{VX_TOK_BIT_AND}, RULE_LEFT},
    /* 10, 11: logical or, and */
    {{VX_TOK_OR}, RULE_LEFT},
    {{VX_TOK_AND}, RULE_LEFT},
    /* 12, 13: equality, ordering */
    {{VX_TOK_EQ, VX_TOK_NEQ}, RULE_LEFT},
    {{VX_TOK_LT, VX_TOK_LTE, VX_TOK_GT, VX_TOK_GTE}, RULE_LEFT},
    /* 14: additive and concatenation */
    {{VX_TOK_PLUS, VX_TOK_MINUS, VX_TOK_CAT}, RULE_LEFT},
    /* 15: multiplicative */
    {{VX_TOK_MUL, VX_TOK_DIV}, RULE_LEFT},
    /* 16: unary minus, not and bitwise not; the binary rows never split at
     * the first token of a range, so a leading - or ~ arrives here */
    {{VX_TOK_MINUS, VX_TOK_NEG, VX_TOK_NOT, VX_TOK_CAT, VX_TOK_BIT_NEG}, RULE_PREFIX},
    /* 17, ROW_CALL: call and subscript */
    {{VX_TOK_LPAR, VX_TOK_LBRA}, RULE_POSTFIX},
    /* 18, ROW_MEMBER: member access, plain and nil-safe */
    {{VX_TOK_DOT, VX_TOK_NIL_DOT}, RULE_LEFT},
};

static int inRow(int type, int row)
{
    int i;
    for (i = 0; i < MAX_PREC_TOKS && precedence[row].toks[i]; i++)
        if (precedence[row].toks[i] == type) return 1;
    return 0;
}

static void parseControl(vxParser* p, vxNode* t);

/* Parses the content of a bracket group into its left and right. */
static void parseBracket(vxParser* p, vxNode* t)
{
    vxNode* r = vxParse(p, t->left, t->right, ROW_SEQUENCE);
    t->left = t->right = r;
}

static void parseControl(vxParser* p, vxNode* t)
{
    vxNode* c = t->left;
    while (c) {
        vxNode* next = c->next;
        if (c->type == VX_TOK_LPAR || c->type == VX_TOK_LBRA || c->type == VX_TOK_LCURL)
            parseBracket(p, c);
        else if (isControl(c->type))
            parseControl(p, c);
        c = next;
    }
}

static vxNode* emptyNode(vxParser* p) { return vxNewNode(p, VX_TOK_EMPTY, -1); }

vxNode* vxParse(vxParser* p, vxNode* first, vxNode* last, int row)
{
    vxNode* result = 0;
    vxNode** hole = &result;
    int saved = p->depth;
    enter(p);
    for (;;) {
        int r, matched = 0;
        if (!first || !last) {
            *hole = emptyNode(p);
            break;
        }
        first->prev = 0;
        last->next = 0;
        if (first == last) {
            if (first->type == VX_TOK_LPAR || first->type == VX_TOK_LBRA || first->type == VX_TOK_LCURL)
                parseBracket(p, first);
            else if (isControl(first->type))
                parseControl(p, first);
            else if (first->type == VX_TOK_NUMLIST && p->depth + 1 > VX_MAX_PARSE_DEPTH)
                /* Its numbers are a level deeper, as their own tokens would be. */
                vxParseError(p, "nesting too deep", -1);
            *hole = first;
            break;
        }
        if (first->type == VX_TOK_SEMI || first->type == VX_TOK_COLON || first->type == VX_TOK_COMMA) {
            vxNode* e = emptyNode(p);
            e->next = first;
            first->prev = e;
            first = e;
        }
        if (last->type == VX_TOK_SEMI || last->type == VX_TOK_COLON || last->type == VX_TOK_COMMA) {
            vxNode* e = emptyNode(p);
            e->prev = last;
            last->next = e;
            last = e;
        }
        for (r = row; r < PREC_ROWS && !matched; r++) {
            int rr = r;
            vxNode* op = 0;
            if (rr == ROW_MEMBER && (last->type == VX_TOK_LPAR || last->type == VX_TOK_LBRA)) rr = ROW_CALL;
            switch (precedence[rr].rule) {
            case RULE_LEFT:
                for (op = last->prev; op && op != first; op = op->prev)
                    if (inRow(op->type, rr)) break;
                if (op && op != first) {
                    vxNode *lf = first, *ll = op->prev, *rf = op->next, *rl = last;
                    op->rule = RULE_LEFT;
                    op->right = vxParse(p, rf, rl, rr + 1);
                    op->left = 0;
                    *hole = op;
                    hole = &op->left;
                    first = lf;
                    last = ll;
                    row = rr;
                    matched = 1;
                }
                break;
            case RULE_RIGHT:
                for (op = first->next; op && op != last; op = op->next)
                    if (inRow(op->type, rr)) break;
                if (op && op != last) {
                    vxNode *lf = first, *ll = op->prev, *rf = op->next, *rl = last;
                    op->rule = RULE_RIGHT;
                    op->left = vxParse(p, lf, ll, rr + 1);
                    op->right = 0;
                    *hole = op;
                    hole = &op->right;
                    first = rf;
                    last = rl;
                    row = rr;
                    matched = 1;
                }
                break;
            case RULE_PREFIX:
                if (inRow(first->type, rr) && first->next) {
                    op = first;
                    op->rule = RULE_PREFIX;
                    op->left = 0;
                    op->right = 0;
                    *hole = op;
                    hole = &op->right;
                    first = op->next;
                    row = rr;
                    matched = 1;
                }
                break;
            case RULE_POSTFIX:
                if (inRow(last->type, rr) && last->prev) {
                    vxNode *cf = last->left, *cl = last->right;
                    op = last;
                    op->rule = RULE_POSTFIX;
                    op->right = 0;
                    if (op->type == VX_TOK_LPAR || op->type == VX_TOK_LBRA)
                        op->right = cf ? vxParse(p, cf, cl, ROW_SEQUENCE) : 0;
                    /* Subscripts and slices take the tree; only a vector
                     * literal compiles the list as it is. */
                    if (op->right && op->right->type == VX_TOK_NUMLIST) op->right = vxNumListTree(p, op->right);
                    op->left = 0;
                    *hole = op;
                    hole = &op->left;
                    last = op->prev;
                    row = rr;
                    matched = 1;
                }
                break;
            }
            if (matched) {
                op->next = op->prev = 0;
            }
        }
        if (!matched) vxParseError(p, "parse error", first->line);
    }
    p->depth = saved;
    return result;
}

vxNode* vxNumListTree(vxParser* p, vxNode* list)
{
    vxNode *result = 0, **hole = &result;
    const vxNumChunk* ch;
    int i, k = 0;
    for (ch = list->chunks; ch; ch = ch->next)
        for (i = 0; i < ch->n; i++) {
            vxNode* t = vxNewNode(p, VX_TOK_LITERAL, ch->items[i].line);
            t->num = ch->items[i].num;
            if (++k < list->strlen) {
                vxNode* comma = vxNewNode(p, VX_TOK_COMMA, ch->items[i].commaLine);
                comma->rule = RULE_RIGHT;
                comma->left = t;
                *hole = comma;
                hole = &comma->right;
            } else {
                *hole = t;
            }
        }
    return result;
}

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

void vxParseError(vxParser* p, const char* msg, int line)
{
    if (line > 0) p->errLine = line;
    p->err = msg;
    longjmp(p->jumpHandle, 1);
}

vxNode* vxNewNode(vxParser* p, int type, int line)
{
    vxNode* n = vxParseAlloc(p, sizeof(vxNode));
    memset(n, 0, sizeof *n);
    n->type = type;
    n->line = line;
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

/* ---- precedence pass ----
 *
 * The operator table, loosest binding first: a token list is split at an
 * operator of the first row that matches, and the parts are parsed from the
 * next row on. How a row's operators split the list is its rule:
 * - PREC_LEFT: binary, at the rightmost such operator, so the operator is
 *   left-associative (a - b - c is (a - b) - c);
 * - PREC_RIGHT: binary, at the leftmost one, so it is right-associative
 *   (a = b = c is a = (b = c)); statement and list separators also split so;
 * - PREC_PREFIX: a prefix operator that must be the first token (return,
 *   var, unary minus, !);
 * - PREC_SUFFIX: a suffix that must be the last token (a call's or an
 *   index's brackets, the ellipsis of a rest parameter).
 * The numbers of the rules are stored in the parse tree (a node's rule). */
enum { PREC_LEFT = 1, PREC_RIGHT = 2, PREC_PREFIX = 3, PREC_SUFFIX = 4 };

#define MAX_PREC_TOKS 9
static const struct {
    int toks[MAX_PREC_TOKS];
    int rule;
} precedence[] = {
    {{VX_TOK_SEMI, VX_TOK_COMMA}, PREC_RIGHT},
    {{VX_TOK_ELLIPSIS}, PREC_SUFFIX},
    {{VX_TOK_RETURN, VX_TOK_BREAK, VX_TOK_CONTINUE}, PREC_PREFIX},
    {{VX_TOK_ASSIGN, VX_TOK_PLUSEQ, VX_TOK_MINUSEQ, VX_TOK_MULEQ, VX_TOK_DIVEQ, VX_TOK_CATEQ,
      VX_TOK_BIT_ANDEQ, VX_TOK_BIT_OREQ, VX_TOK_BIT_XOREQ}, PREC_RIGHT},
    {{VX_TOK_COLON, VX_TOK_QUESTION}, PREC_RIGHT},
    {{VX_TOK_NIL_OR}, PREC_LEFT},
    {{VX_TOK_VAR}, PREC_PREFIX},
    {{VX_TOK_BIT_OR}, PREC_LEFT},
    {{VX_TOK_BIT_XOR}, PREC_LEFT},
    {{VX_TOK_BIT_AND}, PREC_LEFT},
    {{VX_TOK_OR}, PREC_LEFT},
    {{VX_TOK_AND}, PREC_LEFT},
    {{VX_TOK_EQ, VX_TOK_NEQ}, PREC_LEFT},
    {{VX_TOK_LT, VX_TOK_LTE, VX_TOK_GT, VX_TOK_GTE}, PREC_LEFT},
    {{VX_TOK_PLUS, VX_TOK_MINUS, VX_TOK_CAT}, PREC_LEFT},
    {{VX_TOK_MUL, VX_TOK_DIV}, PREC_LEFT},
    {{VX_TOK_MINUS, VX_TOK_NEG, VX_TOK_NOT, VX_TOK_CAT, VX_TOK_BIT_NEG}, PREC_PREFIX},
    {{VX_TOK_LPAR, VX_TOK_LBRA}, PREC_SUFFIX}, /* ROW_CALL */
    {{VX_TOK_DOT, VX_TOK_NIL_DOT}, PREC_LEFT}, /* ROW_MEMBER */
};
#define PREC_ROWS ((int)(sizeof precedence / sizeof precedence[0]))
_Static_assert(sizeof precedence / sizeof precedence[0] == 19, "ROW_CALL and ROW_MEMBER are the last two rows");
/* The rows of calls and indexing, and of member access, which binds tighter:
 * a list that ends in a call's brackets is split as a call first, so that
 * a.b(c) calls the member a.b. */
enum { ROW_CALL = 17, ROW_MEMBER = 18 };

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
    vxNode* r = vxParse(p, t->left, t->right, 0);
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
            case PREC_LEFT:
                for (op = last->prev; op && op != first; op = op->prev)
                    if (inRow(op->type, rr)) break;
                if (op && op != first) {
                    vxNode *lf = first, *ll = op->prev, *rf = op->next, *rl = last;
                    op->rule = PREC_LEFT;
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
            case PREC_RIGHT:
                for (op = first->next; op && op != last; op = op->next)
                    if (inRow(op->type, rr)) break;
                if (op && op != last) {
                    vxNode *lf = first, *ll = op->prev, *rf = op->next, *rl = last;
                    op->rule = PREC_RIGHT;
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
            case PREC_PREFIX:
                if (inRow(first->type, rr) && first->next) {
                    op = first;
                    op->rule = PREC_PREFIX;
                    op->left = 0;
                    op->right = 0;
                    *hole = op;
                    hole = &op->right;
                    first = op->next;
                    row = rr;
                    matched = 1;
                }
                break;
            case PREC_SUFFIX:
                if (inRow(last->type, rr) && last->prev) {
                    vxNode *cf = last->left, *cl = last->right;
                    op = last;
                    op->rule = PREC_SUFFIX;
                    op->right = 0;
                    if (op->type == VX_TOK_LPAR || op->type == VX_TOK_LBRA)
                        op->right = cf ? vxParse(p, cf, cl, 0) : 0;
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

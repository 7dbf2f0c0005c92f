/* The code generator and the compile entry. */
#include <vexa/parse.h>

#include <stdio.h>

#define NOJUMP 0xffff


static void genExpr(vxParser* p, vxNode* t);
static void genBlock(vxParser* p, vxNode* t);

static VX_NORETURN void err(vxParser* p, const char* msg) { vxParseError(p, msg, -1); }

static void emit(vxParser* p, int word)
{
    vxCodeBlock* cg = p->cg;
    if (cg->codesz >= cg->codeAlloced) {
        int n = cg->codeAlloced * 2;
        uint16_t* nb = vxParseTake(p, sizeof(uint16_t) * (size_t)n);
        memcpy(nb, cg->code, sizeof(uint16_t) * (size_t)cg->codesz);
        vxParseGive(p, cg->code, sizeof(uint16_t) * (size_t)cg->codeAlloced);
        cg->code = nb;
        cg->codeAlloced = n;
    }
    if (cg->codesz >= 0xffff) err(p, "code block too large");
    cg->code[cg->codesz++] = (uint16_t)word;
}

static void emitImm(vxParser* p, int op, int arg)
{
    emit(p, op);
    emit(p, arg);
}

/* Emits a jump with a placeholder target; returns the operand position. */
static int emitJump(vxParser* p, int op)
{
    emitImm(p, op, NOJUMP);
    return p->cg->codesz - 1;
}

static void fixJumpTo(vxParser* p, int at, int target) { p->cg->code[at] = (uint16_t)target; }
static void fixJump(vxParser* p, int at) { fixJumpTo(p, at, p->cg->codesz); }

static void addLineAt(vxParser* p, int line)
{
    vxCodeBlock* cg = p->cg;
    /* Nodes without a source position keep the line of their neighbours. */
    if (line <= 0) return;
    p->errLine = line;
    if (line == cg->lastLine) return;
    if (cg->nLineIps + 2 > cg->lineAlloced) {
        int n = cg->lineAlloced ? cg->lineAlloced * 2 : 64;
        uint16_t* nb = vxParseTake(p, sizeof(uint16_t) * (size_t)n);
        if (cg->nLineIps) memcpy(nb, cg->lineIps, sizeof(uint16_t) * (size_t)cg->nLineIps);
        vxParseGive(p, cg->lineIps, sizeof(uint16_t) * (size_t)cg->lineAlloced);
        cg->lineIps = nb;
        cg->lineAlloced = n;
    }
    if (cg->nLineIps + 2 > 0xffff) return;
    cg->lineIps[cg->nLineIps++] = (uint16_t)cg->codesz;
    cg->lineIps[cg->nLineIps++] = (uint16_t)(line > 0xffff ? 0xffff : line);
    cg->lastLine = line;
}

static void addLine(vxParser* p, vxNode* t) { addLineAt(p, t->line); }

/* ---- constants ---- */

/* The number table's slot for the number x: where its bits are, or the
 * empty slot where they would go. */
static int numSlot(const vxCodeBlock* cg, double x)
{
    uint64_t bits;
    uint32_t i, mask = (uint32_t)cg->numCap - 1;
    if (x == 0) x = 0; /* -0 is the same constant */
    memcpy(&bits, &x, sizeof bits);
    i = (uint32_t)((bits * 0x9e3779b97f4a7c15u) >> 40) & mask;
    while (cg->numIdx[i] && cg->numKeys[i] != bits) i = (i + 1) & mask;
    return (int)i;
}

/* The number table of a capacity: its keys, then its indices, in one block. */
static size_t numTableSize(int cap) { return (sizeof(uint64_t) + sizeof(int32_t)) * (size_t)cap; }
static uint64_t* numTable(vxParser* p, int cap) { return vxParseTake(p, numTableSize(cap)); }

/* Adds the number x (not NaN), which the table does not hold, at slot j
 * (numSlot's answer for it), growing the table first when it is half full. */
static void numAdd(vxParser* p, double x, int j, int index)
{
    vxCodeBlock* cg = p->cg;
    if (2 * (cg->numCount + 1) > cg->numCap) {
        int oldCap = cg->numCap, i;
        uint64_t* oldKeys = cg->numKeys;
        int32_t* oldIdx = cg->numIdx;
        cg->numCap = oldCap ? oldCap * 4 : 64;
        cg->numKeys = numTable(p, cg->numCap);
        cg->numIdx = (int32_t*)(cg->numKeys + cg->numCap);
        memset(cg->numIdx, 0, sizeof(int32_t) * (size_t)cg->numCap);
        for (i = 0; i < oldCap; i++)
            if (oldIdx[i]) {
                double y;
                memcpy(&y, &oldKeys[i], sizeof y);
                j = numSlot(cg, y);
                cg->numKeys[j] = oldKeys[i];
                cg->numIdx[j] = oldIdx[i];
            }
        vxParseGive(p, oldKeys, numTableSize(oldCap));
        j = numSlot(cg, x);
    }
    if (x == 0) x = 0;
    memcpy(&cg->numKeys[j], &x, sizeof x);
    cg->numIdx[j] = index + 1;
    cg->numCount++;
}

/* Appends c to the constants; returns its index. */
static int constAppend(vxParser* p, vxRef c)
{
    vxCodeBlock* cg = p->cg;
    int i = cg->nConsts;
    if (i >= 0xffff) err(p, "too many constants in code block");
    if (i == cg->constCap) {
        int n = cg->constCap ? cg->constCap * 2 : 64;
        vxRef* nl = vxParseTake(p, sizeof(vxRef) * (size_t)n);
        if (i) memcpy(nl, cg->constList, sizeof(vxRef) * (size_t)i);
        vxParseGive(p, cg->constList, sizeof(vxRef) * (size_t)cg->constCap);
        cg->constList = nl;
        cg->constCap = n;
    }
    cg->constList[cg->nConsts++] = c;
    /* Objects stay reachable until the code object holds them. */
    if (!IS_NUM(c)) vxVecAppend(cg->consts, c);
    return i;
}

static int addConstant(vxParser* p, vxRef c, int isSym)
{
    vxCodeBlock* cg = p->cg;
    vxRef idx;
    int i;
    if (IS_NUM(c)) {
        /* The first equal number; NaN equals none. */
        int j = 0;
        if (c.p.num == c.p.num && cg->numCap) {
            j = numSlot(cg, c.p.num);
            if (cg->numIdx[j]) return cg->numIdx[j] - 1;
        }
        i = constAppend(p, c);
        if (c.p.num == c.p.num) numAdd(p, c.p.num, j, i);
        return i;
    }
    if (!IS_CODE(c) && vxHashGet(isSym ? cg->syms : cg->lits, c, &idx)) return (int)idx.p.num;
    i = constAppend(p, c);
    if (!IS_CODE(c)) {
        /* A symbol also serves later literals of the same bytes. */
        if (isSym) vxHashSet(cg->syms, c, vxNum(i));
        if (!vxHashGet(cg->lits, c, &idx)) vxHashSet(cg->lits, c, vxNum(i));
    }
    return i;
}

static vxRef nodeString(vxParser* p, vxNode* t)
{
    return vxNewStrLen(p->context, t->str ? t->str : "", t->strlen);
}

static int symConst(vxParser* p, vxNode* t)
{
    return addConstant(p, vxIntern(nodeString(p, t)), 1);
}

static vxRef compileFunc(vxParser* p, vxNode* t);

static vxRef nodeConstant(vxParser* p, vxNode* t)
{
    if (t->type == VX_TOK_NIL) return vxNil();
    if (t->type == VX_TOK_SYMBOL) return vxIntern(nodeString(p, t));
    if (t->str || (t->type == VX_TOK_LITERAL && t->strlen)) return nodeString(p, t);
    if (t->type == VX_TOK_FUNC) return compileFunc(p, t);
    if (t->type == VX_TOK_LITERAL) return vxNum(t->num);
    err(p, "invalid/non-constant constant");
}

static int isStrLit(vxNode* t) { return t->type == VX_TOK_LITERAL && t->str; }

static void genLiteral(vxParser* p, vxNode* t)
{
    if (!isStrLit(t) && t->num == 1) emit(p, VX_OP_PUSH_ONE);
    else if (!isStrLit(t) && t->num == 0 && !(1 / t->num < 0)) emit(p, VX_OP_PUSH_ZERO);
    else if (isStrLit(t)) emitImm(p, VX_OP_PUSH_CONST, addConstant(p, nodeString(p, t), 0));
    else emitImm(p, VX_OP_PUSH_CONST, addConstant(p, vxNum(t->num), 0));
}

static void pushNum(vxParser* p, double d)
{
    if (d == 1) emit(p, VX_OP_PUSH_ONE);
    else if (d == 0 && !(1 / d < 0)) emit(p, VX_OP_PUSH_ZERO);
    else emitImm(p, VX_OP_PUSH_CONST, addConstant(p, vxNum(d), 0));
}

static double bitNot(double d)
{
    int32_t i;
    if (d != d || d >= 2147483648.0 || d < -2147483648.0) i = INT32_MIN;
    else i = (int32_t)d;
    return (double)~i;
}

static int isNumLit(vxNode* t) { return t && t->type == VX_TOK_LITERAL && !t->str; }

/* ---- helpers on tree shapes ---- */

static int isCall(vxNode* t) { return t->type == VX_TOK_LPAR && t->left && t->left != t->right; }
static int isGroup(vxNode* t) { return t->type == VX_TOK_LPAR && t->left && t->left == t->right; }

static int countList(vxNode* t, int type)
{
    int n = 0;
    if (!t || t->type == VX_TOK_EMPTY) return 0;
    while (t->type == type && t->left) {
        n++;
        t = t->right;
        if (!t) return n;
    }
    return n + 1;
}

/* The i-th item of a right-nested chain of the given type. */
static vxNode* listItem(vxNode* t, int type, int i)
{
    while (t && t->type == type && t->left) {
        if (i == 0) return t->left;
        i--;
        t = t->right;
    }
    return i == 0 ? t : 0;
}

/* Takes the next item of a right-nested chain and advances *rest past it:
 * the items come out in the order listItem numbers them, each in constant
 * time, so a long list is walked once rather than once per item. */
static vxNode* nextItem(vxNode** rest, int type)
{
    vxNode* t = *rest;
    if (t && t->type == type && t->left) {
        *rest = t->right;
        return t->left;
    }
    *rest = 0;
    return t;
}

/* ---- stores ---- */

static void genStore(vxParser* p, vxNode* t, int asLocal)
{
    while (isGroup(t)) t = t->left;
    if (asLocal) {
        if (t->type != VX_TOK_SYMBOL) err(p, "bad lvalue");
        emitImm(p, VX_OP_PUSH_CONST, symConst(p, t));
        emit(p, VX_OP_STORE_LOCAL);
        return;
    }
    switch (t->type) {
    case VX_TOK_LBRA:
        if (!t->left || !t->right || t->left == t->right) err(p, "bad lvalue");
        genExpr(p, t->left);
        genExpr(p, t->right);
        emit(p, VX_OP_STORE_ELEM);
        return;
    case VX_TOK_DOT:
        if (!t->left || !t->right || t->right->type != VX_TOK_SYMBOL) err(p, "bad lvalue");
        genExpr(p, t->left);
        emitImm(p, VX_OP_PUSH_CONST, symConst(p, t->right));
        emit(p, VX_OP_STORE_MEMBER);
        return;
    case VX_TOK_SYMBOL:
        emitImm(p, VX_OP_PUSH_CONST, symConst(p, t));
        emit(p, VX_OP_STORE_SYM);
        return;
    case VX_TOK_VAR:
        if (!t->right || t->right->type != VX_TOK_SYMBOL) err(p, "bad lvalue");
        emitImm(p, VX_OP_PUSH_CONST, symConst(p, t->right));
        emit(p, VX_OP_STORE_LOCAL);
        return;
    }
    err(p, "bad lvalue");
}

static void genAssign(vxParser* p, vxNode* t)
{
    vxNode *lv = t->left, *rv = t->right;
    int isVar = 0, n, i;
    if (!lv || lv->type == VX_TOK_EMPTY) err(p, "bad assignment, missing variable");
    if (!rv) err(p, "empty subexpression");
    if (lv->type == VX_TOK_VAR && lv->right && isGroup(lv->right) && lv->right->left->type == VX_TOK_COMMA) {
        isVar = 1;
        lv = lv->right;
    }
    if (!(isGroup(lv) && lv->left->type == VX_TOK_COMMA)) {
        genExpr(p, rv);
        genStore(p, lv, 0);
        return;
    }
    lv = lv->left;
    n = countList(lv, VX_TOK_COMMA);
    if (isGroup(rv)) {
        vxNode *items = rv->left, **vals;
        if (items->type != VX_TOK_COMMA || countList(items, VX_TOK_COMMA) != n) err(p, "bad assignment count");
        /* The values are emitted last to first: collect them in one walk. */
        vals = vxParseAlloc(p, sizeof *vals * (size_t)n);
        for (i = 0; i < n; i++) vals[i] = nextItem(&items, VX_TOK_COMMA);
        for (i = n - 1; i >= 0; i--) {
            if (!vals[i]) err(p, "bad assignment count");
            genExpr(p, vals[i]);
        }
    } else {
        genExpr(p, rv);
        emitImm(p, VX_OP_UNPACK, n);
    }
    for (i = 0; i < n; i++) {
        vxNode* tgt = nextItem(&lv, VX_TOK_COMMA);
        if (!tgt || tgt->type == VX_TOK_EMPTY) err(p, "bad lvalue");
        genStore(p, tgt, isVar);
        if (i < n - 1) emit(p, VX_OP_POP);
    }
}

static void genCompound(vxParser* p, vxNode* t, int op)
{
    vxNode* lv = t->left;
    if (!lv || lv->type == VX_TOK_EMPTY) err(p, "bad assignment, missing variable");
    if (!t->right) err(p, "empty subexpression");
    while (isGroup(lv)) lv = lv->left;
    switch (lv->type) {
    case VX_TOK_LBRA:
        if (!lv->left || !lv->right || lv->left == lv->right) err(p, "bad lvalue");
        genExpr(p, lv->left);
        genExpr(p, lv->right);
        emit(p, VX_OP_DUP_TWO);
        emit(p, VX_OP_LOAD_ELEM);
        genExpr(p, t->right);
        emit(p, op);
        emit(p, VX_OP_ROTATE);
        emit(p, VX_OP_STORE_ELEM);
        return;
    case VX_TOK_DOT: {
        int k;
        if (!lv->left || !lv->right || lv->right->type != VX_TOK_SYMBOL) err(p, "bad lvalue");
        k = symConst(p, lv->right);
        genExpr(p, lv->left);
        emitImm(p, VX_OP_PUSH_CONST, k);
        emit(p, VX_OP_DUP_TWO);
        emit(p, VX_OP_POP);
        emitImm(p, VX_OP_LOAD_MEMBER, k);
        genExpr(p, t->right);
        emit(p, op);
        emit(p, VX_OP_ROTATE);
        emit(p, VX_OP_STORE_MEMBER);
        return;
    }
    case VX_TOK_SYMBOL:
    case VX_TOK_VAR: {
        vxNode* s = lv->type == VX_TOK_VAR ? lv->right : lv;
        int k;
        if (!s || s->type != VX_TOK_SYMBOL) err(p, "bad lvalue");
        k = symConst(p, s);
        emitImm(p, VX_OP_PUSH_CONST, k);
        emitImm(p, VX_OP_LOAD_SYM, k);
        genExpr(p, t->right);
        emit(p, op);
        emit(p, VX_OP_SWAP);
        emit(p, lv->type == VX_TOK_VAR ? VX_OP_STORE_LOCAL : VX_OP_STORE_SYM);
        return;
    }
    }
    err(p, "bad lvalue");
}

/* ---- containers and calls ---- */

static void genHashItems(vxParser* p, vxNode* items)
{
    int n = countList(items, VX_TOK_COMMA), i;
    for (i = 0; i < n; i++) {
        vxNode* it = nextItem(&items, VX_TOK_COMMA);
        if (!it || it->type == VX_TOK_EMPTY) continue;
        if (it->type == VX_TOK_ASSIGN) err(p, "saw assignment inside hash/object initializer");
        if (it->type != VX_TOK_COLON || !it->left || !it->right) err(p, "bad hash/object initializer");
        if (it->left->type == VX_TOK_SYMBOL)
            /* The key is the interned name, so a named call binds it by
             * identity whether or not the name occurs elsewhere. */
            emitImm(p, VX_OP_PUSH_CONST, addConstant(p, vxIntern(nodeString(p, it->left)), 0));
        else if (it->left->type == VX_TOK_LITERAL)
            genLiteral(p, it->left);
        else
            err(p, "bad hash/object initializer");
        genExpr(p, it->right);
        emit(p, VX_OP_HASH_PUT);
    }
}

/* The items of a list of numbers, each as genExpr compiles a number (its
 * line, then its push) and appended: the code of the list's tree. */
static void genNumList(vxParser* p, vxNode* list)
{
    const vxNumChunk* ch;
    int i;
    if (p->depth + 1 > VX_MAX_PARSE_DEPTH) err(p, "nesting too deep");
    for (ch = list->chunks; ch; ch = ch->next)
        for (i = 0; i < ch->n; i++) {
            addLineAt(p, ch->items[i].line);
            pushNum(p, ch->items[i].num);
            emit(p, VX_OP_VECTOR_APPEND);
        }
}

static void genVector(vxParser* p, vxNode* content)
{
    int n = countList(content, VX_TOK_COMMA), i;
    emit(p, VX_OP_NEW_VECTOR);
    if (content->type == VX_TOK_NUMLIST) {
        genNumList(p, content);
        return;
    }
    for (i = 0; i < n; i++) {
        vxNode* it = nextItem(&content, VX_TOK_COMMA);
        if (!it) break;
        genExpr(p, it);
        emit(p, VX_OP_VECTOR_APPEND);
    }
}

static void genIndex(vxParser* p, vxNode* t)
{
    vxNode* sub = t->right;
    int n, i;
    genExpr(p, t->left);
    if (sub->type != VX_TOK_COMMA && sub->type != VX_TOK_COLON) {
        genExpr(p, sub);
        emit(p, VX_OP_LOAD_ELEM);
        return;
    }
    emit(p, VX_OP_NEW_VECTOR);
    n = countList(sub, VX_TOK_COMMA);
    for (i = 0; i < n; i++) {
        vxNode* it = nextItem(&sub, VX_TOK_COMMA);
        if (!it || it->type == VX_TOK_EMPTY) err(p, "empty slice expression");
        if (it->type == VX_TOK_COLON) {
            if (it->left && it->left->type != VX_TOK_EMPTY) genExpr(p, it->left);
            else emit(p, VX_OP_PUSH_NIL);
            if (it->right && it->right->type != VX_TOK_EMPTY) genExpr(p, it->right);
            else emit(p, VX_OP_PUSH_NIL);
            emit(p, VX_OP_SLICE_RANGE);
        } else {
            genExpr(p, it);
            emit(p, VX_OP_SLICE_ONE);
        }
    }
    emit(p, VX_OP_SWAP);
    emit(p, VX_OP_POP);
}

static void genCall(vxParser* p, vxNode* t)
{
    vxNode *callee = t->left, *args = t->right;
    int method = 0, nilDot = 0, l1 = -1, n, i;
    if (callee->type == VX_TOK_DOT || callee->type == VX_TOK_NIL_DOT) {
        if (!callee->right || callee->right->type != VX_TOK_SYMBOL || !callee->left)
            err(p, "object field not symbol");
        method = 1;
        nilDot = callee->type == VX_TOK_NIL_DOT;
        genExpr(p, callee->left);
        if (nilDot) {
            emit(p, VX_OP_DUP);
            emit(p, VX_OP_PUSH_NIL);
            emit(p, VX_OP_EQUAL);
            l1 = emitJump(p, VX_OP_JUMP_IF_TRUE);
            emit(p, VX_OP_POP);
        }
        emit(p, VX_OP_DUP);
        emitImm(p, VX_OP_LOAD_MEMBER, symConst(p, callee->right));
    } else {
        genExpr(p, callee);
    }
    if (!args || args->type == VX_TOK_EMPTY) {
        emitImm(p, method ? VX_OP_CALL_METHOD : VX_OP_CALL, 0);
    } else if (listItem(args, VX_TOK_COMMA, 0)->type == VX_TOK_COLON) {
        emit(p, VX_OP_NEW_HASH);
        genHashItems(p, args);
        emit(p, method ? VX_OP_CALL_METHOD_NAMED : VX_OP_CALL_NAMED);
    } else {
        n = countList(args, VX_TOK_COMMA);
        for (i = 0; i < n; i++) {
            vxNode* a = nextItem(&args, VX_TOK_COMMA);
            if (!a) err(p, "parse error");
            genExpr(p, a);
        }
        emitImm(p, method ? VX_OP_CALL_METHOD : VX_OP_CALL, n);
    }
    if (nilDot) {
        int l2 = emitJump(p, VX_OP_JUMP);
        fixJump(p, l1);
        emit(p, VX_OP_POP);
        fixJump(p, l2);
    }
}

/* ---- control flow ---- */

static void genIf(vxParser* p, vxNode* cond, vxNode* body, vxNode* rest)
{
    int l1, l2;
    addLine(p, cond);
    genExpr(p, cond->left);
    l1 = emitJump(p, VX_OP_POP_JUMP_IF_FALSE);
    genBlock(p, body);
    l2 = emitJump(p, VX_OP_JUMP);
    fixJump(p, l1);
    if (rest && rest->type == VX_TOK_ELSIF) {
        vxNode *c = rest->left, *b = c ? c->next : 0;
        if (!c || !b) err(p, "parse error");
        genIf(p, c, b, rest->next);
    } else if (rest && rest->type == VX_TOK_ELSE) {
        genBlock(p, rest->left);
    } else {
        emit(p, VX_OP_PUSH_NIL);
    }
    fixJump(p, l2);
}

static int enterLoop(vxParser* p, vxNode* label)
{
    vxCodeBlock* cg = p->cg;
    if (cg->nLoops >= 128) err(p, "loops nested too deep");
    emit(p, VX_OP_MARK);
    cg->loops[cg->nLoops].breakIp = 0xffffff;
    cg->loops[cg->nLoops].contIp = 0xffffff;
    cg->loops[cg->nLoops].label = label;
    cg->nLoops++;
    return cg->codesz;
}

static void loopBody(vxParser* p, int loopTop, int exitJump, vxNode* body, vxNode* update)
{
    vxCodeBlock* cg = p->cg;
    vxLoopRec* l = &cg->loops[cg->nLoops - 1];
    int jBody, jNext;
    l->breakIp = exitJump - 1; /* the exit jump instruction */
    jBody = emitJump(p, VX_OP_JUMP);
    l->contIp = cg->codesz;
    jNext = emitJump(p, VX_OP_JUMP);
    fixJump(p, jBody);
    genBlock(p, body);
    emit(p, VX_OP_POP);
    fixJump(p, jNext);
    if (update) {
        genExpr(p, update);
        emit(p, VX_OP_POP);
    }
    emitImm(p, VX_OP_LOOP_JUMP, loopTop);
    fixJump(p, exitJump);
    cg->nLoops--;
    emit(p, VX_OP_UNMARK);
    emit(p, VX_OP_PUSH_NIL);
}

static vxNode* loopLabel(vxParser* p, vxNode* header, int n, int plain)
{
    vxNode* lab;
    if (n == plain) return 0;
    lab = listItem(header, VX_TOK_SEMI, 0);
    if (!lab || lab->type != VX_TOK_SYMBOL) err(p, "bad loop label");
    return lab;
}

static void genLoop(vxParser* p, vxNode* t)
{
    vxNode *hdr = t->left, *body = hdr ? hdr->next : 0, *h;
    int n, off, top, ex;
    if (!hdr || !body || hdr->type != VX_TOK_LPAR) err(p, "parse error");
    h = hdr->left;
    n = countList(h, VX_TOK_SEMI);
    if (t->type == VX_TOK_WHILE) {
        vxNode* label;
        if (n != 1 && n != 2) err(p, "too many semicolons in while test");
        label = loopLabel(p, h, n, 1);
        off = label ? 1 : 0;
        top = enterLoop(p, label);
        genExpr(p, listItem(h, VX_TOK_SEMI, off));
        ex = emitJump(p, VX_OP_POP_JUMP_IF_FALSE);
        loopBody(p, top, ex, body, 0);
    } else if (t->type == VX_TOK_FOR) {
        vxNode *label, *init, *cond, *upd;
        if (n != 3 && n != 4) err(p, "wrong number of terms in for header");
        label = loopLabel(p, h, n, 3);
        off = label ? 1 : 0;
        init = listItem(h, VX_TOK_SEMI, off);
        cond = listItem(h, VX_TOK_SEMI, off + 1);
        upd = listItem(h, VX_TOK_SEMI, off + 2);
        if (init && init->type != VX_TOK_EMPTY) {
            genExpr(p, init);
            emit(p, VX_OP_POP);
        }
        top = enterLoop(p, label);
        genExpr(p, cond);
        ex = emitJump(p, VX_OP_POP_JUMP_IF_FALSE);
        loopBody(p, top, ex, body, upd && upd->type != VX_TOK_EMPTY ? upd : 0);
    } else {
        vxNode *label, *var, *vec;
        if (n != 2 && n != 3) err(p, "wrong number of terms in foreach header");
        label = loopLabel(p, h, n, 2);
        off = label ? 1 : 0;
        var = listItem(h, VX_TOK_SEMI, off);
        vec = listItem(h, VX_TOK_SEMI, off + 1);
        genExpr(p, vec);
        emit(p, VX_OP_PUSH_ZERO);
        top = enterLoop(p, label);
        emit(p, t->type == VX_TOK_FOREACH ? VX_OP_EACH_VALUE : VX_OP_EACH_INDEX);
        ex = emitJump(p, VX_OP_JUMP_IF_END);
        genStore(p, var, 0);
        emit(p, VX_OP_POP);
        loopBody(p, top, ex, body, 0);
        emit(p, VX_OP_POP);
        emit(p, VX_OP_POP);
    }
}

static void genBreak(vxParser* p, vxNode* t)
{
    vxCodeBlock* cg = p->cg;
    int target = cg->nLoops - 1, i;
    if (cg->nLoops == 0) err(p, "break/continue outside of a valid loop");
    if (t->right && t->right->type != VX_TOK_EMPTY) {
        vxNode* lab = t->right;
        if (lab->type != VX_TOK_SYMBOL) err(p, "bad break/continue label");
        for (target = cg->nLoops - 1; target >= 0; target--) {
            vxNode* l = cg->loops[target].label;
            if (l && l->strlen == lab->strlen && !memcmp(l->str, lab->str, (size_t)lab->strlen)) break;
        }
        if (target < 0) err(p, "no match for break/continue label");
    }
    if (cg->loops[target].breakIp == 0xffffff) err(p, "break/continue outside of a valid loop");
    for (i = cg->nLoops - 1; i > target; i--) emit(p, VX_OP_UNWIND_POP);
    emit(p, VX_OP_UNWIND);
    if (t->type == VX_TOK_BREAK) {
        emit(p, VX_OP_PUSH_END);
        emitImm(p, VX_OP_JUMP, cg->loops[target].breakIp);
    } else {
        emitImm(p, VX_OP_JUMP, cg->loops[target].contIp);
    }
}

/* Statement lists: right-nested chains of semicolons, walked iteratively. */
static void genList(vxParser* p, vxNode* t)
{
    for (;;) {
        if (t->type == VX_TOK_SEMI) {
            vxNode *l = t->left, *r = t->right;
            addLine(p, t);
            if (!l && !r) {
                emit(p, VX_OP_PUSH_NIL);
                return;
            }
            if (!l) l = r, r = 0;
            if (!r || r->type == VX_TOK_EMPTY || (r->type == VX_TOK_SEMI && !r->left && !r->right)) {
                genExpr(p, l);
                return;
            }
            genExpr(p, l);
            emit(p, VX_OP_POP);
            t = r;
        } else {
            genExpr(p, t);
            return;
        }
    }
}

static void genBlock(vxParser* p, vxNode* t)
{
    if (!t) err(p, "parse error");
    if (t->type == VX_TOK_LCURL) t = t->left;
    if (!t) {
        emit(p, VX_OP_PUSH_NIL);
        return;
    }
    genList(p, t);
}

static void genBinary(vxParser* p, vxNode* t, int op)
{
    if (!t->left || !t->right) err(p, "empty subexpression");
    genExpr(p, t->left);
    genExpr(p, t->right);
    emit(p, op);
}

static void genExpr(vxParser* p, vxNode* t)
{
    int l1, l2;
    if (!t) err(p, "parse error");
    if (++p->depth > VX_MAX_PARSE_DEPTH) err(p, "nesting too deep");
    addLine(p, t);
    switch (t->type) {
    case VX_TOK_TOP:
        if (t->left) genList(p, t->left);
        else emit(p, VX_OP_PUSH_NIL);
        break;
    case VX_TOK_SEMI:
        genList(p, t);
        break;
    case VX_TOK_LITERAL: genLiteral(p, t); break;
    case VX_TOK_SYMBOL: emitImm(p, VX_OP_LOAD_SYM, symConst(p, t)); break;
    case VX_TOK_EMPTY:
    case VX_TOK_NIL: emit(p, VX_OP_PUSH_NIL); break;
    case VX_TOK_MUL: genBinary(p, t, VX_OP_MUL); break;
    case VX_TOK_PLUS: genBinary(p, t, VX_OP_ADD); break;
    case VX_TOK_DIV: genBinary(p, t, VX_OP_DIV); break;
    case VX_TOK_LT: genBinary(p, t, VX_OP_LESS); break;
    case VX_TOK_LTE: genBinary(p, t, VX_OP_LESS_EQ); break;
    case VX_TOK_EQ: genBinary(p, t, VX_OP_EQUAL); break;
    case VX_TOK_NEQ: genBinary(p, t, VX_OP_NOT_EQUAL); break;
    case VX_TOK_GT: genBinary(p, t, VX_OP_GREATER); break;
    case VX_TOK_GTE: genBinary(p, t, VX_OP_GREATER_EQ); break;
    case VX_TOK_BIT_AND: genBinary(p, t, VX_OP_BIT_AND); break;
    case VX_TOK_BIT_OR: genBinary(p, t, VX_OP_BIT_OR); break;
    case VX_TOK_BIT_XOR: genBinary(p, t, VX_OP_BIT_XOR); break;
    case VX_TOK_MINUS:
        if (t->left) genBinary(p, t, VX_OP_SUB);
        else if (!t->right) err(p, "empty subexpression");
        else if (isNumLit(t->right)) pushNum(p, -t->right->num);
        else {
            genExpr(p, t->right);
            emit(p, VX_OP_NEG);
        }
        break;
    case VX_TOK_NEG:
        if (!t->right) err(p, "empty subexpression");
        genExpr(p, t->right);
        emit(p, VX_OP_NEG);
        break;
    case VX_TOK_CAT:
        if (t->left) genBinary(p, t, VX_OP_CONCAT);
        else if (!t->right) err(p, "empty subexpression");
        else if (isNumLit(t->right)) pushNum(p, bitNot(t->right->num));
        else {
            genExpr(p, t->right);
            emit(p, VX_OP_BIT_NOT);
        }
        break;
    case VX_TOK_BIT_NEG:
        if (!t->right) err(p, "empty subexpression");
        genExpr(p, t->right);
        emit(p, VX_OP_BIT_NOT);
        break;
    case VX_TOK_NOT:
        if (!t->right) err(p, "empty subexpression");
        genExpr(p, t->right);
        emit(p, VX_OP_NOT);
        break;
    case VX_TOK_AND:
    case VX_TOK_OR:
        if (!t->left || !t->right) err(p, "empty subexpression");
        genExpr(p, t->left);
        l1 = emitJump(p, t->type == VX_TOK_AND ? VX_OP_JUMP_IF_FALSE : VX_OP_JUMP_IF_TRUE);
        emit(p, VX_OP_POP);
        genExpr(p, t->right);
        fixJump(p, l1);
        break;
    case VX_TOK_NIL_OR:
        if (!t->left || !t->right) err(p, "empty subexpression");
        genExpr(p, t->left);
        emit(p, VX_OP_DUP);
        emit(p, VX_OP_PUSH_NIL);
        emit(p, VX_OP_EQUAL);
        l1 = emitJump(p, VX_OP_POP_JUMP_IF_FALSE);
        emit(p, VX_OP_POP);
        genExpr(p, t->right);
        fixJump(p, l1);
        break;
    case VX_TOK_QUESTION:
        if (!t->right || t->right->type != VX_TOK_COLON || !t->left) err(p, "invalid ?: expression");
        genExpr(p, t->left);
        l1 = emitJump(p, VX_OP_POP_JUMP_IF_FALSE);
        genExpr(p, t->right->left);
        l2 = emitJump(p, VX_OP_JUMP);
        fixJump(p, l1);
        genExpr(p, t->right->right);
        fixJump(p, l2);
        break;
    case VX_TOK_DOT:
        if (!t->left || !t->right || t->right->type != VX_TOK_SYMBOL) err(p, "object field not symbol");
        genExpr(p, t->left);
        emitImm(p, VX_OP_LOAD_MEMBER, symConst(p, t->right));
        break;
    case VX_TOK_NIL_DOT:
        if (!t->left || !t->right || t->right->type != VX_TOK_SYMBOL) err(p, "object field not symbol");
        genExpr(p, t->left);
        emit(p, VX_OP_DUP);
        emit(p, VX_OP_PUSH_NIL);
        emit(p, VX_OP_EQUAL);
        l1 = emitJump(p, VX_OP_JUMP_IF_TRUE);
        emit(p, VX_OP_POP);
        emitImm(p, VX_OP_LOAD_MEMBER, symConst(p, t->right));
        l2 = emitJump(p, VX_OP_JUMP);
        fixJump(p, l1);
        emit(p, VX_OP_POP);
        fixJump(p, l2);
        break;
    case VX_TOK_LPAR:
        if (isCall(t) || (t->left && !t->right)) genCall(p, t);
        else if (t->left) genExpr(p, t->left);
        else emit(p, VX_OP_PUSH_NIL);
        break;
    case VX_TOK_LBRA:
        if (t->left && t->left == t->right) genVector(p, t->left);
        else if (t->left && t->right) genIndex(p, t);
        else err(p, "missing index or slice expression(s)");
        break;
    case VX_TOK_LCURL:
        emit(p, VX_OP_NEW_HASH);
        if (t->left) genHashItems(p, t->left);
        break;
    case VX_TOK_ASSIGN: genAssign(p, t); break;
    case VX_TOK_PLUSEQ: genCompound(p, t, VX_OP_ADD); break;
    case VX_TOK_MINUSEQ: genCompound(p, t, VX_OP_SUB); break;
    case VX_TOK_MULEQ: genCompound(p, t, VX_OP_MUL); break;
    case VX_TOK_DIVEQ: genCompound(p, t, VX_OP_DIV); break;
    case VX_TOK_CATEQ: genCompound(p, t, VX_OP_CONCAT); break;
    case VX_TOK_BIT_ANDEQ: genCompound(p, t, VX_OP_BIT_AND); break;
    case VX_TOK_BIT_OREQ: genCompound(p, t, VX_OP_BIT_OR); break;
    case VX_TOK_BIT_XOREQ: genCompound(p, t, VX_OP_BIT_XOR); break;
    case VX_TOK_IF: {
        vxNode *c = t->left, *b = c ? c->next : 0;
        if (!c || !b || c->type != VX_TOK_LPAR) err(p, "parse error");
        genIf(p, c, b, b->next);
        break;
    }
    case VX_TOK_WHILE:
    case VX_TOK_FOR:
    case VX_TOK_FOREACH:
    case VX_TOK_FORINDEX:
        genLoop(p, t);
        break;
    case VX_TOK_BREAK:
    case VX_TOK_CONTINUE:
        genBreak(p, t);
        break;
    case VX_TOK_RETURN: {
        int i;
        if (t->right && t->right->type != VX_TOK_EMPTY) genExpr(p, t->right);
        else emit(p, VX_OP_PUSH_NIL);
        for (i = 0; i < p->cg->nLoops; i++) emit(p, VX_OP_UNMARK);
        emit(p, VX_OP_RETURN);
        break;
    }
    case VX_TOK_FUNC:
        emitImm(p, VX_OP_PUSH_CONST, addConstant(p, compileFunc(p, t), 0));
        break;
    case VX_TOK_NUMLIST: /* only a vector literal's content, which genVector takes */
        genExpr(p, vxNumListTree(p, t));
        break;
    default:
        err(p, "parse error");
    }
    p->depth--;
}

/* ---- parameters and code objects ---- */

static vxNode* unwrapGroups(vxNode* t)
{
    while (t && isGroup(t)) t = t->left;
    return t;
}

static void addParam(vxParser* p, vxNode* t)
{
    vxCodeBlock* cg = p->cg;
    if (cg->restFlag) err(p, "remainder must be last");
    switch (t->type) {
    case VX_TOK_EMPTY:
        return;
    case VX_TOK_ELLIPSIS:
        if (!t->left || t->left->type != VX_TOK_SYMBOL) err(p, "bad function argument expression");
        cg->restName = vxIntern(nodeString(p, t->left));
        cg->restFlag = 1;
        return;
    case VX_TOK_ASSIGN: {
        vxNode* def = t->right;
        vxRef val;
        if (!t->left || t->left->type != VX_TOK_SYMBOL || !def) err(p, "bad function argument expression");
        if (cg->nOpt >= 31) err(p, "too many function arguments");
        def = unwrapGroups(def);
        if (isCall(def) || (def->type == VX_TOK_LPAR && def->left && !def->right))
            err(p, "default arguments cannot be function calls");
        if (def->type == VX_TOK_MINUS && !def->left && isNumLit(def->right))
            val = vxNum(-def->right->num);
        else if (def->type == VX_TOK_CAT && !def->left && isNumLit(def->right))
            val = vxNum(bitNot(def->right->num));
        else
            val = nodeConstant(p, def);
        cg->optArgs[cg->nOpt] = (uint16_t)symConst(p, t->left);
        cg->optArgVals[cg->nOpt] = (uint16_t)addConstant(p, val, 0);
        cg->nOpt++;
        return;
    }
    case VX_TOK_SYMBOL:
        if (cg->nOpt) err(p, "optional arguments must be last");
        if (cg->nReq >= 31) err(p, "too many function arguments");
        cg->reqArgs[cg->nReq++] = (uint16_t)symConst(p, t);
        return;
    case VX_TOK_COMMA:
        if (!t->left || !t->right || t->left->type == VX_TOK_EMPTY || t->right->type == VX_TOK_EMPTY)
            err(p, "empty function argument");
        addParam(p, t->left);
        addParam(p, t->right);
        return;
    }
    err(p, "bad function argument expression");
}

/* Whether the parameter names, with the rest name, are strings, all
 * different and none "me" (see VX_CODE_PLAIN_NAMES). */
static int plainNames(vxCode* code)
{
    vxRef names[2 * 31 + 1];
    int n = 0, i, j;
    for (i = 0; i < (int)VX_CODE_NREQ(code); i++) names[n++] = code->constants[code->reqArgs[i]];
    for (i = 0; i < (int)VX_CODE_NOPT(code); i++) names[n++] = code->constants[code->optArgs[i]];
    names[n++] = code->constants[code->restName];
    for (i = 0; i < n; i++) {
        if (!IS_STR(names[i])) return 0;
        vxStrHash(STR(names[i]));
        if (vxStrEqual(STR(names[i]), STR(vxG->meRef))) return 0;
        for (j = 0; j < i; j++)
            if (vxStrEqual(STR(names[i]), STR(names[j]))) return 0;
    }
    return 1;
}

/* The quick call path's view of a code object whose parameters bind
 * straight into slots: which argument counts it takes, and the names and
 * defaults it puts in the slots. */
static void setQuickCalls(vxCode* code)
{
    int nreq = (int)VX_CODE_NREQ(code), nopt = (int)VX_CODE_NOPT(code), n, i;
    code->quickArgs = 0;
    for (n = nreq; n <= nreq + nopt; n++) {
        if (code->argWord & VX_CODE_QUICK) code->quickArgs |= 1u << n;
        if (code->argWord & VX_CODE_QUICK_METHOD) code->quickArgs |= 1u << (16 + n);
    }
    if (!code->quickArgs) return;
    code->quickSlots = vxAlloc(sizeof(vxRef) * (size_t)(nreq + 2 * nopt));
    for (i = 0; i < nreq; i++) code->quickSlots[i] = code->constants[code->reqArgs[i]];
    for (i = 0; i < nopt; i++) {
        code->quickSlots[nreq + i] = code->constants[code->optArgs[i]];
        code->quickSlots[nreq + nopt + i] = code->constants[code->optArgVals[i]];
    }
}

static vxRef compileFunc(vxParser* p, vxNode* t)
{
    vxNode *params = 0, *body = t->right;
    if (!body || body->type != VX_TOK_LCURL) err(p, "bad function definition");
    if (t->left && t->left != body && t->left->type == VX_TOK_LPAR) {
        params = t->left->left;
        if (!params) params = vxNewNode(p, VX_TOK_EMPTY, -1);
    }
    return vxCodegen(p, body->left ? body->left : vxNewNode(p, VX_TOK_EMPTY, -1), params);
}

vxRef vxCodegen(vxParser* p, vxNode* body, vxNode* params)
{
    vxCodeBlock* saved = p->cg;
    vxCodeBlock* cg = vxParseTake(p, sizeof(vxCodeBlock));
    vxRef codeRef;
    vxCode* code;
    size_t sz;
    int nconst, i, restIdx;
    vxContext* c = p->context;
    memset(cg, 0, sizeof *cg);
    cg->consts = vxNewVector(c);
    cg->lits = vxNewHash(c);
    cg->syms = vxNewHash(c);
    cg->codeAlloced = 1024;
    cg->code = vxParseTake(p, sizeof(uint16_t) * 1024);
    cg->restName = vxG->argRef;
    cg->restFlag = 0;
    p->cg = cg;
    /* Keep the constants reachable until the code object holds them. */
    vxTempSave(c, cg->consts);

    if (params) {
        addParam(p, params);
    }
    if (body->type == VX_TOK_SEMI) genList(p, body);
    else genExpr(p, body);
    emit(p, VX_OP_RETURN);

    restIdx = addConstant(p, cg->restName, 1);
    codeRef = vxNewCode(c);
    code = CODE(codeRef);
    nconst = cg->nConsts;
    code->argWord = (uint32_t)cg->nReq | ((uint32_t)cg->nOpt << 5) |
                    ((params && !cg->restFlag) ? 0u : (1u << 10));
    code->nConstants = (uint16_t)nconst;
    code->codeLen = (uint16_t)cg->codesz;
    code->restName = (uint16_t)restIdx;
    code->lineLen = (uint16_t)cg->nLineIps;
    code->srcFile = p->srcFile;
    sz = sizeof(vxRef) * (size_t)nconst +
         sizeof(uint16_t) * ((size_t)cg->codesz + (size_t)cg->nReq + 2 * (size_t)cg->nOpt + (size_t)cg->nLineIps);
    code->constants = vxAlloc(sz);
    if (nconst) memcpy(code->constants, cg->constList, sizeof(vxRef) * (size_t)nconst);
    vxNoteStores(code);
    code->byteCode = (uint16_t*)(code->constants + nconst);
    memcpy(code->byteCode, cg->code, sizeof(uint16_t) * (size_t)cg->codesz);
    code->reqArgs = code->byteCode + cg->codesz;
    memcpy(code->reqArgs, cg->reqArgs, sizeof(uint16_t) * (size_t)cg->nReq);
    code->optArgs = code->reqArgs + cg->nReq;
    memcpy(code->optArgs, cg->optArgs, sizeof(uint16_t) * (size_t)cg->nOpt);
    code->optArgVals = code->optArgs + cg->nOpt;
    memcpy(code->optArgVals, cg->optArgVals, sizeof(uint16_t) * (size_t)cg->nOpt);
    code->lineIps = code->optArgVals + cg->nOpt;
    if (cg->nLineIps) memcpy(code->lineIps, cg->lineIps, sizeof(uint16_t) * (size_t)cg->nLineIps);
    if (plainNames(code)) {
        int params = (int)(VX_CODE_NREQ(code) + VX_CODE_NOPT(code));
        code->argWord |= VX_CODE_PLAIN_NAMES;
        code->paramBits = 0;
        for (i = 0; i < cg->nReq; i++) {
            vxStrHash(STR(code->constants[code->reqArgs[i]]));
            code->paramBits |= VX_SLOT_BIT(code->constants[code->reqArgs[i]]);
        }
        for (i = 0; i < cg->nOpt; i++) {
            vxStrHash(STR(code->constants[code->optArgs[i]]));
            code->paramBits |= VX_SLOT_BIT(code->constants[code->optArgs[i]]);
        }
        if (!VX_CODE_REST(code) && params < VX_FRAME_SLOTS) code->argWord |= VX_CODE_QUICK;
        if (!VX_CODE_REST(code) && params + 1 < VX_FRAME_SLOTS) code->argWord |= VX_CODE_QUICK_METHOD;
        code->methodBits = code->paramBits | VX_SLOT_BIT(vxG->meRef);
        setQuickCalls(code);
    }
    /* The buffers serve the next function: a script of many functions
     * compiles in the room of its largest. */
    vxParseGive(p, cg->code, sizeof(uint16_t) * (size_t)cg->codeAlloced);
    vxParseGive(p, cg->lineIps, sizeof(uint16_t) * (size_t)cg->lineAlloced);
    if (cg->numCap) vxParseGive(p, cg->numKeys, numTableSize(cg->numCap));
    vxParseGive(p, cg->constList, sizeof(vxRef) * (size_t)cg->constCap);
    vxParseGive(p, cg, sizeof(vxCodeBlock));
    p->cg = saved;
    return codeRef;
}

/* ---- the compile entry ---- */

static void freeArena(vxParser* p)
{
    while (p->arena) {
        vxArenaBlock* n = p->arena->next;
        free(p->arena);
        p->arena = n;
    }
}

vxRef vxParseCode(vxContext* c, vxRef srcFile, int firstLine, const char* buf, int len, int* errLine)
{
    vxParser* p = vxAllocZero(sizeof(vxParser));
    vxRef code = vxNil();
    if (!vxG) vxNewContext(); /* cannot happen: c exists */
    vxTempSave(c, srcFile);
    p->context = c;
    p->buf = buf ? buf : "";
    p->len = buf && len > 0 ? len : 0;
    p->firstLine = firstLine;
    p->errLine = 1;
    p->srcFile = srcFile;
    if (setjmp(p->jumpHandle) == 0) {
        vxNode* root;
        p->tree = root = vxNewNode(p, VX_TOK_TOP, 1);
        vxLex(p);
        vxBlockPass(p, root);
        root->left = root->right = vxParse(p, root->left, root->right, 0);
        code = vxCodegen(p, root, 0);
        vxTempSave(c, code);
    } else {
        snprintf(c->error, sizeof c->error, "%s", p->err ? p->err : "parse error");
        if (errLine) *errLine = p->errLine;
        code = vxNil();
    }
    freeArena(p);
    free(p);
    return code;
}

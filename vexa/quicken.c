/* The rewriting pass: a code object's run-time words, a copy of its
 * instruction words in which the first word of some frequent sequences names
 * a combined instruction (see quicken.h), with the words the combined
 * instructions read decoded in advance. */
#include <vexa/quicken.h>

static int predecodeOn = 1;
static int regularOn = 1;

static int isCompare(int op)
{
    return (op >= VX_OP_LESS && op <= VX_OP_GREATER_EQ) || op == VX_OP_EQUAL || op == VX_OP_NOT_EQUAL;
}

static int isArith(int op)
{
    return (op >= VX_OP_MUL && op <= VX_OP_DIV) || (op >= VX_OP_BIT_AND && op <= VX_OP_BIT_XOR);
}

/* Words of the plain push at i, or 0. */
static int plainPushLen(const vxCode* cd, int i)
{
    const uint16_t* bc = cd->byteCode;
    if (i >= cd->codeLen) return 0;
    switch (bc[i]) {
    case VX_OP_PUSH_ONE:
    case VX_OP_PUSH_ZERO: return 1;
    case VX_OP_LOAD_SYM:
        return i + 1 < cd->codeLen && bc[i + 1] < cd->nConstants && IS_STR(cd->constants[bc[i + 1]]) ? 2 : 0;
    case VX_OP_PUSH_CONST:
        return i + 1 < cd->codeLen && bc[i + 1] < cd->nConstants && IS_NUM(cd->constants[bc[i + 1]]) ? 2 : 0;
    }
    return 0;
}

/* The combined opcode for the sequence at i and its length, or 0. */
static int combine(const vxCode* cd, int i, int* len)
{
    const uint16_t* bc = cd->byteCode;
    int n = cd->codeLen, j, k, l;
#define AT(x, op) ((x) < n && bc[x] == (op))
    if (bc[i] == VX_OP_LOAD_SYM && plainPushLen(cd, i) == 2 && (l = plainPushLen(cd, i + 2)) > 0) {
        j = i + 2 + l;
        if (j < n && isCompare(bc[j]) && AT(j + 1, VX_OP_POP_JUMP_IF_FALSE) && j + 2 < n) {
            *len = j + 3 - i;
            return XOP_SYM_CMP_JUMP;
        }
        if (j < n && (isCompare(bc[j]) || isArith(bc[j]))) {
            *len = j + 1 - i;
            return XOP_SYM_BIN;
        }
        if (AT(j, VX_OP_LOAD_ELEM)) {
            *len = j + 1 - i;
            return XOP_SYM_INDEX;
        }
        if (AT(j, VX_OP_STORE_ELEM) && AT(j + 1, VX_OP_POP)) {
            *len = j + 2 - i;
            return XOP_SYM_STORE_POP;
        }
        /* A pair only when the second load does not start a sequence of
         * its own (f(n - 1) combines n - 1, not f and n). */
        if (bc[i + 2] == VX_OP_LOAD_SYM && !combine(cd, i + 2, &l)) {
            *len = 4;
            return XOP_SYM_PAIR;
        }
    }
    if (bc[i] == VX_OP_PUSH_CONST && i + 1 < n && bc[i + 1] < cd->nConstants && IS_STR(cd->constants[bc[i + 1]])) {
        if ((AT(i + 2, VX_OP_STORE_SYM) || AT(i + 2, VX_OP_STORE_LOCAL)) && AT(i + 3, VX_OP_POP)) {
            *len = 4;
            return XOP_ASSIGN_POP;
        }
        if (AT(i + 2, VX_OP_LOAD_SYM) && i + 3 < n && bc[i + 3] == bc[i + 1] && (l = plainPushLen(cd, i + 4)) > 0) {
            k = i + 4 + l;
            if (k < n && isArith(bc[k]) && AT(k + 1, VX_OP_SWAP) && AT(k + 2, VX_OP_STORE_SYM) && AT(k + 3, VX_OP_POP)) {
                *len = k + 4 - i;
                return XOP_UPDATE_POP;
            }
        }
        if (AT(i + 2, VX_OP_LOAD_SYM) && i + 3 < n && bc[i + 3] == bc[i + 1]) {
            *len = 4;
            return XOP_UPDATE_HEAD;
        }
    }
    if (predecodeOn && bc[i] >= VX_OP_MUL && bc[i] <= VX_OP_DIV && AT(i + 1, VX_OP_SWAP) && AT(i + 2, VX_OP_STORE_SYM) &&
        AT(i + 3, VX_OP_POP)) {
        *len = 4;
        return XOP_TAIL;
    }
    if (bc[i] == VX_OP_SWAP && AT(i + 1, VX_OP_STORE_SYM) && AT(i + 2, VX_OP_POP)) {
        *len = 3;
        return XOP_SWAP_STORE_POP;
    }
#undef AT
    return 0;
}


void vxSetPredecoded(int on) { predecodeOn = on != 0; }
void vxSetRegularPlaces(int on) { regularOn = on != 0; }

/* ---- regular places ----
 *
 * A code object's regular names (see vxFrame): its parameters, required
 * then optional, when they bind straight into slots (VX_CODE_PLAIN_NAMES);
 * then its rest name when it always binds one; then the names its
 * declarations (PUSH_CONST n; STORE_LOCAL; POP) give, in code order, each
 * once; at most VX_FRAME_SLOTS in all. A frame whose calls bind and declare
 * them in that order has the k-th of them at regular place k, which the
 * combined instructions reach without looking the name up. */
typedef struct {
    int found; /* names found yet: they are looked for at the first question */
    int n;
    const void* names[VX_FRAME_SLOTS];
} Regulars;

static void addRegular(Regulars* r, vxRef name)
{
    int k;
    /* "me" is the slot before the regular places of a method call. */
    if (r->n == VX_FRAME_SLOTS || !IS_STR(name) || name.p.obj == vxG->meRef.p.obj) return;
    for (k = 0; k < r->n; k++)
        if (r->names[k] == name.p.obj) return;
    r->names[r->n++] = name.p.obj;
}

static void findRegulars(const vxCode* cd, Regulars* r)
{
    const uint16_t* bc = cd->byteCode;
    int n = cd->codeLen, i;
    r->n = 0;
    r->found = 1;
    if (!regularOn || !predecodeOn || !(cd->argWord & VX_CODE_PLAIN_NAMES)) return;
    for (i = 0; i < (int)VX_CODE_NREQ(cd); i++) addRegular(r, cd->constants[cd->reqArgs[i]]);
    for (i = 0; i < (int)VX_CODE_NOPT(cd); i++) addRegular(r, cd->constants[cd->optArgs[i]]);
    if (VX_CODE_REST(cd)) addRegular(r, cd->constants[cd->restName]);
    for (i = 0; i < n; i += 1 + (bc[i] < VX_OP_COUNT && vxOpHasArg(bc[i])))
        if (bc[i] == VX_OP_PUSH_CONST && i + 3 < n && bc[i + 2] == VX_OP_STORE_LOCAL && bc[i + 3] == VX_OP_POP &&
            bc[i + 1] < cd->nConstants)
            addRegular(r, cd->constants[bc[i + 1]]);
}

/* The regular place of the name that the constant operand at position at
 * names, or PRE_NONE. */
static int regularAt(const vxCode* cd, Regulars* r, int at)
{
    int k;
    vxRef name;
    if (at >= cd->codeLen || cd->byteCode[at] >= cd->nConstants) return PRE_NONE;
    if (!r->found) findRegulars(cd, r);
    name = cd->constants[cd->byteCode[at]];
    for (k = 0; k < r->n; k++)
        if (r->names[k] == name.p.obj && IS_STR(name)) return k;
    return PRE_NONE;
}

static int maxPlace(int a, int b) { return a == PRE_NONE || b == PRE_NONE ? PRE_NONE : a > b ? a : b; }

static int isCmpjForm(int xop) { return xop >= XOP_CMPJ_S_LESS && xop <= XOP_CMPJ_V_GREATER_EQ; }

enum { FAM_CMPJ, FAM_BIN, FAM_UPD };
enum { KIND_S, KIND_V };

static int formFor(int fam, int kind, int op)
{
#define XOP_FORM_PICK(f, k, name, OP) \
    if (fam == FAM_##f && kind == KIND_##k && op == VX_OP_##name) return XOP_##f##_##k##_##name;
    XOP_FORMS(XOP_FORM_PICK)
#undef XOP_FORM_PICK
    return 0;
}

/* The predecoded form of the combined sequence xop at i, with its words
 * written into sc (among them the regular places of its variables); 0 when
 * the operator has none. For a TAIL, guess is the position of the name
 * operand of the UPDATE_HEAD it most likely closes, or -1. */
static int predecode(const vxCode* cd, Regulars* r, const int* guess, const uint16_t* x, int i, int xop,
                     uint64_t* sc)
{
    const uint16_t* bc = cd->byteCode;
    int n = cd->codeLen, fam, at, w, next, alt = 0, kind, k1, k2;
    uint64_t loop = 0;
    double num = 0;
    switch (xop) {
    case XOP_SYM_CMP_JUMP: fam = FAM_CMPJ; at = i + 2; break;
    case XOP_SYM_BIN: fam = FAM_BIN; at = i + 2; break;
    case XOP_UPDATE_POP: fam = FAM_UPD; at = i + 4; break;
    case XOP_ASSIGN_POP: {
        /* A name that is a string with its hash code cached stays one. */
        vxRef name = cd->constants[bc[i + 1]];
        k1 = regularAt(cd, r, i + 1);
        sc[i] = PRE_REG(k1, PRE_NONE, k1);
        return bc[i + 2] == VX_OP_STORE_LOCAL && IS_STR(name) && STR(name)->hashcode ? XOP_DECL_POP : 0;
    }
    case XOP_UPDATE_HEAD:
        k1 = regularAt(cd, r, i + 1);
        sc[i] = PRE_REG(k1, PRE_NONE, k1);
        return 0;
    case XOP_TAIL: {
        static const int tails[] = {XOP_TAIL_MUL, XOP_TAIL_ADD, XOP_TAIL_SUB, XOP_TAIL_DIV};
        sc[i] = PRE_GUESS_NONE | PRE_REG(PRE_NONE, PRE_NONE, PRE_NONE);
        if (*guess >= 0) {
            k1 = regularAt(cd, r, *guess);
            sc[i] = (uint64_t)bc[*guess] | PRE_REG(k1, PRE_NONE, k1);
        }
        return tails[bc[i] - VX_OP_MUL];
    }
    case XOP_SYM_PAIR:
        k1 = regularAt(cd, r, i + 1);
        k2 = regularAt(cd, r, i + 3);
        sc[i] = PRE_REG(k1, k2, maxPlace(k1, k2));
        return 0;
    case XOP_SYM_INDEX:
    case XOP_SYM_STORE_POP:
        if (bc[i + 2] != VX_OP_LOAD_SYM) return 0;
        k1 = regularAt(cd, r, i + 1);
        k2 = regularAt(cd, r, i + 3);
        sc[i] = PRE_REG(k1, k2, maxPlace(k1, k2));
        return xop == XOP_SYM_INDEX ? XOP_INDEX_S : XOP_STORE_S;
    default: return 0;
    }
    /* combine has checked that P and what follows it are there. */
    kind = bc[at] == VX_OP_LOAD_SYM ? KIND_S : KIND_V;
    w = at + plainPushLen(cd, at);
    if (!(xop = formFor(fam, kind, bc[w]))) return 0;
    if (bc[at] == VX_OP_PUSH_CONST) num = cd->constants[bc[at + 1]].p.num;
    else if (bc[at] == VX_OP_PUSH_ONE) num = 1;
    next = w + 1;
    if (fam == FAM_CMPJ) {
        /* A loop's condition falls through to the jump into its body. */
        next = w + 3;
        alt = bc[w + 2];
        if (next + 1 < n && bc[next] == VX_OP_JUMP) next = bc[next + 1];
    } else if (fam == FAM_UPD) {
        next = w + 4;
        if (next + 1 < n && bc[next] == VX_OP_LOOP_JUMP) {
            int t = bc[next + 1];
            next++;
            loop = PRE_LOOP;
            /* t is below i: its words are final. */
            if (t < i && isCmpjForm(x[t]) && bc[t + 1] == bc[i + 1]) {
                loop |= PRE_FUSED;
                alt = t;
                if ((x[t] - XOP_CMPJ_S_LESS) & 1) {
                    /* A V form: its number and jumps, predecoded here. */
                    uint64_t cw = sc[t];
                    loop |= PRE_STEP;
                    sc[i + STEP_LIMIT] = sc[t + 2];
                    sc[i + STEP_WORD] = (uint64_t)((x[t] - XOP_CMPJ_V_LESS) / 2) |
                                        (uint64_t)PRE_NEXT(cw) << 16 | (uint64_t)PRE_ALT(cw) << 32;
                }
            }
        }
    }
    /* The first variable of a form is at i + 1; P, when it is one, at at + 1. */
    k1 = regularAt(cd, r, i + 1);
    k2 = kind == KIND_S ? regularAt(cd, r, at + 1) : PRE_NONE;
    sc[i] = (uint64_t)next | (uint64_t)alt << 16 | loop | PRE_REG(k1, k2, kind == KIND_S ? maxPlace(k1, k2) : k1);
    if (fam == FAM_BIN && next + 3 < n && bc[next] == VX_OP_PUSH_CONST && bc[next + 2] == VX_OP_STORE_LOCAL &&
        bc[next + 3] == VX_OP_POP && bc[next + 1] < cd->nConstants && IS_STR(cd->constants[bc[next + 1]]) &&
        STR(cd->constants[bc[next + 1]])->hashcode) {
        int k3 = regularAt(cd, r, next + 1);
        if (k3 != PRE_NONE) sc[i] |= PRE_DECL | (uint64_t)k3 << 48;
    }
    memcpy(&sc[at], &num, sizeof num);
    return xop;
}

/* Whether every instruction of the code is complete and every jump goes to
 * the start of an instruction within it, as the code generator's jumps do.
 * The execution loop relies on it: it reads the next word without checking
 * for the end of the code. */
static int soundCode(const vxCode* cd)
{
    const uint16_t* bc = cd->byteCode;
    int n = cd->codeLen, i, ok = 1;
    /* One bit per word: set where an instruction starts. */
    uint8_t* start = vxAllocZero((size_t)n / 8 + 1);
#define STARTS(w) (start[(w) >> 3] >> ((w) & 7) & 1)
    for (i = 0; i < n; i += 1 + (bc[i] < VX_OP_COUNT && vxOpHasArg(bc[i]))) start[i >> 3] |= (uint8_t)(1 << (i & 7));
    if (i > n) ok = 0; /* the last operand is missing */
    for (i = 0; i < n && ok; i++) {
        if (!STARTS(i)) continue;
        switch (bc[i]) {
        case VX_OP_JUMP:
        case VX_OP_LOOP_JUMP:
        case VX_OP_POP_JUMP_IF_FALSE:
        case VX_OP_JUMP_IF_END:
        case VX_OP_JUMP_IF_TRUE:
        case VX_OP_JUMP_IF_FALSE:
            if (bc[i + 1] >= n || !STARTS(bc[i + 1])) ok = 0;
        }
    }
#undef STARTS
    free(start);
    return ok;
}

static uint16_t* quickenWords(const vxCode* cd)
{
    int n = cd->codeLen, i, len, nheads = 0;
    /* The name operands of the UPDATE_HEADs not yet closed by a TAIL: a
     * compound assignment's value lies between them, nested as the code
     * generator writes it. */
    int heads[16];
    Regulars regulars;
    uint16_t* x = vxAllocZero(sizeof(uint16_t) * vxRunWordsLen((size_t)n) + sizeof(uint64_t) * (size_t)n);
    /* The two words after the code end it: running past the last
     * instruction, or into the operand of a last instruction cut short,
     * is a bad opcode. Code that is not sound fails at its first word. */
    x[n] = x[n + 1] = XOP_BAD;
    if (!soundCode(cd)) {
        x[0] = XOP_BAD;
        return x;
    }
    if (n) memcpy(x, cd->byteCode, sizeof(uint16_t) * (size_t)n);
    regulars.found = 0;
    for (i = 0; i < n; i += len) {
        int op = cd->byteCode[i], xop;
        len = 1;
        if (op >= VX_OP_COUNT) {
            x[i] = XOP_BAD;
            continue;
        }
        /* Only these start a sequence that combine knows. */
        xop = op == VX_OP_LOAD_SYM || op == VX_OP_PUSH_CONST || op == VX_OP_SWAP ||
                      (op >= VX_OP_MUL && op <= VX_OP_DIV)
                  ? combine(cd, i, &len)
                  : 0;
        if (xop != 0) {
            int form, guess = -1;
            /* Until predecoding says otherwise: no regular places. */
            vxCodeSymCache(cd, x)[i] = PRE_REG(PRE_NONE, PRE_NONE, PRE_NONE);
            if (xop == XOP_UPDATE_HEAD && nheads < 16) heads[nheads++] = i + 1;
            if (xop == XOP_TAIL && nheads > 0) guess = heads[--nheads];
            form = predecodeOn ? predecode(cd, &regulars, &guess, x, i, xop, vxCodeSymCache(cd, x)) : 0;
            x[i] = (uint16_t)(form ? form : xop);
        } else {
            len = 1 + vxOpHasArg(op);
            /* A jump to a return returns at once: what the return does
             * does not depend on where it is. */
            if (op == VX_OP_JUMP && predecodeOn && cd->byteCode[cd->byteCode[i + 1]] == VX_OP_RETURN)
                x[i] = VX_OP_RETURN;
            /* A variable at a regular place, read on its own. */
            if (op == VX_OP_LOAD_SYM && cd->byteCode[i + 1] < cd->nConstants) {
                int k = regularAt(cd, &regulars, i + 1);
                if (k != PRE_NONE) x[i] = (uint16_t)(XOP_LOAD_REG + k);
            }
        }
    }
    return x;
}

uint16_t* vxBuildRunWords(vxCode* cd)
{
    uint16_t* x;
    VX_LOCK();
    x = cd->xcode;
    if (!x) {
        x = quickenWords(cd);
        __atomic_store_n(&cd->xcode, x, __ATOMIC_RELEASE);
    }
    VX_UNLOCK();
    return x;
}

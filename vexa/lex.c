/* The lexer: source bytes to a doubly linked token list. */
#include <vexa/parse.h>

#include <stdio.h>

static const struct {
    const char* text;
    int type;
} tokens[] = {
    {"and", VX_TOK_AND}, {"or", VX_TOK_OR}, {"!", VX_TOK_NOT}, {"&", VX_TOK_BIT_AND},
    {"|", VX_TOK_BIT_OR}, {"^", VX_TOK_BIT_XOR}, {"(", VX_TOK_LPAR}, {")", VX_TOK_RPAR},
    {"[", VX_TOK_LBRA}, {"]", VX_TOK_RBRA}, {"{", VX_TOK_LCURL}, {"}", VX_TOK_RCURL},
    {"*", VX_TOK_MUL}, {"+", VX_TOK_PLUS}, {"-", VX_TOK_MINUS}, {"/", VX_TOK_DIV},
    {"~", VX_TOK_CAT}, {":", VX_TOK_COLON}, {".", VX_TOK_DOT}, {",", VX_TOK_COMMA},
    {";", VX_TOK_SEMI}, {"=", VX_TOK_ASSIGN}, {"<", VX_TOK_LT}, {"<=", VX_TOK_LTE},
    {"==", VX_TOK_EQ}, {"!=", VX_TOK_NEQ}, {">", VX_TOK_GT}, {">=", VX_TOK_GTE},
    {"nil", VX_TOK_NIL}, {"true", VX_TOK_TRUE}, {"false", VX_TOK_FALSE}, {"if", VX_TOK_IF},
    {"elsif", VX_TOK_ELSIF}, {"else", VX_TOK_ELSE}, {"for", VX_TOK_FOR},
    {"foreach", VX_TOK_FOREACH}, {"while", VX_TOK_WHILE}, {"return", VX_TOK_RETURN},
    {"break", VX_TOK_BREAK}, {"continue", VX_TOK_CONTINUE}, {"func", VX_TOK_FUNC},
    {"...", VX_TOK_ELLIPSIS}, {"?", VX_TOK_QUESTION}, {"var", VX_TOK_VAR},
    {"+=", VX_TOK_PLUSEQ}, {"-=", VX_TOK_MINUSEQ}, {"*=", VX_TOK_MULEQ},
    {"/=", VX_TOK_DIVEQ}, {"~=", VX_TOK_CATEQ}, {"&=", VX_TOK_BIT_ANDEQ},
    {"|=", VX_TOK_BIT_OREQ}, {"^=", VX_TOK_BIT_XOREQ}, {"??", VX_TOK_NIL_OR},
    {"?.", VX_TOK_NIL_DOT}, {"forindex", VX_TOK_FORINDEX},
};
#define NTOKS ((int)(sizeof tokens / sizeof tokens[0]))

static void addLineEnd(vxParser* p, int* cap, int i)
{
    if (p->nLines == *cap) {
        int* n = vxParseAlloc(p, sizeof(int) * (size_t)*cap * 2);
        memcpy(n, p->lines, sizeof(int) * (size_t)*cap);
        p->lines = n;
        *cap *= 2;
    }
    p->lines[p->nLines++] = i;
}

/* The positions where lines end: a newline, or a carriage return not
 * followed by one. */
static void buildLines(vxParser* p)
{
    int cap = p->len / 10 + 16, i;
    p->lines = vxParseAlloc(p, sizeof(int) * (size_t)cap);
    p->nLines = 0;
    if (!memchr(p->buf, '\r', (size_t)p->len)) {
        /* Newlines only: found a block at a time. */
        const char *b = p->buf, *e = b + p->len, *nl;
        for (; b < e && (nl = memchr(b, '\n', (size_t)(e - b))) != 0; b = nl + 1) addLineEnd(p, &cap, (int)(nl - p->buf));
        return;
    }
    for (i = 0; i < p->len; i++) {
        char c = p->buf[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= p->len || p->buf[i + 1] != '\n'))) addLineEnd(p, &cap, i);
    }
}

static int lineOf(vxParser* p, int pos)
{
    int lo = 0, hi = p->nLines;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (p->lines[mid] < pos) lo = mid + 1;
        else hi = mid;
    }
    return p->firstLine + lo;
}

static VX_NORETURN void lexError(vxParser* p, const char* msg, int pos)
{
    vxParseError(p, msg, lineOf(p, pos));
}

/* lineOf for the lexer, whose positions only grow: its place in the line
 * ends moves on from where it was. */
static int lineAhead(vxParser* p, int pos)
{
    while (p->lineAt < p->nLines && p->lines[p->lineAt] < pos) p->lineAt++;
    return p->firstLine + p->lineAt;
}

/* Appends a token of the given line to the list. */
static vxNode* link(vxParser* p, int type, int line)
{
    vxNode* t;
    if (type == VX_TOK_TRUE || type == VX_TOK_FALSE) {
        t = vxNewNode(p, VX_TOK_LITERAL, line);
        t->num = type == VX_TOK_TRUE ? 1 : 0;
    } else {
        t = vxNewNode(p, type, line);
    }
    if ((type == VX_TOK_MINUS || type == VX_TOK_CAT) && p->tail) {
        switch (p->tail->type) {
        case VX_TOK_PLUS: case VX_TOK_MINUS: case VX_TOK_MUL: case VX_TOK_DIV:
        case VX_TOK_CAT: case VX_TOK_BIT_AND: case VX_TOK_BIT_OR: case VX_TOK_BIT_XOR:
            t->type = type == VX_TOK_MINUS ? VX_TOK_NEG : VX_TOK_BIT_NEG;
            break;
        }
    }
    t->prev = p->tail;
    if (p->tail) p->tail->next = t;
    else p->head = t;
    p->tail = t;
    return t;
}

/* ---- lists of numbers ----
 *
 * A long literal list of numbers, [1, 2, 3, ...], would take two tokens per
 * item (a number and a comma) and keep them until the whole script is
 * compiled. After a "[" the lexer gathers plain numbers and the commas
 * between them in a VX_TOK_NUMLIST node instead; when the "]" comes after
 * at least two of them, the node is the one token between the brackets.
 * Anything else (a trailing comma, an operator, a name, a string) first gives
 * the numbers gathered so far the tokens they would have had, so the token
 * list is then exactly what it would have been. */
enum { NUM_NONE, NUM_ITEM, NUM_AFTER }; /* nothing gathered; a number may come; a comma or "]" may */

static int numberListsOn = 1;

void vxSetNumberLists(int on) { numberListsOn = on != 0; }

static void numListFlush(vxParser* p)
{
    vxNode* list = p->numList;
    const vxNumChunk* ch;
    int i, k = 0, commaLast = p->numState == NUM_ITEM;
    p->numList = 0;
    p->numState = NUM_NONE;
    if (!list) return;
    for (ch = list->chunks; ch; ch = ch->next)
        for (i = 0; i < ch->n; i++) {
            link(p, VX_TOK_LITERAL, ch->items[i].line)->num = ch->items[i].num;
            if (++k < list->strlen || commaLast) link(p, VX_TOK_COMMA, ch->items[i].commaLine);
        }
}

static vxNode* emit(vxParser* p, int type, int pos)
{
    int line = lineAhead(p, pos);
    vxNode* t;
    if (p->numState == NUM_AFTER && type == VX_TOK_COMMA) {
        p->numLast->items[p->numLast->n - 1].commaLine = line;
        p->numState = NUM_ITEM;
        return 0;
    }
    if (p->numState == NUM_AFTER && type == VX_TOK_RBRA && p->numList->strlen >= 2) {
        vxNode* list = p->numList;
        p->numList = 0;
        p->numState = NUM_NONE;
        list->prev = p->tail;
        p->tail->next = list; /* the "[" */
        p->tail = list;
    } else if (p->numState != NUM_NONE) {
        numListFlush(p);
    }
    t = link(p, type, line);
    if (type == VX_TOK_LBRA && numberListsOn) p->numState = NUM_ITEM;
    return t;
}

/* A number token, or the next number of a list being gathered. */
static void numberToken(vxParser* p, int pos, double v)
{
    vxNumItem* it;
    if (p->numState != NUM_ITEM) {
        emit(p, VX_TOK_LITERAL, pos)->num = v;
        return;
    }
    if (!p->numList) {
        p->numList = vxNewNode(p, VX_TOK_NUMLIST, 0);
        p->numList->chunks = p->numLast = 0;
    }
    if (!p->numLast || p->numLast->n == VX_NUM_CHUNK) {
        vxNumChunk* ch = vxParseAlloc(p, sizeof(vxNumChunk));
        ch->next = 0;
        ch->n = 0;
        if (p->numLast) p->numLast->next = ch;
        else p->numList->chunks = ch;
        p->numLast = ch;
    }
    it = &p->numLast->items[p->numLast->n++];
    it->num = v;
    it->line = lineAhead(p, pos);
    it->commaLine = 0;
    /* The list token sets the error line as its last number would. */
    p->numList->line = it->line;
    p->numList->strlen++;
    p->numState = NUM_AFTER;
}

static int hexVal(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* One pass over a quoted text; copies into out when it is not null. Returns
 * the decoded length and sets *end to the position after the closing quote. */
static int scanString(vxParser* p, int start, char q, char* out, int* end)
{
    const char* b = p->buf;
    int i = start + 1, n = 0;
    while (i < p->len && b[i] != q) {
        char c = b[i];
        if (c == '\\') {
            if (i + 1 >= p->len) lexError(p, "unterminated string", i);
            if (q == '\'') {
                if (b[i + 1] == '\'') { c = '\''; i++; }
            } else {
                char e = b[i + 1];
                switch (e) {
                case '"': c = '"'; i++; break;
                case '\\': c = '\\'; i++; break;
                case '`': c = '`'; i++; break;
                case 'n': c = '\n'; i++; break;
                case 'r': c = '\r'; i++; break;
                case 't': c = '\t'; i++; break;
                case 'x': {
                    int h1, h2;
                    if (i + 3 >= p->len) lexError(p, "unterminated string", i);
                    h1 = hexVal((unsigned char)b[i + 2]);
                    h2 = hexVal((unsigned char)b[i + 3]);
                    if (h1 < 0 || h2 < 0) lexError(p, "bad hex constant", i);
                    c = (char)(h1 * 16 + h2);
                    i += 3;
                    break;
                }
                default: break; /* the backslash stays */
                }
            }
        }
        if (out) out[n] = c;
        n++;
        i++;
    }
    *end = i < p->len ? i + 1 : i;
    return n;
}

/* Decodes exactly one UTF-8 character; -1 when the bytes are anything else. */
static int utf8One(const unsigned char* s, int n)
{
    int need, cp, i;
    if (n <= 0) return -1;
    if (s[0] < 0x80) return n == 1 ? s[0] : -1;
    if ((s[0] & 0xe0) == 0xc0) { need = 1; cp = s[0] & 0x1f; }
    else if ((s[0] & 0xf0) == 0xe0) { need = 2; cp = s[0] & 0x0f; }
    else if ((s[0] & 0xf8) == 0xf0) { need = 3; cp = s[0] & 0x07; }
    else return -1;
    if (n != need + 1) return -1;
    for (i = 1; i <= need; i++) {
        if ((s[i] & 0xc0) != 0x80) return -1;
        cp = (cp << 6) | (s[i] & 0x3f);
    }
    return cp;
}

static int lexString(vxParser* p, int start)
{
    char q = p->buf[start];
    /* A string may join the literal before it (the tail): the list's
     * numbers take their tokens first. */
    numListFlush(p);
    int end, n = scanString(p, start, q, 0, &end);
    char* s = vxParseAlloc(p, (size_t)n + 1);
    scanString(p, start, q, s, &end);
    s[n] = 0;
    if (q == '`') {
        int cp = utf8One((const unsigned char*)s, n);
        vxNode* t;
        if (cp < 0) lexError(p, "invalid utf8 character constant", start);
        t = emit(p, VX_TOK_LITERAL, start);
        t->num = cp;
        return end;
    }
    if (p->tail && p->tail->type == VX_TOK_LITERAL) {
        vxNode* t = p->tail;
        int ol = t->str ? t->strlen : 0;
        char* j = vxParseAlloc(p, (size_t)ol + (size_t)n + 1);
        if (ol) memcpy(j, t->str, (size_t)ol);
        memcpy(j + ol, s, (size_t)n + 1);
        t->str = j;
        t->strlen = ol + n;
        return end;
    }
    {
        vxNode* t = emit(p, VX_TOK_LITERAL, start);
        t->str = s;
        t->strlen = n;
    }
    return end;
}

static int isDigit(int c) { return c >= '0' && c <= '9'; }

static int lexNumber(vxParser* p, int start)
{
    const char* b = p->buf;
    int i = start;
    double v = 0;
    if (b[i] == '0' && i + 1 < p->len &&
        ((b[i + 1] == 'x' && i + 2 < p->len && hexVal((unsigned char)b[i + 2]) >= 0) ||
         (b[i + 1] == 'o' && i + 2 < p->len && isDigit((unsigned char)b[i + 2])))) {
        int base = b[i + 1] == 'x' ? 16 : 8;
        i += 2;
        for (; i < p->len; i++) {
            int d = hexVal((unsigned char)b[i]);
            if (d < 0 || d >= base) break;
            v = v * base + d;
        }
    } else {
        uint64_t u = 0;
        while (i < p->len && isDigit((unsigned char)b[i])) u = u * 10 + (uint64_t)(b[i++] - '0');
        if (i - start <= 15 && !(i < p->len && (b[i] == '.' || b[i] == 'e' || b[i] == 'E'))) {
            /* Only digits, fewer than 16: below 2^53, so the value
             * vxParseNumber sums digit by digit in doubles, exactly. */
            numberToken(p, start, (double)u);
            return i;
        }
        if (i < p->len && b[i] == '.') {
            i++;
            while (i < p->len && isDigit((unsigned char)b[i])) i++;
        }
        if (i + 1 < p->len && (b[i] == 'e' || b[i] == 'E') &&
            (isDigit((unsigned char)b[i + 1]) || b[i + 1] == '+' || b[i + 1] == '-')) {
            i++;
            if (b[i] == '+' || b[i] == '-') i++;
            while (i < p->len && isDigit((unsigned char)b[i])) i++;
        }
        if (!vxParseNumber(b + start, i - start, &v)) lexError(p, "parse error", start);
    }
    numberToken(p, start, v);
    return i;
}

static int isIdStart(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

static VX_NORETURN void illegal(vxParser* p, int i)
{
    int line = 1, col = 0, j;
    for (j = 0; j < i; j++) {
        if (p->buf[j] == '\n') {
            line++;
            col = 0;
        } else {
            col++;
        }
    }
    fprintf(stderr, "%s:%i: illegal character 0x%x at line=%i column=%i.\n", __FILE__, __LINE__,
            (unsigned)(int)(signed char)p->buf[i], line, col);
    lexError(p, "illegal character", i);
}

/* The table's texts grouped by first byte, each group in table order. */
typedef struct {
    int from[257];
    unsigned char order[NTOKS], len[NTOKS];
} vxTokenIndex;

static void indexTokens(vxTokenIndex* x)
{
    int k, c, at[256];
    memset(x->from, 0, sizeof x->from);
    for (k = 0; k < NTOKS; k++) x->from[(unsigned char)tokens[k].text[0] + 1]++;
    for (c = 0; c < 256; c++) x->from[c + 1] += x->from[c];
    memcpy(at, x->from, sizeof at);
    for (k = 0; k < NTOKS; k++) {
        int pos = at[(unsigned char)tokens[k].text[0]]++;
        x->order[pos] = (unsigned char)k;
        x->len[pos] = (unsigned char)strlen(tokens[k].text);
    }
}

void vxLex(vxParser* p)
{
    const char* b = p->buf;
    int i = 0;
    vxTokenIndex tx;
    indexTokens(&tx);
    buildLines(p);
    while (i < p->len) {
        unsigned char c = (unsigned char)b[i];
        if ((c >= 9 && c <= 13) || c == ' ') {
            i++;
        } else if (c == '"' || c == '\'' || c == '`') {
            i = lexString(p, i);
        } else if (c == '#') {
            while (i < p->len && b[i] != '\n' && b[i] != '\r') i++;
        } else if (isDigit(c) || (c == '.' && i + 1 < p->len && isDigit((unsigned char)b[i + 1]))) {
            i = lexNumber(p, i);
        } else {
            int best = -1, bestLen = 0, idLen = 0, j;
            for (j = tx.from[c]; j < tx.from[c + 1]; j++) {
                int k = tx.order[j], l = tx.len[j];
                if (l > bestLen && l <= p->len - i && (l == 1 || !memcmp(b + i, tokens[k].text, (size_t)l))) {
                    best = k;
                    bestLen = l;
                }
            }
            if (isIdStart(c)) {
                idLen = 1;
                while (i + idLen < p->len &&
                       (isIdStart((unsigned char)b[i + idLen]) || isDigit((unsigned char)b[i + idLen])))
                    idLen++;
            }
            if (best >= 0 && bestLen >= idLen) {
                emit(p, tokens[best].type, i);
                i += bestLen;
            } else if (idLen) {
                vxNode* t = emit(p, VX_TOK_SYMBOL, i);
                t->str = (char*)b + i;
                t->strlen = idLen;
                i += idLen;
            } else {
                illegal(p, i);
            }
        }
    }
    /* A list cut short by the end of the text. */
    numListFlush(p);
}

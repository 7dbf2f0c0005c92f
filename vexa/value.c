/* Values, strings, number <-> text conversion, equality, allocation. */
#include <vexa/vxdata.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>

/* A null result would be ambiguous for a size of 0, since malloc(0) may return null, so at least
   one byte is asked for and null then means failure. Failure aborts the process, so callers use
   the result without a check. */
void* vxAlloc(size_t n)
{
    void* p = malloc(n ? n : 1);
    if (!p) {
        fputs("vexa: out of memory\n", stderr);
        abort();
    }
    return p;
}

void* vxAllocZero(size_t n)
{
    void* p = calloc(1, n ? n : 1);
    if (!p) {
        fputs("vexa: out of memory\n", stderr);
        abort();
    }
    return p;
}

int vxIsString(vxRef r) { return IS_STR(r); }
int vxIsVector(vxRef r) { return IS_VEC(r); }
int vxIsHash(vxRef r) { return IS_HASH(r); }
int vxIsCode(vxRef r) { return IS_CODE(r); }
int vxIsFunc(vxRef r) { return IS_FUNC(r); }
int vxIsCCode(vxRef r) { return IS_CCODE(r); }
int vxIsGhost(vxRef r) { return IS_GHOST(r); }
int vxIsScalar(vxRef r) { return IS_NUM(r) || IS_STR(r); }

/* ---- allocation ---- */

void vxTempGrow(vxContext* c)
{
    /* Doubling needs a non-zero tempsz to start from. Only the ntemps entries in use are copied;
       the rest of the new array is uninitialised. */
    int nsz = c->tempsz * 2;
    vxObj** n = vxAlloc(sizeof(vxObj*) * nsz);
    memcpy(n, c->temps, sizeof(vxObj*) * c->ntemps);
    free(c->temps);
    c->temps = n;
    c->tempsz = nsz;
}

void vxTempSave(vxContext* c, vxRef r)
{
    if (IS_OBJ(r)) vxTempObj(c, PTR(r));
}

vxRef vxNewObject(vxContext* c, int type) { return vxTakeObject(c, type); }

vxRef vxNewString(vxContext* c) { return vxNewObject(c, VX_T_STR); }
vxRef vxNewVector(vxContext* c) { return vxNewObject(c, VX_T_VEC); }
vxRef vxNewHash(vxContext* c) { return vxNewObject(c, VX_T_HASH); }

vxRef vxNewCode(vxContext* c)
{
    vxRef r = vxNewObject(c, VX_T_CODE);
    /* A zeroed vxRef is not nil: nil carries VX_REF_TAG, and vxIsNum takes any other tag for a
       number. Reference fields therefore have to be set to vxNil() explicitly. */
    CODE(r)->srcFile = vxNil();
    return r;
}

vxRef vxNewFunc(vxContext* c, vxRef code)
{
    vxRef r = vxNewObject(c, VX_T_FUNC);
    FUNC(r)->code = code;
    FUNC(r)->ns = vxNil();
    FUNC(r)->next = vxNil();
    return r;
}

vxRef vxNewCCode(vxContext* c, vxNativeFn fn)
{
    vxRef r = vxNewObject(c, VX_T_CCODE);
    CCODE(r)->u.fn = fn;
    /* The null fnData tells this form from that of vxNewCCodeData, which keeps a data pointer in u
       and its function in fnData. */
    CCODE(r)->release = 0;
    CCODE(r)->fnData = 0;
    return r;
}

vxRef vxNewCCodeData(vxContext* c, vxNativeFnData fn, void* data, void (*release)(void*))
{
    vxRef r = vxNewObject(c, VX_T_CCODE);
    CCODE(r)->u.data = data;
    CCODE(r)->release = release;
    CCODE(r)->fnData = fn;
    return r;
}

vxRef vxNewGhost(vxContext* c, vxGhostType* t, void* ptr)
{
    vxRef r = vxNewObject(c, VX_T_GHOST);
    GHOST(r)->gtype = t;
    GHOST(r)->ptr = ptr;
    GHOST(r)->data = vxNil();
    return r;
}

/* A value that is no ghost gives null rather than an error, so a caller such as the thread
   module's primitive() can reject a wrong kind and a wrong ghost type with one comparison. */
vxGhostType* vxGhostTypeOf(vxRef g) { return IS_GHOST(g) ? GHOST(g)->gtype : 0; }
void* vxGhostPtr(vxRef g) { return IS_GHOST(g) ? GHOST(g)->ptr : 0; }

/* ---- strings ---- */

void vxStrSetLen(vxStr* s, int n)
{
    if (s->lenb == 255) {
        /* The old storage is reported before the fields that describe it are changed. */
        vxStorageFreed(vxStrStorage(s));
        free(s->d.h.ptr);
        s->d.h.ptr = 0;
    }
    if (n < 16) {
        s->lenb = (uint8_t)n;
        s->d.in[n] = 0;
    } else {
        s->lenb = 255;
        s->d.h.len = n;
        s->d.h.ptr = vxAlloc((size_t)n + 1);
        s->d.h.ptr[n] = 0;
        vxStorageAllocated((size_t)n + 1);
        vxListOwner(s);
    }
}

void vxStrRelease(vxStr* s)
{
    if (s->lenb == 255) {
        vxStorageFreed(vxStrStorage(s));
        free(s->d.h.ptr);
    }
    /* Leaves a valid empty inline string, so a second release finds no heap block to free. */
    s->lenb = 0;
    s->hashcode = 0;
    memset(&s->d, 0, sizeof s->d);
}

char* vxStrData(vxRef s) { return IS_STR(s) ? vxSData(STR(s)) : 0; }
int vxStrLen(vxRef s) { return IS_STR(s) ? vxSLen(STR(s)) : 0; }

vxRef vxStrFromData(vxRef dst, const char* data, int len)
{
    if (!IS_STR(dst)) return vxNil();
    /* This may free dst's old storage before the copy below, so data must not point into dst. */
    vxStrSetLen(STR(dst), len);
    if (len) memcpy(vxSData(STR(dst)), data, (size_t)len);
    return dst;
}

vxRef vxNewStrLen(vxContext* c, const char* text, int len)
{
    return vxStrFromData(vxNewString(c), text, len);
}

vxRef vxNewStr(vxContext* c, const char* text)
{
    return vxNewStrLen(c, text, (int)strlen(text));
}

vxRef vxStrConcat(vxRef dst, vxRef a, vxRef b)
{
    int la, lb;
    if (!IS_STR(dst) || !IS_STR(a) || !IS_STR(b)) return vxNil();
    la = vxSLen(STR(a));
    lb = vxSLen(STR(b));
    /* The sum is taken in 64 bits because two int lengths can overflow. The limit leaves room for
       the terminator within INT32_MAX; on nil, dst is unchanged. */
    if ((int64_t)la + lb > INT32_MAX - 1) return vxNil();
    vxStrSetLen(STR(dst), la + lb);
    memcpy(vxSData(STR(dst)), vxSData(STR(a)), (size_t)la);
    memcpy(vxSData(STR(dst)) + la, vxSData(STR(b)), (size_t)lb);
    return dst;
}

vxRef vxStrSubstr(vxRef dst, vxRef src, int start, int len)
{
    if (!IS_STR(dst) || !IS_STR(src) || start < 0 || len < 0) return vxNil();
    /* A start equal to the source length is accepted with len 0 and gives an empty string. */
    if ((int64_t)start + len > vxSLen(STR(src))) return vxNil();
    return vxStrFromData(dst, vxSData(STR(src)) + start, len);
}

int vxStrEqual(vxStr* a, vxStr* b)
{
    int la = vxSLen(a);
    if (la != vxSLen(b)) return 0;
    /* Comparing by length rather than by terminator makes embedded zero bytes count. */
    return memcmp(vxSData(a), vxSData(b), (size_t)la) == 0;
}

int vxStrValueEqual(vxRef a, vxRef b)
{
    return IS_STR(a) && IS_STR(b) && vxStrEqual(STR(a), STR(b));
}

/* ---- number to text ---- */

static int putInt(char* buf, int64_t v)
{
    char tmp[24];
    int n = 0, len = 0;
    if (v == 0) tmp[n++] = '0';
    while (v > 0) {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    }
    while (n) buf[len++] = tmp[--n];
    return len;
}

/* Whole numbers below 2^31 are printed as integers; others are scaled to one digit before the
   point and give up to 16 significant digits. For 0.5, p is -1, y is 5 and the text is "0.5". */
int vxFormatNumber(char* buf, double x)
{
    char* out = buf;
    int digits[16], n, i, p;
    double y;
    if (x != x) { strcpy(buf, "nan"); return 3; }
    if (x < 0) {
        *out++ = '-';
        x = -x;
    }
    if (isinf(x)) { strcpy(out, "inf"); return (int)(out - buf) + 3; }
    /* The range test must come first, as converting a double outside int32_t is undefined. Zero
       ends here too, so log10 below never sees it. */
    if (x < 2147483648.0 && x == (double)(int32_t)x) {
        out += putInt(out, (int32_t)x);
        *out = 0;
        return (int)(out - buf);
    }
    p = (int)floor(log10(x));
    /* Below 1e-307, 10^p is subnormal or zero and loses the digits: scale
     * first. Everything above divides by 10^p itself. */
    if (p < -307) {
        y = (x * 1e300) / pow(10.0, (double)(p + 300));
        if (y < 1) { /* log10 rounded up past the subnormal's few digits */
            y *= 10;
            p--;
        }
    } else
        y = x / pow(10.0, (double)p);
    for (i = 0; i < 15; i++) {
        int d = (int)floor(y);
        /* The clamp keeps each digit to one character when rounding in the division leaves y at
           10. */
        if (d < 0) d = 0;
        if (d > 9) d = 9;
        digits[i] = d;
        y = (y - d) * 10;
    }
    {
        /* The last digit is rounded, not cut. There is no carry: 9.7 would round to 10 and is held
           at 9. */
        double f = floor(y);
        int d = (int)f + ((y - f) >= 0.5 ? 1 : 0);
        if (d < 0) d = 0;
        if (d > 9) d = 9;
        digits[15] = d;
    }
    n = 16;
    while (n > 1 && digits[n - 1] == 0) n--;
    /* Plain notation covers exponents -4 to 15: 0.00012 stays as it is, while 0.00001 becomes
       "1e-05" and 1e16 becomes "1e+16". */
    if (p >= -4 && p <= 15) {
        if (p >= 0) {
            /* Digits stripped as trailing zeros are put back here: 3000000000 has p = 9 and n = 1,
               so nine zeros follow the 3. */
            for (i = 0; i <= p; i++) *out++ = (char)('0' + (i < n ? digits[i] : 0));
            if (n > p + 1) {
                *out++ = '.';
                for (i = p + 1; i < n; i++) *out++ = (char)('0' + digits[i]);
            }
        } else {
            *out++ = '0';
            *out++ = '.';
            for (i = 0; i < -p - 1; i++) *out++ = '0';
            for (i = 0; i < n; i++) *out++ = (char)('0' + digits[i]);
        }
    } else {
        int ap = p < 0 ? -p : p;
        *out++ = (char)('0' + digits[0]);
        if (n > 1) {
            *out++ = '.';
            for (i = 1; i < n; i++) *out++ = (char)('0' + digits[i]);
        }
        *out++ = 'e';
        *out++ = p >= 0 ? '+' : '-';
        if (ap < 10) *out++ = '0';
        out += putInt(out, ap);
    }
    *out = 0;
    return (int)(out - buf);
}

vxRef vxStrFromNum(vxRef dst, double num)
{
    /* The longest text is 23 characters: a sign, 16 digits, a point and an exponent such as e-308. */
    char buf[40];
    int n = vxFormatNumber(buf, num);
    return vxStrFromData(dst, buf, n);
}

/* ---- text to number ---- */

static double pow10i(int n)
{
    /* These powers are exact in a double, so multiplying up adds no rounding error. */
    if (n >= 0 && n <= 15) {
        double r = 1;
        while (n--) r *= 10;
        return r;
    }
    return pow(10.0, (double)n);
}

/* Reads [sign] [0x|0o prefix] digits. Returns bytes consumed; *neg and *val
 * get the sign and magnitude. */
static int readInt(const char* s, int len, int* neg, double* val)
{
    int i = 0, base = 10;
    *neg = 0;
    *val = 0;
    if (i < len && (s[i] == '+' || s[i] == '-')) {
        *neg = s[i] == '-';
        i++;
    }
    /* A lone "0" is left to the digit loop. A leading zero without x or o does not mean octal:
       "017" reads as 17. */
    if (i < len - 1 && s[i] == '0') {
        if (s[i + 1] == 'x') { base = 16; i += 2; }
        else if (s[i + 1] == 'o') { base = 8; i += 2; }
        else i++;
    }
    while (i < len) {
        int c = (unsigned char)s[i], d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else break;
        /* This also ends a decimal mantissa at its exponent letter, whereas in base 16 e is a
           digit: "0x1e5" is 485. */
        if (d >= base) break;
        *val = *val * base + d;
        i++;
    }
    return i;
}

/* Succeeds only when the whole text is a number, and writes *out only then. */
int vxParseNumber(const char* s, int len, double* out)
{
    int i = 0, n, neg = 0, eneg;
    double sign = 1, ipart, frac = 0, e = 0, v;
    int k = 0;
    if (len == 1 && (s[0] == '.' || s[0] == '+' || s[0] == '-')) return 0;
    if (len == 4 && !memcmp(s, "true", 4)) { *out = 1; return 1; }
    if (len == 5 && !memcmp(s, "false", 5)) { *out = 0; return 1; }
    /* readInt accepts a sign of its own, so without the test of s[1] "--5" would pass as -5. */
    if (len >= 2 && s[0] == '-' && s[1] != '-') {
        sign = -1;
        i = 1;
    }
    n = readInt(s + i, len - i, &neg, &ipart);
    if (neg) sign = -1;
    i += n;
    if (i < len && s[i] == '.') {
        i++;
        while (i < len && s[i] >= '0' && s[i] <= '9') {
            frac = frac * 10 + (s[i] - '0');
            k++;
            i++;
        }
    }
    /* Nothing was consumed: the text is empty or starts with something else, such as "e5", which
       must not pass as a zero with an exponent. */
    if (i == 0) return 0;
    if (i < len && (s[i] == 'e' || s[i] == 'E')) {
        int en;
        i++;
        en = readInt(s + i, len - i, &eneg, &e);
        if (en == 0) return 0;
        if (eneg) e = -e;
        i += en;
    }
    if (i != len) return 0;
    /* The fraction is F / 10^k, not F * 10^-k: division rounds once, so
     * literals such as 0.3 give the nearest double. */
    v = (k ? frac / pow10i(k) : 0) + ipart;
    v *= sign;
    if (e != 0) {
        /* Bounding e keeps the conversions to int below in range, however many digits the exponent
           has. */
        if (e > 400) e = 400;
        if (e < -400) e = -400;
        if (e > 0) v *= pow10i((int)e);
        else if (e >= -300) v /= pow10i((int)-e);
        else v = v / 1e300 / pow10i((int)-e - 300); /* 10^-e itself would overflow */
    }
    *out = v;
    return 1;
}

int vxStrToNum(vxRef str, double* out)
{
    if (!IS_STR(str)) return 0;
    return vxParseNumber(vxSData(STR(str)), vxSLen(STR(str)), out);
}

vxRef vxNumValue(vxRef r)
{
    double d;
    if (IS_NUM(r)) return r;
    if (IS_STR(r) && vxStrToNum(r, &d)) return vxNum(d);
    return vxNil();
}

/* A string is returned itself, not copied, so changing the result changes the argument. */
vxRef vxStrValue(vxContext* c, vxRef r)
{
    if (IS_STR(r)) return r;
    if (IS_NUM(r)) return vxStrFromNum(vxNewString(c), r.p.num);
    return vxNil();
}

int vxEqual(vxRef a, vxRef b)
{
    double da, db;
    /* Identity also settles nil against nil, so the next line can reject nil against everything
       else. */
    if (IS_REF(a) && IS_REF(b) && a.p.obj == b.p.obj) return 1;
    if (IS_NIL(a) || IS_NIL(b)) return 0;
    if (IS_NUM(a) && IS_NUM(b)) return a.p.num == b.p.num;
    /* Strings that differ as text may still be equal as numbers: "1.0" equals "1", and "0x10"
       equals 16. If either side has no numeric form, the result is unequal. */
    if (IS_STR(a) && IS_STR(b) && vxStrEqual(STR(a), STR(b))) return 1;
    if (IS_NUM(a)) da = a.p.num;
    else if (!IS_STR(a) || !vxStrToNum(a, &da)) return 0;
    if (IS_NUM(b)) db = b.p.num;
    else if (!IS_STR(b) || !vxStrToNum(b, &db)) return 0;
    return da == db;
}

/* ---- symbols and modules ---- */

vxRef vxIntern(vxRef sym)
{
    vxRef known;
    if (!IS_STR(sym)) return sym;
    /* Every name is stored under itself. */
    if (vxHashGet(vxG->symbols, sym, &known)) return known;
    /* The first string seen with a given text becomes its symbol and is returned for later equal
       ones, so callers must go on with the returned value, not their own. */
    vxHashSet(vxG->symbols, sym, sym);
    return sym;
}

void vxHashAddNamed(vxContext* c, vxRef hash, const char* name, vxRef val)
{
    vxRef s = vxIntern(vxNewStr(c, name));
    vxHashSet(hash, s, val);
}

vxRef vxBuildLib(vxContext* c, const vxCFuncEntry* table)
{
    vxRef h = vxNewHash(c);
    int i;
    /* The table ends at the entry with a null name. Each native function is wrapped in a code
       object and then in a function object. */
    for (i = 0; table[i].name; i++) {
        vxRef f = vxNewFunc(c, vxNewCCode(c, table[i].func));
        vxHashAddNamed(c, h, table[i].name, f);
    }
    return h;
}

vxRef vxStringMethods(vxContext* c)
{
    (void)c;
    return vxG->strMethods;
}

vxRef vxNewStringMethods(vxContext* c)
{
    /* The table hangs off the global state, so replacing it affects every context. */
    vxG->strMethods = vxNewHash(c);
    return vxG->strMethods;
}

vxRef vxPrintFn(vxContext* c, vxRef me, int argc, vxRef* args)
{
    int i;
    (void)me;
    for (i = 0; i < argc; i++) {
        /* Values with no string form, such as nil or vectors, print nothing. No separator or
           newline is added. */
        vxRef s = vxStrValue(c, args[i]);
        if (IS_STR(s)) fwrite(vxSData(STR(s)), 1, (size_t)vxSLen(STR(s)), stdout);
        /* Lost output is an error, as for io.write. */
        if (ferror(stdout)) {
            /* errno is saved before later calls can change it. The stream's error flag is sticky,
               so without clearerr every later print would fail as well. */
            int err = errno;
            clearerr(stdout);
            vxRuntimeError(c, "%s", strerror(err));
        }
    }
    return vxNil();
}

// The built-in libraries, run in-process: each case is a script whose value
// (printed in a fixed form) or error text is compared.
#include <Scripting/globals.h>
#include <vexa/vexa.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One context serves all the cases, made at first use and kept until the process ends. An error
// left set by one script would therefore show up in the next eval.
vxContext* libContext()
{
    static vxContext* c = vxNewContext();
    return c;
}

// The namespace is built once and every eval binds its script to it, so a change a script makes to
// this hash is seen by the scripts after it.
vxRef globals()
{
    static vxRef ns = vxStandaloneNamespace(libContext());
    return ns;
}

// Printable ASCII stays as it is, a quote or backslash gets a backslash in front, and any other
// byte becomes \x and two hex digits. The loop goes by the stored length, not by a terminator, so
// a two-byte zero buffer comes out as "\x00\x00".
std::string quote(vxRef s)
{
    std::string out = "\"";
    const char* d = vxStrData(s);
    for (int i = 0; i < vxStrLen(s); ++i) {
        // Without the cast a byte such as 0x80 could be negative where char is signed, and %02x
        // would then print it as ffffff80.
        unsigned char ch = static_cast<unsigned char>(d[i]);
        if (ch == '"' || ch == '\\') out += '\\';
        if (ch >= 0x20 && ch < 0x7f) {
            out += char(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            out += hex;
        }
    }
    return out + "\"";
}

// A value in a fixed text form: hashes with their keys sorted.
std::string dump(vxRef v, int depth = 0)
{
    // Levels 0 to 8 are written out and the next becomes "...", so a container that holds itself
    // still ends.
    if (depth > 8) return "...";
    if (vxIsNil(v)) return "nil";
    if (vxIsNum(v)) {
        char buf[40];
        vxFormatNumber(buf, v.p.num);
        return buf;
    }
    // Strings carry quotes and numbers do not, which lets a case tell str(1.5), "1.5" in quotes,
    // from the number 1.5.
    if (vxIsString(v)) return quote(v);
    if (vxIsVector(v)) {
        std::string out = "[";
        for (int i = 0; i < vxVecSize(v); ++i) out += (i ? ", " : "") + dump(vxVecGet(v, i), depth + 1);
        return out + "]";
    }
    if (vxIsHash(v)) {
        vxRef keys = vxNewVector(libContext());
        vxHashKeys(v, keys);
        std::vector<std::string> items;
        for (int i = 0; i < vxVecSize(keys); ++i) {
            vxRef val;
            // The result can be ignored because the key was just listed from this same hash; for
            // an absent key val might stay unset.
            vxHashGet(v, vxVecGet(keys, i), &val);
            items.push_back(dump(vxVecGet(keys, i), depth + 1) + ": " + dump(val, depth + 1));
        }
        // A hash promises no order, so the finished "key: value" texts are sorted. The order is
        // that of text, not of numbers: key 10 comes before key 2.
        std::sort(items.begin(), items.end());
        std::string out = "{";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
        return out + "}";
    }
    // Functions and ghosts have no text that stays the same between runs, so only their kind is
    // given.
    if (vxIsFunc(v)) return "func";
    if (vxIsGhost(v)) return "ghost";
    return "?";
}

// Runs a script in the standalone namespace: its value, or "error: " and
// the error text.
std::string eval(const std::string& src)
{
    vxContext* c = libContext();
    vxRef ns = globals();
    int line = 0;
    vxRef code = vxParseCode(c, vxNewStr(c, "<lib>"), 1, src.data(), int(src.size()), &line);
    if (vxIsNil(code)) return std::string("parse error: ") + vxGetError(c);
    // The saved key keeps the code alive while the script runs and may set off collections; it
    // must be released on each way out from here on.
    int key = vxGCSave(code);
    vxRef r = vxCall(c, vxBindFunction(c, code, ns), 0, nullptr, vxNil(), vxNil());
    // A failed call is known only by the context's error text, so this is asked before r is used.
    // A script that catches its own error must leave no error here, or its case would print
    // "error: " instead of its value.
    const char* e = vxGetError(c);
    std::string out = e ? std::string("error: ") + e : dump(r);
    vxGCRelease(key);
    return out;
}

// Both texts pass through C++ escapes first. "\\x80" in a script reaches the interpreter as \x80,
// and "\\xff" in an expected value is the four characters that quote() writes for that byte.
struct Case {
    const char* script;
    const char* expected;
};

void runCases(const Case* begin, const Case* end)
{
    // A mismatch does not stop the table; the script text is added to the message, since the rows
    // have no names.
    for (const Case* k = begin; k != end; ++k) EXPECT_EQ(eval(k->script), k->expected) << k->script;
}

// The table must be a true array, because std::end takes the row count from its type; a pointer
// would not compile.
#define RUN_CASES(table) runCases(std::begin(table), std::end(table))

// Mutating calls are checked by listing the result next to the container: [pop(v), v] gives [2,
// [1]], the removed value and what is left. Errors are compared whole, so the names inside them
// count, such as vec_remove() for a failing remove().
TEST(VexaCoreLib, Containers)
{
    // subvec accepts a start equal to the size and gives [], but refuses a start beyond it; a
    // length past the end is cut to what is there. vecindex finds 2 at the string "2", so it
    // compares by value across the two kinds. The last range would need 4294967295 elements and
    // has to be refused.
    const Case cases[] = {
        {"size(\"abc\")", "3"},
        {"size([1, 2])", "2"},
        {"size({a: 1, b: 2})", "2"},
        {"size(1)", "error: object has no size()"},
        {"size(nil)", "error: object has no size()"},
        {"size()", "error: bad/missing argument to size()"},
        {"var h = {a: 1}; var k = keys(h); k", "[\"a\"]"},
        {"keys([1])", "error: bad/missing argument to keys()"},
        {"append([1], 2, 3)", "[1, 2, 3]"},
        {"append([1])", "error: bad/missing argument to append()"},
        {"append({}, 1)", "error: bad/missing argument to append()"},
        {"var v = [1, 2]; [pop(v), v]", "[2, [1]]"},
        {"pop([])", "nil"},
        {"pop(1)", "error: bad/missing argument to pop()"},
        {"setsize([1, 2, 3], 1)", "[1]"},
        {"setsize([1], 3)", "[1, nil, nil]"},
        {"setsize([1], -1)", "error: size cannot be negative"},
        {"setsize([1], 1e12)", "error: vector too large"},
        {"subvec([1, 2, 3], 1)", "[2, 3]"},
        {"subvec([1, 2, 3], 3)", "[]"},
        {"subvec([1, 2, 3], 1, 1)", "[2]"},
        {"subvec([1, 2, 3], 1, 99)", "[2, 3]"},
        {"subvec([1, 2, 3], 4)", "error: bad/missing argument to subvec()"},
        {"subvec([1, 2, 3], -1)", "error: bad/missing argument to subvec()"},
        {"subvec([1, 2, 3], 0, -1)", "error: bad/missing argument to subvec()"},
        {"subvec([1, 2, 3])", "nil"},
        {"vecindex([1, \"2\", 3], 2)", "1"},
        {"vecindex([1], 5)", "nil"},
        {"vecindex(5, 5)", "nil"},
        {"vecindex([1], nil)", "error: bad/missing argument to vecindex()"},
        {"remove([1, 2, 1], 1)", "[2]"},
        {"remove([1], nil)", "error: bad/missing argument to vec_remove()"},
        {"var v = [1, 2, 3]; [removeat(v, 1), v]", "[2, [1, 3]]"},
        {"removeat([1], \"x\")", "error: bad/missing argument to vec_removeat()"},
        {"removeat([1], 1)", "error: bad/missing argument to vec_removeat()"},
        {"removeat([1], -1)", "error: bad/missing argument to vec_removeat()"},
        {"delete({a: 1, b: 2}, \"a\")", "{\"b\": 2}"},
        {"delete([], 1)", "error: bad/missing argument to delete()"},
        {"[contains([1, 2], 2), contains([1], 3), contains({a: 1}, \"a\"), contains({}, \"a\"), contains(5, 1)]",
         "[1, 0, 1, 0, nil]"},
        {"contains(nil, 1)", "error: bad/missing argument to contains()"},
        {"range(3)", "[0, 1, 2]"},
        {"range(1, 4)", "[1, 2, 3]"},
        {"range(0, 10, 3)", "[0, 3, 6, 9]"},
        {"range(5, 1)", "[]"},
        {"range(0, 5, 0)", "error: Step argument for range() must be > 0"},
        {"range()", "error: Bad/missing argument to range()"},
        {"range(\"x\")", "error: Bad/missing argument to range()"},
        {"range(1, \"x\")", "error: Invalid argument to range()"},
        {"range(-2147483648, 2147483647)", "error: vector too large"},
    };
    RUN_CASES(cases);
}

// int drops the fraction towards zero, so -2.7 gives -2 and "3.9" gives 3, while 1e300 comes back
// unchanged because it fits no int. A numeric string counts as both number and string.
TEST(VexaCoreLib, ConversionsAndTypes)
{
    // Ids, and the type of a lock, contain an address that differs between runs, so those rows
    // compare only the first characters: "vec:", "iofile:" or "0x".
    const Case cases[] = {
        {"[int(-2.7), int(\"3.9\"), int(\"x\"), int(1e300)]", "[-2, 3, nil, 1e+300]"},
        {"int()", "error: bad/missing argument to int()"},
        {"[num(\"0x10\"), num(\"x\"), num()]", "[16, nil, nil]"},
        {"[str(1.5), str(\"a\"), str([])]", "[\"1.5\", \"a\", nil]"},
        {"str()", "error: bad/missing argument to str()"},
        {"[isnum(\"5\"), isstr(\"5\"), isint(2.5), isint(\"4\"), isnum([]), isscalar(\"\"), isscalar(nil)]",
         "[1, 1, 0, 1, 0, 1, 0]"},
        {"[isvec([]), ishash({}), isfunc(size), isghost(io.stdin), isghost(1)]", "[1, 1, 1, 1, 0]"},
        {"isint()", "error: bad/missing argument to isint()"},
        {"[typeof(1), typeof(\"a\"), typeof(nil), typeof([]), typeof({}), typeof(size), typeof(io.stdin)]",
         "[\"scalar\", \"scalar\", \"nil\", \"vector\", \"hash\", \"func\", \"ghost\"]"},
        {"[ghosttype(io.stdin), ghosttype(1)]", "[\"iofile\", nil]"},
        {"left(ghosttype(thread.newlock()), 2)", "\"0x\""},
        {"left(id([]), 4)", "\"vec:\""},
        {"id(1)", "error: bad/missing argument to id()"},
        {"id()", "error: bad/missing argument to id()"},
        {"id(nil)", "\"unk:(nil)\""},
        {"left(id(io.stdout), 7)", "\"iofile:\""},
    };
    RUN_CASES(cases);
}

// Positions beyond the text mostly give an empty or shortened result instead of an error. substr
// counts a negative start from the end, so -3 on "hello" gives "llo", but -9 lies before the start
// and gives "". left and right differ: asked for 5 of "abc", left gives nil and right the whole
// string.
TEST(VexaCoreLib, Strings)
{
    // cmp ranks the byte 0x80 below "a", as a signed char of -128 against 97. chr keeps the low
    // eight bits: 321 - 256 = 65 is "A", and -1 is 0xff. split gives one part more than the
    // separators it finds, so "a," makes two parts and "" makes one; matches are taken from the
    // left, so "aaa" split at "aa" leaves "" and "a".
    const Case cases[] = {
        {"[streq(\"a\", \"a\"), streq(\"1\", 1), streq(\"a\")]", "[1, 0, nil]"},
        {"[cmp(\"a\", \"b\"), cmp(\"b\", \"a\"), cmp(\"ab\", \"abc\"), cmp(\"x\", \"x\"), cmp(\"\\x80\", \"a\")]",
         "[-1, 1, -1, 0, -1]"},
        {"cmp(1, \"a\")", "error: bad/missing argument to cmp()"},
        {"[substr(\"hello\", 1, 3), substr(\"hello\", -3), substr(\"hello\", 2, 99), substr(\"hello\", 9)]",
         "[\"ell\", \"llo\", \"llo\", \"\"]"},
        {"[substr(\"hello\", -9), substr(\"hello\", 1, -2), substr(\"hello\", 2147483647, 2147483647)]",
         "[\"\", \"\", \"\"]"},
        {"substr(\"hello\", -2147483648, 3)", "\"\""},
        {"substr(\"hello\", 1e300, 1e300)", "\"\""},
        {"substr(1, 1)", "error: bad/missing argument to substr()"},
        {"substr(\"a\", nil)", "error: bad/missing argument to substr()"},
        {"substr(\"a\", 0, [])", "error: bad/missing argument to substr()"},
        {"[left(\"abc\", 2), left(\"abc\", 5), left(\"abc\", -1), right(\"abc\", 5), right(\"abc\", -1), right(\"abc\", 2)]",
         "[\"ab\", nil, \"\", \"abc\", \"\", \"bc\"]"},
        {"left(\"abc\", \"x\")", "error: bad/missing argument to left()"},
        {"[chr(65), chr(321), chr(-1)]", "[\"A\", \"A\", \"\\xff\"]"},
        {"chr(\"x\")", "error: bad/missing argument to chr()"},
        {"[find(\"lo\", \"hello\"), find(\"\", \"x\", 5), find(\"z\", \"hello\"), find(\"l\", \"hello\", 3)]",
         "[3, 0, -1, 3]"},
        {"[find(\"h\", \"hello\", -5), find(\"o\", \"hello\", 5), find(\"o\", \"hello\", 1e300), find(\"hello!\", \"hello\")]",
         "[0, -1, -1, -1]"},
        {"find(1, \"a\")", "error: bad/missing argument to find()"},
        {"split(\",\", \"a,,b\")", "[\"a\", \"\", \"b\"]"},
        {"split(\",\", \"a,\")", "[\"a\", \"\"]"},
        {"split(\",\", \"\")", "[\"\"]"},
        {"split(\"\", \"ab\")", "[\"a\", \"b\"]"},
        {"split(\"abc\", \"ab\")", "[\"ab\"]"},
        {"split(\"aa\", \"aaa\")", "[\"\", \"a\"]"},
        {"split(\", \", \"x, y, z\")", "[\"x\", \"y\", \"z\"]"},
        {"split(1, \"a\")", "error: bad/missing argument to split()"},
    };
    RUN_CASES(cases);
}

// A missing argument is reported before a bad conversion letter: "%q" alone lacks an argument,
// while "%q" with one has an invalid type. In "%s%5%" the only argument goes to %s, so the second
// conversion finds none.
TEST(VexaCoreLib, Sprintf)
{
    // Integer conversions work on 32 bits: -1 prints as ffffffff and 1e300 is held at 2147483647.
    // A value that is no number prints as a bare nil, without the width. 1e308 has 309 digits
    // before the point, so 4096 decimals give 309 + 1 + 4096 = 4406 characters, more than the
    // width limit alone would suggest.
    const Case cases[] = {
        {"sprintf(\"%5.1f|%-3d|%s|%x\", 3.14159, 7, nil, -1)", "\"  3.1|7  |nil|ffffffff\""},
        {"sprintf(\"%d\", \"x\")", "\"nil\""},
        {"sprintf(\"%5d|\", \"x\")", "\"nil|\""},
        {"sprintf(\"%%\")", "\"%\""},
        {"sprintf(\"a%%b%s\", \"c\")", "\"a%bc\""},
        {"sprintf(\"%q\", 1)", "error: invalid sprintf format type"},
        {"sprintf(\"%n\", 1)", "error: invalid sprintf format type"},
        {"sprintf(\"%ld\", 1)", "error: invalid sprintf format type"},
        {"sprintf(\"%*d\", 5, 1)", "error: invalid sprintf format type"},
        {"sprintf(\"%p\", 1)", "error: invalid sprintf format type"},
        {"sprintf(\"%5%\", 1)", "error: invalid sprintf format type"},
        {"sprintf(\"%--d\", 1)", "error: duplicate flag in format string"},
        {"sprintf(\"%5\")", "error: invalid format string"},
        {"sprintf(\"%\")", "error: invalid format string"},
        {"sprintf(\"%d\")", "error: not enough arguments to sprintf()"},
        {"sprintf(\"%d %d\", 1)", "error: not enough arguments to sprintf()"},
        {"sprintf(\"%q\")", "error: not enough arguments to sprintf()"},
        {"sprintf(\"%s%5%\", 1)", "error: not enough arguments to sprintf()"},
        {"sprintf()", "error: not enough arguments to sprintf()"},
        {"sprintf([])", "error: bad format string in sprintf()"},
        {"sprintf(\"%99999d\", 1)", "error: format width too large in sprintf()"},
        {"sprintf(\"%.99999f\", 1)", "error: format precision too large in sprintf()"},
        {"size(sprintf(\"%4096d\", 1))", "4096"},
        {"size(sprintf(\"%4096.4096f\", 1e308))", "4406"},
        {"sprintf(\"%s|%5s|%-5s|%.2s\", \"abc\", \"ab\", \"ab\", \"abc\")", "\"abc|   ab|ab   |ab\""},
        {"sprintf(\"%s\", \"a\\x00b\")", "\"a\\x00b\""},
        {"sprintf(\"%s %s\", [], 1.5)", "\"nil 1.5\""},
        {"sprintf(\"%c%c\", 65, 0)", "\"A\\x00\""},
        {"sprintf(\"%d %i\", 1e300, -1e300)", "\"2147483647 -2147483648\""},
        {"sprintf(\"%u %o %X\", -1, 8, 255)", "\"4294967295 10 FF\""},
        {"sprintf(\"%#x %#o %+d % d %05d\", 255, 8, 3, 3, 42)", "\"0xff 010 +3  3 00042\""},
        {"sprintf(\"%#d\", 5)", "\"5\""},
        {"sprintf(\"%e %g %G %E\", 12345.678, 0.0001, 1e-10, 1)", "\"1.234568e+04 0.0001 1E-10 1.000000E+00\""},
        {"sprintf(\"%.3f\", \"2.5\")", "\"2.500\""},
        {"sprintf(\"%f\", \"x\")", "\"nil\""},
        {"sprintf(5)", "\"5\""},
    };
    RUN_CASES(cases);
}

// call takes the function, its arguments, then the object for me and the local names. A vector in
// last place receives a caught error, whichever of the positions after the arguments it fills. It
// then holds the message followed by file and line, so one frame makes three elements.
TEST(VexaCoreLib, CallsAndErrors)
{
    // Without an error vector the error travels on and eval reports it. compile sees the names of
    // the code that calls it, so x * 2 gives 20, and closure(g) reaches the variables of the
    // function that made g. Levels out of range, even 1e300, give nil from caller and closure
    // rather than an error.
    const Case cases[] = {
        {"var f = func(a, b) a - b; call(f, [5, 2])", "3"},
        {"call(func 7)", "7"},
        {"call(func me.x, nil, {x: 4})", "4"},
        {"call(func x, nil, nil, {x: 5})", "5"},
        {"var e = []; var r = call(func die(\"boom\"), [], e); [r, e[0], size(e)]", "[nil, \"boom\", 3]"},
        {"var e = []; call(func die(\"boom\"), [], nil, e); e[0]", "\"boom\""},
        {"var e = []; call(func die(\"boom\"), [], nil, nil, e); [e[1], e[2]]", "[\"<lib>\", 1]"},
        {"var e = []; call(func nosuch, nil, e); e[0]", "\"undefined symbol: nosuch\""},
        {"call(func die(\"boom\"), [])", "error: boom"},
        {"call(func die(\"boom\"))", "error: boom"},
        {"call(1)", "error: bad/missing argument to call()"},
        {"call(func 1, 5)", "error: bad/missing argument to call()"},
        {"var v = [1]; call(append, [v, 2, 3]); v", "[1, 2, 3]"},
        {"var e = []; call(size, [1], e); e[0]", "\"object has no size()\""},
        {"die(\"x\")", "error: x"},
        {"die()", "error: __die__"},
        {"die([1])", "error: __die__"},
        // A caught die value re-raised keeps its text; a caught runtime
        // error becomes a new string, raised again with the same text.
        {"var e = []; call(func die(\"inner\"), nil, e); die(e[0])", "error: inner"},
        {"var e = []; call(func nosuch, nil, e); die(e[0])", "error: undefined symbol: nosuch"},
        {"var f = compile(\"1 + 2\"); f()", "3"},
        {"var x = 10; var f = compile(\"x * 2\"); f()", "20"},
        {"compile(1)", "nil"},
        {"compile(\"1\", 2)", "nil"},
        {"compile(\"1 +\")", "error: Parse error: parse error at line 1"},
        {"var e = []; call(compile, [\"(\", \"src\"], e); e[0]", "\"Parse error: parse error at line 1\""},
        {"var f = func caller(0)[3]; f()", "1"},
        {"var f = func caller()[2]; f()", "\"<lib>\""},
        {"var f = func typeof(caller(0)[0]); f()", "\"hash\""},
        {"var f = func [caller(50), caller(-1), caller(-2147483648), caller(1e300)]; f()", "[nil, nil, nil, nil]"},
        {"caller(nil)", "error: bad/missing argument to caller()"},
        {"var outer = func { var secret = 5; func 1 }; var g = outer(); closure(g).secret", "5"},
        {"var g = func 1; [closure(g, 5), closure(g, -1)]", "[nil, nil]"},
        {"closure(1)", "error: bad/missing argument to closure()"},
        {"closure(func 1, nil)", "error: bad/missing argument to closure()"},
        {"var f = func y; var b = bind(f, {y: 9}); b()", "9"},
        {"bind(func 1, 1)", "error: bad/missing argument to bind()"},
        {"bind(func 1, {}, 1)", "error: bad/missing argument to bind()"},
        {"bind(1)", "error: bad/missing argument to bind()"},
    };
    RUN_CASES(cases);
}

// sort returns a new vector and leaves its argument alone, so s and v are listed together. The
// comparator's sign decides: one that returns "1" for each pair turns [1, 2] into [2, 1], which
// also shows that numeric strings are accepted as its result.
TEST(VexaCoreLib, Sort)
{
    // In the stability row the key is i modulo 3, written out with int, and the second element is
    // the original position; the last entry is [2, 38] because 38 is the largest i below 40 with
    // remainder 2. Multiplying by 7919 modulo 3000 or 503 scatters the values without repeats,
    // since the numbers share no factor.
    const Case cases[] = {
        {"var v = [3, 1, 2]; var s = sort(v, func(a, b) a - b); [s, v]", "[[1, 2, 3], [3, 1, 2]]"},
        {"sort([], func(a, b) a - b)", "[]"},
        {"sort([5], func(a, b) a - b)", "[5]"},
        // Equal keys keep their order (stable), also through merges.
        {"var v = []; for (var i = 0; i < 40; i += 1) append(v, [i - int(i / 3) * 3, i]);"
         "var s = sort(v, func(a, b) a[0] - b[0]); var ok = 1;"
         "for (var i = 1; i < 40; i += 1) if (s[i - 1][0] == s[i][0] and s[i - 1][1] > s[i][1]) ok = 0;"
         "[ok, s[0], s[39]]",
         "[1, [0, 0], [2, 38]]"},
        {"sort([3, 1, 2], func(a, b) b - a)", "[3, 2, 1]"},
        {"sort([\"b\", \"a\", \"c\"], cmp)", "[\"a\", \"b\", \"c\"]"},
        // A native comparator over many strings made only for the sort: what
        // its calls leave with the temporaries is dropped after each one.
        {"var v = []; for (var i = 0; i < 3000; i += 1) append(v, \"k\" ~ (i * 7919 - int(i * 7919 / 3000) * 3000));"
         "var s = sort(v, cmp); var ok = size(s) == 3000;"
         "for (var i = 1; i < 3000; i += 1) if (cmp(s[i - 1], s[i]) > 0) ok = 0; ok",
         "1"},
        {"sort([1, 2], func(a, b) \"x\")", "error: sort() comparison returned non-number"},
        {"sort([1, 2], func(a, b) \"1\")", "[2, 1]"},
        {"sort([1, 2, 3], func(a, b) die(\"cmp failed\"))", "error: cmp failed"},
        {"var e = []; call(sort, [[1, 2], func(a, b) die(\"cmp failed\")], e); e[0]", "\"cmp failed\""},
        // An error in a later comparison, caught with its trace: the
        // comparator's frame, then the function that called sort.
        {"var f = func(a, b) {\n if (a == 3) die(\"bad \" ~ a);\n a - b };\n"
         "var g = func(v) sort(v, f);\nvar e = []; call(g, [[5, 4, 3, 2, 1]], e); e",
         "[\"bad 3\", \"<lib>\", 2, \"<lib>\", 4]"},
        {"var n = 0; var r = sort([4, 1, 3], func(a, b) { n += 1; a - nil }); n", "error: nil used in numeric context"},
        {"sort([1, 2])", "error: bad/missing argument to sort()"},
        {"sort({}, func 0)", "error: bad/missing argument to sort()"},
        // A comparator that changes the vector being sorted sorts a copy.
        {"var v = [3, 2, 1]; sort(v, func(a, b) { append(v, 0); a - b })", "[1, 2, 3]"},
        {"var v = []; for (var i = 0; i < 500; i += 1) append(v, (i * 7919) - int(i * 7919 / 503) * 503);"
         "var s = sort(v, func(a, b) a - b); var ok = 1;"
         "for (var i = 1; i < 500; i += 1) if (s[i - 1] > s[i]) ok = 0; [ok, size(s)]",
         "[1, 500]"},
    };
    RUN_CASES(cases);
}

TEST(VexaCoreLib, Rand)
{
    EXPECT_EQ(eval("rand(5)"), "nil");
    // Two draws are compared after each seeding, so the whole sequence must restart, not just its
    // first number.
    EXPECT_EQ(eval("rand(5); var a = [rand(), rand()]; rand(5); var b = [rand(), rand()];"
                   "a[0] == b[0] and a[1] == b[1]"),
              "1");
    // The range is half open: 0 may come up, 1 may not.
    EXPECT_EQ(eval("var ok = 1; for (var i = 0; i < 2000; i += 1) { var r = rand(); if (r < 0 or r >= 1) ok = 0; } ok"),
              "1");
    EXPECT_EQ(eval("rand(\"x\")"), "error: rand() seed not number");
}

// The rounding functions take an optional step and give a multiple of it: floor(7.5, 2) is 6 and
// round(1234, 100) is 1200. Halves round upwards, so 2.5 gives 3 and -2.5 gives -2. periodic
// leaves out its upper end, which is why 180 in -180 to 180 becomes -180.
TEST(VexaMathLib, FunctionsAndErrors)
{
    // A result that is infinite or not a number raises an error instead of being returned, as for
    // ln(0), sqrt(-1) and a step of 0. A step that is not numeric is ignored, while a bad first
    // argument is an error.
    const Case cases[] = {
        {"[math.floor(7.5), math.floor(7.5, 2), math.round(2.5), math.round(-2.5), math.round(1234, 100)]",
         "[7, 6, 3, -2, 1200]"},
        {"[math.trunc(-7.5), math.trunc(17, 5), math.ceil(1.2), math.fmod(7, 3), math.pow(2, 10)]",
         "[-7, 15, 2, 1, 1024]"},
        {"[math.clamp(5, 0, 3), math.clamp(-1, 0, 3), math.clamp(2, 0, 3)]", "[3, 0, 2]"},
        {"[math.periodic(0, 360, 370), math.periodic(0, 360, -10), math.periodic(-180, 180, 180)]", "[10, 350, -180]"},
        {"[math.pi, math.e]", "[3.141592653589793, 2.718281828459045]"},
        {"[math.sin(0), math.cos(0), math.exp(0), math.ln(1), math.sqrt(16), math.atan2(0, 1), math.atan(0)]",
         "[0, 1, 1, 0, 4, 0, 0]"},
        {"[math.tan(0), math.asin(0), math.acos(1)]", "[0, 0, 0]"},
        {"math.sin(\"0.5\") == math.sin(0.5)", "1"},
        {"math.floor(7.5, \"x\")", "7"},
        {"math.sqrt(-1)", "error: floating point error in math.sqrt()"},
        {"math.ln(0)", "error: floating point error in math.ln()"},
        {"math.pow(0, -1)", "error: floating point error in math.pow()"},
        {"math.fmod(1, 0)", "error: floating point error in math.fmod()"},
        {"math.floor(1, 0)", "error: floating point error in math.floor()"},
        {"math.exp(1000)", "error: floating point error in math.exp()"},
        {"math.sin(\"x\")", "error: non numeric argument to sin()"},
        {"math.cos()", "error: non numeric argument to cos()"},
        {"math.tan(nil)", "error: non numeric arguments to tan()"},
        {"math.atan([])", "error: non numeric arguments to atan()"},
        {"math.asin(\"a\")", "error: non numeric argument to asin()"},
        {"math.acos(\"a\")", "error: non numeric argument to acos()"},
        {"math.exp(\"a\")", "error: non numeric argument to exp()"},
        {"math.ln(\"a\")", "error: non numeric argument to ln()"},
        {"math.sqrt(\"a\")", "error: non numeric argument to sqrt()"},
        {"math.pow(1, \"a\")", "error: non numeric argument to pow()"},
        {"math.atan2(\"a\", 1)", "error: non numeric argument to atan2()"},
        {"math.floor(\"a\")", "error: non numeric argument to floor()"},
        {"math.ceil(\"a\")", "error: non numeric argument to ceil()"},
        {"math.trunc(\"a\")", "error: non numeric argument to trunv()"},
        {"math.round(\"a\")", "error: non numeric arguments to round()"},
        {"math.fmod(1)", "error: non numeric arguments to fmod()"},
        {"math.clamp(1, 2)", "error: non numeric arguments to clamp()"},
        {"math.periodic(0, 1, \"a\")", "error: non numeric arguments to periodic()"},
    };
    RUN_CASES(cases);
}

// Position 0 is the top bit of byte 0. setfld stores the value's lowest bit at the first position,
// and fld reads the first position as the highest bit. So 3 written at 4 with length 8 sets
// positions 4 and 5, making byte 0 equal 8 + 4 = 12, and fld returns 128 + 64 = 192. Values of all
// ones read back unchanged.
TEST(VexaBitsLib, FieldsAndBounds)
{
    // Two rows belong together: setfld past the end raises an error, and the byte set to 7 before
    // it must still be 7, so the bounds are checked before anything is written. A field of length
    // 0 is allowed even at the very end. A literal is refused as a target.
    const Case cases[] = {
        {"var s = bits.buf(2); bits.setfld(s, 0, 8, 1); [s[0], bits.fld(s, 0, 8), bits.fld(s, 0, 1)]", "[128, 128, 1]"},
        {"var s = bits.buf(1); bits.setfld(s, 0, 4, 15); [bits.sfld(s, 0, 4), bits.fld(s, 0, 4), s[0]]", "[-1, 15, 240]"},
        {"var s = bits.buf(4); bits.setfld(s, 0, 32, -1); [bits.fld(s, 0, 32), bits.sfld(s, 0, 32)]",
         "[4294967295, -1]"},
        {"var s = bits.buf(2); bits.setfld(s, 4, 8, 3); [s[0], s[1], bits.fld(s, 4, 8)]", "[12, 0, 192]"},
        {"var s = bits.buf(1); bits.setfld(s, 0, 0, 1); [bits.fld(s, 0, 0), s[0]]", "[0, 0]"},
        {"var s = bits.buf(1); bits.setfld(s, 8, 0, 1); bits.fld(s, 8, 0)", "0"},
        {"bits.fld(bits.buf(2), 12, 8)", "error: bitfield out of bounds"},
        {"bits.fld(bits.buf(2), 1e300, 1e300)", "error: bitfield out of bounds"},
        {"var s = bits.buf(1); s[0] = 7; bits.setfld(s, 4, 8, 0)", "error: bitfield out of bounds"},
        {"var s = bits.buf(1); s[0] = 7; var e = []; call(bits.setfld, [s, 4, 8, 0], e); s[0]", "7"},
        {"bits.fld(bits.buf(8), 0, 33)", "error: missing/bad argument to fld/sfld"},
        {"bits.fld(bits.buf(2), -1, 4)", "error: missing/bad argument to fld/sfld"},
        {"bits.fld(bits.buf(2), 0, -4)", "error: missing/bad argument to fld/sfld"},
        {"bits.fld(bits.buf(2), 0)", "error: missing/bad argument to fld/sfld"},
        {"bits.sfld(5, 0, 1)", "error: missing/bad argument to fld/sfld"},
        {"var h = {}; var k = \"ab\"; h[k] = 1; bits.fld(k, 0, 4)", "error: missing/bad argument to fld/sfld"},
        {"bits.setfld(bits.buf(1), 0, 1)", "error: missing/bad argument to setfld"},
        {"bits.setfld(bits.buf(1), 0, 1, \"x\")", "error: missing/bad argument to setfld"},
        {"bits.setfld(\"lit\", 0, 1, 1)", "error: missing/bad argument to setfld"},
        {"[size(bits.buf(3)), bits.buf(2)]", "[3, \"\\x00\\x00\"]"},
        {"bits.buf(-1)", "error: missing/bad argument to buf"},
        {"bits.buf(\"x\")", "error: missing/bad argument to buf"},
        {"bits.buf(1e12)", "error: missing/bad argument to buf"},
        {"bits.buf(0 / 0)", "error: missing/bad argument to buf"},
        {"bits.fld(bits.buf(1), 0 / 0, 0 / 0)", "0"},
    };
    RUN_CASES(cases);
}

// 0x20ac shows the encoding: its bits split into 0010, 000010 and 101100, which give the bytes e2,
// 82 and ac, and strc turns them back into 8364. Sizes and positions count characters, not bytes.
// Values above the Unicode range still encode, in five or six bytes.
TEST(VexaUtf8Lib, EncodingAndDecoding)
{
    // c0 80 is a two-byte form of zero, longer than needed, and is refused like a sequence that is
    // cut short. validate replaces byte by byte, so the cut e2 82 becomes two question marks.
    // substr tells by its message whether the bad byte was met on the way to the start or inside
    // the wanted part.
    const Case cases[] = {
        {"[utf8.chstr(65), utf8.chstr(0x20ac), utf8.chstr(0xe9), utf8.chstr(-1)]",
         "[\"A\", \"\\xe2\\x82\\xac\", \"\\xc3\\xa9\", \"\\xff\"]"},
        {"[size(utf8.chstr(0x10ffff)), size(utf8.chstr(0x200000)), size(utf8.chstr(0x4000000))]", "[4, 5, 6]"},
        {"utf8.chstr()", "error: bad/missing argument to utf8.chstr"},
        {"var s = utf8.chstr(0x20ac); [utf8.size(s), utf8.strc(s, 0)]", "[1, 8364]"},
        {"var s = \"a\" ~ utf8.chstr(0x20ac) ~ \"b\"; [utf8.strc(s, 1), utf8.strc(s, 2), utf8.size(s)]", "[8364, 98, 3]"},
        {"utf8.strc(\"ab\", 2)", "error: utf8 encoding error in utf8.strc"},
        {"utf8.strc(\"\", 0)", "error: utf8 encoding error in utf8.strc"},
        {"utf8.strc(\"\\xc0\\x80\", 0)", "error: utf8 encoding error in utf8.strc"},
        {"utf8.strc(\"ab\", -1)", "error: bad/missing argument to utf8.strc"},
        {"utf8.strc(\"ab\")", "error: bad/missing argument to utf8.strc"},
        {"utf8.size(\"\\xc0\\x80\")", "error: utf8 encoding error in utf8.size"},
        {"utf8.size(\"\\xe2\\x82\")", "error: utf8 encoding error in utf8.size"},
        {"utf8.size(\"\\xfe\")", "error: utf8 encoding error in utf8.size"},
        {"utf8.size(1)", "error: bad/missing argument to utf8.size"},
        {"[utf8.size(\"\"), utf8.size(\"abc\")]", "[0, 3]"},
        {"utf8.validate(\"a\\xffb\")", "\"a?b\""},
        {"utf8.validate(\"a\\xffb\", 0x20ac)", "\"a\\xe2\\x82\\xacb\""},
        {"utf8.validate(\"\\xe2\\x82\\xac\\xe2\\x82\")", "\"\\xe2\\x82\\xac??\""},
        {"utf8.validate(1)", "error: bad/missing argument to utf8.validate"},
        {"utf8.validate(\"a\", \"x\")", "error: bad/missing argument to utf8.validate"},
        {"[utf8.substr(\"abc\", 1), utf8.substr(\"abc\", 1, 1), utf8.substr(\"abc\", 5), utf8.substr(\"abc\", 1, 9)]",
         "[\"bc\", \"b\", \"\", \"bc\"]"},
        {"utf8.substr(\"a\" ~ utf8.chstr(0x20ac) ~ \"b\", 1, 1)", "\"\\xe2\\x82\\xac\""},
        {"utf8.substr(\"\\xffabc\", 1)", "error: start index overrun in utf8.substr"},
        {"utf8.substr(\"a\\xffbc\", 0, 3)", "error: end index overrun in utf8.substr"},
        {"utf8.substr(\"abc\")", "error: bad/missing argument to utf8.substr"},
        {"utf8.substr(\"abc\", 0, \"x\")", "error: bad/missing argument to utf8.substr"},
    };
    RUN_CASES(cases);
}

// The rows that name the test process's own standard streams expect an argument error, so none of
// them should consume or produce data. A lock or semaphore is passed as a ghost of the wrong type,
// which has to be told apart from a file.
TEST(VexaIOLib, ArgumentChecks)
{
    // A missing file makes stat return nil, whereas an argument that is no string raises an error.
    // Element 11, the last of twelve, names the kind of file.
    const Case cases[] = {
        {"io.read(io.stdin, bits.buf(4), 8)", "error: string not big enough for read"},
        {"io.read(io.stdin, bits.buf(4), -1)", "error: bad argument to read()"},
        {"io.read(io.stdin, \"lit\", 1)", "error: bad argument to read()"},
        {"io.read(io.stdin, bits.buf(4))", "error: bad argument to read()"},
        {"io.read(thread.newlock(), bits.buf(4), 1)", "error: bad argument to read()"},
        {"io.write(io.stdout, 5)", "error: bad argument to write()"},
        {"io.write(1, \"x\")", "error: bad argument to write()"},
        {"io.seek(io.stdin, \"x\", 0)", "error: bad argument to seek()"},
        {"io.tell()", "error: bad argument to tell()"},
        {"io.flush(io.stdout, 1)", "error: bad argument to flush()"},
        {"io.readln(thread.newsem())", "error: bad argument to readln()"},
        {"io.close(1)", "error: bad argument to close()"},
        {"io.stat(\"/nonexistent/x\")", "nil"},
        {"var s = io.stat(\"/\"); [size(s), s[11]]", "[12, \"dir\"]"},
        {"io.stat(\"/dev/null\")[11]", "\"chr\""},
        {"io.stat([])", "error: bad argument to stat()"},
        {"[io.SEEK_SET, io.SEEK_CUR, io.SEEK_END]", "[0, 1, 2]"},
    };
    RUN_CASES(cases);
}

// These scripts run inside the test process, so a wait that is never met would hang the suite.
// Locking twice on one thread works only because the lock counts its owner's entries.
TEST(VexaThreadLib, GhostsAreCheckedForTheirType)
{
    // The worker signals after its loop, so size(out) is read when all 1000 elements are in. The
    // dying thread signals first, for otherwise the main script would wait for ever; its error
    // must not reach the context that eval asks.
    const Case cases[] = {
        {"var m = thread.newlock(); thread.lock(m); thread.lock(m); thread.unlock(m); thread.unlock(m); 1", "1"},
        {"var s = thread.newsem(); thread.semup(s); thread.semdown(s); 1", "1"},
        {"thread.lock(thread.newsem())", "error: bad/missing argument to thread.lock"},
        {"thread.unlock(io.stdin)", "error: bad/missing argument to thread.unlock"},
        {"thread.semdown(thread.newlock())", "error: bad/missing argument to thread.semdown"},
        {"thread.semup(1)", "error: bad/missing argument to thread.semup"},
        {"thread.lock()", "error: bad/missing argument to thread.lock"},
        {"thread.newthread(nil)", "error: bad/missing argument to newthread"},
        {"thread.newthread(1)", "error: bad/missing argument to newthread"},
        {"var s = thread.newsem(); var out = [];"
         "thread.newthread(func { for (var i = 0; i < 1000; i += 1) append(out, [i]); thread.semup(s) });"
         "thread.semdown(s); size(out)",
         "1000"},
        {"var s = thread.newsem(); thread.newthread(func { thread.semup(s); die(\"quiet\") }); thread.semdown(s); 2",
         "2"},
    };
    RUN_CASES(cases);
}

} // namespace

namespace {

// Every library function with every mix of up to three awkward arguments:
// each call returns or raises a script error, and nothing reads or writes
// outside its buffers (the suite also runs under the sanitizers). Functions
// that would block, write to the test's streams, start threads or create
// files are left out.
TEST(VexaLibraries, SurviveAnyArgumentMix)
{
    // A raw string passes \xff\xc0\x80 on for the interpreter to decode. Core functions sit in no
    // module hash, so compile(name)() looks each one up by name. Errors are caught in e, which is
    // renewed for each first argument, so the storm goes on. Containers in values are passed by
    // reference and keep what earlier calls did to them, so later calls meet changed ones.
    const char* storm = R"(
var skip = {"io.close": 1, "io.read": 1, "io.readln": 1, "io.write": 1, "io.seek": 1, "io.flush": 1,
            "thread.semdown": 1, "thread.newthread": 1, "sqlite.open": 1, "core.rand": 1};
var values = [nil, 0, -1, 7, 2147483648, -1e300, 1e300, 0 / 0, -1 / 0, "", "abc", "-5", "\xff\xc0\x80", [], [3, 1, 2],
              {}, {a: 1}, func(a = 0, b = 0) a, thread.newlock(), bits.buf(4)];
var db = sqlite.open(":memory:");
append(values, db, sqlite.prepare(db, "SELECT ? AS v"), "SELECT 1");
var modules = {core: {}, math: math, bits: bits, utf8: utf8, io: io, thread: thread, sqlite: sqlite};
foreach (var name; ["size", "keys", "append", "pop", "setsize", "subvec", "vecindex", "remove", "removeat",
                    "delete", "int", "num", "str", "streq", "cmp", "substr", "left", "right", "chr", "contains",
                    "typeof", "ghosttype", "compile", "call", "die", "sprintf", "caller", "closure", "find", "split",
                    "rand", "bind", "sort", "id", "isscalar", "isint", "isnum", "isghost", "isstr", "isvec",
                    "ishash", "isfunc", "range"])
    modules.core[name] = compile(name)();
var calls = 0;
foreach (var m; keys(modules)) {
    foreach (var fname; keys(modules[m])) {
        var f = modules[m][fname];
        if (!isfunc(f) or contains(skip, m ~ "." ~ fname)) continue;
        var e = [];
        call(f, [], e);
        calls += 1;
        foreach (var a; values) {
            call(f, [a], e);
            foreach (var b; values) {
                call(f, [a, b], e);
                foreach (var c; values) call(f, [a, b, c], e);
                calls += 1 + size(values);
            }
            calls += 1;
            e = [];
        }
    }
}
calls
)";
    const std::string result = eval(storm);
    // rfind from position 0 can match only at the start, so this tests for the "error: " prefix of
    // an error that escaped the script's own call.
    EXPECT_EQ(result.rfind("error", 0), std::string::npos) << result;
    // With 23 values a function counts 1 + 23 * (1 + 23 * 24) = 12720 calls, so passing 100000
    // takes at least eight functions. This guards against a storm that skips nearly everything,
    // and also against a parse error, whose text atof reads as 0.
    EXPECT_GT(std::atof(result.c_str()), 100000.0) << result;
}

} // namespace

// The vexa program run as a child process: output, errors and exit status.
#include "vexa_program_util.hxx"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vexatest::Result;
using vexatest::runVexa;
using vexatest::writeScript;

// Runs vexa on a script of the temporary directory through the shell, so that
// its standard streams can be redirected: `redirect` is appended to the command.
Result runVexaRedirected(const std::string& script, const std::string& redirect)
{
    // The working directory is the scratch folder, so a script name and a file named in the
    // redirection both resolve there.
    zttest::ProcessOptions options;
    options.workingDirectory = vexatest::tempDir();
    // With sh -c, the words after the command string become $0 and $1, so the program and the
    // script are passed as quoted arguments and only the redirection is parsed as shell text. The
    // exec replaces the shell, so the status is that of vexa itself.
    zttest::ProcessResult r = zttest::runProcess(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" " + redirect, ZT_BINARY_DIR "/Main/vexa", script}, options);
    return Result{r.out, r.err, r.status};
}

TEST(VexaProgram, NoArgumentIsAnError)
{
    // An empty string splits into no words, so vexa gets no argument at all rather than one empty
    // argument.
    Result r = runVexa("");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vexa: must specify a script to run\n");
    EXPECT_EQ(r.status, 1);
}

TEST(VexaProgram, FibWithArguments)
{
    // An assignment is an expression with a value, so the third statement prints 0 with no
    // newline. The loop then prints the words after the script name, which gives 0[x][2].
    writeScript("t.vx", "var fib = func(n) { n < 2 ? n : fib(n - 1) + fib(n - 2) }\n"
                        "print(\"fib(20) = \", fib(20), \"\\n\");\n"
                        "print(size_of_arg = 0);\n"
                        "foreach (var a; arg) print(\"[\", a, \"]\");\n");
    Result r = runVexa("t.vx x 2");
    EXPECT_EQ(r.out, "fib(20) = 6765\n0[x][2]");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(VexaProgram, ParseErrorGivesLineAndStatus1)
{
    writeScript("p.vx", "var a = 1;\nprint(1));\n");
    Result r = runVexa("p.vx");
    EXPECT_EQ(r.err, "Parse error: parse error at line 2\n");
    EXPECT_EQ(r.status, 1);
}

TEST(VexaProgram, RuntimeErrorTraceTwoCallsDeep)
{
    writeScript("e.vx", "var a = func { b() }\n"
                        "var b = func {\n"
                        "  undefinedthing + 1\n"
                        "}\n"
                        "a();\n");
    Result r = runVexa("e.vx");
    EXPECT_EQ(r.err, "Runtime error: undefined symbol: undefinedthing\n"
                     "  at e.vx, line 3\n"
                     "  called from: e.vx, line 1\n"
                     "  called from: e.vx, line 5\n");
    EXPECT_EQ(r.status, 1);
}

TEST(VexaProgram, PrintWritesExactBytes)
{
    // The doubled backslash leaves the escape \x00 for vexa to interpret. nil prints nothing.
    writeScript("pr.vx", "print(\"a\", 1, nil, \"b\", \"\\x00z\")");
    Result r = runVexa("pr.vx");
    // The length 5 is given because construction from a plain C string would stop at the zero byte
    // and lose the z.
    EXPECT_EQ(r.out, std::string("a1b\0z", 5));
    EXPECT_EQ(r.status, 0);
}

TEST(VexaProgram, MissingScriptFailsEmptyScriptRuns)
{
    Result missing = runVexa("does-not-exist.vx");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("does-not-exist.vx"), std::string::npos);
    writeScript("empty.vx", "");
    Result empty = runVexa("empty.vx");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
}

// A script that cannot be mapped (standard input, a pipe) is read instead.
TEST(VexaProgram, ScriptsFromPipesAndStandardInputRun)
{
    const std::string script = writeScript("piped.vx", "print(\"piped \", size(arg), \" \", arg[0]);");
    // Standard input carries the script here, and the word after /dev/stdin is still its first
    // argument.
    Result fromStdin = runVexa("/dev/stdin word", script);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, "piped 1 word");
    const std::string fifo = vexatest::tempDir() + "/script.fifo";
    ::unlink(fifo.c_str());
    // mkfifo fails when the name exists, hence the unlink before it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo for writing blocks until a reader opens it, so the writer needs a thread of
    // its own while this one runs vexa.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "print(\"fifo\");"; });
    Result fromFifo = runVexa("script.fifo");
    // A thread must be joined before it is destroyed, or the test program terminates.
    writer.join();
    EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
    EXPECT_EQ(fromFifo.out, "fifo");
    // A directory opens but cannot be read: a failure, not an empty script.
    Result dir = runVexa(".");
    EXPECT_EQ(dir.status, 1);
    EXPECT_NE(dir.err.find("cannot open script"), std::string::npos);
}

// Scripts that once could crash an interpreter: each must end with a clean
// error or a clean run, never a signal.
TEST(VexaProgram, MalformedScriptsNeverCrash)
{
    // The texts are std::string so that they can hold zero bytes; the last case gives its length,
    // 8, for that reason. Each name also becomes a script file name.
    const std::pair<const char*, std::string> cases[] = {
        {"deep-parens", std::string(200000, '(')},
        {"deep-braces", std::string(100000, '{')},
        {"long-chain", "x = " + [] { std::string s; for (int i = 0; i < 100000; ++i) s += "1+"; return s; }() + "1;"},
        {"many-negs", "x = " + std::string(100000, '!') + "1;"},
        {"unterminated", "x = \"abc\\"},
        {"bad-utf8", "x = \xff\xfe\x80;"},
        {"bad-char-const", "x = `ab`;"},
        {"huge-exponent", "print(1e999999999999, 0x" + std::string(5000, 'f') + ");"},
        {"deep-recursion", "var r = func(n) r(n + 1); r(0);"},
        {"deep-data", "var v = []; for (var i = 0; i < 200000; i += 1) v = [v]; print(\"ok\");"},
        {"stray-else", "else { 1 }"},
        {"only-func", "func"},
        {"binary-junk", std::string("\x01\x02\x03\0\0var", 8)},
    };
    for (const auto& [name, text] : cases) {
        writeScript(std::string(name) + ".vx", text);
        Result r = runVexa(std::string(name) + ".vx");
        // Whether an input is accepted is left open: 0 is a completed run and 1 a reported error,
        // and any other status fails.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << name << ": status " << r.status << "\n" << r.err;
    }
}

// Output that cannot be written is a failure of the run, whether the script
// prints a little (lost when standard output is flushed at the end) or much
// (lost while it prints), through print or io.write.
TEST(VexaProgram, LostOutputFailsTheRun)
{
    // Writes to /dev/full fail with ENOSPC, as on a full disk; systems without the device skip the
    // test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    writeScript("little.vx", "print(\"hello\\n\");");
    writeScript("much.vx", "for (var i = 0; i < 20000; i += 1) print(\"line \", i, \"\\n\");");
    writeScript("iowrite.vx", "io.write(io.stdout, \"hello\\n\");");
    writeScript("silent.vx", "var x = 1;");
    // The expected texts come from strerror, so they follow the wording of the platform's C
    // library.
    const std::string full = std::strerror(ENOSPC);
    const std::string badFd = std::strerror(EBADF);
    // Closing standard output with >&- gives EBADF instead of ENOSPC. The 20000 lines of much.vx
    // come to about 209 kB, so a write fails inside print and is reported with a script line.
    // silent.vx has nothing to lose and succeeds even on /dev/full.
    const struct {
        const char* script;
        const char* redirect;
        int status;
        std::string err;
    } cases[] = {
        {"little.vx", "> /dev/full", 1, "vexa: cannot write standard output: " + full + "\n"},
        {"little.vx", ">&-", 1, "vexa: cannot write standard output: " + badFd + "\n"},
        {"iowrite.vx", "> /dev/full", 1, "vexa: cannot write standard output: " + full + "\n"},
        {"much.vx", "> /dev/full", 1, "Runtime error: " + full + "\n  at much.vx, line 1\n"},
        {"silent.vx", "> /dev/full", 0, ""},
        {"little.vx", "> /dev/null", 0, ""},
    };
    for (const auto& c : cases) {
        const Result r = runVexaRedirected(c.script, c.redirect);
        EXPECT_EQ(r.status, c.status) << c.script << " " << c.redirect << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.script << " " << c.redirect;
    }
}

// io.seek reaches every 32-bit offset of a file and refuses one beyond, rather
// than seeking to the nearest offset it can represent.
TEST(VexaProgram, SeekBeyondTheOffsetRangeFails)
{
    writeScript("seek-data.txt", "0123456789");
    const std::string tooLarge = std::strerror(EOVERFLOW);
    // 2147483647 is the largest 32-bit offset, and seeking there works although the file has ten
    // bytes. 2147483648 and -2147483649 are each one step outside the range. A fraction is cut
    // off, so 2.9 seeks to 2. 0 / 0 is not a number, so it is a bad argument rather than an
    // overflow.
    const struct {
        const char* body;
        std::string out;
    } cases[] = {
        {"io.seek(io.stdin, 3, io.SEEK_SET); print(io.tell(io.stdin))", "3"},
        {"io.seek(io.stdin, -2, io.SEEK_END); print(io.tell(io.stdin))", "8"},
        {"io.seek(io.stdin, 2147483647, io.SEEK_SET); print(io.tell(io.stdin))", "2147483647"},
        {"io.seek(io.stdin, 2.9, io.SEEK_SET); print(io.tell(io.stdin))", "2"},
        {"var e = []; call(io.seek, [io.stdin, 2147483648, io.SEEK_SET], e); print(size(e) > 0, e[0])", "1" + tooLarge},
        {"var e = []; call(io.seek, [io.stdin, 1e30, io.SEEK_CUR], e); print(size(e) > 0, e[0])", "1" + tooLarge},
        {"var e = []; call(io.seek, [io.stdin, -2147483649, io.SEEK_END], e); print(size(e) > 0, e[0])", "1" + tooLarge},
        {"var e = []; call(io.seek, [io.stdin, 0 / 0, io.SEEK_SET], e); print(size(e) > 0, e[0])",
         "1bad argument to seek()"},
    };
    for (const auto& c : cases) {
        writeScript("seek.vx", c.body);
        // The shell opens the data file as standard input, which makes the stream seekable.
        const Result r = runVexaRedirected("seek.vx", "< seek-data.txt");
        // The failing seeks also end with status 0, because call() puts the error into e and the
        // script goes on to print 1 and the message.
        EXPECT_EQ(r.status, 0) << c.body << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.body;
    }
}

} // namespace

// The vexa program run as a child process: output, errors and exit status.
#include "vexa_program_util.hxx"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

TEST(VexaProgram, NoArgumentIsAnError)
{
    Result r = runVexa("");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vexa: must specify a script to run\n");
    EXPECT_EQ(r.status, 1);
}

TEST(VexaProgram, FibWithArguments)
{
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
    writeScript("pr.vx", "print(\"a\", 1, nil, \"b\", \"\\x00z\")");
    Result r = runVexa("pr.vx");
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
    Result fromStdin = runVexa("/dev/stdin word", script);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, "piped 1 word");
    const std::string fifo = vexatest::tempDir() + "/script.fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "print(\"fifo\");"; });
    Result fromFifo = runVexa("script.fifo");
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
        EXPECT_TRUE(r.status == 0 || r.status == 1) << name << ": status " << r.status << "\n" << r.err;
    }
}

} // namespace

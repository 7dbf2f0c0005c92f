// The libraries through the vexa program: standard streams, threads, the
// library demo, and databases shared with the sqlite3 command-line tool.
#include "vexa_program_util.hxx"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

using vexatest::Result;
using vexatest::runVexa;
using vexatest::tempDir;
using vexatest::writeScript;

// Runs a shell command; returns its standard output.
std::string shell(const std::string& cmd)
{
    // The redirection binds to the last command of cmd, so after a leading "cd" this path is
    // opened from the new directory and has to be absolute. Error output lands in the same file,
    // so a tool's complaint shows up in the compared text; the exit status is dropped.
    const std::string out = tempDir() + "/shell.out";
    std::system((cmd + " > " + out + " 2>&1").c_str());
    return zttest::readFile(out);
}

TEST(VexaLibProgram, StreamCases)
{
    // Each name becomes the script's file name, and the traces quote it: renaming "write-bad"
    // means changing "at write-bad.vx" in its expected error text too.
    struct Case {
        const char* name;
        const char* script;
        // An empty string still creates an empty input file, which tests end of input at the first
        // read; nullptr creates none.
        const char* input; // standard input, nullptr for none
        const char* out;
        const char* err;
        int status;
    };
    // In "write" the inner call puts out x before print shows its return value 1, hence "x1". The
    // readln rows accept CR LF, a lone CR and LF as line ends, and expect nil for a last line
    // without one: "c" and "last" are not returned. After io.close(io.stdout) a print leaves no
    // output, and a second close raises the error that the row catches and sends to standard
    // error.
    const Case cases[] = {
        {"write", "print(io.write(io.stdout, \"x\"), \"\\n\");", nullptr, "x1\n", "", 0},
        {"write-bad", "io.write(io.stdout, 5);", nullptr, "",
         "Runtime error: bad argument to write()\n  at write-bad.vx, line 1\n", 1},
        {"readln", "var l = nil; while ((l = io.readln(io.stdin)) != nil) print(\"[\", l, \"]\"); print(\"end\");",
         "a\r\nb\rc", "[a][b]end", "", 0},
        {"readln-lf", "print(io.readln(io.stdin), \"|\", io.readln(io.stdin), \"|\", io.readln(io.stdin) == nil);",
         "one\n\nlast", "one||1", "", 0},
        {"readln-empty", "print(io.readln(io.stdin) == nil);", "", "1", "", 0},
        {"read", "var b = bits.buf(8); var n = io.read(io.stdin, b, 8); print(n, \":\", substr(b, 0, n));", "abc",
         "3:abc", "", 0},
        {"read-big", "io.read(io.stdin, bits.buf(4), 8);", "", "",
         "Runtime error: string not big enough for read\n  at read-big.vx, line 1\n", 1},
        {"close-stdout",
         "print(\"before\"); io.close(io.stdout); print(\"after\"); var e = []; call(io.close, [io.stdout], e);"
         "io.write(io.stderr, e[0] ~ \"\\n\");",
         nullptr, "before", "bad argument to close()\n", 0},
        {"stderr", "io.write(io.stderr, \"to stderr\"); io.flush(io.stderr);", nullptr, "", "to stderr", 0},
        {"stat-missing", "print(io.stat(\"no-such-file\") == nil);", nullptr, "1", "", 0},
        {"trace-in-lib", "var f = func split(1, 2);\nf();\n", nullptr, "",
         "Runtime error: bad/missing argument to split()\n  at trace-in-lib.vx, line 1\n"
         "  called from: trace-in-lib.vx, line 2\n",
         1},
        {"die-uncaught", "die(\"fatal: \" ~ 42);", nullptr, "", "Runtime error: fatal: 42\n  at die-uncaught.vx, line 1\n",
         1},
    };
    for (const Case& k : cases) {
        const std::string script = std::string(k.name) + ".vx";
        writeScript(script, k.script);
        std::string input;
        if (k.input) input = writeScript(std::string(k.name) + ".in", k.input);
        // The script is passed by its bare name, so traces show that name without a directory.
        Result r = runVexa(script, input);
        EXPECT_EQ(r.out, k.out) << k.name;
        EXPECT_EQ(r.err, k.err) << k.name;
        EXPECT_EQ(r.status, k.status) << k.name;
    }
}

// tell reports positions past 2^31 - 1 whole (a sparse input of 3 GiB + 5;
// seek offsets stay 32-bit, so it is reached from the end).
TEST(VexaLibProgram, TellPastTwoGigabytes)
{
    const std::string input = writeScript("sparse.in", "");
    // 3LL makes the shift 64-bit, as 3 << 30 does not fit an int. The length is 3221225477, so two
    // bytes before the end is 3221225475, printed as 475 after the subtraction; going back
    // 2147483647 from there gives 1073741828.
    ASSERT_EQ(truncate(input.c_str(), (3LL << 30) + 5), 0);
    writeScript("tell-big.vx", "io.seek(io.stdin, -2, io.SEEK_END); print(io.tell(io.stdin) - 3221225000, \"\\n\");\n"
                               "io.seek(io.stdin, -2147483647, io.SEEK_CUR); print(io.tell(io.stdin));\n");
    // The shell's "<" hands the program the file itself as standard input, so it can seek there,
    // which a pipe would not allow.
    const std::string out = shell("cd " + tempDir() + " && " ZT_BINARY_DIR "/Main/vexa tell-big.vx < sparse.in");
    EXPECT_EQ(out, "475\n1073741828");
    std::remove(input.c_str());
}

// A worker allocates 10^5 objects and signals a semaphore while the main
// thread waits; a failing thread ends without a message.
TEST(VexaLibProgram, ThreadWorkerSignalsMain)
{
    // The worker appends both results before it signals, so once semdown returns they are there to
    // print. Nothing waits for the thread that dies; it must only leave standard error empty and
    // the exit status 0.
    writeScript("thread.vx", "var done = thread.newsem();\n"
                             "var results = [];\n"
                             "thread.newthread(func {\n"
                             "    var keep = [];\n"
                             "    for (var i = 0; i < 100000; i += 1) append(keep, {n: i, s: \"x\" ~ i});\n"
                             "    append(results, size(keep), keep[99999].s);\n"
                             "    thread.semup(done);\n"
                             "});\n"
                             "thread.newthread(func die(\"silent\"));\n"
                             "thread.semdown(done);\n"
                             "print(results[0], \" \", results[1], \"\\ndone\\n\");\n");
    Result r = runVexa("thread.vx");
    EXPECT_EQ(r.out, "100000 x99999\ndone\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Every release counts, however many come before the waits: 2000 releases
// then 2000 waits end (a child process, so a lost release shows as a
// timeout instead of a hung suite).
TEST(VexaLibProgram, SemaphoreKeepsEveryRelease)
{
    // The first two loops run on one thread, so a single lost release would leave the last semdown
    // waiting for ever. The second part releases 3000 times from a worker while the main thread is
    // already taking them.
    writeScript("sem.vx", "var s = thread.newsem();\n"
                          "for (var i = 0; i < 2000; i += 1) thread.semup(s);\n"
                          "for (var i = 0; i < 2000; i += 1) thread.semdown(s);\n"
                          "var done = thread.newsem(); var n = [0];\n"
                          "thread.newthread(func { for (var i = 0; i < 3000; i += 1) thread.semup(done); });\n"
                          "for (var i = 0; i < 3000; i += 1) { thread.semdown(done); n[0] += 1; }\n"
                          "print(n[0], \"\\n\");\n");
    zttest::ProcessOptions options;
    options.workingDirectory = tempDir();
    options.timeoutMs = 20000;
    zttest::ProcessResult r = zttest::runProcess(ZT_BINARY_DIR "/Main/vexa", {"sem.vx"}, options);
    EXPECT_EQ(r.out, "3000\n");
    EXPECT_EQ(r.status, 0);
}

TEST(VexaLibProgram, LibraryDemoOutput)
{
    // The demo's database goes to the temporary directory, and its printed text is compared whole
    // with the stored libdemo.out, so a change in what the demo prints needs the same change
    // there.
    Result r = runVexa(std::string(ZT_DATA_DIR) + "/Scripts/libdemo.vx " + tempDir() + "/demo.sqlite");
    EXPECT_EQ(r.out, zttest::readFile(std::string(ZT_TEST_DATA_DIR) + "/vexa/libdemo.out"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Rows written by one tool are read by the other, on the same file.
TEST(VexaLibProgram, SqliteFileSharedWithTheCommandLineTool)
{
    const std::string db = tempDir() + "/shared.sqlite";
    // A file left by an earlier run would already hold table t and make CREATE TABLE fail.
    std::remove(db.c_str());
    // Values go in through ? placeholders, so the quote in "it's two" needs no escaping, and the
    // database is closed before the other tool opens it.
    writeScript("writer.vx", "var db = sqlite.open(arg[0]);\n"
                             "sqlite.exec(db, \"CREATE TABLE t (id INTEGER, name TEXT)\");\n"
                             "foreach (var r; [[1, \"one\"], [2, \"it's two\"], [3, \"three\"]])\n"
                             "    sqlite.exec(db, \"INSERT INTO t VALUES (?, ?)\", r[0], r[1]);\n"
                             "sqlite.close(db);\n");
    Result w = runVexa("writer.vx " + db);
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(shell("sqlite3 " + db + " 'SELECT id, name FROM t ORDER BY id'"), "1|one\n2|it's two\n3|three\n");

    // The result is not looked at here: a failed insert shows as missing rows in the reader's
    // output.
    shell("sqlite3 " + db + " \"INSERT INTO t VALUES (4, 'from the cli'); INSERT INTO t VALUES (5, NULL)\"");
    writeScript("reader.vx", "var db = sqlite.open(arg[0]);\n"
                             "foreach (var r; sqlite.exec(db, \"SELECT id, name FROM t WHERE id > ? ORDER BY id\", 3))\n"
                             "    print(r.id, \"=\", r.name, \"\\n\");\n");
    Result rd = runVexa("reader.vx " + db);
    // Only ids above 3 are selected, which leaves the two rows of the command-line tool; the NULL
    // name is expected to print as 0.
    EXPECT_EQ(rd.out, "4=from the cli\n5=0\n");
    EXPECT_EQ(rd.status, 0) << rd.err;
}

} // namespace

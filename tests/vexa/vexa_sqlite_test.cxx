// The sqlite module on temporary databases: statements, bound values, rows,
// callbacks, ghost checks and the path access rules.
#include <Scripting/globals.h>
#include <vexa/vexa.h>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>

#include <gtest/gtest.h>

#include <tests/support/log_recorder.hxx>
#include <tests/support/temp_dir.hxx>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Runs scripts against the sqlite module and compares what they print, or the error they end with,
// with fixed text. The suite makes one scratch directory, one context and one namespace and shares
// them between its tests, while run() names a new database file for each script, so the cases do
// not see each other's tables. SetUp() grants access to the directory before each test and
// TearDown() withdraws it, so a test may clear the path rules itself without harming the next one.
class VexaSqlite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new zttest::TempDir("vexa-sqlite");
        dir_ = scratch_->path();
        ctx_ = vxNewContext();
        ns_ = vxStandaloneNamespace(ctx_);
    }

    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }

    void SetUp() override
    {
        // Only the test's own directory may hold databases.
        for (bool write : {false, true}) {
            // The grant has to come after the clear. Each pass empties one of the two lists and
            // grants both permissions again, so after the second clear the tree is allowed for
            // reading and for writing.
            ZTPath::clearAllowedPaths(write);
            ZTPath::allowTree(dir_, ZTPath::Permissions{true, true});
        }
    }

    void TearDown() override
    {
        // The rules are static state of ZTPath and outlive the fixture object; left in place they
        // would apply to whatever test runs next in this process.
        for (bool write : {false, true}) ZTPath::clearAllowedPaths(write);
    }

    // Runs src with `path` naming a fresh database file of the directory;
    // returns what the script printed through `out`, or the error.
    std::string run(const std::string& src)
    {
        // Counts over all tests of the process and is never reset, so no two calls share a file
        // name, even when the script leaves `path` unused.
        static int n = 0;
        const std::string path = dir_ + "/db" + std::to_string(n++) + ".sqlite";
        // Puts src between a prologue and an epilogue. out() appends to `log`, and the last
        // expression joins the entries, each followed by a semicolon, so out(1); out("x") yields
        // "1;x;" and a script that prints nothing yields "". The semicolon added after src lets a
        // case end without one.
        const std::string full = "var path = \"" + path + "\"; var log = []; var out = func(x) append(log, x);\n" + src + ";" +
                                 "\nvar text = \"\"; foreach (var l; log) text ~= l ~ \";\"; text";
        int line = 0;
        vxRef code = vxParseCode(ctx_, vxNewStr(ctx_, "<sqlite>"), 1, full.data(), int(full.size()), &line);
        // The prefix differs from the "error: " of a failed run, so a case that expects a runtime
        // error cannot pass because of a typing mistake in its script.
        if (vxIsNil(code)) return std::string("parse error: ") + vxGetError(ctx_);
        // Holds the parsed code while it is bound and run, since the script allocates and may set
        // off collections. The release stands before the error check, so both ways out of the
        // function pass it.
        int key = vxGCSave(code);
        vxRef r = vxCall(ctx_, vxBindFunction(ctx_, code, ns_), 0, nullptr, vxNil(), vxNil());
        vxGCRelease(key);
        // Checked before r is looked at. An error replaces everything the script had printed, so a
        // case that needs both the output and the error catches the error with call() and prints
        // it itself.
        if (const char* e = vxGetError(ctx_)) return std::string("error: ") + e;
        // Builds the string from pointer and length, so NUL bytes in the output are not taken for
        // its end.
        return vxIsString(r) ? std::string(vxStrData(r), size_t(vxStrLen(r))) : "<not a string>";
    }

    static zttest::TempDir* scratch_; // the suite's databases
    static std::string dir_;
    static vxContext* ctx_;
    static vxRef ns_;
};

zttest::TempDir* VexaSqlite::scratch_;
std::string VexaSqlite::dir_;
vxContext* VexaSqlite::ctx_;
vxRef VexaSqlite::ns_;

// Without a callback, exec returns a vector of rows, each a hash keyed by column name. Two columns
// of the same name share one key and the later value wins, so "1 AS a, 2 AS a" gives one key
// holding 2. A NULL column prints as 0 here, and a blob is indexed by byte: x'00ff' has size 2 and
// 255 at index 1.
TEST_F(VexaSqlite, StatementsRowsAndBinding)
{
    // A bound 1 is stored as a real, because the columns have no type that would convert it, yet
    // it prints as 1 again. The value after the last parameter is an error, not ignored. The NUL
    // case measures the text cast to a blob because SQLite's length() of a text stops at the first
    // NUL; all 3 bytes must be there. Of two statements in one text only the first is prepared,
    // hence the 1.
    const std::pair<const char*, const char*> cases[] = {
        {"var db = sqlite.open(path); var r = sqlite.exec(db, \"SELECT 1 AS a, 'x' AS b, NULL AS c\");"
         "out(size(r)); out(r[0].a); out(r[0].b); out(r[0].c); out(size(keys(r[0])))",
         "1;1;x;0;3;"},
        {"var db = sqlite.open(path); sqlite.exec(db, \"CREATE TABLE t (a, b)\");"
         "sqlite.exec(db, \"INSERT INTO t VALUES (?, ?)\", 1, \"two\");"
         "var r = sqlite.exec(db, \"SELECT typeof(a) AS ta, typeof(b) AS tb, a, b FROM t\")[0];"
         "out(r.ta); out(r.tb); out(r.a); out(r.b)",
         "real;text;1;two;"},
        {"var db = sqlite.open(path); sqlite.exec(db, \"SELECT ?\", nil)", "error: sqlite.exec cannot bind non-scalar"},
        {"var db = sqlite.open(path); sqlite.exec(db, \"SELECT ?\", [])", "error: sqlite.exec cannot bind non-scalar"},
        {"var db = sqlite.open(path); sqlite.exec(db, \"SELECT ?\", 1, 2)",
         "error: sqlite bind error: column index out of range"},
        {"var db = sqlite.open(path); sqlite.exec(db, \"SELEC 1\")",
         "error: sqlite prepare error: near \"SELEC\": syntax error"},
        {"var db = sqlite.open(path); sqlite.exec(db, \"CREATE TABLE t (a UNIQUE)\");"
         "sqlite.exec(db, \"INSERT INTO t VALUES (1)\"); sqlite.exec(db, \"INSERT INTO t VALUES (1)\")",
         "error: sqlite step error: UNIQUE constraint failed: t.a"},
        // Text with quotes and NUL bytes is bound, never pasted into SQL.
        {"var db = sqlite.open(path); sqlite.exec(db, \"CREATE TABLE t (s)\");"
         "var evil = \"x'); DROP TABLE t; --\";"
         "sqlite.exec(db, \"INSERT INTO t VALUES (?)\", evil);"
         "sqlite.exec(db, \"INSERT INTO t VALUES (?)\", \"a\\x00b\");"
         "var r = sqlite.exec(db, \"SELECT s, length(CAST(s AS BLOB)) AS n FROM t\");"
         "out(r[0].s == evil); out(r[1].n); out(size(r[1].s))",
         "1;3;3;"},
        {"var db = sqlite.open(path); var r = sqlite.exec(db, \"SELECT 1 AS a, 2 AS a\")[0]; out(size(keys(r))); out(r.a)",
         "1;2;"},
        {"var db = sqlite.open(path); var r = sqlite.exec(db, \"SELECT x'00ff' AS b\")[0]; out(size(r.b)); out(r.b[1])",
         "2;255;"},
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT 1 AS v; SELECT 2 AS v\");"
         "out(sqlite.exec(db, st)[0].v); out(ghosttype(st)); out(ghosttype(db))",
         "1;sqlite_statement;sqlite_db;"},
        // A statement keeps bindings not given again.
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT ? AS a, ? AS b\");"
         "sqlite.exec(db, st, 1, 2); var r = sqlite.exec(db, st, 5)[0]; out(r.a); out(r.b)",
         "5;2;"},
    };
    // EXPECT lets the remaining cases run after a failure, and the script in the message tells
    // which case it was.
    for (const auto& [src, expected] : cases) EXPECT_EQ(run(src), expected) << src;
}

// A function given after the statement gets the rows one at a time, and exec then returns nil,
// which the last 1 of the first case shows. Values to bind follow the function, so "bound" goes to
// the first parameter.
TEST_F(VexaSqlite, Callbacks)
{
    // The logs show where the rows stop. In the die() case 1 and 2 are printed before the error,
    // and the 5 at the end is the row count of a second exec, so the statement starts again at its
    // first row and not at the third. In the refused nested run, "3;4;5;" are the rows still to
    // come and the final 5 is again a count. Without call() around it, the refusal ends the outer
    // exec as well.
    const std::pair<const char*, const char*> cases[] = {
        {"var db = sqlite.open(path); var r = sqlite.exec(db, \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
         "FROM n WHERE i < 3) SELECT i FROM n\", func(row) out(row.i)); out(r == nil)",
         "1;2;3;1;"},
        {"var db = sqlite.open(path); sqlite.exec(db, \"SELECT ? AS v\", func(row) out(row.v), \"bound\")", "bound;"},
        // A callback that dies in the second row stops there; the error
        // reaches the caller, and the statement can run again afterwards.
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
         "i + 1 FROM n WHERE i < 5) SELECT i FROM n\"); var e = [];"
         "call(sqlite.exec, [db, st, func(row) { out(row.i); if (row.i == 2) die(\"stop\") }], e);"
         "out(e[0]); out(size(sqlite.exec(db, st)))",
         "1;2;stop;5;"},
        {"var db = sqlite.open(path); sqlite.exec(db, \"SELECT 1\", func(row) die(\"cb failed\"))", "error: cb failed"},
        // Finalizing the statement inside its own callback ends the rows.
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT 1 AS v UNION ALL SELECT 2\");"
         "sqlite.exec(db, st, func(row) { out(row.v); sqlite.finalize(st) }); out(\"end\")",
         "1;end;"},
        {"var db = sqlite.open(path); sqlite.exec(db, \"SELECT 1 AS v UNION ALL SELECT 2\", func(row) {"
         " out(row.v); sqlite.close(db) }); out(\"end\")",
         "1;end;"},
        // Running the statement again from its own callback is refused: the
        // outer exec goes on with its own rows (5, not a restart), and the
        // statement runs again once the outer exec is over.
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
         "i + 1 FROM n WHERE i < 5) SELECT i FROM n\");"
         "sqlite.exec(db, st, func(row) { out(row.i); if (row.i == 2) { var e = [];"
         " call(sqlite.exec, [db, st, func(r) out(\"inner\")], e); out(e[0]) } });"
         "out(size(sqlite.exec(db, st)))",
         "1;2;sqlite.exec: statement already running;3;4;5;5;"},
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT 1 AS v UNION ALL SELECT 2\");"
         "sqlite.exec(db, st, func(row) sqlite.exec(db, st))",
         "error: sqlite.exec: statement already running"},
        // Another statement of the same connection may run inside a callback.
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT 1 AS v UNION ALL SELECT 2\");"
         "var inner = sqlite.prepare(db, \"SELECT 7 AS w\");"
         "sqlite.exec(db, st, func(row) out(row.v ~ \":\" ~ sqlite.exec(db, inner)[0].w))",
         "1:7;2:7;"},
    };
    for (const auto& [src, expected] : cases) EXPECT_EQ(run(src), expected) << src;
}

// The handles are ghosts, and each function must refuse one of the wrong kind, one already closed
// or finalized, and one from another module such as io.stdin or a thread lock, all with the same
// message naming the function.
TEST_F(VexaSqlite, GhostsAreCheckedForTheirType)
{
    // The expected texts are exact, including the capital B that only sqlite.open uses. In the
    // case with two connections, path ~ "2" ends in ".sqlite2", so it cannot meet a name made by
    // run(). A statement may still be finalized after its connection was closed, whereas a second
    // finalize or a second close is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT 1\"); sqlite.exec(st, st)",
         "error: bad/missing argument to sqlite.exec"},
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT 1\"); sqlite.prepare(st, \"SELECT 1\")",
         "error: bad/missing argument to sqlite.prepare"},
        {"var db = sqlite.open(path); sqlite.close(sqlite.prepare(db, \"SELECT 1\"))",
         "error: bad/missing argument to sqlite.close"},
        {"var db = sqlite.open(path); sqlite.finalize(db)", "error: bad/missing argument to sqlite.finalize"},
        {"sqlite.exec(io.stdin, \"SELECT 1\")", "error: bad/missing argument to sqlite.exec"},
        {"var db = sqlite.open(path); sqlite.exec(db, thread.newlock())", "error: bad/missing argument to sqlite.exec"},
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT 1\"); sqlite.finalize(st);"
         "sqlite.exec(db, st)",
         "error: bad/missing argument to sqlite.exec"},
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT 1\"); sqlite.finalize(st); sqlite.finalize(st)",
         "error: bad/missing argument to sqlite.finalize"},
        {"var db = sqlite.open(path); sqlite.close(db); sqlite.close(db)", "error: bad/missing argument to sqlite.close"},
        {"var db = sqlite.open(path); sqlite.close(db); sqlite.exec(db, \"SELECT 1\")",
         "error: bad/missing argument to sqlite.exec"},
        // A statement of one connection is refused by another.
        {"var a = sqlite.open(path); var b = sqlite.open(path ~ \"2\"); var st = sqlite.prepare(a, \"SELECT 1\");"
         "sqlite.exec(b, st)",
         "error: bad/missing argument to sqlite.exec"},
        // Closing a connection with a live statement: the statement still runs.
        {"var db = sqlite.open(path); var st = sqlite.prepare(db, \"SELECT 7 AS v\"); sqlite.close(db);"
         "sqlite.finalize(st); out(\"ok\")",
         "ok;"},
        {"sqlite.prepare(sqlite.open(path), 5)", "error: bad/missing argument to sqlite.prepare"},
        {"sqlite.open(5)", "error: Bad/missing argument to sqlite.open"},
        {"sqlite.open()", "error: Bad/missing argument to sqlite.open"},
    };
    for (const auto& [src, expected] : cases) EXPECT_EQ(run(src), expected) << src;
}

TEST_F(VexaSqlite, OpenFollowsThePathRules)
{
    // Has to exist before the first denied open, whose log entry is checked below.
    zttest::LogRecorder recorder(ZT_VEXA);
    EXPECT_EQ(run("sqlite.open(\"/tmp/vexa-not-allowed.sqlite\")"), "error: stat(): access denied (unauthorized directory)");
    // The file must not be there: the refusal has to come before SQLite gets the chance to create
    // it.
    EXPECT_EQ(access("/tmp/vexa-not-allowed.sqlite", F_OK), -1);
    // Taken before the other denied opens of this test, so the count of one belongs to the first
    // open alone.
    const std::vector<zttest::LogRecorder::Entry> entries = recorder.entries();
    // Stops the test when the count is wrong, because entries[0] is read next.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].priority, ZT_ALERT);
    EXPECT_EQ(entries[0].file, "Scripting/sqlitelib");
    EXPECT_EQ(entries[0].message,
              "stat(): reading '/tmp/vexa-not-allowed.sqlite' denied (unauthorized directory - authorization no longer "
              "follows symlinks; to authorize reading additional directories, pass them to --allow-vexa-read)");
    // A link inside the allowed tree that leads out of it is judged by its target.
    const std::string link = dir_ + "/escape.sqlite";
    // The target does not exist, so the check must resolve the link even when it dangles; opening
    // it would otherwise create a file outside the tree.
    ASSERT_EQ(symlink("/tmp/vexa-escape-target.sqlite", link.c_str()), 0);
    EXPECT_EQ(run("sqlite.open(\"" + link + "\")"), "error: stat(): access denied (unauthorized directory)");
    EXPECT_EQ(access("/tmp/vexa-escape-target.sqlite", F_OK), -1);
    // This path lies inside the allowed tree, so the rules let it pass and the message comes from
    // SQLite, which does not create missing directories.
    EXPECT_EQ(run("sqlite.open(\"" + dir_ + "/no-such-dir/x.sqlite\")"),
              "error: sqlite open error: unable to open database file");
    // An in-memory database opens although its name lies in no allowed tree.
    EXPECT_EQ(run("var db = sqlite.open(\":memory:\"); out(sqlite.exec(db, \"SELECT 3 AS v\")[0].v)"), "3;");
    EXPECT_EQ(run("var db = sqlite.open(path); out(\"ok\")"), "ok;");
    // With no rules left, the kind of path that opened just before is refused: an empty list
    // denies everything. This comes last because the grant is gone for the rest of the test.
    for (bool write : {false, true}) ZTPath::clearAllowedPaths(write);
    EXPECT_EQ(run("sqlite.open(path)"), "error: stat(): access denied (unauthorized directory)");
}

// One prepared insert is run 3000 times with both values bound anew, inside a single transaction
// so that SQLite need not commit each row by itself. The 200 selects given as text leave their
// statements to the collector, since nothing finalizes them. ORDER BY makes a row's index equal
// its i, so rows[1234].i must be 1234.
TEST_F(VexaSqlite, ManyStatementsAndCollections)
{
    // Rows and statements made in a loop are collected on the way; results
    // stay intact.
    EXPECT_EQ(run("var db = sqlite.open(path); sqlite.exec(db, \"CREATE TABLE t (i, s)\");"
                  "var ins = sqlite.prepare(db, \"INSERT INTO t VALUES (?, ?)\");"
                  "sqlite.exec(db, \"BEGIN\");"
                  "for (var i = 0; i < 3000; i += 1) sqlite.exec(db, ins, i, \"row\" ~ i);"
                  "sqlite.exec(db, \"COMMIT\");"
                  "for (var i = 0; i < 200; i += 1) sqlite.exec(db, \"SELECT 1\");"
                  "var rows = sqlite.exec(db, \"SELECT i, s FROM t ORDER BY i\");"
                  "out(size(rows)); out(rows[2999].s); out(rows[1234].i)"),
              "3000;row2999;1234;");
}

} // namespace

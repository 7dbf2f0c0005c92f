/* The sqlite module: database connections and prepared statements as
 * ghosts, statements run with bound parameters, rows as hashes. Script
 * values reach SQLite only through bound parameters, never as SQL text. */
#include <Scripting/globals.h>
#include <Scripting/script_paths.h>
#include <vexa/libutil.h>

#include <limits.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

/* The ghost's native data: the handle, null once closed or finalized. */
typedef struct dbCell { sqlite3* db; } dbCell;
/* running: an exec of the statement is stepping through its rows, so its
 * callback may not execute the same statement again. */
typedef struct stmtCell {
    sqlite3_stmt* stmt;
    int running;
} stmtCell;

static void destroyDb(void* p)
{
    dbCell* cell = p;
    if (cell->db) sqlite3_close_v2(cell->db); /* closes once its last statement is finalized */
    free(cell);
}

static void destroyStmt(void* p)
{
    stmtCell* cell = p;
    if (cell->stmt) sqlite3_finalize(cell->stmt);
    free(cell);
}

static vxGhostType dbType = {destroyDb, "sqlite_db", 0, 0};
static vxGhostType stmtType = {destroyStmt, "sqlite_statement", 0, 0};

/* The open connection of an argument, or null. */
static sqlite3* openDb(vxRef r)
{
    dbCell* cell = vxGhostTypeOf(r) == &dbType ? vxGhostPtr(r) : 0;
    return cell ? cell->db : 0;
}

static stmtCell* openStmt(vxRef r)
{
    stmtCell* cell = vxGhostTypeOf(r) == &stmtType ? vxGhostPtr(r) : 0;
    return cell && cell->stmt ? cell : 0;
}

static vxRef f_open(vxContext* c, vxRef me, int argc, vxRef* args)
{
    char resolved[PATH_MAX];
    const char* path;
    sqlite3* db = 0;
    dbCell* cell;
    (void)me;
    if (argc < 1 || !IS_STR(args[0]) || memchr(vxSData(STR(args[0])), 0, (size_t)vxSLen(STR(args[0]))))
        vxRuntimeError(c, "Bad/missing argument to sqlite.open");
    path = vxSData(STR(args[0]));
    if (strcmp(path, ":memory:") != 0) {
        /* The checked, resolved path is the one opened: a link changed
         * after the check cannot redirect the open. */
        if (!vxScriptPathAllowed(path, 1, resolved, sizeof resolved)) {
            vxLogSqliteDenied(path);
            vxRuntimeError(c, "stat(): access denied (unauthorized directory)");
        }
        path = resolved;
    }
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0) != SQLITE_OK) {
        char msg[128];
        snprintf(msg, sizeof msg, "%s", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        vxRuntimeError(c, "sqlite open error: %s", msg);
    }
    sqlite3_busy_timeout(db, 3600000);
    cell = vxAlloc(sizeof *cell);
    cell->db = db;
    return vxNewGhost(c, &dbType, cell);
}

static vxRef f_close(vxContext* c, vxRef me, int argc, vxRef* args)
{
    dbCell* cell;
    (void)me;
    if (argc < 1 || !openDb(args[0])) vxRuntimeError(c, "bad/missing argument to sqlite.close");
    cell = vxGhostPtr(args[0]);
    sqlite3_close_v2(cell->db);
    cell->db = 0;
    return vxNil();
}

/* Compiles the first statement of the SQL text; raises prepare errors. */
static sqlite3_stmt* prepare(vxContext* c, sqlite3* db, vxRef sql)
{
    sqlite3_stmt* stmt = 0;
    if (sqlite3_prepare_v2(db, vxSData(STR(sql)), vxSLen(STR(sql)), &stmt, 0) != SQLITE_OK) {
        char msg[128];
        snprintf(msg, sizeof msg, "%s", sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        vxRuntimeError(c, "sqlite prepare error: %s", msg);
    }
    if (!stmt) vxRuntimeError(c, "sqlite prepare error: %s", "no statement in the SQL text");
    return stmt;
}

static vxRef newStmtGhost(vxContext* c, sqlite3_stmt* stmt)
{
    stmtCell* cell = vxAlloc(sizeof *cell);
    cell->stmt = stmt;
    cell->running = 0;
    return vxNewGhost(c, &stmtType, cell);
}

static vxRef f_prepare(vxContext* c, vxRef me, int argc, vxRef* args)
{
    sqlite3* db;
    vxRef g;
    (void)me;
    if (argc < 2 || !(db = openDb(args[0])) || !IS_STR(args[1]))
        vxRuntimeError(c, "bad/missing argument to sqlite.prepare");
    /* The ghost exists before the statement, so the statement always has
     * an owner that finalizes it. */
    g = newStmtGhost(c, 0);
    ((stmtCell*)vxGhostPtr(g))->stmt = prepare(c, db, args[1]);
    return g;
}

static vxRef f_finalize(vxContext* c, vxRef me, int argc, vxRef* args)
{
    stmtCell* cell;
    (void)me;
    if (argc < 1 || !(cell = openStmt(args[0]))) vxRuntimeError(c, "bad/missing argument to sqlite.finalize");
    sqlite3_finalize(cell->stmt);
    cell->stmt = 0;
    return vxNil();
}

static vxRef columnValue(vxContext* c, sqlite3_stmt* stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, i);
        int n = sqlite3_column_bytes(stmt, i);
        return vxNewStrLen(c, data ? data : "", data ? n : 0);
    }
    default:
        return vxNum(sqlite3_column_double(stmt, i));
    }
}

/* The end of one exec: a failed one leaves its statement reset (so it holds
 * no lock) and a statement made from SQL text is finalized right away. */
static void finish(stmtCell* cell, int oneShot)
{
    cell->running = 0;
    if (!cell->stmt) return;
    if (oneShot) {
        sqlite3_finalize(cell->stmt);
        cell->stmt = 0;
    } else {
        sqlite3_reset(cell->stmt);
    }
}

static VX_NORETURN void execError(vxContext* c, stmtCell* cell, int oneShot, const char* fmt, sqlite3* db)
{
    char msg[128];
    snprintf(msg, sizeof msg, "%s", sqlite3_errmsg(db));
    finish(cell, oneShot);
    vxRuntimeError(c, fmt, msg);
}

static vxRef f_exec(vxContext* c, vxRef me, int argc, vxRef* args)
{
    sqlite3* db;
    stmtCell* cell;
    sqlite3_stmt* stmt;
    vxRef callback = vxNil(), result = vxNil(), names = vxNil(), g;
    vxContext* sub = 0;
    int oneShot = 0, first = 2, i, ncols = 0, rc;
    (void)me;
    if (argc < 2 || !(db = openDb(args[0]))) vxRuntimeError(c, "bad/missing argument to sqlite.exec");
    if (IS_STR(args[1])) {
        g = newStmtGhost(c, 0);
        ((stmtCell*)vxGhostPtr(g))->stmt = prepare(c, db, args[1]);
        oneShot = 1;
    } else {
        g = args[1];
    }
    /* A statement of another connection must not run against this one. */
    if (!(cell = openStmt(g)) || sqlite3_db_handle(cell->stmt) != db)
        vxRuntimeError(c, "bad/missing argument to sqlite.exec");
    /* Running it again from its own row callback would reset it under the
     * outer exec, which would then start over from the first row. */
    if (cell->running) vxRuntimeError(c, "sqlite.exec: statement already running");
    stmt = cell->stmt;
    if (argc > 2 && IS_FUNC(args[2])) {
        callback = args[2];
        first = 3;
    }
    sqlite3_reset(stmt);
    for (i = first; i < argc; i++) {
        vxRef v = args[i];
        int p = i - first + 1;
        if (IS_STR(v)) rc = sqlite3_bind_text(stmt, p, vxSData(STR(v)), vxSLen(STR(v)), SQLITE_TRANSIENT);
        else if (IS_NUM(v)) rc = sqlite3_bind_double(stmt, p, v.p.num);
        else {
            finish(cell, oneShot);
            vxRuntimeError(c, "sqlite.exec cannot bind non-scalar");
        }
        if (rc != SQLITE_OK) execError(c, cell, oneShot, "sqlite bind error: %s", db);
    }
    if (IS_NIL(callback)) result = vxNewVector(c);
    else sub = vxSubContext(c);
    cell->running = 1;
    while ((rc = sqlite3_step(stmt)) != SQLITE_DONE) {
        vxRef row;
        if (rc != SQLITE_ROW) execError(c, cell, oneShot, "sqlite step error: %s", db);
        if (IS_NIL(names)) {
            ncols = sqlite3_column_count(stmt);
            names = vxNewVector(c);
            for (i = 0; i < ncols; i++) {
                const char* name = sqlite3_column_name(stmt, i);
                vxVecAppend(names, vxIntern(vxNewStr(c, name ? name : "")));
            }
        }
        row = vxNewHash(c);
        for (i = 0; i < ncols; i++) vxHashSet(row, VEC(names)->rec->v[i], columnValue(c, stmt, i));
        if (sub) {
            vxCall(sub, callback, 1, &row, vxNil(), vxNil());
            if (vxGetError(sub)) {
                finish(cell, oneShot);
                vxRethrowError(sub);
            }
            /* The callback may have finalized the statement or closed the
             * connection: then the rows end here. */
            if (cell->stmt != stmt || !openDb(args[0])) {
                finish(cell, oneShot);
                break;
            }
        } else if (vxVecAppend(result, row) < 0) {
            finish(cell, oneShot);
            vxRuntimeError(c, "vector too large");
        }
    }
    if (oneShot) finish(cell, 1);
    cell->running = 0;
    if (sub) vxFreeContext(sub);
    return result;
}

static const vxCFuncEntry sqliteLib[] = {
    {"open", f_open}, {"close", f_close}, {"prepare", f_prepare}, {"exec", f_exec}, {"finalize", f_finalize}, {0, 0},
};

vxRef vxInitSqliteLib(vxContext* c) { return vxBuildLib(c, sqliteLib); }

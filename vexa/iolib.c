/* The io module: the standard streams and operations on streams, plus stat
 * on paths. Operations that can block leave the collector's running count
 * while they wait. */
#include <vexa/libutil.h>
#include <vexa/vexalib.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

/* Takes the error number as an argument instead of reading errno, so callers can save it before
   calls that may overwrite it. It does not return: whatever a caller must free or restore has to
   be done first. */
static VX_NORETURN void sysError(vxContext* c, int err) { vxRuntimeError(c, "%s", strerror(err)); }

static int isStdStream(FILE* f) { return f == stdin || f == stdout || f == stderr; }

/* ---- the operations on C library streams ---- */

static void stdioClose(vxContext* c, void* stream)
{
    FILE* f = stream;
    if (!f) return;
    if (isStdStream(f)) {
        /* The standard streams stay valid objects for the rest of the
         * process (print and the log still use them): their descriptor is
         * closed by pointing it at the null device, so a reader sees the
         * end of the stream and later writes go nowhere. */
        int nul, err = 0;
        /* A failed flush of stdin is ignored, since no written data can be lost there. For the
           other streams the first error is kept in err while the steps below still run, so the
           descriptor is redirected even if the flush failed. */
        if (fflush(f) != 0 && f != stdin) err = errno;
        nul = open("/dev/null", O_RDWR);
        if (nul >= 0) {
            /* dup2 replaces the descriptor under its own number, so a later open cannot be given
               0, 1 or 2 and receive the output of print. */
            if (dup2(nul, fileno(f)) < 0 && !err) err = errno;
            close(nul);
        } else if (!err) {
            err = errno;
        }
        /* The old end-of-file and error flags would otherwise outlast the switch to the null
           device. Raising comes last because sysError leaves the function. */
        clearerr(f);
        if (err) sysError(c, err);
        return;
    }
    /* The stream is gone after fclose even when it fails, so nothing may use f again; f_close has
       already cleared its own pointer. */
    if (fclose(f) != 0) sysError(c, errno);
}

static int stdioRead(vxContext* c, void* stream, char* buf, int len)
{
    FILE* f = stream;
    size_t n;
    int failed, err;
    /* Outside the running count, a rendezvous does not wait for this thread, so a read that blocks
       cannot hold up a collection in other threads. */
    vxBlockingBegin();
    n = fread(buf, 1, (size_t)len, f);
    /* A short count is a failure only without end of file: asking for 100 bytes with 30 left
       returns 30, and the next read returns 0. */
    failed = n < (size_t)len && !feof(f);
    /* Saved before vxBlockingEnd, which takes the lock and may wait at a rendezvous, either of
       which can change errno. The error is raised only once the thread counts as running again. */
    err = errno;
    vxBlockingEnd();
    if (failed) sysError(c, err);
    return (int)n;
}

static int stdioWrite(vxContext* c, void* stream, const char* buf, int len)
{
    FILE* f = stream;
    size_t n;
    int failed, err;
    vxBlockingBegin();
    n = fwrite(buf, 1, (size_t)len, f);
    failed = ferror(f);
    err = errno;
    vxBlockingEnd();
    if (failed) {
        /* The error flag is sticky: left set, it would make the next successful write report a
           failure too. */
        clearerr(f);
        sysError(c, err);
    }
    return (int)n;
}

static void stdioSeek(vxContext* c, void* stream, int offset, int whence)
{
    if (fseek(stream, offset, whence) != 0) sysError(c, errno);
}

/* The whole position: only offsets given to seek are 32-bit. */
static long long stdioTell(vxContext* c, void* stream)
{
    long p = ftell(stream);
    if (p < 0) sysError(c, errno);
    return p;
}

static void stdioFlush(vxContext* c, void* stream)
{
    if (fflush(stream) != 0) sysError(c, errno);
}

/* Runs without a context when reached from ioDestroy, so a failing fclose cannot be raised and is
   dropped. A null stream means f_close already closed it. */
static void stdioDestroy(vxContext* c, void* stream)
{
    (void)c;
    if (stream && !isStdStream(stream)) fclose(stream);
}

static const vxIOFileOps stdioOps = {stdioClose, stdioRead, stdioWrite, stdioSeek,
                                     stdioTell,  stdioFlush, stdioDestroy};

/* ---- the ghost ---- */

static void ioDestroy(void* p)
{
    /* Called through vxGhostRelease, for instance when a sweep finds the ghost unmarked. The
       wrapper is freed here whether or not its stream was closed earlier. */
    vxIOFile* f = p;
    if (f->ops && f->ops->destroy) f->ops->destroy(0, f->stream);
    free(f);
}

vxGhostType vxIOFileGhostType = {ioDestroy, "iofile", 0, 0};

/* The new ghost takes over the stream: unless it is a standard one, it is closed when the ghost is
   released, so the caller must not close it as well. */
vxRef vxNewIOFile(vxContext* c, FILE* stream)
{
    vxIOFile* f = vxAlloc(sizeof *f);
    f->ops = &stdioOps;
    f->stream = stream;
    return vxNewGhost(c, &vxIOFileGhostType, f);
}

/* The open stream of an argument, or null. */
static vxIOFile* openStream(vxRef r)
{
    vxIOFile* f;
    if (vxGhostTypeOf(r) != &vxIOFileGhostType) return 0;
    f = vxGhostPtr(r);
    /* A closed file keeps its ghost but has a null stream, so later operations on it, a second
       close included, end in badArg. */
    return f && f->stream ? f : 0;
}

static VX_NORETURN void badArg(vxContext* c, const char* name) { vxRuntimeError(c, "bad argument to %s()", name); }

/* ---- functions ---- */

static vxRef f_close(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxIOFile* f;
    FILE* stream;
    (void)me;
    if (argc != 1 || !(f = openStream(args[0]))) badArg(c, "close");
    stream = f->stream;
    f->stream = 0; /* closed even when the close reports a failure */
    f->ops->close(c, stream);
    return vxNil();
}

static vxRef f_read(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxIOFile* f;
    double d;
    int64_t len;
    (void)me;
    /* The bytes are read into the string in place, so one with a nonzero hashcode is refused: its
       contents must no longer change. */
    if (argc < 3 || !(f = openStream(args[0])) || !IS_STR(args[1]) || STR(args[1])->hashcode ||
        !vxLibNum(args[2], &d) || d < 0)
        badArg(c, "read");
    len = vxLibInt64(d);
    /* This bound also makes the cast to int below lossless, since a string's length fits an int. */
    if (len > vxSLen(STR(args[1]))) vxRuntimeError(c, "string not big enough for read");
    return vxNum(f->ops->read(c, f->stream, vxSData(STR(args[1])), (int)len));
}

static vxRef f_write(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxIOFile* f;
    (void)me;
    if (argc < 2 || !(f = openStream(args[0])) || !IS_STR(args[1])) badArg(c, "write");
    return vxNum(f->ops->write(c, f->stream, vxSData(STR(args[1])), vxSLen(STR(args[1]))));
}

static vxRef f_seek(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxIOFile* f;
    double off, whence;
    (void)me;
    if (argc < 3 || !(f = openStream(args[0])) || !vxLibNum(args[1], &off) || !vxLibNum(args[2], &whence))
        badArg(c, "seek");
    /* Offsets are 32-bit: one outside that range names no position this
     * stream can reach, so it fails rather than seeking somewhere else. */
    if (off != off) badArg(c, "seek");
    /* The limits lie one outside the 32-bit range and are exclusive: 2147483647 passes, 2147483648
       fails with EOVERFLOW. */
    if (!(off > -2147483649.0 && off < 2147483648.0)) sysError(c, EOVERFLOW);
    f->ops->seek(c, f->stream, vxLibInt32(off), vxLibInt32(whence));
    return vxNil();
}

static vxRef f_tell(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxIOFile* f;
    (void)me;
    if (argc != 1 || !(f = openStream(args[0]))) badArg(c, "tell");
    return vxNum((double)f->ops->tell(c, f->stream));
}

static vxRef f_flush(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxIOFile* f;
    (void)me;
    if (argc != 1 || !(f = openStream(args[0]))) badArg(c, "flush");
    f->ops->flush(c, f->stream);
    return vxNil();
}

/* Reads one line into a malloc'd buffer while outside the running count
 * (nothing in here allocates from the heap or raises). Returns the length,
 * -1 at the end of the stream, -2 after a read error (errno in *err). */
static int64_t readLine(FILE* f, char** out, int* err)
{
    size_t cap = 128, n = 0;
    char* buf = malloc(cap);
    int ch;
    int64_t result = -1;
    if (!buf) {
        *err = ENOMEM;
        return -2;
    }
    /* One lock covers the whole line, so threads sharing the stream cannot split it, and
       getc_unlocked need not lock for each character. */
    flockfile(f);
    for (;;) {
        ch = getc_unlocked(f);
        if (ch == EOF) {
            if (ferror(f)) {
                *err = errno;
                result = -2;
            }
            break;
        }
        if (ch == '\n' || ch == '\r') {
            if (ch == '\r') {
                /* A carriage return ends a line with or without a newline after it: "a\r\nb" and
                   "a\rb" both give "a" and leave "b" for the next call, which is why any other
                   character is pushed back. */
                int next = getc_unlocked(f);
                if (next != '\n' && next != EOF) ungetc(next, f);
            }
            result = (int64_t)n;
            break;
        }
        if (n == cap) {
            /* The capacity doubles from 128 and stops growing once it reaches VX_LIB_MAX_STR. The
               last doubling may overshoot that limit, so f_readln checks the length again. */
            char* bigger = cap < VX_LIB_MAX_STR ? realloc(buf, cap * 2) : 0;
            if (!bigger) {
                *err = ENOMEM;
                result = -2;
                break;
            }
            buf = bigger;
            cap *= 2;
        }
        buf[n++] = (char)ch;
    }
    funlockfile(f);
    /* On failure or end of stream the buffer is freed here and *out is null; otherwise the caller
       owns it. */
    if (result < 0) {
        free(buf);
        buf = 0;
    }
    *out = buf;
    return result;
}

static vxRef f_readln(vxContext* c, vxRef me, int argc, vxRef* args)
{
    vxIOFile* f;
    char* line = 0;
    int err = 0;
    int64_t n;
    vxRef s;
    (void)me;
    /* readLine needs a C library stream, so a file with other operations is refused. */
    if (argc != 1 || !(f = openStream(args[0])) || f->ops != &stdioOps) badArg(c, "readln");
    vxBlockingBegin();
    n = readLine(f->stream, &line, &err);
    vxBlockingEnd();
    if (n == -2) sysError(c, err);
    if (n < 0) return vxNil();
    if (n > VX_LIB_MAX_STR) {
        /* Freed first because vxRuntimeError does not return. */
        free(line);
        vxRuntimeError(c, "string too long");
    }
    /* The string is made only after vxBlockingEnd, since allocating from the pools requires the
       thread to be in the running count. */
    s = vxNewString(c);
    vxStrFromData(s, line, (int)n);
    free(line);
    return s;
}

static vxRef f_stat(vxContext* c, vxRef me, int argc, vxRef* args)
{
    struct stat st;
    vxRef path = vxStrValue(c, vxLibArg(argc, args, 0)), v;
    const char* type = "unk";
    (void)me;
    /* stat stops at the first zero byte, so a path such as "a\0b" would silently be looked up as
       "a". */
    if (IS_NIL(path) || memchr(vxSData(STR(path)), 0, (size_t)vxSLen(STR(path)))) badArg(c, "stat");
    if (stat(vxSData(STR(path)), &st) != 0) {
        /* A missing path is an ordinary answer, nil; other failures raise. */
        if (errno == ENOENT) return vxNil();
        sysError(c, errno);
    }
    v = vxNewVector(c);
    /* Scripts see these by position: eleven numbers at 0 to 10, size being 7, then the type name
       at 11. New fields belong at the end. */
    vxVecAppend(v, vxNum((double)st.st_dev));
    vxVecAppend(v, vxNum((double)st.st_ino));
    vxVecAppend(v, vxNum((double)st.st_mode));
    vxVecAppend(v, vxNum((double)st.st_nlink));
    vxVecAppend(v, vxNum((double)st.st_uid));
    vxVecAppend(v, vxNum((double)st.st_gid));
    vxVecAppend(v, vxNum((double)st.st_rdev));
    vxVecAppend(v, vxNum((double)st.st_size));
    vxVecAppend(v, vxNum((double)st.st_atime));
    vxVecAppend(v, vxNum((double)st.st_mtime));
    vxVecAppend(v, vxNum((double)st.st_ctime));
    if (S_ISREG(st.st_mode)) type = "reg";
    else if (S_ISDIR(st.st_mode)) type = "dir";
    else if (S_ISCHR(st.st_mode)) type = "chr";
    else if (S_ISFIFO(st.st_mode)) type = "fifo";
    vxVecAppend(v, vxNewStr(c, type));
    return v;
}

static const vxCFuncEntry ioLib[] = {
    {"close", f_close}, {"read", f_read},     {"write", f_write}, {"seek", f_seek},
    {"tell", f_tell},   {"flush", f_flush},   {"readln", f_readln}, {"stat", f_stat}, {0, 0},
};

vxRef vxInitIOLib(vxContext* c)
{
    vxRef h = vxBuildLib(c, ioLib);
    vxHashAddNamed(c, h, "SEEK_SET", vxNum(SEEK_SET));
    vxHashAddNamed(c, h, "SEEK_CUR", vxNum(SEEK_CUR));
    vxHashAddNamed(c, h, "SEEK_END", vxNum(SEEK_END));
    vxHashAddNamed(c, h, "stdin", vxNewIOFile(c, stdin));
    vxHashAddNamed(c, h, "stdout", vxNewIOFile(c, stdout));
    vxHashAddNamed(c, h, "stderr", vxNewIOFile(c, stderr));
    return h;
}

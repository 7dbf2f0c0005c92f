// vexa: runs one Vexa script with the words after its path as arguments.
#include <Scripting/globals.h>
#include <vexa/vexa.h>

#include <zentor/io/zt_mmap.hxx>
#include <zentor/misc/ZTPath.hxx>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the whole of a script that cannot be mapped (a pipe, /dev/stdin,
// a terminal). False when it cannot be opened or read; reading stops once
// the text is longer than a script may be (an endless stream).
bool readScript(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, size_t(n));
        if (text.size() > size_t(INT32_MAX)) {
            n = 0;
            break;
        }
    }
    ::close(fd);
    return n == 0;
}

// Every error path of the interpreter leaves by longjmp inside vxCall, so
// this frame holds only plain data across the calls below.
int runScript(int argc, char** argv)
{
    const std::string path = argv[1];
    struct stat st;
    const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);

    // A regular file is mapped; an empty one is an empty script (it cannot be
    // mapped), and anything that cannot be mapped is read instead.
    ZTMMapFile file(ZTPath::fromLocal8Bit(path.c_str()), 1, 0);
    const bool mapped = regular && st.st_size > 0 && file.open(ZT_IO_IN);
    std::string readText;
    if (!mapped && !(regular && st.st_size == 0) && !readScript(path, readText)) {
        // A script that cannot be read is a failure, not an empty run.
        std::fprintf(stderr, "vexa: cannot open script %s\n", path.c_str());
        return 1;
    }
    if (!mapped && readText.size() > size_t(INT32_MAX)) {
        std::fprintf(stderr, "vexa: script too large: %s\n", path.c_str());
        return 1;
    }
    const char* text = mapped ? file.get() : readText.data();
    const int len = mapped ? int(file.get_size()) : int(readText.size());

    vxContext* ctx = vxNewContext();
    vxRef srcName = vxNewStr(ctx, path.c_str());
    int errLine = 1;
    vxRef code = vxParseCode(ctx, srcName, 1, text, len, &errLine);
    if (vxIsNil(code)) {
        std::fprintf(stderr, "Parse error: %s at line %d\n", vxGetError(ctx), errLine);
        return 1;
    }
    file.close();
    // Keep the compiled code reachable while the namespace is built.
    vxSave(ctx, code);
    vxSave(ctx, srcName);

    vxRef ns = vxStandaloneNamespace(ctx);

    vxRef func = vxBindFunction(ctx, code, ns);
    vxSave(ctx, func);
    vxRef args = vxNewVector(ctx);
    vxSave(ctx, args);
    for (int i = 2; i < argc; ++i) vxVecAppend(args, vxNewStr(ctx, argv[i]));
    std::vector<vxRef> argv2;
    for (int i = 0; i < vxVecSize(args); ++i) argv2.push_back(vxVecGet(args, i));

    vxCall(ctx, func, int(argv2.size()), argv2.data(), vxNil(), vxNil());
    // Output that never reached its destination makes the run a failure.
    const bool outputLost = std::fflush(stdout) != 0 || std::ferror(stdout);
    const int outputErrno = errno;
    if (const char* err = vxGetError(ctx)) {
        vxRef src = vxGetSourceFile(ctx, 0);
        std::fprintf(stderr, "Runtime error: %s\n  at %s, line %d\n", err,
                     vxIsString(src) ? vxStrData(src) : "", vxGetLine(ctx, 0));
        for (int i = 1; i < vxStackDepth(ctx); ++i) {
            vxRef s = vxGetSourceFile(ctx, i);
            std::fprintf(stderr, "  called from: %s, line %d\n", vxIsString(s) ? vxStrData(s) : "",
                         vxGetLine(ctx, i));
        }
        return 1;
    }
    if (outputLost) {
        std::fprintf(stderr, "vexa: cannot write standard output: %s\n", std::strerror(outputErrno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("vexa: must specify a script to run\n", stderr);
        return 1;
    }
    // Storage of dead strings is freed in batches and taken again at once:
    // keep it in the heap instead of trimming and faulting it back in.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Scripts may open any file through the io and sqlite modules.
    for (bool write : {false, true}) {
        ZTPath::clearAllowedPaths(write);
        ZTPath::addAllowedPath("*", write);
    }
    return runScript(argc, argv);
}

#include "Program.hxx"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/structure/exception.hxx>

#include "Fatal.hxx"
#include "OVFDM.hxx"

namespace torvik {

bool loadDescription(OVFDM& fdm, const ZTPath& path)
{
    bool ok = true;
    try {
        readXML(path, fdm);
    } catch (const zt_exception& e) {
        std::printf("XML parse error: %s (%s)\n", e.getFormattedMessage().c_str(), e.getOrigin());
        ok = false;
    }
    fdm.validate();
    return ok;
}

namespace {

// The output of these programs is their result: when it could not all be
// written (a full disk, a closed pipe), the run failed whatever else it did.
int withOutputWritten(const char* program, int status)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    const char* slash = program ? std::strrchr(program, '/') : nullptr;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n",
                 slash ? slash + 1 : program ? program : "torvik", std::strerror(error));
    return 1;
}

} // namespace

int runWithLoader(int argc, char** argv, int (*body)(int, char**, OVFDM&))
{
    auto fdm = std::make_unique<OVFDM>();
    int status;
    try {
        status = body(argc, argv, *fdm);
        fdm.reset();
    } catch (const FatalError&) {
        status = fatalExit();
    }
    return withOutputWritten(argc > 0 ? argv[0] : nullptr, status);
}

} // namespace torvik

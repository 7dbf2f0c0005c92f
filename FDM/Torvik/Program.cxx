#include "Program.hxx"

#include <cstdio>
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

int runWithLoader(int argc, char** argv, int (*body)(int, char**, OVFDM&))
{
    auto fdm = std::make_unique<OVFDM>();
    try {
        const int status = body(argc, argv, *fdm);
        fdm.reset();
        return status;
    } catch (const FatalError&) {
        return fatalExit();
    }
}

} // namespace torvik

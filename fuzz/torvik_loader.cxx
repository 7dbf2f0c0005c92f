// libFuzzer target: a Torvik aircraft description from arbitrary bytes.
// Every input either ends with a fatal description error or a parse error,
// or loads and compiles to finite trim results; anything else aborts.

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <zentor/debug/logstream.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/xml/XMLVisitor.hxx>

#include <FDM/Torvik/Airplane.hxx>
#include <FDM/Torvik/Fatal.hxx>
#include <FDM/Torvik/OVFDM.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        ztlog().setLogLevels(ZT_ALL, ZT_MANDATORY_INFO);
        return true;
    }();
    (void)quiet;
    if (size > 65536) return 0;

    torvik::OVFDM fdm;
    try {
        try {
            readXML(reinterpret_cast<const char*>(data), static_cast<int>(size), fdm);
        } catch (const zt_exception&) {
        }
        fdm.validate();
    } catch (const torvik::FatalError&) {
        return 0;
    }
    torvik::Airplane* a = fdm.getAirplane();
    a->setMaxIterations(30);
    a->compile();
    const float values[] = {a->getDragFactor(), a->getLiftRatio(), a->getCruiseAoA(),
                            a->getTailIncidence(), a->getApproachElevator(), a->getCGMAC()};
    for (float v : values)
        if (!std::isfinite(v)) std::abort();
    return 0;
}

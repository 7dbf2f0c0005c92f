/*
 * Logs a fatal error before throwing it, and flushes the log at exit.
 */
#include "Fatal.hxx"

#include <zentor/debug/logstream.hxx>

namespace torvik {

void fatal(const std::string& text)
{
    ZT_LOG(ZT_FLIGHT, ZT_ALERT, text);
    throw FatalError(text);
}

int fatalExit()
{
    ztlog().flush();
    return 1;
}

} // namespace torvik

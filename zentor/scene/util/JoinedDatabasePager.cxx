/*
 * Shuts the paging threads down once, from stop() or at the latest from the destructor.
 */
#include <zentor/scene/util/JoinedDatabasePager.hxx>

namespace zentor {

JoinedDatabasePager::~JoinedDatabasePager() { stop(); }

void JoinedDatabasePager::stop()
{
    if (_stopped) return;
    _stopped = true;
    // Read before cancel(), which clears this flag.
    const bool started = _startThreadCalled;
    cancel();
    if (started)
        for (unsigned i = 0; i < getNumDatabaseThreads(); ++i) getDatabaseThread(i)->join();
}

} // namespace zentor

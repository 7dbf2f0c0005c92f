// A database pager that its owner stops for good before the end: stop()
// ends the pager's threads and, when they were started (at the pager's
// first request), joins them. The pager's own cancel() only waits until the
// threads have left their loops, so they are never joined.
//
//   osg::ref_ptr<zentor::JoinedDatabasePager> pager = new zentor::JoinedDatabasePager;
//   viewer->setDatabasePager(pager.get());
//   ... frames ...
//   pager->stop();   // once the viewer draws no more frames
#pragma once

#include <osgDB/DatabasePager>

namespace zentor {

class JoinedDatabasePager : public osgDB::DatabasePager {
public:
    JoinedDatabasePager() = default;

    // Cancels the threads and joins those that ran; later calls do nothing.
    // Called on the thread that makes the requests (or once it makes none),
    // never on one of the pager's own threads.
    void stop();

protected:
    ~JoinedDatabasePager() override;

private:
    bool _stopped = false;
};

} // namespace zentor

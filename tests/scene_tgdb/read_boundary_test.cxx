// The error boundary of the pager's read entries in the scenery readers: the
// tile details and the deferred STG contents give a failed result and one
// failure report for whatever is thrown below them, of any type.
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <osg/Node>
#include <osg/NodeVisitor>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/scene/tgdb/ReaderWriterSTG.hxx>
#include <zentor/scene/tgdb/ZTTileDetailsCallback.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

#include <tests/support/failure_recorder.hxx>

using zentor::ReaderWriterSTG;
using ReadResult = osgDB::ReaderWriter::ReadResult;

namespace {

// What is thrown below an entry, and what the entry must make of it.
struct ThrowCase {
    const char* name;
    // The throw sits in a callable so that the thrown object keeps its exact type on the way to
    // the entry: an int matches no handler for std::exception, while std::bad_alloc matches one
    // for its own type as well as one for std::exception.
    std::function<void()> raise;
    ReadResult::ReadStatus status;
    zentor::ErrorCode code;
    std::string details;  // after the entry's prefix; the whole text for out of memory
    std::string path;     // the report's location
};

// A surface node whose traversal throws: the tile details collect the
// surface first, so this is the first thing their read runs.
class ThrowingNode : public osg::Node {
public:
    explicit ThrowingNode(std::function<void()> raise) : _raise(std::move(raise)) {}
    // A visitor enters a node through accept(), so overriding it throws before any callback or
    // child is reached.
    void accept(osg::NodeVisitor&) override { _raise(); }

private:
    std::function<void()> _raise;
};

// The hooks are static state of the reader. The member initialiser copies the old ones before the
// body installs h, and the destructor puts them back even when an ASSERT leaves the test early.
struct HooksScope {
    explicit HooksScope(const ReaderWriterSTG::Hooks& h) : saved(ReaderWriterSTG::getHooks())
    {
        ReaderWriterSTG::setHooks(h);
    }
    ~HooksScope() { ReaderWriterSTG::setHooks(saved); }
    ReaderWriterSTG::Hooks saved;
};

// The ASSERT in here returns from this helper and not from the calling test, so the caller's loop
// still goes on to its next case.
void expectOneReport(zttest::FailureRecorder& failures, const ThrowCase& c, const std::string& prefix,
                     ReadResult& result)
{
    EXPECT_FALSE(result.validNode()) << c.name;
    EXPECT_EQ(result.status(), c.status) << c.name;
    const auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].code, c.code) << c.name;
    // Both tests come through here, so the deferred STG contents are expected to report under the
    // same failure type as the tile details.
    EXPECT_EQ(reports[0].type, zentor::Failure::LoadingBQX) << c.name;
    // For the int case of the tile details this gives "Failed to load BQX file:unknown exception",
    // with no blank after the colon. An out-of-memory text stands alone, without the prefix.
    const std::string expected = c.code == zentor::Error::OutOfMemory ? c.details : prefix + c.details;
    EXPECT_EQ(reports[0].details, expected) << c.name;
    EXPECT_EQ(reports[0].path, c.path) << c.name;
}

} // namespace

TEST(ReadBoundary, TileDetailsTurnEveryThrowIntoAFailedResult)
{
    // The location expected depends on what the exception carries: int, std::logic_error and
    // std::bad_alloc carry none, so the report names the tile file. A zt_error thrown without a
    // location leaves the path empty, and a zt_exception's own location replaces the tile's and is
    // added to the details after "\n at ".
    const ThrowCase cases[] = {
        {"int", [] { throw 42; }, ReadResult::ERROR_IN_READING_FILE, zentor::Error::BadData,
         "unknown exception", "w010n40.bqx"},
        {"std::logic_error", [] { throw std::logic_error("bad index"); }, ReadResult::ERROR_IN_READING_FILE,
         zentor::Error::BadData, "bad index", "w010n40.bqx"},
        {"zt_error", [] { throw zt_error("gave up", "test"); }, ReadResult::ERROR_IN_READING_FILE,
         zentor::Error::BadData, "gave up", ""},
        {"zt_exception", [] { throw zt_exception("broken", "", zt_location("surface.bin", 3, 4)); },
         ReadResult::ERROR_IN_READING_FILE, zentor::Error::BadData,
         "broken\n at " + zt_location("surface.bin", 3, 4).asString(), "surface.bin"},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, ReadResult::INSUFFICIENT_MEMORY_TO_LOAD,
         zentor::Error::OutOfMemory, "Out of memory loading tile details", "w010n40.bqx"},
    };
    for (const ThrowCase& c : cases) {
        osg::ref_ptr<zentor::ZTTileDetailsCallback> callback = new zentor::ZTTileDetailsCallback;
        callback->fileName = "w010n40.bqx";
        callback->surfaceNode = new ThrowingNode(c.raise);
        zttest::FailureRecorder failures;
        // The start value equals no status in the table, so a read that threw and skipped the
        // assignment also fails the status check.
        ReadResult result(ReadResult::FILE_NOT_HANDLED);
        EXPECT_NO_THROW(result = callback->readNode("", nullptr)) << c.name;
        expectOneReport(failures, c, "Failed to load BQX file:", result);
    }
}

TEST(ReadBoundary, DeferredSTGContentsTurnEveryThrowIntoAFailedResult)
{
    const ZTBucket bucket = ZTBucket::fromIndex(3088960);
    // The callback below is given a bucket and no file name, and its read gets an empty one, so
    // this expected location has to be made from the tile index.
    const std::string stg = "3088960.stg";
    const ThrowCase cases[] = {
        {"int", [] { throw 42; }, ReadResult::ERROR_IN_READING_FILE, zentor::Error::BadData,
         "unknown exception", stg},
        {"std::runtime_error", [] { throw std::runtime_error("hook failed"); },
         ReadResult::ERROR_IN_READING_FILE, zentor::Error::BadData, "hook failed", stg},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, ReadResult::INSUFFICIENT_MEMORY_TO_LOAD,
         zentor::Error::OutOfMemory, "Out of memory loading STG tile contents", stg},
    };
    for (const ThrowCase& c : cases) {
        ReaderWriterSTG::Hooks h;
        // The hook stands in for the builders of the deferred contents, which lets a throw start
        // inside the read without any entries or files. The reference to c stays valid because the
        // table outlives the hook, which goes at the end of the iteration.
        h.deferredContents = [&c](osg::Group&, const ReaderWriterSTG::_ModelBin&) { c.raise(); };
        HooksScope hooked(h);
        osg::ref_ptr<ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback> callback =
            new ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback;
        callback->bucket = bucket;
        zttest::FailureRecorder failures;
        ReadResult result(ReadResult::FILE_NOT_HANDLED);
        EXPECT_NO_THROW(result = callback->readNode("", nullptr)) << c.name;
        expectOneReport(failures, c, "Failed to load STG tile contents:", result);
    }
}

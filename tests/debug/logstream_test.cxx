/*
 * Tests the log stream within one process, from its name tables and level checks through the queue
 * and worker thread to the callbacks. Most tests start with a fresh stream and a recorder
 * attached: they set levels, log, and then call recorded() or flush(), because delivery happens on
 * the worker and entries may still be waiting when log returns. Callbacks belong to the stream
 * once added, until they are removed again. The tests of standard error and of the console request
 * use the stream without the fixture and shut it down before and after.
 */
#include <zentor/debug/logstream.hxx>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hxx"

using zentor::LogEntry;
using zttest::FreshLogStream;
using zttest::RecordingCallback;

namespace {

// Static storage lets queued entries keep plain pointers to these names; one test compares the
// addresses.
const char kFile[] = "logstream_test.cxx";
const char kFunction[] = "test";

} // namespace

TEST(logstreamTables, ClassNamesAndPriorityTags)
{
    struct ClassCase {
        int c;
        const char* name;
    };
    // A name needs exactly one known bit. 0x81 has two, ZT_ALL has many and bit 30 is not in the
    // table, so they give none, while ZT_UNDEFD is in the table with an empty name.
    const ClassCase classes[] = {
        {0, "none"},         {0x81, "none"},  {ZT_GENERAL, "general"},
        {ZT_INSTR, "instrumentation"}, {ZT_ATC, "atc"}, {ZT_OSG, "osg"},
        {ZT_UNDEFD, ""},     {1 << 30, "none"}, {ZT_ALL, "none"},
    };
    for (const ClassCase& c : classes) EXPECT_STREQ(debugClassToString(c.c), c.name) << c.c;

    struct TagCase {
        int p;
        const char* tag;
    };
    // Priorities 7, 8 and 9 share the tags of 4, 5 and 3; values outside 1 to 9 have no tag of
    // their own.
    const TagCase tags[] = {{0, "UNKN"}, {1, "BULK"}, {2, "DBUG"}, {3, "INFO"}, {4, "WARN"},
                            {5, "ALRT"}, {6, "POPU"}, {7, "WARN"}, {8, "ALRT"}, {9, "INFO"},
                            {10, "UNKN"}, {12, "UNKN"}, {-1, "UNKN"}};
    for (const TagCase& t : tags) EXPECT_STREQ(debugPriorityTag(t.p), t.tag) << t.p;
}

TEST(logstreamTables, ClassTableKeepsItsOrderAndAliases)
{
    // Asserted because the checks below index up to entry 29.
    ASSERT_EQ(zentor::kDebugClassCount, 30u);
    EXPECT_STREQ(zentor::debugClassTable[15].name, "network");
    EXPECT_STREQ(zentor::debugClassTable[16].name, "instrumentation");
    EXPECT_STREQ(zentor::debugClassTable[16].aliases[0], "instruments");
    // The table is not sorted by bit: instrumentation, bit 17, stands before this entry with bit
    // 15. Code that lists classes follows the table order.
    EXPECT_EQ(zentor::debugClassTable[17].value, 1 << 15);
    EXPECT_STREQ(zentor::debugClassTable[5].aliases[0], "opengl");
    EXPECT_STREQ(zentor::debugClassTable[28].aliases[0], "openscenegraph");
    EXPECT_EQ(zentor::debugClassTable[29].value, 1 << 28);
    // Every class bit appears once.
    int seen = 0;
    for (const zentor::DebugClassInfo& e : zentor::debugClassTable) {
        // An overlap with the bits gathered so far would mean that two entries share a bit.
        EXPECT_EQ(seen & e.value, 0) << e.name;
        seen |= e.value;
    }
    // Bits 0 to 28 are set; together with the overlap check, none is missing and none is doubled.
    EXPECT_EQ(seen, (1 << 29) - 1);
}

TEST_F(FreshLogStream, LogClassesAsString)
{
    struct Case {
        int mask;
        const char* text;
    };
    // Names come in table order, so instrumentation precedes atc. ZT_UNDEFD contributes its empty
    // name, which leaves the trailing comma after terrain; an unknown bit gives empty text, not
    // none.
    const Case cases[] = {
        {0x21, "terrain,view"},
        {ZT_ALL, "all"},
        {ZT_NONE, "none"},
        {ZT_NETWORK | ZT_ATC | ZT_INSTR, "network,instrumentation,atc"},
        {ZT_TERRAIN | ZT_UNDEFD, "terrain,"},
        {ZT_UNDEFD, ""},
        {1 << 30, ""},
    };
    for (const Case& c : cases) {
        ztlog().setLogClasses(c.mask);
        EXPECT_EQ(ztlog().logClassesAsString(), c.text) << c.mask;
    }
}

TEST_F(FreshLogStream, LevelsStartAtEveryClassAndAlert)
{
    EXPECT_EQ(ztlog().getLogClasses(), ZT_ALL);
    EXPECT_EQ(ztlog().getLogPriority(), ZT_ALERT);
    ztlog().setLogClasses(ZT_IO);
    ztlog().setLogPriority(ZT_DEBUG);
    EXPECT_EQ(ztlog().getLogClasses(), ZT_IO);
    EXPECT_EQ(ztlog().getLogPriority(), ZT_DEBUG);
}

TEST_F(FreshLogStream, WouldLog)
{
    struct Case {
        int mask, threshold;
        int c, p;
        bool developer;
        bool expected;
    };
    // The mask and threshold decide only below info, and then both must agree: a debug message of
    // class io fails against a general mask even at threshold debug. Developer priorities are
    // mapped before the check, which is why the same ZT_DEV_WARN fails as debug in one row and
    // passes as warn in the next.
    const Case cases[] = {
        {0, ZT_ALERT, ZT_OSG, ZT_DEBUG, false, true},      // osg always passes
        {0, ZT_ALERT, ZT_GENERAL, ZT_INFO, false, true},   // info and above always pass
        {0, ZT_ALERT, ZT_IO, ZT_MANDATORY_INFO, false, true},
        {0, ZT_ALERT, ZT_GENERAL, ZT_DEBUG, false, false},
        {ZT_ALL, ZT_ALERT, ZT_GENERAL, ZT_DEBUG, false, false},
        {ZT_GENERAL, ZT_DEBUG, ZT_GENERAL, ZT_DEBUG, false, true},
        {ZT_GENERAL, ZT_DEBUG, ZT_IO, ZT_DEBUG, false, false},
        {ZT_GENERAL, ZT_DEBUG, ZT_GENERAL, ZT_BULK, false, false},
        {ZT_GENERAL | ZT_IO, ZT_BULK, ZT_IO | ZT_GL, ZT_BULK, false, true}, // a bit in common
        {0, ZT_ALERT, ZT_GENERAL, ZT_DEV_WARN, false, false}, // debug outside developer mode
        {0, ZT_ALERT, ZT_GENERAL, ZT_DEV_WARN, true, true},   // warn in it
    };
    // Levels and mode stay set on the stream, so each case sets both anew.
    for (const Case& c : cases) {
        ztlog().setLogLevels(c.mask, c.threshold);
        ztlog().setDeveloperMode(c.developer);
        EXPECT_EQ(ztlog().wouldLog(c.c, c.p, kFile, 1, kFunction), c.expected)
            << "mask " << c.mask << " threshold " << c.threshold << " class " << c.c
            << " priority " << c.p;
    }
}

TEST_F(FreshLogStream, LogEverythingPassesAllAndRemovesTheCallbacks)
{
    ztlog().setLogLevels(0, ZT_ALERT);
    EXPECT_FALSE(ztlog().wouldLog(ZT_IO, ZT_BULK, kFile, 1, kFunction));
    // Cleared first, since the next call deletes the recorder; from here on the test asks wouldLog
    // and reads no entries.
    recorder = nullptr; // deleted by the stream
    ztlog().setLogEverything(true);
    EXPECT_TRUE(ztlog().wouldLog(ZT_IO, ZT_BULK, kFile, 1, kFunction));
    // Switching off brings back the levels set at the start: mask 0 and alert, which reject bulk.
    ztlog().setLogEverything(false);
    EXPECT_FALSE(ztlog().wouldLog(ZT_IO, ZT_BULK, kFile, 1, kFunction));
}

TEST_F(FreshLogStream, DeveloperPrioritiesAreMappedBeforeQueueing)
{
    struct Case {
        bool developer;
        int requested, queued;
    };
    const Case cases[] = {
        {false, ZT_DEV_WARN, ZT_DEBUG}, {true, ZT_DEV_WARN, ZT_WARN},
        {false, ZT_DEV_ALERT, ZT_WARN}, {true, ZT_DEV_ALERT, ZT_ALERT},
        {true, ZT_WARN, ZT_WARN},       {false, ZT_MANDATORY_INFO, ZT_MANDATORY_INFO},
    };
    // The mapping belongs to the moment of the log call. Entries are compared only after the last
    // message, so a mapping done at delivery could use a later mode and fail.
    for (const Case& c : cases) {
        ztlog().setDeveloperMode(c.developer);
        EXPECT_EQ(ztlog().isDeveloperMode(), c.developer);
        ztlog().log(ZT_GENERAL, c.requested, kFile, 1, kFunction, "m");
    }
    const std::vector<LogEntry>& entries = recorded();
    // Entries are matched to cases by index, so the counts must agree first.
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].debugPriority, cases[i].queued) << i;
        EXPECT_EQ(entries[i].originalPriority, cases[i].requested) << i;
    }
}

TEST_F(FreshLogStream, LineIsNegatedUnlessFileAndLineAreShown)
{
    // The sign of the line carries the setting along with the entry, so a callback can hide the
    // location without asking the stream. It is fixed at the log call: the first entry stays -42
    // after the switch below.
    ztlog().setShowFileLine(false);
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 42, kFunction, "hidden");
    ztlog().setShowFileLine(true);
    EXPECT_TRUE(ztlog().showFileLine());
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 42, kFunction, "shown");
    const std::vector<LogEntry>& entries = recorded();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].line, -42);
    EXPECT_EQ(entries[1].line, 42);
    // Compares addresses, not text.
    EXPECT_EQ(entries[1].file, kFile); // static names are not copied
    EXPECT_EQ(entries[1].function, kFunction);
    EXPECT_FALSE(entries[1].freeFilename);
}

TEST_F(FreshLogStream, CopiedNamesOutliveTheCall)
{
    // Writable local arrays stand for names that do not last, such as those of a caller that
    // reuses its buffer.
    char file[] = "transient.cxx";
    char function[] = "transientFunction";
    ztlog().logCopyingFilename(ZT_IO, ZT_WARN, file, 7, function, "copied");
    // The terminating zero is kept, so an entry that still pointed here would read as a row of x
    // and fail the comparison instead of running past the array.
    std::memset(file, 'x', sizeof file - 1);
    std::memset(function, 'x', sizeof function - 1);
    const std::vector<LogEntry>& entries = recorded();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].file, "transient.cxx");
    EXPECT_STREQ(entries[0].function, "transientFunction");
    EXPECT_TRUE(entries[0].freeFilename);
    LogEntry copy(entries[0]); // copies own their names too
    // Different addresses are required because each entry frees its own copy.
    EXPECT_NE(copy.file, entries[0].file);
    EXPECT_STREQ(copy.file, "transient.cxx");
}

TEST_F(FreshLogStream, TheMacroFormatsOnlyWhatWouldBeLogged)
{
    ztlog().setLogLevels(ZT_ALL, ZT_ALERT);
    int formatted = 0;
    // Counts how often a message expression is evaluated. The debug message is below info and the
    // threshold, so its text must not be built; the kept one therefore shows 1, not 2.
    auto count = [&formatted] { return ++formatted; };
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "dropped " << count());
    ZT_LOG(ZT_GENERAL, ZT_WARN, "kept " << count());
    EXPECT_EQ(formatted, 1);
    const std::vector<LogEntry>& entries = recorded();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "kept 1");
    EXPECT_EQ(entries[0].debugClass, ZT_GENERAL);
    EXPECT_STREQ(entries[0].function, "FreshLogStream_TheMacroFormatsOnlyWhatWouldBeLogged_Test::TestBody");
    EXPECT_NE(std::strstr(entries[0].file, "logstream_test.cxx"), nullptr);
}

TEST_F(FreshLogStream, PopupsAreQueuedAndListedOldestFirst)
{
    EXPECT_FALSE(ztlog().hasPopupMessages());
    // Popping from an empty list returns an empty string, so callers can tell the cases apart only
    // through hasPopupMessages.
    EXPECT_EQ(ztlog().popPopupMessage(), "");
    ZT_LOG(ZT_GENERAL, ZT_POPUP, "first");
    ZT_LOG(ZT_GENERAL, ZT_POPUP, "second " << 2);
    EXPECT_TRUE(ztlog().hasPopupMessages());
    EXPECT_EQ(ztlog().popPopupMessage(), "first");
    EXPECT_EQ(ztlog().popPopupMessage(), "second 2");
    EXPECT_FALSE(ztlog().hasPopupMessages());
    // Popping does not take the messages away from the callbacks: both are still delivered as
    // ordinary entries.
    const std::vector<LogEntry>& entries = recorded();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].debugPriority, ZT_POPUP);
}

TEST_F(FreshLogStream, HexdumpRows)
{
    const unsigned char bytes[] = "ABCDEFGHIJKLMNOPQRST";
    // 20 leaves out the terminating zero of the literal; with width 16 the rows hold 16 and 4
    // bytes.
    ztlog().hexdump(ZT_IO, ZT_WARN, kFile, 1, kFunction, bytes, 20, 16);
    const std::vector<LogEntry>& entries = recorded();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message,
              "0x000000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP");
    // The offset 0x10 is 16. Each of the 12 missing bytes is padded with three spaces in the hex
    // part and one in the text part, so the columns line up with a full row.
    EXPECT_EQ(entries[1].message,
              "0x000010: 51 52 53 54 " + std::string(12 * 3, ' ') + "QRST" + std::string(12, ' '));
    EXPECT_EQ(entries[1].debugClass, ZT_IO);
}

TEST_F(FreshLogStream, HexdumpShowsOnlyPrintableBytes)
{
    // Values on both sides of the limits. 0xa0 keeps 0x20 in its low seven bits and becomes a dot;
    // 0xc1 keeps 0x41 and is written as the raw byte, as is 0x7f.
    const unsigned char bytes[] = {0x00, 0x1f, 0x20, 0x21, 0x7e, 0x7f, 0xa0, 0xc1};
    ztlog().hexdump(ZT_IO, ZT_WARN, kFile, 1, kFunction, bytes, sizeof bytes, 8);
    const std::vector<LogEntry>& entries = recorded();
    ASSERT_EQ(entries.size(), 1u);
    // A byte is shown when its low seven bits are above a space.
    EXPECT_EQ(entries[0].message, "0x000000: 00 1f 20 21 7e 7f a0 c1 ...!~\x7f.\xc1");
}

TEST_F(FreshLogStream, HexdumpRowCounts)
{
    struct Case {
        unsigned len, width;
        std::size_t rows;
    };
    // The count is length divided by width, rounded up, so 17 bytes at width 16 give 2 rows. A row
    // has 10 + 4 * width characters, offset, hex and text together: 670 at width 165 is accepted,
    // 674 at 166 is not, and then nothing is logged at all.
    const Case cases[] = {
        {0, 16, 0},   {1, 16, 1},     {16, 16, 1},    {17, 16, 2},  {20, 1, 20},
        {20, 0, 0},   // no width: nothing
        {165, 165, 1}, {330, 165, 2}, // the widest row that fits
        {166, 166, 0}, {500, 200, 0}, // the first row grows past its limit
    };
    // As long as the longest case, so no dump reads past the end.
    std::vector<unsigned char> bytes(500, 0x41);
    for (const Case& c : cases) {
        // Deletes the recorder of the previous case; a new one makes the row count start at zero.
        ztlog().clearCallbacks();
        recorder = new RecordingCallback;
        ztlog().addCallback(recorder);
        ztlog().hexdump(ZT_IO, ZT_WARN, kFile, 1, kFunction, bytes.data(), c.len, c.width);
        EXPECT_EQ(recorded().size(), c.rows) << c.len << " bytes, width " << c.width;
    }
}

TEST_F(FreshLogStream, AnEntryOfClassNoneFromFileDoneStopsTheWorkerUntilTheNextPause)
{
    // Class none together with the file name done is the stop mark. It is consumed by the worker
    // and does not reach the recorder.
    ztlog().log(ZT_NONE, ZT_ALERT, "done", 1, kFunction, "stop");
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "after");
    // Gives a worker that was still running time to deliver the message. The entries are then read
    // directly, because recorded() would itself pause the stream and deliver it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(recorder->entries.empty()); // the worker has ended
    // A pause delivers the waiting entry and restarts the worker.
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorder->entries[0].message, "after");
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "restarted");
    ASSERT_EQ(recorded().size(), 2u);
    EXPECT_EQ(recorder->entries[1].message, "restarted");
}

TEST_F(FreshLogStream, StartupCaptureIsReplayedToALaterCallback)
{
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "before capture");
    // Without this the first message might still be waiting when the capture starts, and would
    // then be part of it.
    ztlog().flush(); // processed before the capture starts
    ztlog().setStartupLoggingEnabled(true);
    for (const char* m : {"one", "two", "three"}) ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, m);
    auto* late = new RecordingCallback;
    // The three captured messages are replayed to the new callback and the fourth reaches it live;
    // the expected list allows no loss, repeat or change of order where the two meet.
    ztlog().addCallback(late);
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "four");
    ztlog().flush();
    EXPECT_EQ(late->messages(), (std::vector<std::string>{"one", "two", "three", "four"}));

    // Switching off drops the capture; switching on again starts empty.
    ztlog().setStartupLoggingEnabled(false);
    // Off and on again in direct succession: if the old capture survived, the last callback would
    // get the earlier messages before five.
    ztlog().setStartupLoggingEnabled(true);
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "five");
    auto* later = new RecordingCallback;
    ztlog().addCallback(later);
    ztlog().flush();
    EXPECT_EQ(later->messages(), (std::vector<std::string>{"five"}));
}

namespace {

// Counts its destruction.
class TrackedCallback : public zentor::LogCallback {
public:
    explicit TrackedCallback(bool* destroyed) : LogCallback(ZT_ALL, 0), _destroyed(destroyed) {}
    ~TrackedCallback() override { *_destroyed = true; }

private:
    // Not owned. The flag must outlive the callback, because the destructor writes to it.
    bool* _destroyed;
};

// Throws on every entry.
class ThrowingCallback : public zentor::LogCallback {
public:
    explicit ThrowingCallback(bool standard) : LogCallback(ZT_ALL, 0), _standard(standard) {}

protected:
    bool doProcessEntry(const LogEntry&) override
    {
        // The two kinds take different paths in the stream: this one has a what() text for the
        // report, while the int below can be caught only by a handler for any type.
        if (_standard) throw std::runtime_error("boom");
        throw 42;
    }

private:
    bool _standard;
};

// Tries to reconfigure the stream from the worker thread.
class ReconfiguringCallback : public zentor::LogCallback {
public:
    ReconfiguringCallback() : LogCallback(ZT_ALL, 0) {}

protected:
    bool doProcessEntry(const LogEntry& e) override
    {
        // Reacting to one exact text matters, since this callback is also given the report of the
        // refusal and would otherwise try again for it.
        if (e.message == "reconfigure") ztlog().setLogLevels(ZT_NONE, ZT_ALERT);
        return true;
    }
};

} // namespace

TEST_F(FreshLogStream, RemovedCallbacksAreGivenBackClearedOnesDeleted)
{
    bool removedDestroyed = false, clearedDestroyed = false;
    auto* removed = new TrackedCallback(&removedDestroyed);
    ztlog().addCallback(removed);
    ztlog().addCallback(new TrackedCallback(&clearedDestroyed));
    // Ownership returns to the test here, before the clearing, so the object survives and has to
    // be deleted at the end.
    ztlog().removeCallback(removed);
    ztlog().clearCallbacks();
    // The clearing deleted the fixture's recorder too, so the pointer must not be used again.
    recorder = nullptr;
    EXPECT_FALSE(removedDestroyed);
    EXPECT_TRUE(clearedDestroyed);
    delete removed;
}

TEST_F(FreshLogStream, AThrowingCallbackIsReportedAndTheWorkerGoesOn)
{
    struct Case {
        bool standard;
        const char* report;
    };
    const Case cases[] = {{true, "log callback failed: boom"},
                          {false, "log callback failed with an unknown exception"}};
    for (const Case& c : cases) {
        ztlog().clearCallbacks();
        // Throws on each entry; the recorder added next must receive them all the same.
        ztlog().addCallback(new ThrowingCallback(c.standard));
        recorder = new RecordingCallback;
        ztlog().addCallback(recorder);
        ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "one");
        ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "two");
        // The reports are queued behind the entries that failed; they fail
        // too and are not reported again.
        ztlog().flush();
        ztlog().flush();
        std::vector<std::string> messages = recorder->messages();
        // Two messages and one report for each make 4. If failed reports were reported in turn,
        // the number would grow with every flush.
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "one"), 1);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "two"), 1);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), c.report), 2);
        for (const LogEntry& e : recorder->entries) {
            if (e.message == c.report) {
                EXPECT_EQ(e.debugPriority, ZT_ALERT);
            }
        }
    }
}

TEST_F(FreshLogStream, ReconfiguringFromACallbackIsRefusedAndLoggingGoesOn)
{
    ztlog().addCallback(new ReconfiguringCallback);
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "reconfigure");
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "still here");
    ztlog().flush();
    ztlog().flush(); // the report is queued behind the entries
    std::vector<std::string> messages = recorder->messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "reconfigure");
    // The report is queued when the worker meets the first entry, which may
    // be before or after the second was logged.
    const bool reportLast = messages[1] == "still here";
    // With the report last the order is reconfigure, still here, report; otherwise the last two
    // change places, and the indexes 1 and 2 follow.
    EXPECT_EQ(messages[reportLast ? 1 : 2], "still here");
    EXPECT_NE(messages[reportLast ? 2 : 1].find("cannot be reconfigured from a log callback"), std::string::npos);
    // The callback asked for ZT_NONE, so the full mask shows that the refused call changed
    // nothing.
    EXPECT_EQ(ztlog().getLogClasses(), ZT_ALL);
}

TEST(logstreamStderr, TheStandardErrorCallbackFollowsTheStreamLevels)
{
    // Drops any earlier stream, so the next ztlog() call works with a new one and its own standard
    // error callback.
    logstream::shutdown();
    zttest::StderrCapture capture;
    ztlog().setLogLevels(ZT_IO, ZT_DEBUG);
    ztlog().log(ZT_IO, ZT_DEBUG, kFile, 1, kFunction, "io debug");
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "general warn"); // queued, not written
    // The general warning logged just before must be judged by the old levels. If it were still
    // waiting and met the new ones, it would be written and the count below would be 3.
    ztlog().setLogLevels(ZT_ALL, ZT_WARN);
    ztlog().log(ZT_GENERAL, ZT_WARN, kFile, 1, kFunction, "general warn 2");
    ztlog().log(ZT_GENERAL, ZT_INFO, kFile, 1, kFunction, "general info");
    ztlog().flush();
    const std::vector<std::string> lines = zttest::lines(capture.text());
    logstream::shutdown();
    // Two of the four messages appear: the first warning fails the io mask, and the last message
    // is below the new minimum.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[DBUG]:io         io debug"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[WARN]:general    general warn 2"), std::string::npos) << lines[1];
}

// Eight threads log 100,000 messages each while another thread keeps changing
// the levels: nothing is lost and each thread's messages keep their order.
TEST_F(FreshLogStream, ConcurrentLoggingDuringLevelChangesLosesNothing)
{
    constexpr int kThreads = 8;
    constexpr int kMessages = 100000;

    // Takes messages of the form "thread number" and compares each number with the next one due
    // from that thread. The counters are plain ints: they are changed during delivery and read
    // after the final flush.
    struct Counter : zentor::LogCallback {
        Counter() : LogCallback(ZT_ALL, 0) {}
        int next[kThreads] = {};
        int outOfOrder = 0;
        int others = 0;
        bool doProcessEntry(const LogEntry& e) override
        {
            int t = -1, i = -1;
            // Also guards the array: t is used as an index only when both numbers were read and it
            // lies between 0 and 7.
            if (std::sscanf(e.message.c_str(), "%d %d", &t, &i) != 2 || t < 0 || t >= kThreads) {
                ++others;
            } else if (i == next[t]) {
                ++next[t];
            } else {
                // The number due is not moved forward, so after one lost message the rest of that
                // thread's messages count here too.
                ++outOfOrder;
            }
            return true;
        }
    };
    ztlog().clearCallbacks();
    auto* counter = new Counter;
    ztlog().addCallback(counter);

    // Starts at the full count instead of rising as threads start, so the loop below cannot take
    // threads that have not begun for finished ones.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is copied because the loop goes on changing it; the counter is shared and
        // outlives the threads, which are joined below.
        threads.emplace_back([t, &running] {
            // Info is queued whatever the levels are, so no setting in the table below excuses a
            // missing message.
            for (int i = 0; i < kMessages; ++i) ZT_LOG(ZT_GENERAL, ZT_INFO, t << ' ' << i);
            --running;
        });
    }
    const int levels[][2] = {{ZT_ALL, ZT_BULK}, {ZT_NONE, ZT_ALERT}, {ZT_GENERAL, ZT_DEBUG},
                             {ZT_IO, ZT_MANDATORY_INFO}};
    // Change the levels while the threads log; on a loaded machine the
    // threads may finish before ten changes, so the loop goes on until both
    // have happened.
    int changes = 0, changesWhileLogging = 0;
    while (running.load() > 0 || changes < 10) {
        if (running.load() > 0) ++changesWhileLogging;
        // The remainder walks through the four rows again and again. The increment happens here,
        // so the developer mode below uses the new count: off after the first change, on after the
        // second.
        const int* l = levels[changes++ % 4];
        ztlog().setLogLevels(l[0], l[1]);
        ztlog().setDeveloperMode(changes % 2 == 0);
    }
    // Joining comes first, so that all 800,000 messages are queued before the flush and the
    // counters are final after it.
    for (std::thread& t : threads) t.join();
    ztlog().flush();

    EXPECT_GE(changesWhileLogging, 1); // the levels really changed while the threads logged
    EXPECT_EQ(counter->outOfOrder, 0);
    EXPECT_EQ(counter->others, 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counter->next[t], kMessages) << "thread " << t;
}

TEST(logstreamConsole, AConsoleRequestWithRedirectedStreamsIsIgnored)
{
    logstream::shutdown();
    std::string loud, quiet;
    {
        zttest::StderrCapture capture; // standard error leads to a file
        ztlog().clearCallbacks();
        ztlog().requestConsole(false);
        // Read while the capture is still active; the comparison waits until both captures have
        // ended.
        loud = capture.text();
    }
    {
        zttest::StderrCapture capture;
        // Same request with true: it is ignored as well, but without the message.
        logstream::requestConsoleStatic(true);
        quiet = capture.text();
    }
    logstream::shutdown();
    EXPECT_EQ(loud, "Zentor Error: --console ignored because stdout or stderr redirected with > or 2>\n");
    EXPECT_EQ(quiet, "");
}

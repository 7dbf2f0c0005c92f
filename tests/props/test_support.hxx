// Helpers shared by the property tree tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>

namespace props_test {

// Chosen when the log type has a flush method, because the literal 0 passed by callers matches int
// exactly. Otherwise substitution drops this overload and the long version, which does nothing, is
// used.
template <typename L>
auto flushLog(L& log, int) -> decltype(log.flush(), void())
{
    log.flush();
}
template <typename L>
void flushLog(L&, long)
{
}

// Captures what is written to standard error (log lines included) while it
// lives; text() ends the capture.
class StderrCapture {
public:
    explicit StderrCapture(int priority = ZT_DEBUG)
        : _priority(ztlog().getLogPriority()), _classes(ztlog().getLogClasses())
    {
        // Pending lines must go out before the capture begins, or they would appear in the
        // captured text.
        flushLog(ztlog(), 0);
        ztlog().setLogLevels(ZT_ALL, priority);
        testing::internal::CaptureStderr();
    }
    ~StderrCapture()
    {
        // Ends a capture the test never collected, so that standard error and the log levels are
        // restored on every path.
        if (!_done) text();
    }
    std::string text()
    {
        flushLog(ztlog(), 0);
        _done = true;
        std::string out = testing::internal::GetCapturedStderr();
        ztlog().setLogLevels(_classes, _priority);
        return out;
    }

private:
    int _priority;
    int _classes;
    bool _done = false;
};

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// since the search position would then never advance.
inline int countOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// Records every notification as text.
class RecordingListener : public ZTPropertyChangeListener {
public:
    // Paths are recorded as they are at the time of the call, so later tree changes do not alter
    // recorded events.
    void valueChanged(ZTPropertyNode* node) override { events.push_back("value " + node->getPath(true)); }
    void childAdded(ZTPropertyNode* parent, ZTPropertyNode* child) override
    {
        events.push_back("added " + parent->getPath(true) + " " + child->getDisplayName(true));
    }
    void childRemoved(ZTPropertyNode* parent, ZTPropertyNode* child) override
    {
        events.push_back("removed " + parent->getPath(true) + " " + child->getDisplayName(true));
    }
    std::vector<std::string> events;
};

} // namespace props_test

// Records the log entries written while it lives (all classes, every
// priority), so tests can check messages, priorities and function texts.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <zentor/debug/LogCallback.hxx>
#include <zentor/debug/LogEntry.hxx>
#include <zentor/debug/logstream.hxx>

namespace structure_test {

// The constructor stores the global log levels and the destructor puts them back, so captures that
// overlap must end in the reverse order of their creation.
class LogCapture {
public:
    struct Line {
        int debugClass;
        int priority;
        std::string function;
        std::string message;
    };

    LogCapture() : _classes(ztlog().getLogClasses()), _priority(ztlog().getLogPriority())
    {
        // Hands out entries written earlier before the recorder is attached; otherwise they could
        // be counted as part of this capture.
        ztlog().flush();
        ztlog().setLogLevels(ZT_ALL, ZT_BULK);
        _recorder = new Recorder;
        ztlog().addCallback(_recorder);
    }
    ~LogCapture()
    {
        // The order matters: pending entries still need the recorder, and the log must have let go
        // of it before it is deleted.
        ztlog().flush();
        ztlog().removeCallback(_recorder);
        delete _recorder;
        ztlog().setLogLevels(_classes, _priority);
    }

    // Flushes first so that entries just written are included. The reference points into the
    // recorder: it ends with the capture, and later entries or clear() change what it shows.
    const std::vector<Line>& lines()
    {
        ztlog().flush();
        return _recorder->lines;
    }
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const Line& line : lines()) out.push_back(line.message);
        return out;
    }
    // Messages that contain the text.
    std::vector<std::string> matching(const std::string& text)
    {
        std::vector<std::string> out;
        for (const Line& line : lines())
            if (line.message.find(text) != std::string::npos) out.push_back(line.message);
        return out;
    }
    int count(const std::string& text) { return static_cast<int>(matching(text).size()); }
    void clear()
    {
        // Without this flush, entries written before the call could still arrive after the
        // clearing.
        ztlog().flush();
        _recorder->lines.clear();
    }

private:
    class Recorder : public zentor::LogCallback {
    public:
        Recorder() : LogCallback(ZT_ALL, 0) {}
        std::vector<Line> lines;

    protected:
        bool doProcessEntry(const zentor::LogEntry& entry) override
        {
            // The function pointer may be null, and a std::string must not be built from null, so
            // empty text stands in for it.
            lines.push_back(Line{entry.debugClass, entry.originalPriority,
                                 entry.function ? entry.function : "", entry.message});
            return true;
        }
    };

    int _classes;
    int _priority;
    Recorder* _recorder;
};

} // namespace structure_test

// Helpers of the log tests: a callback that records what reaches it, a fresh
// log stream per test, and a capture of standard error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <zentor/debug/LogCallback.hxx>
#include <zentor/debug/logstream.hxx>

#include "child_process.hxx"

namespace zttest {

// Keeps a copy of every entry (all classes, all priorities).
class RecordingCallback : public zentor::LogCallback {
public:
    RecordingCallback() : LogCallback(ZT_ALL, 0) {}
    std::vector<zentor::LogEntry> entries;
    std::vector<std::string> messages() const
    {
        std::vector<std::string> m;
        for (const zentor::LogEntry& e : entries) m.push_back(e.message);
        return m;
    }

protected:
    bool doProcessEntry(const zentor::LogEntry& entry) override
    {
        entries.push_back(entry);
        return true;
    }
};

// A new process-wide stream for every test, with only a recording callback.
class FreshLogStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        logstream::shutdown();
        ztlog().clearCallbacks();
        recorder = new RecordingCallback;
        ztlog().addCallback(recorder);
    }
    void TearDown() override { logstream::shutdown(); }

    // The entries that reached the recorder so far.
    const std::vector<zentor::LogEntry>& recorded()
    {
        ztlog().flush();
        return recorder->entries;
    }

    RecordingCallback* recorder = nullptr;
};

// Redirects descriptor 2 into a file while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        _saved = dup(2);
        int fd = mkstemp(_name);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture()
    {
        restore();
        unlink(_name);
    }
    // Everything written so far; restores standard error.
    std::string text()
    {
        restore();
        return readFile(_name);
    }

private:
    void restore()
    {
        if (_saved < 0) return;
        std::fflush(stderr);
        dup2(_saved, 2);
        close(_saved);
        _saved = -1;
    }
    char _name[32] = "/tmp/zt_stderr_XXXXXX";
    int _saved = -1;

public:
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
};

} // namespace zttest

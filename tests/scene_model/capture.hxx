// Log and failure-report capture for the model loading tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <support/log_recorder.hxx>
#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/structure/exception.hxx>

namespace scenetest {

// The shared log recorder, with the entries under the name these tests use.
class LogCapture : public zttest::LogRecorder {
public:
    const std::vector<Entry>& lines() { return entries(); }
};

struct FailureRecord {
    int code;
    int type;
    std::string details;
    std::string path;
};

// Collects failure reports while it lives.
class FailureCapture {
public:
    FailureCapture()
    {
        zentor::setFailureReportCallback([this](zentor::ErrorCode code, zentor::FailureType type,
                                                const std::string& details,
                                                const zt_location& location) {
            std::lock_guard<std::mutex> lock(_mutex);
            _reports.push_back({code, type, details, location.getPath()});
        });
    }
    ~FailureCapture() { zentor::setFailureReportCallback(nullptr); }

    std::vector<FailureRecord> reports()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }

private:
    std::mutex _mutex;
    std::vector<FailureRecord> _reports;
};

} // namespace scenetest

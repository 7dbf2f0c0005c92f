// Records the failure reports made while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/structure/exception.hxx>

namespace zttest {

// Installs itself as the process's failure callback and copies every report into a list that tests
// can read at any time. The callback holds a pointer to this object, so it is removed on
// destruction and copying is forbidden.
class FailureRecorder {
public:
    struct Report {
        zentor::ErrorCode code;
        zentor::FailureType type;
        std::string details, path;
    };

    FailureRecorder()
    {
        zentor::setFailureReportCallback([this](zentor::ErrorCode code, zentor::FailureType type,
                                                const std::string& details, const zt_location& location) {
            std::lock_guard<std::mutex> lock(_mutex);
            // A null path becomes an empty string, since a std::string must not be built from
            // null.
            _reports.push_back({code, type, details, location.getPath() ? location.getPath() : ""});
        });
    }
    ~FailureRecorder() { zentor::setFailureReportCallback(nullptr); }
    FailureRecorder(const FailureRecorder&) = delete;
    FailureRecorder& operator=(const FailureRecorder&) = delete;

    std::vector<Report> reports()
    {
        // The lock covers the copying, so a report from another thread cannot change the list
        // meanwhile.
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }

private:
    std::mutex _mutex;
    std::vector<Report> _reports;
};

} // namespace zttest

// Log and failure-report capture for the model loading tests.
#pragma once

#include <vector>

#include <support/failure_capture.hxx>
#include <support/log_recorder.hxx>

namespace scenetest {

// The log recorder with the lines of all classes under their older name.
class LogCapture : public zttest::LogRecorder {
public:
    const std::vector<Entry>& lines() { return entries(); }
};

using FailureRecord = zttest::FailureRecord;
using FailureCapture = zttest::FailureCapture;

} // namespace scenetest

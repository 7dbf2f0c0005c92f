// Structured error reporting: hooks through which a host application collects
// failures with their context. Without an installed failure callback a
// failure report goes to the log as a warning; the other hooks then do nothing.
//
//   zentor::ErrorReportContext context("aircraft", path);
//   zentor::reportFailure(zentor::Error::NotFound, zentor::Failure::XMLModelLoad,
//                         "missing model", location);
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

class zt_location;
class ZTPath;

namespace zentor {

// What went wrong: an index into the error-code names.
using ErrorCode = int;
namespace Error {
enum {
    Unknown = 0,
    NotFound,
    OutOfMemory,
    BadHeader,
    BadData,
    Misconfigured,
    IOError,
    NetworkError
};
} // namespace Error

// In which kind of operation: an index into the failure-type names.
using FailureType = int;
namespace Failure {
enum {
    ShaderEffect = 0,
    LoadingTexture,
    XMLModelLoad,
    ThreeDModelLoad,
    LoadingBQX,
    ScenarioLoad,
    GUIDialog,
    AudioFX,
    XMLLoadCommand,
    AircraftSystems,
    InputDeviceConfig,
    AITrafficSchedule,
    Kadrel
};
} // namespace Failure

using ErrorReportCallback = std::function<void(const std::string& message,
                                               const std::string& detail, bool flag)>;
using ContextCallback = std::function<void(const std::string& key, const std::string& value)>;
using FailureReportCallback = std::function<void(ErrorCode code, FailureType type,
                                                 const std::string& details,
                                                 const zt_location& location)>;

void setErrorReportCallback(ErrorReportCallback callback);
void setErrorContextCallback(ContextCallback callback);
void setFailureReportCallback(FailureReportCallback callback);

void reportError(const std::string& message, const std::string& detail = {});
void reportFlaggedError(const std::string& message, const std::string& detail = {});

void reportFailure(ErrorCode code, FailureType type, const std::string& details,
                   const zt_location& location);

void reportFailure(ErrorCode code, FailureType type, const std::string& details,
                   const ZTPath& path);

// Pushes context keys while an operation runs; each key gets a "POP" when the
// context ends.
class ErrorReportContext {
public:
    ErrorReportContext(const std::string& key, const std::string& value);
    explicit ErrorReportContext(const std::map<std::string, std::string>& context);
    ~ErrorReportContext();
    ErrorReportContext(const ErrorReportContext&) = delete;
    ErrorReportContext& operator=(const ErrorReportContext&) = delete;

    void add(const std::string& key, const std::string& value);
    void addFromMap(const std::map<std::string, std::string>& context);

private:
    std::vector<std::string> _keys;
};

} // namespace zentor

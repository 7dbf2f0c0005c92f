/*
 * Hands errors, failures and context keys to callbacks that the host sets, which are kept in
 * process-wide slots. A failure goes to its callback or, without one, to the log; a refusal goes
 * to the log in either case. Context keys are pushed while an ErrorReportContext lives and popped
 * by its destructor.
 */
#include <zentor/debug/ErrorReportingCallback.hxx>

#include <stdexcept>

#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

namespace {

// The slots are function-local statics, built on first use, so a static initialiser elsewhere can
// already set a callback.
ErrorReportCallback& errorCallback()
{
    static ErrorReportCallback callback;
    return callback;
}
ContextCallback& contextCallback()
{
    static ContextCallback callback;
    return callback;
}
FailureReportCallback& failureCallback()
{
    static FailureReportCallback callback;
    return callback;
}

// Indexed by ErrorCode in the order of the Error enumeration: 1, NotFound, gives "not found". A
// new code needs its name at the same position.
const std::vector<std::string> errorCodeNames = {
    "unknown", "not found", "out of memory", "bad header",
    "bad data", "misconfigured", "disk IO/permissions", "network IO"};

// Thirteen names for the Failure values 0 to 12, in the same order.
const std::vector<std::string> failureTypeNames = {
    "shader/effect",         "loading texture",          "XML/animation load",
    "3D model load",         "loading BQX",              "sceanrio load",
    "UI dialog load",        "loading Audio/FX",         "Vexa/commnad load of XML",
    "aircraft-systems",      "loading input/joystick config", "load AI/traffic",
    "from Kadrel"};

const std::string& nameAt(const std::vector<std::string>& names, int index)
{
    // The sign is tested before the cast, which would turn -1 into a huge index. With eight error
    // names, 7 is the last valid code and 8 throws.
    if (index < 0 || std::size_t(index) >= names.size())
        throw std::out_of_range("invalid vector subscript");
    return names[std::size_t(index)];
}

void logFailure(ErrorCode code, FailureType type, const std::string& details,
                const std::string& where)
{
    static const char* const function = "zentor::reportFailure";
    // Asked first, so that a filtered warning costs no name lookup or string building; an index
    // out of range thus throws just when the warning would be logged.
    if (!ztlog().wouldLog(ZT_GENERAL, ZT_WARN, __FILE__, __LINE__, function)) return;
    ztlog().log(ZT_GENERAL, ZT_WARN, __FILE__, __LINE__, function,
                "Error:" + nameAt(errorCodeNames, code) + " from " +
                    nameAt(failureTypeNames, type) + "::" + details + "\n\t" + where);
}

} // namespace

void setErrorReportCallback(ErrorReportCallback callback) { errorCallback() = std::move(callback); }
void setErrorContextCallback(ContextCallback callback) { contextCallback() = std::move(callback); }
void setFailureReportCallback(FailureReportCallback callback)
{
    failureCallback() = std::move(callback);
}

void reportError(const std::string& message, const std::string& detail)
{
    if (errorCallback()) errorCallback()(message, detail, false);
}

void reportFlaggedError(const std::string& message, const std::string& detail)
{
    if (errorCallback()) errorCallback()(message, detail, true);
}

void reportFailure(ErrorCode code, FailureType type, const std::string& details,
                   const zt_location& location)
{
    if (failureCallback()) {
        failureCallback()(code, type, details, location);
        return;
    }
    logFailure(code, type, details, location.asString());
}

void reportFailure(ErrorCode code, FailureType type, const std::string& details,
                   const ZTPath& path)
{
    if (failureCallback()) {
        // A bare path has no position in the file, so both numbers are -1.
        failureCallback()(code, type, details, zt_location(path, -1, -1));
        return;
    }
    logFailure(code, type, details, "Path \"" + path.utf8Str() + "\"");
}

void reportRefusal(ErrorCode code, FailureType type, const std::string& details,
                   const zt_location& location)
{
    // No return here, unlike reportFailure: the refusal is logged even after the callback took it.
    if (failureCallback()) failureCallback()(code, type, details, location);
    static const char* const function = "zentor::reportRefusal";
    ztLogRefusalAt(ZT_GENERAL, location.getPath() ? location.getPath() : "", details, __FILE__, __LINE__,
                   function);
}

void reportRefusal(ErrorCode code, FailureType type, const std::string& details,
                   const ZTPath& path)
{
    reportRefusal(code, type, details, zt_location(path, -1, -1));
}

ErrorReportContext::ErrorReportContext(const std::string& key, const std::string& value)
{
    add(key, value);
}

ErrorReportContext::ErrorReportContext(const std::map<std::string, std::string>& context)
{
    addFromMap(context);
}

ErrorReportContext::~ErrorReportContext()
{
    // Keys are popped in the order they were added, through the callback installed now, which need
    // not be the one that saw them pushed.
    if (!contextCallback()) return;
    for (const std::string& key : _keys) contextCallback()(key, "POP");
}

void ErrorReportContext::add(const std::string& key, const std::string& value)
{
    // Without a callback the key is not recorded either, so the destructor sends no "POP" for it.
    // A key added twice is popped twice.
    if (!contextCallback()) return;
    _keys.push_back(key);
    contextCallback()(key, value);
}

void ErrorReportContext::addFromMap(const std::map<std::string, std::string>& context)
{
    // A std::map iterates in key order, so "b" and "a" are pushed as "a", then "b".
    for (const auto& entry : context) add(entry.first, entry.second);
}

} // namespace zentor

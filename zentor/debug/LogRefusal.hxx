// Refusals told once. A reader that refuses a file or part of one (a name
// leading out of its folder, a read nested too deep, data beyond a bound, an
// entry left out) tells the user at the alert level, which every program
// shows by default, and tells it once per file and reason for the life of
// the process, however often the file is read again (a tile paged in anew,
// a model shared by many tiles, an archive opened by every entry's read).
//
//   ZT_LOG_REFUSAL(ZT_TERRAIN, stgPath,
//                  stgPath << ": Refused " << token << " '" << name << "': it leads outside " << where);
//   zentor::ztLogRefusal(ZT_IO, archive, "Zip archive " + archive + ": 2 entries refused, ...");
//
// - The text says what was refused and why, and names the file: it is
//   logged as it stands, with the given class and priority alert.
// - `file` is the file the refusal is about, as the reader names it ("" for
//   one that concerns no file, such as a setting). The pair (file, text) is
//   what "once" counts: the same text for another file is told again, and
//   so is another reason for the same file.
// - The macro formats its message only when an alert of the class would be
//   logged, and keeps its call site (source file, line, function) for log
//   deltas and ZT_LOG_FILE_LINE, as ZT_LOG does. Its FILE is a std::string,
//   a C string or a ZTPath.
// - A refusal that is not logged (its class or priority filtered out) is
//   not remembered either: it is told when it next happens and would be.
//
// Any thread may tell refusals; a refusal made on several threads at once is
// told by one of them. Memory stays bounded: the process remembers up to
// kMaxRefusalsRemembered pairs (as hashes), then forgets them all and starts
// over, so a refusal may be told once more after that many others.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>

class ZTPath;
class zt_location;

namespace zentor {

constexpr std::size_t kMaxRefusalsRemembered = 16384;

// Logs the refusal at ZT_ALERT unless it was told before; true when it was
// logged now.
bool ztLogRefusal(int logClass, const std::string& file, const std::string& text);

// The same, from the given call site (what ZT_LOG_REFUSAL passes).
bool ztLogRefusalAt(int logClass, const std::string& file, const std::string& text, const char* sourceFile,
                    int line, const char* function);
bool ztLogRefusalAt(int logClass, const ZTPath& file, const std::string& text, const char* sourceFile, int line,
                    const char* function);
inline bool ztLogRefusalAt(int logClass, const char* file, const std::string& text, const char* sourceFile,
                           int line, const char* function)
{
    return ztLogRefusalAt(logClass, std::string(file ? file : ""), text, sourceFile, line, function);
}

// A refusal reported as a failure (ErrorReportingCallback.hxx): given to the
// failure callback when one is installed, as reportFailure does, and told
// once as above (class general) in place of reportFailure's warning. The
// details name the file; the location's path is the file "once" counts.
void reportRefusal(ErrorCode code, FailureType type, const std::string& details, const zt_location& location);
void reportRefusal(ErrorCode code, FailureType type, const std::string& details, const ZTPath& path);

// Forgets every refusal told so far: each is told again the next time it
// happens (a host starting a scene anew; tests that read the log).
void ztForgetRefusals();

} // namespace zentor

#define ZT_LOG_REFUSAL(C, FILE, M)                                                            \
    do {                                                                                      \
        ZT_FUNCTION_NAME_DECL(zt_log_fn_);                                                    \
        if (ztlog().wouldLog((C), ZT_ALERT, __FILE__, __LINE__, zt_log_fn_.text)) {           \
            std::ostringstream zt_log_os_;                                                    \
            zt_log_os_ << M;                                                                  \
            ::zentor::ztLogRefusalAt((C), (FILE), zt_log_os_.str(), __FILE__, __LINE__,       \
                                     zt_log_fn_.text);                                        \
        }                                                                                     \
    } while (0)

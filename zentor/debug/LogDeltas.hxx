// Log deltas: per-call-site adjustments of log priorities.
//
// Rules come from the environment variable ZT_LOG_DELTAS, read during static
// initialisation, or from logDeltasSet(). Items are separated by a space or a
// comma; each is key=delta with the key made of up to three ':'-separated
// fields: file prefix, function prefix, line. A numeric second field is a
// line. Examples:
//   ZT_LOG_DELTAS=/src/zentor/props/=+2           every line of those files
//   ZT_LOG_DELTAS=:ZTPropertyNode::=-1            functions of that class, anywhere
//   ZT_LOG_DELTAS=/src/zentor/io/file.cxx:120=3   one line
// Among the matching rules the longest file prefix wins, then the longest
// function prefix, then the earlier rule. The answer is cached per call site,
// keyed by the addresses of the call site's file and function strings.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

class LogDeltas {
public:
    // The process-wide instance (created during static initialisation).
    static LogDeltas& instance();

    // The delta of a call site; 0 when no rule matches.
    int getDelta(const char* file, int line, const char* function);

    // Replaces all rules by those in `text` and empties the cache. Every item
    // is reported on standard error: the rule added, or why it was ignored.
    void parse(const char* text);

    // Whether any rule is set; read without a lock (a bit of the log
    // stream's level word, so that a log call site pays no extra load).
    static bool haveRules();

private:
    LogDeltas() = default;

    struct Rule {
        std::string filePrefix;
        int line; // -1: any line
        std::string functionPrefix;
        int delta;
    };
    using Key = std::tuple<std::uintptr_t, std::uintptr_t, int>; // file, function, line

    std::mutex _mutex;
    std::map<Key, int> _cache;
    std::vector<Rule> _rules;
};

// The priority after the call site's delta: never below 1 or above 9, and an
// ordinary priority (below 6) never lifted into popup or the developer range.
// Entries with copied names (transient addresses) keep their priority.
int logDeltaApply(int priority, const char* file, int line, const char* function,
                  bool freeFilename);

// Replaces the rules of the process-wide instance.
void logDeltasSet(const char* text);

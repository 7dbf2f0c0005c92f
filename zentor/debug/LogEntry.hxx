// LogEntry: one message on its way from a log call to the log callbacks.
#pragma once

#include <string>

namespace zentor {

struct LogEntry {
    // With `freeFilename` set, file and function are copied into the entry
    // (for names that do not outlive the call); otherwise the entry keeps the
    // caller's pointers, which must be static strings.
    LogEntry(int c, int p, int op, const char* file, int line, const char* function,
             std::string message, bool freeFilename);
    LogEntry(const LogEntry& other);
    LogEntry(LogEntry&& other) noexcept;
    LogEntry& operator=(LogEntry other) noexcept; // copy or move, then swap
    ~LogEntry();

    int debugClass;       // the class bit given by the caller
    int debugPriority;    // the priority after log deltas and the developer mapping
    int originalPriority; // the priority the caller passed
    const char* file;
    int line;             // the source line, negated when file and line are not shown
    const char* function;
    std::string message;
    bool freeFilename;    // file and function are copies owned by this entry
};

} // namespace zentor

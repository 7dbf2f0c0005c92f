// Fatal errors of an aircraft description. The failure is logged (class
// flight, alert priority) where it is found and then thrown as FatalError,
// which the programs catch at the top: they flush the log, so the entry
// reaches standard error, and end with exit status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace torvik {

class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

// Logs the text and throws FatalError with it.
[[noreturn]] void fatal(const std::string& text);

// The exit code of a program that caught a FatalError: flushes the log
// stream and returns 1.
int fatalExit();

} // namespace torvik

// Runs a program as a child process and collects its standard output, its
// standard error and its exit status.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/read_file.hxx"
#include "../support/run_process.hxx"

namespace zttest {

struct ChildResult {
    int status = -1; // exit code, or -1 when the child did not exit normally
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::vector<std::string> env;      // NAME=value, added to the environment
    bool closeStderr = false;          // start the child with descriptor 2 closed
};

// The log variables of the test's own environment are not passed on.
inline ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& options = {})
{
    ProcessOptions process;
    process.unsetEnv = environmentNamesWithPrefix("ZT_LOG_");
    process.unsetEnv.push_back("ZT_WINDEBUG");
    for (const std::string& entry : options.env) {
        const std::string::size_type eq = entry.find('=');
        process.env.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
    process.closeStderr = options.closeStderr;
    process.timeoutMs = 120000;
    ProcessResult r = runProcess(args.at(0), std::vector<std::string>(args.begin() + 1, args.end()), process);
    ChildResult result;
    result.status = r.status;
    result.out = std::move(r.out);
    result.err = std::move(r.err);
    return result;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

} // namespace zttest

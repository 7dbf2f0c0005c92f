// Running the vexa program as a child process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <utility>
#include <vector>

#include <unistd.h>

#include "../support/run_process.hxx"

namespace vexatest {

struct Result {
    std::string out, err;
    int status;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string tempDir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/vexa-test-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// Runs vexa with the words of args in the temporary directory; input, when
// given, is the path of a file for its standard input.
inline Result runVexa(const std::string& args, const std::string& input = "")
{
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string word; in >> word;) words.push_back(word);
    zttest::ProcessOptions options;
    options.workingDirectory = tempDir();
    if (!input.empty()) options.input = slurp(input);
    options.timeoutMs = 120000;
    zttest::ProcessResult r = zttest::runProcess(ZT_BINARY_DIR "/Main/vexa", words, options);
    return Result{std::move(r.out), std::move(r.err), r.status};
}

inline std::string writeScript(const std::string& name, const std::string& text)
{
    const std::string path = tempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace vexatest

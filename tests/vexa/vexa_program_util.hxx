// Running the vexa program as a child process, in a scratch folder of the
// test program (removed when the program ends).
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <tests/support/read_file.hxx>
#include <tests/support/run_process.hxx>
#include <tests/support/temp_dir.hxx>

namespace vexatest {

struct Result {
    std::string out, err;
    int status;
};

// The scratch folder the scripts are written to and vexa runs in.
inline const zttest::TempDir& scratch()
{
    static const zttest::TempDir dir("vexa-test");
    return dir;
}

inline const std::string& tempDir() { return scratch().path(); }

// Runs vexa with the words of args in the scratch folder; input, when given,
// is the path of a file for its standard input.
inline Result runVexa(const std::string& args, const std::string& input = "")
{
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string word; in >> word;) words.push_back(word);
    zttest::ProcessOptions options;
    options.workingDirectory = tempDir();
    if (!input.empty()) options.input = zttest::readFile(input);
    options.timeoutMs = 120000;
    zttest::ProcessResult r = zttest::runProcess(ZT_BINARY_DIR "/Main/vexa", words, options);
    return Result{std::move(r.out), std::move(r.err), r.status};
}

// Writes a script (or any file) into the scratch folder; returns its path.
inline std::string writeScript(const std::string& name, const std::string& text)
{
    return scratch().write(name, text);
}

} // namespace vexatest

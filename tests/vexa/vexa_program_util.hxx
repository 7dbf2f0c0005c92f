// Running the vexa program as a child process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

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
    static int n = 0;
    const std::string base = tempDir() + "/run" + std::to_string(getpid()) + "_" + std::to_string(n++);
    const std::string cmd = std::string("cd ") + tempDir() + " && " ZT_BINARY_DIR "/Main/vexa " + args + " < " + (input.empty() ? std::string("/dev/null") : input) + " > " +
                            base + ".out 2> " + base + ".err";
    int rc = std::system(cmd.c_str());
    Result r{slurp(base + ".out"), slurp(base + ".err"), WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

inline std::string writeScript(const std::string& name, const std::string& text)
{
    const std::string path = tempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace vexatest

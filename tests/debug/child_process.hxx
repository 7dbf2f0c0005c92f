// Runs a program as a child process and collects its standard output, its
// standard error and its exit status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

inline std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log variables of the test's own environment are not passed on.
inline ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& options = {})
{
    char outName[] = "/tmp/zt_child_out_XXXXXX";
    char errName[] = "/tmp/zt_child_err_XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);

    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ZT_LOG_", 7) == 0 || std::strncmp(*e, "ZT_WINDEBUG=", 12) == 0) continue;
        envText.push_back(*e);
    }
    envText.insert(envText.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp, argv;
    for (std::string& s : envText) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argText = args;
    for (std::string& s : argText) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (options.closeStderr) posix_spawn_file_actions_addclose(&actions, 2);
    else posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addclose(&actions, outFd);
    posix_spawn_file_actions_addclose(&actions, errFd);

    ChildResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    result.out = readWhole(outName);
    result.err = readWhole(errName);
    unlink(outName);
    unlink(errName);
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

// Runs a program as a child process for the program tests: feeds its standard
// input, collects standard output and standard error, and reports how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zttest {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it
    bool timedOut = false;
    long maxRssKb = 0;   // the child's peak resident set, in KiB
};

struct ProcessOptions {
    std::string input;                                   // standard input
    std::vector<std::pair<std::string, std::string>> env; // added to the environment
    std::vector<std::string> unsetEnv;                    // removed from it
    std::string workingDirectory;
    int timeoutMs = 20000;       // killed with SIGKILL after this
    int interruptAfterMs = -1;   // sends SIGINT after this (for programs that run until stopped)
    bool closeStderr = false;    // start the child with descriptor 2 closed
};

// The names of the variables of this process's environment that begin with prefix.
inline std::vector<std::string> environmentNamesWithPrefix(const std::string& prefix)
{
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.compare(0, prefix.size(), prefix) == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    return names;
}

inline ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                                const ProcessOptions& options = {})
{
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (options.closeStderr) close(2);
        for (const auto& kv : options.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);

    ProcessResult result;
    size_t written = 0;
    if (options.input.empty()) {
        close(in[1]);
        in[1] = -1;
    } else {
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    const auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    int open = 2;
    while (open > 0) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        const int n = in[1] >= 0 ? 3 : 2;
        poll(fds, n, 10);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, size_t(got));
            } else {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --open;
            }
        }
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(in[1], options.input.data() + written, options.input.size() - written);
            if (put > 0) written += size_t(put);
            if (put < 0 || written == options.input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (!interrupted && options.interruptAfterMs >= 0 && elapsed >= options.interruptAfterMs) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        if (elapsed >= options.timeoutMs) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
    }
    for (int fd : {in[1], out[0], err[0]})
        if (fd >= 0) close(fd);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.maxRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

} // namespace zttest

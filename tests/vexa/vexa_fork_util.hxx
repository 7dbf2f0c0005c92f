// Runs interpreter work in a forked child, so that runs to be compared start
// from the same heap, and compares outputs that name object addresses.
#pragma once

#include "vexa_test_util.hxx"

#include <cctype>
#include <functional>
#include <map>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace vexatest {

// The text that work returns in a child forked from this process (after the
// shared context exists), or "pipe failed".
inline std::string inChild(const std::function<std::string()>& work)
{
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    context();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = work();
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

// Natives for scripts that watch collections: ghost() makes a ghost whose
// destroy function counts it, destroyed() the count so far.
inline int ghostsDestroyed = 0;
inline int ghostPayload;
inline void countGhostDestroy(void*) { ++ghostsDestroyed; }
inline vxGhostType countedGhost = {countGhostDestroy, "counted", nullptr, nullptr};
inline vxRef ghostFn(vxContext* c, vxRef, int, vxRef*) { return vxNewGhost(c, &countedGhost, &ghostPayload); }
inline vxRef destroyedFn(vxContext*, vxRef, int, vxRef*) { return vxNum(ghostsDestroyed); }

// The string that src gives, run with the core library and the natives in a
// child forked from this process, after setup() has set the interpreter's
// switches there; "error: " and the error text when it fails, or gives
// something else than a string.
inline std::string scriptInChild(const std::string& src, const std::function<void()>& setup,
                                 Natives natives = {{"ghost", ghostFn}, {"destroyed", destroyedFn}})
{
    return inChild([&] {
        setup();
        vxRef r = vxNil();
        const std::string err = runWithCoreLib(src, &r, natives);
        return err.empty() && vxIsString(r) ? str(r) : "error: " + err;
    });
}

// Object addresses (":0x…", as id() writes them) replaced by the order of
// their first appearance: a pool block's address depends on when storage was
// freed beside it, while which objects the pools hand out, and when they are
// reused, must not.
inline std::string numbered(const std::string& text)
{
    std::map<std::string, int> seen;
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t at = text.find(":0x", pos);
        if (at == std::string::npos) {
            out += text.substr(pos);
            break;
        }
        size_t end = at + 3;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        const std::string addr = text.substr(at + 1, end - at - 1);
        out += text.substr(pos, at + 1 - pos) + "#" + std::to_string(seen.emplace(addr, int(seen.size())).first->second);
        pos = end;
    }
    return out;
}

} // namespace vexatest

/*
 * Checks standard descriptors, redirects them to the null device and writes user messages to
 * standard error.
 */
#include <zentor/platform/console.hxx>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentor {
namespace platform {

bool isValidStandardStream(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) ||
           S_ISSOCK(st.st_mode);
}

void reopenOnNullDevice(int fd)
{
    int nul = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nul < 0) return;
    // open takes the lowest free number, so with fd closed it may return fd itself. Closing it
    // would then undo the work; only close-on-exec has to be cleared.
    if (nul != fd) {
        dup2(nul, fd); // dup2 clears close-on-exec on the copy
        close(nul);
    } else {
        fcntl(fd, F_SETFD, 0);
    }
}

void showErrorMessage(const char* caption, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

void debuggerOutput(const char*) {}

} // namespace platform
} // namespace zentor

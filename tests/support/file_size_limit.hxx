// A full disk for the files this process and its children write: a soft
// limit on the size of any file (RLIMIT_FSIZE), with the signal of going
// beyond it ignored, so writes past the limit fail (EFBIG) as they would on
// a full disk, for root too. Pipes, terminals and sockets are not limited.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace zttest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_old);
        rlimit limit = _old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        _oldHandler = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_old);
        signal(SIGXFSZ, _oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _old;
    sighandler_t _oldHandler;
};

} // namespace zttest

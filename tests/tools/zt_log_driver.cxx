// Logs what the log-stream tests ask for, then ends like any program.
//   zt_log_driver hello     a general warning "hello" (levels: all at warn)
//   zt_log_driver many N    N info lines "line <i>", then returns at once
//   zt_log_driver late      "early" from main, "late" from a static destructor
//   zt_log_driver quiet     a general debug message "quiet" (levels: all at warn)
//   zt_log_driver start     only creates the log stream
//   zt_log_driver through   a thread logs "tick <i>" for ever; main returns
//                           once it has logged 1000
#include <zentor/debug/logstream.hxx>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Constructed before the log stream, so destroyed after it finished at exit.
struct LateLogger {
    bool armed = false;
    ~LateLogger()
    {
        if (armed) ZT_LOG(ZT_GENERAL, ZT_WARN, "late");
    }
} lateLogger;

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "start") == 0) {
        ztlog();
        return 0;
    }
    ztlog().setLogLevels(ZT_ALL, ZT_WARN);
    if (std::strcmp(mode, "hello") == 0) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "hello");
    } else if (std::strcmp(mode, "many") == 0) {
        ztlog().setLogLevels(ZT_ALL, ZT_INFO);
        const int n = argc > 2 ? std::atoi(argv[2]) : 0;
        for (int i = 0; i < n; ++i) ZT_LOG(ZT_IO, ZT_INFO, "line " << i);
    } else if (std::strcmp(mode, "late") == 0) {
        lateLogger.armed = true;
        ZT_LOG(ZT_GENERAL, ZT_WARN, "early");
    } else if (std::strcmp(mode, "through") == 0) {
        static std::atomic<int> logged{0};
        std::thread([] {
            for (int i = 0;; ++i) {
                ZT_LOG(ZT_GENERAL, ZT_WARN, "tick " << i);
                logged.store(i + 1);
            }
        }).detach();
        while (logged.load() < 1000) std::this_thread::yield();
    } else if (std::strcmp(mode, "quiet") == 0) {
        ZT_LOG(ZT_GENERAL, ZT_DEBUG, "quiet");
    } else {
        return 2;
    }
    return 0;
}

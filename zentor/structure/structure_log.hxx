// A log call that names its function explicitly, for messages whose function
// text is part of their meaning (log deltas match it).
#pragma once

#include <sstream>

#include <zentor/debug/logstream.hxx>

#define ZT_LOG_AS(C, P, FN, M)                                                        \
    do {                                                                              \
        if (ztlog().wouldLog((C), (P), __FILE__, __LINE__, FN)) {                     \
            std::ostringstream zt_log_as_os_;                                         \
            zt_log_as_os_ << M;                                                       \
            ztlog().log((C), (P), __FILE__, __LINE__, FN, zt_log_as_os_.str());       \
        }                                                                             \
    } while (0)

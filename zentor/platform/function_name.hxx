// ZT_FUNCTION_NAME: the qualified name of the enclosing function as a static
// string, e.g. "zentor::strutils::to_bool", without return type or parameters.
#pragma once

#include <cstddef>

namespace zentor {
namespace platform {

// Cuts "int zentor::strutils::to_bool(const string&)" to
// "zentor::strutils::to_bool" at compile time.
template <std::size_t N>
struct FunctionName {
    char text[N] = {};
    constexpr explicit FunctionName(const char (&pretty)[N]) {
        // End: the '(' that opens the parameter list (the last one at depth 0).
        std::size_t end = N - 1;
        int depth = 0;
        for (std::size_t i = N - 1; i-- > 0;) {
            char ch = pretty[i];
            if (ch == ')') ++depth;
            else if (ch == '(') {
                if (--depth == 0) { end = i; break; }
            }
        }
        // Begin: after the last space at template depth 0 before 'end'.
        std::size_t begin = 0;
        int angle = 0;
        for (std::size_t i = end; i-- > 0;) {
            char ch = pretty[i];
            if (ch == '>') ++angle;
            else if (ch == '<') --angle;
            else if (ch == ' ' && angle == 0) {
                // "operator<<", "operator()" keep their spelling.
                begin = i + 1;
                break;
            }
        }
        std::size_t k = 0;
        for (std::size_t i = begin; i < end; ++i) text[k++] = pretty[i];
        text[k] = '\0';
    }
};

} // namespace platform
} // namespace zentor

// Declares VAR, a static string with the enclosing function's qualified name.
#define ZT_FUNCTION_NAME_DECL(VAR)                                                    \
    static constexpr ::zentor::platform::FunctionName<sizeof(__PRETTY_FUNCTION__)>    \
        VAR{__PRETTY_FUNCTION__}

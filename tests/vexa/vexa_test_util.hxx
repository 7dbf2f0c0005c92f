// Helpers shared by the interpreter tests.
#pragma once

#include <vexa/vexa.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vexatest {

// One process-wide context for tests that only compute values.
inline vxContext* context()
{
    static vxContext* c = vxNewContext();
    return c;
}

inline std::string str(vxRef s) { return vxIsString(s) ? std::string(vxStrData(s), size_t(vxStrLen(s))) : "<not a string>"; }

// Compiles and runs a script in a namespace holding print; returns the
// error text or "" and stores the result.
inline std::string run(const std::string& src, vxRef* result = nullptr)
{
    vxContext* c = context();
    int line = 0;
    vxRef code = vxParseCode(c, vxNewStr(c, "<test>"), 1, src.data(), int(src.size()), &line);
    if (vxIsNil(code)) return std::string("Parse error: ") + vxGetError(c) + " at line " + std::to_string(line);
    vxSave(c, code);
    vxRef ns = vxNewHash(c);
    vxSave(c, ns);
    vxHashAddNamed(c, ns, "print", vxNewFunc(c, vxNewCCode(c, vxPrintFn)));
    vxRef r = vxCall(c, vxBindFunction(c, code, ns), 0, nullptr, vxNil(), vxNil());
    if (result) *result = r;
    const char* e = vxGetError(c);
    return e ? e : "";
}

struct Case {
    const char* script;
    const char* expect; // the script's result as text, or "error: " and the error text
};

// The result of a script as text: a string or number's text, "nil",
// "vector", "hash" or "object", or "error: " and the error text.
inline std::string resultText(const std::string& script)
{
    vxRef r = vxNil();
    std::string err = run(script, &r);
    if (!err.empty()) return "error: " + err;
    vxRef s = vxStrValue(context(), r);
    if (vxIsNil(r)) return "nil";
    return vxIsString(s) ? str(s) : (vxIsVector(r) ? "vector" : vxIsHash(r) ? "hash" : "object");
}

inline void runTable(const Case* cases, size_t n)
{
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(resultText(cases[i].script), cases[i].expect) << cases[i].script;
}

} // namespace vexatest

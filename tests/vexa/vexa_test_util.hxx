// Helpers shared by the interpreter tests.
#pragma once

#include <vexa/vexa.h>
#include <vexa/vexalib.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

namespace vexatest {

// One process-wide context for tests that only compute values.
inline vxContext* context()
{
    static vxContext* c = vxNewContext();
    return c;
}

inline std::string str(vxRef s) { return vxIsString(s) ? std::string(vxStrData(s), size_t(vxStrLen(s))) : "<not a string>"; }

using Natives = std::initializer_list<std::pair<const char*, vxNativeFn>>;

// Compiles src under the source name and runs it in ns with the natives
// added; returns the error text or "" and stores the result.
inline std::string runIn(const char* srcName, const std::string& src, vxRef ns, Natives natives, vxRef* result)
{
    vxContext* c = context();
    vxSave(c, ns);
    int line = 0;
    vxRef code = vxParseCode(c, vxNewStr(c, srcName), 1, src.data(), int(src.size()), &line);
    if (vxIsNil(code)) return std::string("Parse error: ") + vxGetError(c) + " at line " + std::to_string(line);
    vxSave(c, code);
    for (const auto& [name, fn] : natives) vxHashAddNamed(c, ns, name, vxNewFunc(c, vxNewCCode(c, fn)));
    vxRef r = vxCall(c, vxBindFunction(c, code, ns), 0, nullptr, vxNil(), vxNil());
    if (result) *result = r;
    const char* e = vxGetError(c);
    return e ? e : "";
}

// Compiles and runs a script in a namespace holding print; returns the
// error text or "" and stores the result.
inline std::string run(const std::string& src, vxRef* result = nullptr)
{
    return runIn("<test>", src, vxNewHash(context()), {{"print", vxPrintFn}}, result);
}

// The same in a namespace of the core library and the given natives.
inline std::string runWithCoreLib(const std::string& src, vxRef* result, Natives natives = {})
{
    return runIn("<core>", src, vxInitCoreLib(context()), natives, result);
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

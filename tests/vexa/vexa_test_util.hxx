// Helpers shared by the interpreter tests.
#pragma once

#include <vexa/vexa.h>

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

} // namespace vexatest

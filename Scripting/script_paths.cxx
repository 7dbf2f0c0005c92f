// The bridge from the interpreter's C modules to the path access rules.
// Every call returns normally: no exception and no script error crosses it.
#include <Scripting/script_paths.h>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>

#include <cstring>
#include <exception>
#include <string>

extern "C" int vxScriptPathAllowed(const char* path, int write, char* out, size_t n)
{
    try {
        const ZTPath allowed = ZTPath(path).validate(write != 0);
        if (allowed.isNull()) return 0;
        const std::string text = allowed.utf8Str();
        if (text.size() + 1 > n) return 0;
        std::memcpy(out, text.c_str(), text.size() + 1);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

extern "C" void vxLogSqliteDenied(const char* path)
{
    try {
        // Reported under the module's own name, as the log-delta rules
        // expect to address it.
        static const char* const kFile = "Scripting/sqlitelib";
        static const char* const kFunction = "f_open";
        if (!ztlog().wouldLog(ZT_VEXA, ZT_ALERT, kFile, 56, kFunction)) return;
        ztlog().log(ZT_VEXA, ZT_ALERT, kFile, 56, kFunction,
                    std::string("stat(): reading '") + path +
                        "' denied (unauthorized directory - authorization no longer follows symlinks; to "
                        "authorize reading additional directories, pass them to --allow-vexa-read)");
    } catch (const std::exception&) {
    }
}

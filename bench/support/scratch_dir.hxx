// The scratch folder of a benchmark program: made under /tmp on the first
// call (named after the prefix of that call) and removed with everything in
// it when the program exits. Kept until exit (never destroyed), so the exit
// handler can still find it.
//
//   const std::string file = ztbench::scratchDir("zt-bench-trees") + "/trees.txt.gz";
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace ztbench {

inline const std::string& scratchDir(const char* prefix)
{
    static const std::string* dir = [prefix] {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        auto* path = new std::string(made ? made : "");
        std::atexit([] {
            const std::string& d = scratchDir("");
            if (!d.empty()) std::filesystem::remove_all(d);
        });
        return path;
    }();
    return *dir;
}

} // namespace ztbench

/*
 * Picks one directory string by asking several sources in turn and stopping at the first non-empty
 * answer. Both scanners match by plain prefix and return the text after it, so an option given
 * without a value looks the same as a missing one and the search moves on. Nothing is remembered
 * between calls: arguments, file and environment are read afresh.
 */
#include "ovroot.hxx"

#include <cstdlib>

#include <zentor/debug/logstream.hxx>
#include <zentor/io/iostreams/ztstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/misc/strutils.hxx>

namespace {
// ZTPath turns the separator into '/' where that is the one in use.
const char* const defaultRoot = "..\\data";
} // namespace

std::string ovScanForOption(const std::string& option, int argc, const char* const* argv)
{
    ZT_LOG(ZT_INPUT, ZT_INFO, "Scanning command line for: " << option);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        ZT_LOG(ZT_INPUT, ZT_DEBUG, "argv[" << i << "] = " << argument);
        if (zentor::strutils::startsWith(argument, option)) return argument.substr(option.size());
    }
    return {};
}

std::string ovScanForOption(const std::string& option, const ZTPath& file)
{
    zt_gzifstream in(file);
    if (!in.is_open()) return {};
    ZT_LOG(ZT_INPUT, ZT_INFO, "Scanning Path \"" << file.utf8Str() << "\" for: " << option);
    std::string line;
    // std::ws also swallows newlines, so blank lines never reach the test below.
    while (std::getline(in >> std::ws, line)) {
        // The cast matters where char is signed: a last byte above 127, as in UTF-8 text, would
        // otherwise count as below 32.
        if (!line.empty() && static_cast<unsigned char>(line.back()) < 32) line.pop_back();
        if (zentor::strutils::startsWith(line, option)) return line.substr(option.size());
    }
    return {};
}

std::string ovScanRcForOption(const std::string& option)
{
    const char* home = std::getenv("HOME");
    if (!home) return {};
    ZTPath rc(home);
    rc.append(".ovfsrc");
    return ovScanForOption(option, rc);
}

std::string getOVRoot(int argc, const char* const* argv)
{
    const std::string option = "--ov-root=";
    std::string root = ovScanForOption(option, argc, argv);
    if (root.empty()) root = ovScanRcForOption(option);
    if (root.empty()) {
        const char* env = std::getenv("OV_ROOT");
        if (env) root = env;
    }
    if (root.empty()) root = defaultRoot;
    ZT_LOG(ZT_INPUT, ZT_INFO, "ov_root = " << root);
    return root;
}

/*
 * The constructor sorts the arguments into an option map and a positional list, and the read
 * methods then consume map entries. A successful read takes its entry with it, so a second read of
 * that key fails, and reportUnknownOptions has to come after the last read. Positional arguments
 * are not reported.
 */
#include "ArgumentTable.hxx"

#include <iostream>

namespace ovviewer {

ArgumentTable::ArgumentTable(int argc, char** argv)
    : _argc(argc), _argv(argv), _argumentParser(&_argc, _argv)
{
    if (argc > 0 && argv && argv[0]) _programName = argv[0];
    if (argc < 2 || !argv) return;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg.empty() || arg[0] != '-') {
            _positional.push_back(arg);
            continue;
        }
        std::string key = arg;
        std::string value;
        const std::string::size_type eq = arg.find('=');
        if (eq != std::string::npos) {
            key = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-') {
            // Steps past the value just taken: "--x 5" stores 5, while "--x -5" leaves --x empty
            // and makes -5 a key of its own; "--x=-5" keeps the sign.
            value = argv[++i];
        }
        _options[key] = value;
    }
}

bool ArgumentTable::readFlag(const std::string& key)
{
    return _options.erase(key) != 0;
}

bool ArgumentTable::readValue(const std::string& key, std::string& value)
{
    auto it = _options.find(key);
    if (it == _options.end()) return false;
    value = it->second;
    _options.erase(it);
    return true;
}

bool ArgumentTable::readProperty(const std::string& key, std::string& name, std::string& value)
{
    auto it = _options.find(key);
    if (it == _options.end()) return false;
    // From "--p=a=b=c" the constructor stored "a=b=c", which splits here into name "a" and value
    // "b=c".
    const std::string::size_type eq = it->second.find('=');
    if (eq == std::string::npos) return false;
    name = it->second.substr(0, eq);
    value = it->second.substr(eq + 1);
    _options.erase(it);
    return true;
}

void ArgumentTable::reportUnknownOptions() const
{
    // One write per line, so the log thread's lines never land inside one.
    for (const auto& option : _options) {
        const std::string line = "Unsupported argument: " + option.first + "\n";
        std::cerr << line << std::flush;
    }
}

} // namespace ovviewer

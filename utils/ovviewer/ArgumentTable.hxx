// The command line of ovviewer, split once at start into options with values
// and positional arguments. Every consumer takes its options out of the
// table; what is left at the end is reported as unsupported.
//
//   ovviewer::ArgumentTable args(argc, argv);
//   std::string root;
//   if (args.readValue("--ov-root", root)) ...
//   args.reportUnknownOptions();
//
// An argument beginning with '-' is an option: "--key=value", or "--key"
// followed by a value when the next argument does not begin with '-'. Keys
// are kept exactly as typed, dashes included; the last occurrence counts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <osg/ArgumentParser>

namespace ovviewer {

class ArgumentTable {
public:
    ArgumentTable(int argc, char** argv);

    ArgumentTable(const ArgumentTable&) = delete;
    ArgumentTable& operator=(const ArgumentTable&) = delete;

    // True when the key was given; the entry (and any value) is removed.
    bool readFlag(const std::string& key);
    // Copies the key's value and removes the entry; false (value untouched)
    // when the key was not given.
    bool readValue(const std::string& key, std::string& value);
    // A "name=value" value split at its first '='; the entry is removed. An
    // entry whose value holds no '=' is left in the table.
    bool readProperty(const std::string& key, std::string& name, std::string& value);
    // "Unsupported argument: <key>" on standard error for every entry left,
    // in key order.
    void reportUnknownOptions() const;

    const std::string& getProgramName() const { return _programName; }
    const std::vector<std::string>& getPositionalArguments() const { return _positional; }
    const std::map<std::string, std::string>& getOptions() const { return _options; }
    osg::ArgumentParser& getArgumentParser() { return _argumentParser; }

private:
    int _argc;
    char** _argv;
    std::string _programName;
    std::map<std::string, std::string> _options;
    std::vector<std::string> _positional;
    osg::ArgumentParser _argumentParser;
};

} // namespace ovviewer

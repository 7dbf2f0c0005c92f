#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

// A joystick script written to a temporary file for the length of a test.
class ScriptFile {
public:
    explicit ScriptFile(const std::string& text)
    {
        char name[] = "/tmp/zt-joystick-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        _path = name;
        std::ofstream(_path) << text;
    }
    ~ScriptFile() { std::remove(_path.c_str()); }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

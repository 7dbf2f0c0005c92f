#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <tests/support/temp_dir.hxx>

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

// Tests that open joysticks in this process through a script.
class ScriptedTest : public testing::Test {
protected:
    void use(const ScriptFile& script) { setenv("ZT_JOYSTICK_SCRIPT", script.path().c_str(), 1); }
    void TearDown() override { unsetenv("ZT_JOYSTICK_SCRIPT"); }
};

#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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

// An empty directory, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/zt-joytools-XXXXXX";
        if (mkdtemp(name)) _path = name;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The names in the directory, sorted, joined by blanks.
    std::string listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(_path))
            names.insert(entry.path().filename().string());
        std::string joined;
        for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
        return joined;
    }

private:
    std::string _path;
};

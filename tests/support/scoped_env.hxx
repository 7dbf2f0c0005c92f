// Environment and working directory changed for the life of an object.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace zttest {

// Sets an environment variable (or, with no value, unsets it) for the life
// of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value)
        : ScopedEnv(name, value ? value->c_str() : nullptr)
    {
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ScopedEnv(const char* name, const char* value) : _name(name)
    {
        const char* old = getenv(name);
        _had = old != nullptr;
        if (old) _old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (_had) setenv(_name.c_str(), _old.c_str(), 1);
        else unsetenv(_name.c_str());
    }

private:
    std::string _name, _old;
    bool _had = false;
};

// Runs in another working directory for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir)
    {
        char* old = getcwd(nullptr, 0);
        _old = old;
        free(old);
        if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
    }
    ~ScopedCwd() { (void)!chdir(_old.c_str()); }

private:
    std::string _old;
};

} // namespace zttest

// A scratch directory for file-system tests: made with mkdtemp, removed with
// everything in it (links not followed) when the test ends.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

class TempTree {
public:
    TempTree()
    {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char name[] = "/tmp/zt-test-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        // Resolved, so paths compare equal to realpath() results.
        char* real = ::realpath(name, nullptr);
        // Copied before free, since realpath allocated the buffer.
        _root = real;
        free(real);
    }
    // A copy would remove the same directory a second time, under an object still using it.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree()
    {
        // FTW_DEPTH visits contents before their directory, which remove needs because it fails on
        // a directory that is not empty. 16 limits the descriptors held open during the walk.
        nftw(_root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); },
             16, FTW_DEPTH | FTW_PHYS);
    }

    const std::string& root() const { return _root; }
    std::string operator/(const std::string& rel) const { return _root + "/" + rel; }

    std::string write(const std::string& rel, const std::string& content = "x") const
    {
        const std::string path = *this / rel;
        // The temporary stream closes at the end of this statement, so the content can be read
        // once the path is returned. Parent directories must already exist.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string mkdir(const std::string& rel) const
    {
        const std::string path = *this / rel;
        ::mkdir(path.c_str(), 0755);
        return path;
    }
    std::string symlink(const std::string& target, const std::string& rel) const
    {
        const std::string path = *this / rel;
        // The target is stored as given and need not exist, so dangling links can be made.
        if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink failed");
        return path;
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream os;
        os << in.rdbuf();
        return os.str();
    }
    static bool exists(const std::string& path)
    {
        struct stat st;
        // lstat looks at the link itself, so a dangling link exists.
        return lstat(path.c_str(), &st) == 0;
    }
    static mode_t mode(const std::string& path)
    {
        struct stat st;
        // Follows links, unlike exists. 0 means a failed stat as well as a file with no permission
        // bits.
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

private:
    std::string _root;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : _name(name)
    {
        const char* old = getenv(name);
        _had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer from getenv. _had separates an
        // unset variable from an empty one.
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
    // The old directory must still exist here, so declare this object after the TempTree it
    // enters.
    ~ScopedCwd() { (void)!chdir(_old.c_str()); }

private:
    std::string _old;
};

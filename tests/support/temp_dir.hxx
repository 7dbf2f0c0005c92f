// A scratch directory for tests that touch files: made with mkdtemp under
// /tmp, removed with everything in it (links are not followed) when the
// object ends.
//
//   zttest::TempDir dir;
//   dir.write("a/b.xml", "<PropertyList/>");    // folders made on the way
//   EXPECT_EQ(zttest::readFile(dir / "a/b.xml"), "<PropertyList/>");
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <tests/support/read_file.hxx>

namespace zttest {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zt-test")
    {
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed for " + name);
        // Resolved, so paths compare equal to realpath() results.
        char* real = ::realpath(name.c_str(), nullptr);
        _path = real ? real : name;
        std::free(real);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }

    const std::string& path() const { return _path; }
    std::string file(const std::string& rel) const { return _path + "/" + rel; }
    std::string path(const std::string& rel) const { return file(rel); }
    std::string operator/(const std::string& rel) const { return file(rel); }

    // Writes the file, making the folders on its way; returns its path.
    std::string write(const std::string& rel, const std::string& content = "x") const
    {
        const std::string path = file(rel);
        std::error_code ignored;  // a folder that cannot be made fails the write
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string read(const std::string& rel) const { return readFile(file(rel)); }
    std::string mkdir(const std::string& rel) const
    {
        const std::string path = file(rel);
        ::mkdir(path.c_str(), 0755);
        return path;
    }
    std::string symlink(const std::string& target, const std::string& rel) const
    {
        const std::string path = file(rel);
        if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink failed");
        return path;
    }
    // Writes each (name, content); a content "link:<target>" makes the name a
    // symbolic link to the target instead.
    void writeAll(const std::vector<std::pair<std::string, std::string>>& files) const
    {
        for (const auto& [rel, content] : files) {
            if (content.rfind("link:", 0) == 0)
                symlink(content.substr(5), rel);
            else
                write(rel, content);
        }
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

    // Whether anything (a dangling link too) is at the path.
    static bool exists(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    // The permission bits of what the path leads to; 0 when nothing is there.
    static mode_t mode(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

private:
    std::string _path;
};

} // namespace zttest

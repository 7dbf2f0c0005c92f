// ZTPath against a real temporary tree: the status cache, file operations,
// environment paths and standard locations.
#include <zentor/misc/ZTPath.hxx>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <tests/support/temp_dir.hxx>
#include <tests/support/scoped_env.hxx>

namespace {

// The answer ignores the path, so a difference between canRead() and canWrite() in these tests
// comes from the checker and not from the file's mode. Its address also serves to show which
// checker a path carries.
ZTPath::Permissions readOnly(const ZTPath&) { return {true, false}; }
ZTPath::Permissions allowAll(const ZTPath&) { return {true, true}; }

// Sets access and modification time alike, to a whole second, so that modTime() can be compared
// with an exact number. A failed ASSERT leaves only this helper; the calling test goes on.
void setModTime(const std::string& path, time_t when)
{
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

// One object is asked before and after the disk changes behind its back, which tells a cached
// answer from a fresh one.
TEST(ZTPathStatus, CacheAnswersUntilInvalidated)
{
    zttest::TempDir tree;
    const std::string file = tree / "later.txt";

    ZTPath cached(file);
    EXPECT_FALSE(cached.exists()); // quick test
    EXPECT_FALSE(cached.isFile()); // full status query, now cached
    // The file now exists, but the object still holds the status that isFile() fetched while it
    // was missing. Both queries stay false until setCached(false) drops that status.
    tree.write("later.txt", "12345");
    EXPECT_FALSE(cached.exists()) << "answered from the cache";
    EXPECT_FALSE(cached.isFile());
    cached.setCached(false);
    EXPECT_TRUE(cached.exists());
    EXPECT_TRUE(cached.isFile());
    EXPECT_EQ(cached.sizeInBytes(), 5);

    // A copy keeps the cache it was made with.
    ZTPath fresh(file);
    EXPECT_TRUE(fresh.isFile());
    // The copy is taken after isFile() filled the cache and before the file is unlinked, so it
    // goes on reporting a file that is gone.
    const ZTPath copy = fresh;
    ::unlink(file.c_str());
    EXPECT_TRUE(copy.exists());
    // The text is the same as before; setting it still drops the status, so the next query sees
    // the unlinked file as missing.
    fresh.set(file); // a text change invalidates
    EXPECT_FALSE(fresh.exists());
}

TEST(ZTPathStatus, KindsTimesAndSizes)
{
    zttest::TempDir tree;
    const std::string file = tree.write("f.bin", std::string(1000, 'z'));
    setModTime(file, 1234567890);
    const ZTPath p(file);
    EXPECT_TRUE(p.exists());
    EXPECT_TRUE(p.exists()); // second call: full query, same answer
    EXPECT_TRUE(p.isFile());
    EXPECT_FALSE(p.isDir());
    EXPECT_TRUE(p.canRead());
    EXPECT_EQ(p.modTime(), 1234567890);
    EXPECT_EQ(p.sizeInBytes(), 1000);
    EXPECT_TRUE(ZTPath(tree.path()).isDir());
    // The trailing slash is stripped by normalisation, so both spellings ask about the same
    // directory.
    EXPECT_TRUE(ZTPath(tree.path() + "/").isDir());
    // An empty path names nothing: it neither exists nor counts as a new file that could be
    // created in the current directory.
    EXPECT_FALSE(ZTPath().exists());
    EXPECT_FALSE(ZTPath().canWrite());

    // Sizes beyond 2 GiB are not cut to 32 bits (a sparse file takes no space).
    const std::string big = tree / "big.bin";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate only sets the length. 3000000000 is above 2147483647, the largest signed 32-bit
    // value; cut to 32 bits it would read as -1294967296.
    ASSERT_EQ(ftruncate(fd, 3000000000LL), 0);
    ::close(fd);
    EXPECT_EQ(ZTPath(big).sizeInBytes(), 3000000000LL);
}

TEST(ZTPathStatus, WritabilityOfMissingFilesAndCheckers)
{
    zttest::TempDir tree;
    // A missing file is judged by the directory it would be created in. That directory exists
    // here, while in the next line it is missing as well.
    EXPECT_TRUE(ZTPath(tree / "new.txt").canWrite());
    EXPECT_FALSE(ZTPath(tree / "missing/new.txt").canWrite());
    const std::string file = tree.write("plain");
    EXPECT_FALSE(ZTPath(file + "/below").canWrite()) << "a file is no directory";
    {
        zttest::ScopedCwd cwd(tree.path());
        // A bare name has an empty directory part, which has to be taken as the current directory
        // and not as a missing one.
        EXPECT_TRUE(ZTPath("relative-new.txt").canWrite()) << "its directory is the current one";
    }

    // The checker can only narrow what the system grants: the file itself is writable, as the last
    // line of this test relies on no checker being set.
    ZTPath restricted(file, readOnly);
    EXPECT_TRUE(restricted.canRead());
    EXPECT_FALSE(restricted.canWrite());
    EXPECT_FALSE(restricted.checkerAllowsWrite());
    // The status has already been queried by now, so the new checker must be applied to a cached
    // status too.
    restricted.setPermissionChecker(allowAll);
    EXPECT_TRUE(restricted.canWrite());
    restricted.setPermissionChecker(readOnly); // takes effect at once, not at the next refresh
    EXPECT_FALSE(restricted.canWrite());
    // Without a checker nothing restricts the path, so the answer is true.
    EXPECT_TRUE(ZTPath(file).checkerAllowsWrite());
}

TEST(ZTPathStatus, DriveDesignatorIsQueriedAsItsRoot)
{
    zttest::TempDir tree;
    // On a POSIX system C: is an ordinary relative name. A directory of that name in the working
    // directory plays the drive, and both C: and C:/ lead to it.
    tree.mkdir("C:");
    zttest::ScopedCwd cwd(tree.path());
    EXPECT_TRUE(ZTPath("C:").isDir());
    EXPECT_TRUE(ZTPath("C:").exists());
}

TEST(ZTPathStatus, CreateDirRacingCreatorsAllSucceed)
{
    // Threads making the same tree at once: whoever loses the race to mkdir
    // finds the winner's directory and counts it as made.
    zttest::TempDir tree;
    // Each round uses a new top directory, so there are again four missing levels (r0, a, b, c)
    // for the threads to collide on.
    for (int round = 0; round < 40; ++round) {
        const std::string file = tree / ("r" + std::to_string(round) + "/a/b/c/d.txt");
        // Failures are counted in the threads and checked after the join, which gives one message
        // for each round.
        std::atomic<int> failures{0};
        // Holds the threads back until all eight are started; otherwise the first could finish the
        // tree before the last one begins.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                // Each thread has its own object, so the race is on the file system and not on a
                // shared status cache.
                ZTPath target(file);
                while (!go) std::this_thread::yield();
                if (target.create_dir(0755) != 0) ++failures;
            });
        go = true;
        // The threads use file, failures and go by reference, so they must end before the count is
        // read and before these locals go out of scope.
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures, 0) << "round " << round;
        EXPECT_TRUE(ZTPath(tree / ("r" + std::to_string(round) + "/a/b/c")).isDir());
    }
}

TEST(ZTPathStatus, CreateDirMakesTheMissingDirectoryPart)
{
    zttest::TempDir tree;
    ZTPath target(tree / "a/b/c.txt");
    // The result is 0 on success, a negative number when the call is turned down before any
    // directory is made, or the errno of the failed step.
    EXPECT_EQ(target.create_dir(0755), 0);
    EXPECT_TRUE(ZTPath(tree / "a/b").isDir());
    EXPECT_FALSE(zttest::TempDir::exists(tree / "a/b/c.txt")) << "the file itself is never made";
    EXPECT_EQ(target.create_dir(0755), 0) << "everything exists";

    // A bare name has no directory part, so there is nothing to create and the result is -1. A
    // relative path with directories, as at the end of this test, is fine.
    EXPECT_EQ(ZTPath("plain-name").create_dir(0755), -1);
    // Files right below the root: the directory part is the root itself.
    for (const char* inRoot : {"/f", "//f", "///f", "//"})
        EXPECT_EQ(ZTPath(inRoot).create_dir(0755), 0) << inRoot;

    ZTPath refused(tree / "x/y/z.txt", readOnly);
    // The checker is consulted before the first mkdir, so not even the topmost missing directory x
    // appears.
    EXPECT_EQ(refused.create_dir(0755), -3);
    EXPECT_FALSE(zttest::TempDir::exists(tree / "x"));

    tree.write("file");
    ZTPath blocked(tree / "file/sub/z.txt");
    // A regular file stands where a directory is needed, and the system's own error code is passed
    // on.
    EXPECT_EQ(blocked.create_dir(0755), ENOTDIR);

    zttest::ScopedCwd cwd(tree.path());
    EXPECT_EQ(ZTPath("rel/deeper/f").create_dir(0755), 0);
    EXPECT_TRUE(ZTPath(tree / "rel/deeper").isDir());
}

TEST(ZTPathStatus, RemoveDeletesFilesAndLinksOnly)
{
    zttest::TempDir tree;
    const std::string file = tree.write("f");
    ZTPath p(file);
    EXPECT_TRUE(p.exists());
    EXPECT_TRUE(p.remove());
    // The same object was asked before the removal, so it would still say true if remove() kept
    // the old status.
    EXPECT_FALSE(p.exists()) << "the cache is invalidated";
    EXPECT_FALSE(p.remove()) << "a missing file";

    // A link goes; its target keeps its content and its mode.
    const std::string target = tree.write("target", "keep");
    ::chmod(target.c_str(), 0444);
    const std::string link = tree.symlink(target, "link");
    // The link itself is unlinked. Its target is read-only, so a chmod made to ease the removal
    // would follow the link and show up in the mode checked below.
    EXPECT_TRUE(ZTPath(link).remove());
    EXPECT_FALSE(zttest::TempDir::exists(link));
    EXPECT_EQ(zttest::readFile(target), "keep");
    EXPECT_EQ(zttest::TempDir::mode(target), 0444u);

    // A read-only file is removed without touching anything else; a failed
    // removal (here of a directory) leaves the mode alone.
    EXPECT_TRUE(ZTPath(target).remove());
    const std::string dir = tree.mkdir("d");
    ::chmod(dir.c_str(), 0750);
    // Directories are not removed, not even empty ones like this. The unusual mode 0750 would
    // reveal a change made before the failure.
    EXPECT_FALSE(ZTPath(dir).remove());
    EXPECT_EQ(zttest::TempDir::mode(dir), 0750u);

    const std::string guarded = tree.write("guarded");
    EXPECT_FALSE(ZTPath(guarded, readOnly).remove());
    EXPECT_TRUE(zttest::TempDir::exists(guarded));
}

// After a success the object names the new place; after a failure it keeps its old text, and both
// files must be as they were.
TEST(ZTPathStatus, RenameReplacesAtomicallyAndLosesNothingOnFailure)
{
    zttest::TempDir tree;
    const std::string from = tree.write("from", "new");
    const std::string onto = tree.write("onto", "old");
    ZTPath p(from);
    ASSERT_TRUE(p.rename(ZTPath(onto)));
    // The object follows the file, so later calls on p act on the renamed file.
    EXPECT_EQ(p.utf8Str(), onto);
    EXPECT_EQ(zttest::readFile(onto), "new");
    EXPECT_FALSE(zttest::TempDir::exists(from));

    // Onto a directory that is not empty: refused by the system; both intact.
    const std::string source = tree.write("source", "data");
    const std::string dir = tree.mkdir("dir");
    tree.write("dir/inside", "inner");
    ZTPath s(source);
    // The source is a plain file and the target a directory, a pair that rename(2) never accepts.
    EXPECT_FALSE(s.rename(ZTPath(dir)));
    EXPECT_EQ(s.utf8Str(), source);
    EXPECT_EQ(zttest::readFile(source), "data");
    EXPECT_EQ(zttest::readFile(dir + "/inside"), "inner");

    // A directory onto an existing file: rename(2) refuses, and the file that
    // would have been deleted first to make room is still there.
    const std::string victim = tree.write("victim", "precious");
    ZTPath d(dir);
    // The reverse case: a directory cannot replace a plain file. Deleting the target first would
    // make the call succeed and lose the file.
    EXPECT_FALSE(d.rename(ZTPath(victim)));
    EXPECT_EQ(zttest::readFile(victim), "precious");
    EXPECT_EQ(zttest::readFile(dir + "/inside"), "inner");

    // The target's checker refuses writing: nothing moves.
    EXPECT_FALSE(s.rename(ZTPath(onto, readOnly)));
    EXPECT_EQ(zttest::readFile(source), "data");
    EXPECT_EQ(zttest::readFile(onto), "new");

    // Into a missing directory: fails, the source stays.
    EXPECT_FALSE(s.rename(ZTPath(tree / "missing/x")));
    EXPECT_EQ(zttest::readFile(source), "data");

    // The new path's checker comes along.
    ZTPath moved(source);
    // The source has survived each refused attempt above, so it can still be moved here. The
    // object takes over the checker of the target together with its text.
    ASSERT_TRUE(moved.rename(ZTPath(tree / "moved", allowAll)));
    EXPECT_EQ(moved.permissionChecker(), &allowAll);

    zttest::ScopedCwd cwd(tree.path());
    // This is the file moved in the step before, now named relative to the tree. Neither name has
    // a directory part.
    ZTPath relative("moved");
    EXPECT_TRUE(relative.rename(ZTPath("renamed"))) << "relative names in the current directory";
}

TEST(ZTPathStatus, TouchUpdatesButNeverCreates)
{
    zttest::TempDir tree;
    ZTPath missing(tree / "none");
    EXPECT_FALSE(missing.touch());
    EXPECT_FALSE(zttest::TempDir::exists(tree / "none"));

    const std::string file = tree.write("t");
    // A time far in the past lets touch() move it forward visibly without the test having to wait
    // for the clock to tick.
    setModTime(file, 1000);
    ZTPath p(file);
    // Besides checking the start value, this fills the cache, so the later comparison fails if
    // touch() leaves the old status in place.
    EXPECT_EQ(p.modTime(), 1000);
    EXPECT_TRUE(p.touch());
    EXPECT_GT(p.modTime(), 1000) << "the cache was invalidated";
    EXPECT_FALSE(ZTPath(file, readOnly).touch());
}

TEST(ZTPathStatus, FileUrls)
{
    EXPECT_EQ(ZTPath("/srv/a").fileUrl(), "file:///srv/a");
    // A drive path has no leading slash of its own, so a third one is put in front of it; /srv/a
    // already brings its own.
    EXPECT_EQ(ZTPath("C:/a").fileUrl(), "file:///C:/a");
    // A relative path has no file URL, and the result is empty.
    EXPECT_EQ(ZTPath("a/b").fileUrl(), "");
}

TEST(ZTPathStatus, EnvironmentPaths)
{
    const ZTPath def("/default", readOnly);
    {
        // A variable that is set but empty counts as not set: the default is returned, and the
        // list has no entries instead of one empty path.
        zttest::ScopedEnv env("ZT_TEST_PATH", "");
        EXPECT_EQ(ZTPath::fromEnv("ZT_TEST_PATH", def).utf8Str(), "/default");
        EXPECT_TRUE(ZTPath::pathsFromEnv("ZT_TEST_PATH").empty());
    }
    {
        // One value read in two ways: fromEnv() takes the whole text as a single path, semicolon
        // included, while pathsFromEnv() splits it and normalises each entry, so /x/y/ becomes
        // /x/y.
        zttest::ScopedEnv env("ZT_TEST_PATH", "/x/y/;b");
        const ZTPath p = ZTPath::fromEnv("ZT_TEST_PATH", def);
        EXPECT_EQ(p.utf8Str(), "/x/y/;b");
        // The text comes from the environment but the checker from the default, so a restriction
        // on the default also holds for the value that replaces it.
        EXPECT_EQ(p.permissionChecker(), &readOnly);
        const PathList list = ZTPath::pathsFromEnv("ZT_TEST_PATH");
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].utf8Str(), "/x/y");
    }
    zttest::ScopedEnv unset("ZT_TEST_PATH", nullptr);
    EXPECT_EQ(ZTPath::fromEnv("ZT_TEST_PATH", def).utf8Str(), "/default");
    EXPECT_TRUE(ZTPath::pathsFromEnv("ZT_TEST_PATH").empty());
}

TEST(ZTPathStatus, HomePrefersUserProfile)
{
    zttest::ScopedEnv home("HOME", "/home/pilot");
    {
        // Both variables are set in this block, so the result shows which one wins. HOME counts
        // only once USERPROFILE is gone.
        zttest::ScopedEnv profile("USERPROFILE", "/profiles/pilot");
        EXPECT_EQ(ZTPath::home().utf8Str(), "/profiles/pilot");
        EXPECT_EQ(ZTPath::standardLocation(ZTPath::HOME).utf8Str(), "/profiles/pilot");
    }
    zttest::ScopedEnv noProfile("USERPROFILE", nullptr);
    EXPECT_EQ(ZTPath::home().utf8Str(), "/home/pilot");
    zttest::ScopedEnv noHome("HOME", nullptr);
    // With neither variable set, the path given as argument is returned.
    EXPECT_EQ(ZTPath::home(ZTPath("/fallback")).utf8Str(), "/fallback");
}

TEST(ZTPathStatus, StandardLocationsFollowXdgUserDirs)
{
    zttest::TempDir tree;
    tree.mkdir("config");
    // Three kinds of entry: one relative to $HOME, one absolute, and one that is neither and must
    // be skipped. There is no entry for downloads.
    tree.write("config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                        "XDG_PICTURES_DIR=\"/data/pictures\"\n"
                                        "XDG_DOCUMENTS_DIR=relative-is-ignored\n");
    zttest::ScopedEnv home("HOME", "/home/pilot");
    zttest::ScopedEnv profile("USERPROFILE", nullptr);
    zttest::ScopedEnv config("XDG_CONFIG_HOME", (tree / "config").c_str());
    // The variables of the same names take precedence, so those of the user running the test must
    // be out of the way.
    zttest::ScopedEnv noDesktop("XDG_DESKTOP_DIR", nullptr);
    zttest::ScopedEnv noDownload("XDG_DOWNLOAD_DIR", nullptr);
    zttest::ScopedEnv noDocuments("XDG_DOCUMENTS_DIR", nullptr);
    zttest::ScopedEnv noPictures("XDG_PICTURES_DIR", nullptr);

    const ZTPath def("/default", readOnly);
    EXPECT_EQ(ZTPath::desktop(def).utf8Str(), "/home/pilot/Schreibtisch");
    // The location was found in the file, yet the result still carries the checker of the default.
    EXPECT_EQ(ZTPath::desktop(def).permissionChecker(), &readOnly);
    EXPECT_EQ(ZTPath::standardLocation(ZTPath::PICTURES, def).utf8Str(), "/data/pictures");
    // The entry in the file is unusable, so the usual folder name below HOME is taken; downloads,
    // with no entry at all, end the same way.
    EXPECT_EQ(ZTPath::documents(def).utf8Str(), "/home/pilot/Documents");
    EXPECT_EQ(ZTPath::standardLocation(ZTPath::DOWNLOADS, def).utf8Str(), "/home/pilot/Downloads");
    {
        zttest::ScopedEnv direct("XDG_DOWNLOAD_DIR", "/fast/downloads");
        EXPECT_EQ(ZTPath::standardLocation(ZTPath::DOWNLOADS, def).utf8Str(), "/fast/downloads");
    }
    // A value outside the enumeration must yield the default and not read past a table of names.
    EXPECT_EQ(ZTPath::standardLocation(static_cast<ZTPath::StandardLocation>(7), def).utf8Str(),
              "/default");

    // With no HOME there is no base for the usual folder name, and with no XDG_CONFIG_HOME the
    // file above is out of reach, so only the default is left.
    zttest::ScopedEnv noHome("HOME", nullptr);
    zttest::ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(ZTPath::documents(def).utf8Str(), "/default");
}

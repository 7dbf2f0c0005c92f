// zentor::Dir and ZTPath::realpath on a real temporary tree.
#include <zentor/misc/ZTDir.hxx>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <tests/support/temp_dir.hxx>
#include <tests/support/scoped_env.hxx>

using zentor::Dir;

namespace {

// The order of the paths is kept, so comparing the result with an expected list checks the
// sequence that children() returns as well as the set of names.
std::vector<std::string> names(const PathList& paths)
{
    std::vector<std::string> out;
    for (const ZTPath& p : paths) out.push_back(p.file());
    return out;
}

// a, .b (a file), .git (a directory), sub and some more.
struct ListingTree : zttest::TempDir {
    ListingTree()
    {
        write("a");
        write(".b");
        mkdir(".git");
        mkdir("sub");
        write("model.xml");
        write("other.XML");
        write("m1.ac");
        write("m22.ac");
        symlink(*this / "sub", "linked-dir");
        symlink(*this / "a", "linked-file");
        // A link without a target is neither a directory nor a file, so "dangling" appears in none
        // of the expected lists, not even with flags 0.
        symlink(*this / "nowhere", "dangling");
        // This is the plain system call, so it needs the full path. A fifo is no regular file and
        // no directory, and the listings leave it out.
        mkfifo((*this / "fifo").c_str(), 0600);
    }
};

using Strings = std::vector<std::string>;

} // namespace

TEST(Dir, ChildrenByKindAndPattern)
{
    ListingTree tree;
    const Dir dir{ZTPath(tree.path())};
    struct Case {
        int flags;
        const char* filter;
        Strings expected;
    };
    // Flags 0 gives both kinds, yet it hides the file .b while keeping the directory .git. Asking
    // for DIRECTORIES alone brings in "." and ".." unless SKIP_DOT_ENTRIES is added. A filter with
    // a leading dot is a case-sensitive suffix, so ".xml" misses other.XML. "?" stands for one
    // character, so "m?.ac" takes m1.ac but not m22.ac, and a filter without wildcards must equal
    // the whole name: "a" does not match m1.ac.
    const Case cases[] = {
        {0, "", {".git", "a", "linked-dir", "linked-file", "m1.ac", "m22.ac", "model.xml", "other.XML", "sub"}},
        {Dir::DIRECTORIES, "", {".", "..", ".git", "linked-dir", "sub"}},
        {Dir::DIRECTORIES | Dir::SKIP_DOT_ENTRIES, "", {".git", "linked-dir", "sub"}},
        {Dir::FILES, "", {"a", "linked-file", "m1.ac", "m22.ac", "model.xml", "other.XML"}},
        {Dir::FILES | Dir::WITH_HIDDEN, "", {".b", "a", "linked-file", "m1.ac", "m22.ac", "model.xml", "other.XML"}},
        {Dir::FILES, ".xml", {"model.xml"}},
        {Dir::FILES, "m?.ac", {"m1.ac"}},
        {Dir::FILES, "m*.ac", {"m1.ac", "m22.ac"}},
        {Dir::FILES, "a", {"a"}},
        {0, ".nothing", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(dir.children(c.flags, c.filter)), c.expected)
            << "flags " << std::hex << c.flags << " filter '" << c.filter << "'";

    // Without arguments "." and ".." are left out too, which puts .git first. Each entry is a path
    // that includes the listed directory, not a bare name.
    const PathList all = dir.children();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].utf8Str(), tree / ".git");
    // A directory that does not exist lists as empty.
    EXPECT_TRUE(Dir(ZTPath(tree / "missing")).children().empty());
}

TEST(Dir, CreateBuildsMissingParents)
{
    zttest::TempDir tree;
    Dir existing{ZTPath(tree.path())};
    // create() reports whether it made the directory, so one that already exists gives false.
    EXPECT_FALSE(existing.create(0755));
    Dir nested{ZTPath(tree / "t/a/b")};
    EXPECT_FALSE(nested.exists());
    EXPECT_TRUE(nested.create(0750));
    EXPECT_TRUE(nested.exists()) << "caching is off: the handle sees the change at once";
    EXPECT_TRUE(ZTPath(tree / "t/a").isDir());
    tree.write("file");
    // A regular file stands where the parent directory would have to be, so nothing can be created
    // below it.
    EXPECT_FALSE(Dir(ZTPath(tree / "file/x")).create(0755));
    // The two-argument constructor joins a relative name to a base directory.
    EXPECT_EQ(Dir(ZTPath(tree.path()), "t").path().utf8Str(), tree / "t");
}

TEST(Dir, RemoveAloneOrWithItsTree)
{
    zttest::TempDir tree;
    tree.mkdir("full");
    tree.mkdir("full/deeper");
    tree.write("full/deeper/f");
    // A hidden entry also keeps a directory from being removed, so recursive removal must find it
    // although a default listing would omit it.
    tree.write("full/.hidden");
    Dir full{ZTPath(tree / "full")};
    EXPECT_FALSE(full.remove(false)) << "not empty";
    EXPECT_TRUE(full.exists());
    EXPECT_TRUE(full.remove(true));
    EXPECT_FALSE(zttest::TempDir::exists(tree / "full"));
    EXPECT_FALSE(full.remove(true)) << "already gone";

    tree.mkdir("empty");
    Dir empty{ZTPath(tree / "empty")};
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.remove(false));
    // A missing directory counts as empty and clearing it succeeds, while a plain file does not
    // count as empty.
    EXPECT_TRUE(Dir(ZTPath(tree / "never")).isEmpty());
    tree.write("plain");
    EXPECT_FALSE(Dir(ZTPath(tree / "plain")).isEmpty());
    EXPECT_TRUE(Dir(ZTPath(tree / "never")).removeChildren());
}

TEST(Dir, RecursiveRemovalNeverFollowsLinksOutOfTheTree)
{
    zttest::TempDir tree;
    // Outside the tree to be removed: a directory with a file, and a file.
    tree.mkdir("outside");
    tree.write("outside/precious", "keep");
    // The file is made read-only below, so a later change of its mode shows up even when its
    // content survives.
    tree.write("lonely", "keep too");
    ::chmod((tree / "lonely").c_str(), 0440);

    tree.mkdir("doomed");
    tree.mkdir("doomed/sub");
    tree.symlink(tree / "outside", "doomed/dirlink");
    // This link lies one level down, so the rule about links must hold in the recursion and not
    // just for direct children.
    tree.symlink(tree / "outside", "doomed/sub/deeplink");
    tree.symlink(tree / "lonely", "doomed/filelink");
    tree.symlink(tree / "nowhere", "doomed/dangling");

    EXPECT_TRUE(Dir(ZTPath(tree / "doomed")).remove(true));
    EXPECT_FALSE(zttest::TempDir::exists(tree / "doomed"));
    EXPECT_EQ(zttest::readFile(tree / "outside/precious"), "keep");
    EXPECT_EQ(zttest::readFile(tree / "lonely"), "keep too");
    EXPECT_EQ(zttest::TempDir::mode(tree / "lonely"), 0440u);

    // A handle whose own path is a link: the link goes, the directory stays.
    tree.symlink(tree / "outside", "handle");
    // removeChildren() refuses a link and leaves the target's content alone, while remove(true)
    // deletes the link itself.
    EXPECT_FALSE(Dir(ZTPath(tree / "handle")).removeChildren());
    EXPECT_TRUE(zttest::TempDir::exists(tree / "outside/precious"));
    EXPECT_TRUE(Dir(ZTPath(tree / "handle")).remove(true));
    EXPECT_FALSE(zttest::TempDir::exists(tree / "handle"));
    EXPECT_EQ(zttest::readFile(tree / "outside/precious"), "keep");
}

TEST(Dir, TempDirIsPrivateUniqueAndCanRemoveItself)
{
    zttest::TempDir tree;
    // tempDir() takes its base from TMPDIR, which places the new directories inside this tree.
    zttest::ScopedEnv tmp("TMPDIR", tree.path().c_str());
    std::set<std::string> seen;
    std::string kept;
    for (int i = 0; i < 5; ++i) {
        Dir t = Dir::tempDir("zt-unit-");
        ASSERT_FALSE(t.isNull());
        const std::string path = t.path().utf8Str();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(path.rfind(tree / "zt-unit-", 0), 0u) << path;
        EXPECT_EQ(zttest::TempDir::mode(path), 0700u);
        EXPECT_TRUE(seen.insert(path).second) << "unique";
        kept = path;
    }
    // Each handle was destroyed at the end of its loop pass, yet the directory is still there.
    EXPECT_TRUE(zttest::TempDir::exists(kept)) << "not removed unless asked";
    std::string removed;
    {
        Dir t = Dir::tempDir("zt-gone-");
        removed = t.path().utf8Str();
        t.setRemoveOnDestroy();
        ::mkdir((removed + "/inner").c_str(), 0700);
        // write() takes a name relative to the tree, so the tree's path and the slash after it are
        // cut off first. The nested file makes the destructor remove a directory that is not
        // empty.
        tree.write(removed.substr(tree.path().size() + 1) + "/inner/file");
    }
    EXPECT_FALSE(zttest::TempDir::exists(removed));

    // The base directory must exist already. tempDir() does not create it and answers with a null
    // Dir.
    zttest::ScopedEnv missing("TMPDIR", (tree / "no/such/dir").c_str());
    EXPECT_TRUE(Dir::tempDir("zt-fail-").isNull());
}

TEST(Dir, CurrentFileAndParent)
{
    zttest::TempDir tree;
    zttest::ScopedCwd cwd(tree.path());
    EXPECT_EQ(Dir::current().path().utf8Str(), tree.path());
    const Dir dir{ZTPath(tree.path())};
    EXPECT_EQ(dir.file("x.xml").utf8Str(), tree / "x.xml");
    // Neither a nor a/b exists here: parent() works on the path alone.
    EXPECT_EQ(Dir(ZTPath(tree / "a/b")).parent().path().utf8Str(), tree / "a");
    EXPECT_TRUE(Dir().isNull());
}

TEST(ZTPathRealpath, ResolvesLinksDotsAndMissingTails)
{
    zttest::TempDir tree;
    tree.mkdir("real");
    tree.mkdir("real/inner");
    tree.mkdir("elsewhere");
    tree.symlink(tree / "real", "link");
    tree.symlink(tree / "elsewhere/not-yet", "real/dangling");
    // A relative target counts from the directory that holds the link, so this one leads from real
    // up to elsewhere.
    tree.symlink("../elsewhere", "real/relative-link");
    zttest::ScopedCwd cwd(tree.path());

    struct Case {
        std::string in;
        std::string out;
    };
    // Links are followed as far as the path exists, and the missing rest is appended with its dots
    // worked out in the text: real/missing/.. drops "missing" and gives real. An empty path means
    // the working directory. The expected strings start with tree.path(), so that path must
    // contain no links itself.
    const Case cases[] = {
        {tree / "link/inner", tree / "real/inner"},
        {tree / "real/./inner/..", tree / "real"},
        {tree / "link/missing/file.txt", tree / "real/missing/file.txt"},
        {tree / "real/missing/..", tree / "real"},
        {tree / "real/missing/./x", tree / "real/missing/x"},
        {tree / "real/dangling", tree / "elsewhere/not-yet"}, // where a write would land
        {tree / "real/dangling/below", tree / "elsewhere/not-yet/below"},
        {tree / "real/relative-link/new", tree / "elsewhere/new"},
        {"real/inner", tree / "real/inner"},
        {"missing-rel", tree / "missing-rel"},
        {"", tree.path()},
        {"/zt-missing-root-entry/..", "/"},
    };
    for (const Case& c : cases) {
        const ZTPath resolved = ZTPath(c.in).realpath();
        EXPECT_EQ(resolved.utf8Str(), c.out) << c.in;
        EXPECT_EQ(resolved.permissionChecker(), nullptr);
    }

    // Links that loop never resolve forever.
    tree.symlink(tree / "loop-b", "loop-a");
    tree.symlink(tree / "loop-a", "loop-b");
    // Only termination with a non-null path is required; which path comes back for a loop is left
    // open.
    EXPECT_FALSE(ZTPath(tree / "loop-a").realpath().isNull());
}

// The read and write allow lists of script file access.
#include <zentor/misc/ZTPath.hxx>

#include <gtest/gtest.h>

#include <tests/support/temp_dir.hxx>

namespace {

const ZTPath::Permissions READ{true, false};
const ZTPath::Permissions WRITE{false, true};
const ZTPath::Permissions BOTH{true, true};

class PathRules : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        ZTPath::clearAllowedPaths(false);
        ZTPath::clearAllowedPaths(true);
    }
    static bool readable(const std::string& p) { return !ZTPath(p).validate(false).isNull(); }
    static bool writable(const std::string& p) { return !ZTPath(p).validate(true).isNull(); }

    zttest::TempDir tree;
};

} // namespace

TEST_F(PathRules, EmptyListsRefuseEverythingAndStarAdmitsEverything)
{
    EXPECT_TRUE(ZTPath(tree.path()).validate(false).isNull());
    EXPECT_TRUE(ZTPath("/").validate(true).isNull());
    ZTPath::addAllowedPath("*", false);
    EXPECT_EQ(ZTPath(tree.path()).validate(false).utf8Str(), tree.path());
    EXPECT_TRUE(readable("/"));
    EXPECT_FALSE(writable(tree.path()));
    EXPECT_EQ(ZTPath::allowedPaths(false), std::vector<std::string>{"*"});
}

TEST_F(PathRules, TreesFilesAndPatterns)
{
    tree.mkdir("data");
    ASSERT_TRUE(ZTPath::allowTree(tree / "data", READ));
    EXPECT_EQ(ZTPath::allowedPaths(false),
              (std::vector<std::string>{tree / "data", tree / "data/*"}));
    EXPECT_TRUE(ZTPath::allowedPaths(true).empty());

    struct Case {
        std::string path;
        bool read;
    };
    const Case cases[] = {
        {tree / "data", true},
        {tree / "data/a/b.xml", true},
        {tree / "database.xml", false},
        {tree / "data/../secret", false},     // judged by where it points
        {tree.path() + "\\data\\f", true},    // backslashes normalise first
        {tree / "data/x/../../secret", false},
        {tree / "data//a", true},             // empty components
        {tree.path() + "//data///f", true},
        {tree / "data//../secret", false},
        {tree / "data/", true},               // trailing slashes
        {tree / "data/..//", false},
        {tree / "data/.", true},
        {tree / "data/./x/.", true},
        {tree / "data/a/../../data/b", true},
        {tree / "DATA/a", false},             // case matters
        {tree / "Data", false},
        {tree / "data-x/y", false},           // a prefix of the name is not the tree
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readable(c.path), c.read) << c.path;
        EXPECT_FALSE(writable(c.path)) << c.path;
    }

    ASSERT_TRUE(ZTPath::allowFile(tree / "out.log", BOTH));
    EXPECT_TRUE(writable(tree / "out.log"));
    EXPECT_FALSE(writable(tree / "out.log2"));

    // The first '*' is the wildcard; a pattern is matched at both ends.
    ZTPath::addAllowedPath(tree / "a*b", true);
    EXPECT_TRUE(writable(tree / "ab"));
    EXPECT_TRUE(writable(tree / "a/x/b"));
    EXPECT_FALSE(writable(tree / "a/x/bc"));
    ZTPath::addAllowedPath(tree / "q*r*", true);
    EXPECT_TRUE(writable(tree / "qzr*"));
    EXPECT_FALSE(writable(tree / "qzrz"));
}

TEST_F(PathRules, StarInTheResolvedTextIsRefused)
{
    EXPECT_FALSE(ZTPath::allowFile(tree / "we*rd", BOTH));
    EXPECT_FALSE(ZTPath::allowTree(tree / "we*rd", BOTH));
    EXPECT_TRUE(ZTPath::allowedPaths(false).empty());
    EXPECT_TRUE(ZTPath::allowedPaths(true).empty());
}

TEST_F(PathRules, LinksCannotLeadOutOfAnAllowedTree)
{
    tree.mkdir("sandbox");
    tree.mkdir("outside");
    tree.write("outside/secret", "s");
    tree.symlink(tree / "outside", "sandbox/door");
    tree.symlink(tree / "outside/planted", "sandbox/trap"); // dangling: a write would create it
    tree.write("sandbox/own", "o");
    ASSERT_TRUE(ZTPath::allowTree(tree / "sandbox", BOTH));

    EXPECT_TRUE(readable(tree / "sandbox/own"));
    EXPECT_FALSE(readable(tree / "sandbox/door/secret"));
    EXPECT_FALSE(writable(tree / "sandbox/door/new"));
    EXPECT_FALSE(writable(tree / "sandbox/trap"));
    EXPECT_FALSE(writable(tree / "sandbox/door/../outside/secret"));

    // An allowed tree reached through a link is judged by its real place.
    tree.symlink(tree / "sandbox", "alias");
    EXPECT_TRUE(readable(tree / "alias/own"));
    EXPECT_EQ(ZTPath(tree / "alias/own").validate(false).utf8Str(), tree / "sandbox/own");
}

TEST_F(PathRules, CheckerRestrictsStatusAndOperations)
{
    tree.mkdir("ro");
    tree.mkdir("rw");
    tree.write("ro/f");
    tree.write("rw/f");
    ZTPath::allowTree(tree / "ro", READ);
    ZTPath::allowTree(tree / "rw", BOTH);

    const ZTPath::Permissions relative = ZTPath::VexaIORulesChecker(ZTPath("rw/f"));
    EXPECT_FALSE(relative.read);
    EXPECT_FALSE(relative.write);
    ZTPath::addAllowedPath("*", false);
    EXPECT_FALSE(ZTPath::VexaIORulesChecker(ZTPath("rw/f")).read) << "relative is never accepted";

    ZTPath ro(tree / "ro/f", ZTPath::VexaIORulesChecker);
    EXPECT_TRUE(ro.canRead());
    EXPECT_FALSE(ro.canWrite());
    EXPECT_FALSE(ro.remove());
    EXPECT_FALSE(ro.touch());
    EXPECT_TRUE(zttest::TempDir::exists(tree / "ro/f"));
    ZTPath roDir(tree / "ro/new/file", ZTPath::VexaIORulesChecker);
    EXPECT_EQ(roDir.create_dir(0755), -3);

    ZTPath rw(tree / "rw/f", ZTPath::VexaIORulesChecker);
    EXPECT_TRUE(rw.canWrite());
    EXPECT_FALSE(rw.rename(ZTPath(tree / "ro/g", ZTPath::VexaIORulesChecker)));
    EXPECT_TRUE(zttest::TempDir::exists(tree / "rw/f"));
    EXPECT_TRUE(rw.remove());
}

TEST_F(PathRules, LinkChainsTooLongToFollowAreRefused)
{
    // A chain of dangling links longer than the system follows: no step of
    // it resolves, and the last link points out of the tree. The chain must
    // be refused, not admitted under the name of one of its links.
    tree.mkdir("sandbox");
    tree.mkdir("outside");
    const int links = 45;
    for (int i = 0; i < links; ++i) {
        const std::string next =
            i + 1 < links ? tree / ("sandbox/l" + std::to_string(i + 1)) : tree / "outside/planted";
        tree.symlink(next, "sandbox/l" + std::to_string(i));
    }
    ASSERT_TRUE(ZTPath::allowTree(tree / "sandbox", BOTH));
    for (int start : {0, 3, 10}) {
        const std::string p = tree / ("sandbox/l" + std::to_string(start));
        EXPECT_FALSE(writable(p)) << p;
        EXPECT_FALSE(readable(p)) << p;
    }
    // A short chain resolves to where it ends.
    EXPECT_EQ(ZTPath(tree / "sandbox/l40").realpath().utf8Str(), tree / "outside/planted");
    EXPECT_FALSE(writable(tree / "sandbox/l40"));
}

TEST_F(PathRules, RealNamesWithBackslashesAreRefused)
{
    // A path text reads '\' as a separator, so a real name holding one cannot
    // be named by the text the rules would hand back: sandbox/e\secret would
    // come back as sandbox/e/secret, which leads through the link e.
    tree.mkdir("sandbox");
    tree.mkdir("outside");
    tree.write("outside/secret", "s");
    tree.symlink(tree / "outside", "sandbox/e");
    tree.write("sandbox/e\\secret", "inside");
    tree.symlink("e\\secret", "sandbox/to-real-name");
    tree.symlink(tree / "sandbox/e\\secret", "sandbox/to-real-name-absolute");
    ASSERT_TRUE(ZTPath::allowTree(tree / "sandbox", BOTH));
    for (const char* name : {"sandbox/to-real-name", "sandbox/to-real-name-absolute"}) {
        EXPECT_FALSE(readable(tree / name)) << name;
        EXPECT_FALSE(writable(tree / name)) << name;
    }
    EXPECT_FALSE(readable(tree / "sandbox/e/secret"));
}

TEST_F(PathRules, LinksAreRemovedAndReplacedWhereTheyLive)
{
    // Removing or renaming onto a link changes the link's directory, not its
    // target: a link outside the tree that points in stays out of reach, and
    // a link inside that points out may go.
    tree.mkdir("sandbox");
    tree.mkdir("outside");
    tree.write("sandbox/f", "inside");
    tree.write("sandbox/g", "moved");
    tree.write("outside/secret", "s");
    tree.symlink(tree / "sandbox/f", "outside/into-sandbox");
    tree.symlink(tree / "outside/secret", "sandbox/out");
    ASSERT_TRUE(ZTPath::allowTree(tree / "sandbox", BOTH));
    const auto checked = [this](const std::string& rel) {
        return ZTPath(tree / rel, ZTPath::VexaIORulesChecker);
    };

    EXPECT_FALSE(checked("outside/into-sandbox").remove());
    EXPECT_FALSE(checked("sandbox/g").rename(checked("outside/into-sandbox")));
    EXPECT_FALSE(checked("outside/into-sandbox").rename(checked("sandbox/moved-link")));
    EXPECT_TRUE(zttest::TempDir::exists(tree / "outside/into-sandbox"));
    EXPECT_EQ(zttest::readFile(tree / "sandbox/g"), "moved");

    EXPECT_TRUE(checked("sandbox/out").remove());
    EXPECT_FALSE(zttest::TempDir::exists(tree / "sandbox/out"));
    EXPECT_EQ(zttest::readFile(tree / "outside/secret"), "s");
    EXPECT_FALSE(checked("outside/secret").remove());
    EXPECT_TRUE(checked("sandbox/f").remove());
}

// Remembered data file look-ups give what osgDB's look-up gives, found or
// not, for every search that can tell them apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <osgDB/Callbacks>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <zentor/scene/util/ZTDataFileCache.hxx>

#include "support/temp_dir.hxx"

using zentor::ztFindDataFile;

namespace {

osg::ref_ptr<osgDB::Options> searching(const std::vector<std::string>& paths)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    for (const std::string& p : paths) options->getDatabasePathList().push_back(p);
    return options;
}

class CountingFind : public osgDB::FindFileCallback {
public:
    std::string findDataFile(const std::string& name, const osgDB::Options* options,
                             osgDB::CaseSensitivity cs) override
    {
        ++calls;
        return osgDB::Registry::instance()->findDataFileImplementation(name, options, cs);
    }
    int calls = 0;
};

} // namespace

TEST(ZTDataFileCache, AnswersAsOsgDBDoes)
{
    zentor::ztForgetDataFiles();
    zttest::TempDir a, b;
    a.write("LOD/e000n42-12x12/e008n46-2x2.bqx.gz");
    b.write("e008n46-2x2.flt");
    b.write("Lower/case.flt");
    struct Case {
        std::string name;
        std::vector<std::string> paths;
        osgDB::CaseSensitivity cs;
    };
    const Case cases[] = {
        {"LOD/e000n42-12x12/e008n46-2x2.bqx.gz", {a.path()}, osgDB::CASE_SENSITIVE},
        {"LOD/e000n42-12x12/e008n46-2x2.bqx.gz", {b.path()}, osgDB::CASE_SENSITIVE},
        {"LOD/e000n42-12x12/e008n46-2x2.bqx.gz", {b.path(), a.path()}, osgDB::CASE_SENSITIVE},
        // The simple name is looked for too when the path does not find it.
        {"LOD/e000n42-12x12/e008n46-2x2.flt", {a.path(), b.path()}, osgDB::CASE_SENSITIVE},
        {"LOD/e000n42-12x12/e008n46-2x2.flt", {a.path()}, osgDB::CASE_SENSITIVE},
        {"Lower/CASE.flt", {b.path()}, osgDB::CASE_SENSITIVE},
        {"Lower/CASE.flt", {b.path()}, osgDB::CASE_INSENSITIVE},
        {a.file("LOD/e000n42-12x12/e008n46-2x2.bqx.gz"), {}, osgDB::CASE_SENSITIVE},
        {"missing.zpt", {a.path(), b.path()}, osgDB::CASE_SENSITIVE},
    };
    for (int round = 0; round < 2; ++round)  // the second round is answered from memory
        for (const Case& c : cases) {
            const osg::ref_ptr<osgDB::Options> options = searching(c.paths);
            EXPECT_EQ(ztFindDataFile(c.name, options.get(), c.cs), osgDB::findDataFile(c.name, options.get(), c.cs))
                << c.name << " in " << c.paths.size() << " paths, round " << round;
        }
    EXPECT_NE(ztFindDataFile("LOD/e000n42-12x12/e008n46-2x2.bqx.gz", searching({a.path()}).get()), "");
    EXPECT_EQ(ztFindDataFile("e008n46-2x2.flt", nullptr), osgDB::findDataFile("e008n46-2x2.flt", nullptr));

    // The registry's data file paths are part of the search.
    osgDB::FilePathList& registryPaths = osgDB::Registry::instance()->getDataFilePathList();
    const osgDB::FilePathList saved = registryPaths;
    registryPaths.push_back(b.path());
    EXPECT_EQ(ztFindDataFile("e008n46-2x2.flt", nullptr), b.file("e008n46-2x2.flt"));
    registryPaths = saved;
    EXPECT_EQ(ztFindDataFile("e008n46-2x2.flt", nullptr), "");
}

// Paths through links, dots, relative search paths and the working directory.
TEST(ZTDataFileCache, AnswersAsOsgDBDoesThroughLinksDotsAndTheWorkingDirectory)
{
    zentor::ztForgetDataFiles();
    zttest::TempDir dir;
    dir.write("real/LOD/a/tile.bqx.gz");
    dir.write("real/plain.flt");
    dir.write("cwd/here.flt");
    dir.write("cwd/sub/there.flt");
    dir.symlink(dir.file("real"), "linked");
    dir.symlink(dir.file("nowhere"), "real/dangling.flt");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.file("cwd").c_str()), 0);
    const std::vector<std::vector<std::string>> searches = {
        {dir.file("linked")}, {dir.file("real") + "/"}, {dir.file("real/.")}, {dir.file("cwd/../real")},
        {"sub"}, {"../real"}, {""}, {dir.file("missing"), dir.file("real")}, {}};
    const char* names[] = {"LOD/a/tile.bqx.gz", "LOD/b/tile.bqx.gz", "plain.flt", "./plain.flt", "dangling.flt",
                           "here.flt", "sub/there.flt", "there.flt", "x/y/here.flt", "../cwd/here.flt",
                           "LOD/a/../a/tile.bqx.gz", "missing.flt"};
    for (int round = 0; round < 2; ++round)
        for (const auto& search : searches)
            for (const char* name : names) {
                const osg::ref_ptr<osgDB::Options> options = searching(search);
                EXPECT_EQ(ztFindDataFile(name, options.get()), osgDB::findDataFile(name, options.get()))
                    << name << " in " << (search.empty() ? std::string("no path") : search.back());
            }
    ASSERT_EQ(chdir(saved), 0);
}

TEST(ZTDataFileCache, RemembersUntilToldToForget)
{
    zentor::ztForgetDataFiles();
    zttest::TempDir dir;
    const osg::ref_ptr<osgDB::Options> options = searching({dir.path()});
    EXPECT_EQ(ztFindDataFile("late.bqx.gz", options.get()), "");
    EXPECT_EQ(ztFindDataFile("LOD/late.bqx.gz", options.get()), "");
    dir.write("late.bqx.gz");
    dir.write("LOD/late.bqx.gz");
    EXPECT_EQ(ztFindDataFile("late.bqx.gz", options.get()), "") << "files are taken not to come while a run lasts";
    EXPECT_EQ(ztFindDataFile("LOD/late.bqx.gz", options.get()), "");
    zentor::ztForgetDataFiles();
    EXPECT_EQ(ztFindDataFile("late.bqx.gz", options.get()), dir.file("late.bqx.gz"));
    EXPECT_EQ(ztFindDataFile("LOD/late.bqx.gz", options.get()), dir.file("LOD/late.bqx.gz"));
}

TEST(ZTDataFileCache, FindFileCallbacksAreAskedEveryTime)
{
    zentor::ztForgetDataFiles();
    zttest::TempDir dir;
    dir.write("x.flt");
    osg::ref_ptr<CountingFind> callback = new CountingFind;
    osg::ref_ptr<osgDB::Options> options = searching({dir.path()});
    options->setFindFileCallback(callback.get());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ztFindDataFile("x.flt", options.get()), dir.file("x.flt"));
    EXPECT_EQ(callback->calls, 3);

    osg::ref_ptr<CountingFind> registryCallback = new CountingFind;
    osgDB::Registry::instance()->setFindFileCallback(registryCallback.get());
    const osg::ref_ptr<osgDB::Options> plain = searching({dir.path()});
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ztFindDataFile("x.flt", plain.get()), dir.file("x.flt"));
    osgDB::Registry::instance()->setFindFileCallback(nullptr);
    EXPECT_EQ(registryCallback->calls, 2);
}

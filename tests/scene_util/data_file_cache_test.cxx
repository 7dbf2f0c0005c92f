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

using zentor::ZTDataFileSearch;
using zentor::ztFindDataFile;

namespace {

// Keeps the order of the paths, which decides the place that wins when several hold the name. An
// empty list gives options without any database path.
osg::ref_ptr<osgDB::Options> searching(const std::vector<std::string>& paths)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    for (const std::string& p : paths) options->getDatabasePathList().push_back(p);
    return options;
}

// Counts the look-ups that reach it and answers them as osgDB would without a callback. It calls
// the registry's implementation function because findDataFile would ask the installed callback
// again and recurse without end.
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
    // The memory is shared by the whole process, so answers left by an earlier test must go first.
    zentor::ztForgetDataFiles();
    zttest::TempDir a, b;
    // The two folders hold the same stem with different endings: a has the .bqx.gz below its LOD
    // folder, b has the .flt at its top. The cases play the full path and the simple name against
    // each other.
    a.write("LOD/e000n42-12x12/e008n46-2x2.bqx.gz");
    b.write("e008n46-2x2.flt");
    b.write("Lower/case.flt");
    struct Case {
        std::string name;
        std::vector<std::string> paths;
        osgDB::CaseSensitivity cs;
    };
    // For example, the .flt below LOD is in neither folder under that path, but b holds
    // e008n46-2x2.flt at its top, so searching a and b finds it there, while searching a alone
    // finds nothing. The absolute name needs no path at all.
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
            // The expected answer is taken from osgDB while the test runs, so the cases need no
            // fixed results of their own.
            const std::string osgAnswer = osgDB::findDataFile(c.name, options.get(), c.cs);
            EXPECT_EQ(ztFindDataFile(c.name, options.get(), c.cs), osgAnswer)
                << c.name << " in " << c.paths.size() << " paths, round " << round;
            EXPECT_EQ(ZTDataFileSearch(options.get(), c.cs).find(c.name), osgAnswer)
                << c.name << " in " << c.paths.size() << " paths, round " << round;
        }
    // Guards against a test in which both sides agree merely because nothing is found.
    EXPECT_NE(ztFindDataFile("LOD/e000n42-12x12/e008n46-2x2.bqx.gz", searching({a.path()}).get()), "");
    EXPECT_EQ(ztFindDataFile("e008n46-2x2.flt", nullptr), osgDB::findDataFile("e008n46-2x2.flt", nullptr));

    // The registry's data file paths are part of the search.
    osgDB::FilePathList& registryPaths = osgDB::Registry::instance()->getDataFilePathList();
    // A copy of the list, as registryPaths refers to the registry's own list and changes with the
    // next line.
    const osgDB::FilePathList saved = registryPaths;
    registryPaths.push_back(b.path());
    // The same name was asked with null options just above, before b was in the list. An answer
    // remembered without regard to the registry's paths would be wrong here.
    EXPECT_EQ(ztFindDataFile("e008n46-2x2.flt", nullptr), b.file("e008n46-2x2.flt"));
    EXPECT_EQ(ZTDataFileSearch(nullptr).find("e008n46-2x2.flt"), b.file("e008n46-2x2.flt"));
    EXPECT_EQ(ZTDataFileSearch(nullptr).find("LOD/e000n42-12x12/e008n46-2x2.flt"), b.file("e008n46-2x2.flt"));
    // The list is global, so it must be put back; the checks after it also show that the path
    // found a moment ago is not given once its folder has left the search.
    registryPaths = saved;
    EXPECT_EQ(ztFindDataFile("e008n46-2x2.flt", nullptr), "");
    EXPECT_EQ(ZTDataFileSearch(nullptr).find("e008n46-2x2.flt"), "");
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
    // One folder is reachable under two names. The answer has to be spelled with the search path
    // as given, not with the link resolved, because osgDB's answer is spelled that way.
    dir.symlink(dir.file("real"), "linked");
    // This name shows up in a listing of its folder although its target does not exist, so a
    // listing alone cannot prove that the file is there.
    dir.symlink(dir.file("nowhere"), "real/dangling.flt");
    char saved[4096];
    // The working directory belongs to the whole process and the relative searches below depend on
    // it, so it is saved here and restored at the end.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.file("cwd").c_str()), 0);
    const std::vector<std::vector<std::string>> searches = {
        {dir.file("linked")}, {dir.file("real") + "/"}, {dir.file("real/.")}, {dir.file("cwd/../real")},
        {"sub"}, {"../real"}, {""}, {dir.file("missing"), dir.file("real")}, {}};
    // Some names reach a file by a detour: x/y/here.flt has no such folder, but its simple name
    // here.flt lies in the working directory.
    const char* names[] = {"LOD/a/tile.bqx.gz", "LOD/b/tile.bqx.gz", "plain.flt", "./plain.flt", "dangling.flt",
                           "here.flt", "sub/there.flt", "there.flt", "x/y/here.flt", "../cwd/here.flt",
                           "LOD/a/../a/tile.bqx.gz", "missing.flt"};
    // Nine searches times twelve names make 108 pairs, and the second round asks them again when
    // their answers may already be remembered.
    for (int round = 0; round < 2; ++round)
        for (const auto& search : searches)
            for (const char* name : names) {
                const osg::ref_ptr<osgDB::Options> options = searching(search);
                const std::string osgAnswer = osgDB::findDataFile(name, options.get());
                EXPECT_EQ(ztFindDataFile(name, options.get()), osgAnswer)
                    << name << " in " << (search.empty() ? std::string("no path") : search.back());
                EXPECT_EQ(ZTDataFileSearch(options.get()).find(name), osgAnswer)
                    << name << " in " << (search.empty() ? std::string("no path") : search.back());
            }
    ASSERT_EQ(chdir(saved), 0);
}

// Failed look-ups are remembered as well as successful ones: files written after the first
// question stay unseen until the memory is dropped.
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
    // LOD/x/late.bqx.gz was not asked before, yet it is not found either, although its simple name
    // now exists in the folder. A newly made search therefore does not take a fresh look at the
    // disk by itself.
    for (const char* name : {"late.bqx.gz", "LOD/late.bqx.gz", "LOD/x/late.bqx.gz"})
        EXPECT_EQ(ZTDataFileSearch(options.get()).find(name), "") << name;
    zentor::ztForgetDataFiles();
    // Made after the forgetting, so that it sees the files that have come since.
    const ZTDataFileSearch search(options.get());
    EXPECT_EQ(search.find("late.bqx.gz"), dir.file("late.bqx.gz"));
    EXPECT_EQ(search.find("LOD/late.bqx.gz"), dir.file("LOD/late.bqx.gz"));
    // There is no folder LOD/x, so the simple name is tried directly in the search path. That
    // gives the file at the top and not the one in LOD.
    EXPECT_EQ(search.find("LOD/x/late.bqx.gz"), dir.file("late.bqx.gz"));
    EXPECT_EQ(ztFindDataFile("late.bqx.gz", options.get()), dir.file("late.bqx.gz"));
    EXPECT_EQ(ztFindDataFile("LOD/late.bqx.gz", options.get()), dir.file("LOD/late.bqx.gz"));
}

// A callback may answer differently each time, so its answers must not be remembered, nor may a
// listing answer in its place.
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
    const ZTDataFileSearch search(options.get());
    // One call per name brings the count from 3 to 6. The missing names are passed on too, and
    // LOD/missing.flt costs one call, without a second one for its simple name.
    for (const char* name : {"x.flt", "missing.flt", "LOD/missing.flt"}) search.find(name);
    EXPECT_EQ(callback->calls, 6);

    osg::ref_ptr<CountingFind> registryCallback = new CountingFind;
    const osg::ref_ptr<osgDB::Options> plain = searching({dir.path()});
    // Made before the registry gets its callback. The look-up below must still reach the callback,
    // so a search may not settle at construction whether there is one.
    const ZTDataFileSearch searchMadeBefore(plain.get());
    osgDB::Registry::instance()->setFindFileCallback(registryCallback.get());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ztFindDataFile("x.flt", plain.get()), dir.file("x.flt"));
    EXPECT_EQ(searchMadeBefore.find("missing.flt"), "");
    // The registry outlives the test and would hand later look-ups to this callback.
    osgDB::Registry::instance()->setFindFileCallback(nullptr);
    // Two calls from the loop and one from the search made earlier.
    EXPECT_EQ(registryCallback->calls, 3);
}

// A search tells from its listings alone that nothing under a folder with a
// given own name can be found only when no place holds either.
TEST(ZTDataFileCache, NowhereUnderAFolderOnlyWhenNoPlaceHoldsItOrTheName)
{
    zentor::ztForgetDataFiles();
    zttest::TempDir a, b;
    a.write("LOD/x/tile.flt");
    b.write("tile.bqx.gz");
    b.write("other/y.flt");
    struct Case {
        std::vector<std::string> paths;
        const char* folder;
        const char* simple;
        bool nowhere;
    };
    // False means "cannot be ruled out", not "exists": b holds the folder other, so the answer is
    // false although other/x/x.flt is not there. For LOD and tile.flt, b lists neither name and
    // the answer is true.
    const Case cases[] = {
        {{a.path()}, "LOD", "tile.flt", false},          // the folder is there
        {{b.path()}, "LOD", "tile.flt", true},
        {{b.path(), a.path()}, "LOD", "tile.flt", false},
        {{b.path()}, "LOD", "tile.bqx.gz", false},       // the own name is there
        {{b.path()}, "other", "x.flt", false},
        {{a.file("missing")}, "LOD", "tile.flt", true},
        {{}, "LOD", "tile.flt", true},
        {{"relative/path"}, "LOD", "tile.flt", false},    // not listed: cannot tell
    };
    for (const Case& c : cases) {
        const osg::ref_ptr<osgDB::Options> options = searching(c.paths);
        const ZTDataFileSearch search(options.get());
        const std::string name = std::string(c.folder) + "/x/" + c.simple;
        EXPECT_EQ(search.nowhereUnder(c.folder, c.simple), c.nowhere)
            << name << " in " << (c.paths.empty() ? std::string("no path") : c.paths.front());
        // Just the true answers are a promise that can be checked: a caller may skip the look-up,
        // so both look-ups must come back empty.
        if (c.nowhere) {
            EXPECT_EQ(osgDB::findDataFile(name, options.get()), "") << name;
            EXPECT_EQ(search.find(name), "") << name;
        }
    }
    // The same search over b gives true in the table above; the callback alone turns it to false,
    // as listings cannot tell what it would answer.
    osg::ref_ptr<osgDB::Options> asking = searching({b.path()});
    asking->setFindFileCallback(new CountingFind);
    EXPECT_FALSE(ZTDataFileSearch(asking.get()).nowhereUnder("LOD", "tile.flt")) << "a callback decides";
}

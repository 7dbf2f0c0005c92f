// The start-up steps ovviewer and ovelev share: where data and scenery are,
// the preferences, the libraries and the reader options loads start from.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/SceneStartup.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/log_recorder.hxx>
#include <tests/support/scoped_env.hxx>
#include <tests/support/temp_dir.hxx>

using namespace zentor;

namespace {

// One row of the two precedence tests below. A std::nullopt source is absent while an empty string
// is present but blank, and the rows expect different results for the two, so they must not be
// merged.
struct RootCase {
    std::optional<std::string> commandLine;
    std::optional<std::string> env;
    std::string expected;
};

} // namespace

TEST(SceneStartup, DataRootComesFromTheCommandLineThenTheEnvironmentThenTheFallback)
{
    const RootCase cases[] = {
        {std::string("/given"), std::string("/env"), "/given"},
        {std::nullopt, std::string("/env/"), "/env/"},  // as written: no trailing slash taken off
        {std::nullopt, std::string(""), ""},
        {std::nullopt, std::nullopt, "/fallback"},
    };
    for (const RootCase& c : cases) {
        // Built inside the loop so that its lifetime is one row; it has to come before the call,
        // which depends on the variable's state at that moment.
        zttest::ScopedEnv env("OV_ROOT", c.env);
        EXPECT_EQ(sceneDataRootText(c.commandLine, "/fallback"), c.expected) << c.expected;
    }
}

TEST(SceneStartup, SceneryPathComesFromTheCommandLineThenTheEnvironmentThenTheDataRoot)
{
    // With neither source given the result is derived: data root "/root" plus "/Scenery" gives
    // "/root/Scenery".
    const RootCase cases[] = {
        {std::string("/given"), std::string("/env"), "/given"},
        {std::nullopt, std::string("/env"), "/env"},
        {std::nullopt, std::string(""), ""},  // set but empty: no scenery, not the data root's
        {std::nullopt, std::nullopt, "/root/Scenery"},
    };
    for (const RootCase& c : cases) {
        zttest::ScopedEnv env("OV_SCENERY", c.env);
        EXPECT_EQ(sceneSceneryPath(c.commandLine, ZTPath("/root")).utf8Str(), c.expected) << c.expected;
    }
}

TEST(SceneStartup, DefaultsAreReadOrTheSeasonIsSummerWithOneAlert)
{
    zttest::TempDir dir("zt-scene-startup");
    // The season here differs from the summer fallback, so reading winter back shows that the
    // value came from this file.
    dir.write("good/defaults.xml", "<PropertyList><sim><startup><season>winter</season></startup></sim>"
                                   "</PropertyList>");
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    // One recorder spans both reads and its counts add up: 0 after the good directory, then 1, so
    // the alert belongs to the second read.
    zttest::LogRecorder log;
    readSceneDefaults(ZTPath(dir.file("good")), props.get());
    EXPECT_EQ(props->getStringValue("sim/startup/season"), "winter");
    EXPECT_EQ(log.count("Problems loading"), 0);

    // A new tree, since the first already holds winter and would hide whether the fallback was
    // written.
    ZTSharedPtr<ZTPropertyNode> fresh = new ZTPropertyNode;
    readSceneDefaults(ZTPath(dir.file("missing")), fresh.get());
    EXPECT_EQ(fresh->getStringValue("sim/startup/season"), "summer");
    EXPECT_EQ(log.count("Problems loading Orvane preferences.\nProbably OV_ROOT is not properly set."), 1);
}

TEST(SceneStartup, MissingMaterialsLeaveALibraryAndOneAlert)
{
    zttest::TempDir dir("zt-scene-startup");
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    zttest::LogRecorder log;
    // Nothing was written to the directory, so there are no materials to find, yet the caller
    // still gets a library rather than null.
    ZTSharedPtr<ZTMaterialLib> lib = startSceneLibraries(ZTPath(dir.path()), dir.path(), props.get());
    EXPECT_NE(lib.get(), nullptr);
    EXPECT_EQ(log.count("Problems loading Orvane materials.\nProbably OV_ROOT is not properly set."), 1);
}

// The bundled library, built as the program asks: effects for a program
// that draws, none for one that only queries the ground.
TEST(SceneStartup, MaterialsAreBuiltForTheUseAskedFor)
{
    for (const ZTMaterialUse use : {ZTMaterialUse::Drawing, ZTMaterialUse::GroundQueries}) {
        ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
        // The drawing case leaves the last argument out, so this also checks that Drawing is the
        // default use.
        ZTSharedPtr<ZTMaterialLib> lib =
            use == ZTMaterialUse::Drawing ? startSceneLibraries(ZTPath(ZT_DATA_DIR), ZT_DATA_DIR, props.get())
                                          : startSceneLibraries(ZTPath(ZT_DATA_DIR), ZT_DATA_DIR, props.get(), use);
        // Ends the test on null, since the lines below dereference the library; a failure for
        // Drawing therefore skips GroundQueries too.
        ASSERT_NE(lib.get(), nullptr);
        EXPECT_EQ(lib->use(), use);
        ZTMaterial* grass = lib->findAtLonLat("Grass", 8, 47);
        ASSERT_NE(grass, nullptr);
        EXPECT_TRUE(grass->get_solid());
        // Compares two truth values: Drawing needs an effect, GroundQueries needs null. Solidity,
        // checked above, is expected in both uses.
        EXPECT_EQ(grass->get_one_effect(0) != nullptr, use == ZTMaterialUse::Drawing);
    }
}

TEST(SceneStartup, ReaderOptionsCarryTheSceneryDirectoriesLibraryAndRoot)
{
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    osg::ref_ptr<ZTReaderWriterOptions> options =
        sceneReaderOptions("/data/", ZTPath("/one:/two"), lib.get(), props.get());
    const osgDB::FilePathList& paths = options->getDatabasePathList();
    // Entries may precede the scenery directories, so the last two are checked. The assertion also
    // keeps size() - 2 from wrapping: with one entry it would be a huge unsigned index.
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[paths.size() - 2], "/one");
    EXPECT_EQ(paths.back(), "/two");
    EXPECT_EQ(options->getMaterialLib(), lib.get());
    EXPECT_EQ(options->getPropertyRoot(), props.get());
    EXPECT_EQ(options->getPluginStringData(pluginkeys::OV_ROOT), "/data/");
    EXPECT_EQ(options->getPluginStringData(pluginkeys::BOUNDINGVOLUMES), "OFF");
}

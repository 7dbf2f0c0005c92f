/*
 * Checks material library loading through its return value, its exceptions and its log, and two
 * static look-ups that need no library object. The loading tests write small XML files to a
 * scratch folder, record the input log while loading, and search the record by priority and
 * message prefix.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <osg/Geode>

#include <support/log_recorder.hxx>
#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/structure/exception.hxx>

namespace {

// The priority must match exactly, while the message need only begin with the prefix, since error
// details after it vary.
bool hasMessage(zttest::LogRecorder& log, int priority, const std::string& prefix)
{
    for (const auto& e : log.entries())
        if (e.priority == priority && e.message.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// The files of these tests, in a folder of this test process: CTest runs
// the tests side by side, each in a process of its own, and other programs'
// tests write library files of the same names.
const zttest::TempDir& scratch()
{
    // Created on first use and shared by the tests of this process, so files written earlier stay
    // in place.
    static const zttest::TempDir dir{"zt-matlib"};
    return dir;
}

std::string writeTemp(const std::string& name, const std::string& text) { return scratch().write(name, text); }

} // namespace

TEST(ZTMaterialLib, LoadReadsTheFileAndLogsIt)
{
    const std::string path = writeTemp("matlib_good.xml", "<?xml version=\"1.0\"?>\n<PropertyList/>\n");
    zttest::LogRecorder log(ZT_INPUT);
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    EXPECT_TRUE(lib->load(ZTPath(ZT_BINARY_DIR), ZTPath(path), props.get()));
    EXPECT_TRUE(hasMessage(log, ZT_INFO, "Reading materials from Path \"" + path + "\""));
}

TEST(ZTMaterialLib, UnreadableFileIsLoggedAndThrownOn)
{
    // The tags are left open, so parsing fails; the second path fails earlier, as its file is
    // never written.
    const std::string bad = writeTemp("matlib_bad.xml", "<PropertyList><region>\n");
    const std::string missing = scratch() / "matlib_missing.xml";
    for (const std::string& path : {bad, missing}) {
        // A new recorder for each path keeps the first failure's message from satisfying the
        // second check.
        zttest::LogRecorder log(ZT_INPUT);
        ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
        EXPECT_THROW(lib->load(ZTPath(ZT_BINARY_DIR), ZTPath(path), nullptr), zt_exception) << path;
        EXPECT_TRUE(hasMessage(log, ZT_ALERT, "Error reading materials: ")) << path;
    }
}

TEST(ZTMaterialLib, LandclassNames)
{
    struct Case {
        int landclass;
        const char* name;
    };
    // The number is appended as plain decimal text, sign included: -3 gives TQ30_-3.
    for (const Case& c : {Case{12, "TQ30_12"}, Case{0, "TQ30_0"}, Case{-3, "TQ30_-3"}, Case{7, "TQ30_7"}})
        EXPECT_EQ(ZTMaterialLib::landclassName(c.landclass), c.name);
}

TEST(ZTMaterialLib, NodesWithoutMaterialEffectsHaveNoMaterial)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // Null is an accepted argument, and a plain geode, which carries no effect, gives the same
    // answer.
    EXPECT_EQ(ZTMaterialLib::materialOfNode(nullptr), nullptr);
    EXPECT_EQ(ZTMaterialLib::materialOfNode(geode.get()), nullptr);
}

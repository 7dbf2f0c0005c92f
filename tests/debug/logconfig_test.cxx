// Log classes and priorities read from text.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <zentor/debug/logstream.hxx>
#include <zentor/structure/exception.hxx>

#include "test_support.hxx"

namespace {

struct ClassName {
    const char* text;
    int bit;
};

// Needs no members of its own: each ClassName in the list below becomes a separate test that reads
// it through GetParam.
class DebugClassFromString : public ::testing::TestWithParam<ClassName> {};

TEST_P(DebugClassFromString, GivesTheClassBit)
{
    EXPECT_EQ(debugClassFromString(GetParam().text), GetParam().bit) << GetParam().text;
}

// Case and surrounding white space do not matter, and aliases such as gl and OpenGL give the same
// bit. Blank text is not an error and not the same as none: it gives bit 28, while none gives 0.
INSTANTIATE_TEST_SUITE_P(Names, DebugClassFromString,
                         ::testing::Values(ClassName{" OpenGL ", 1 << 4}, ClassName{"gl", 1 << 4},
                                           ClassName{"Instruments", 1 << 17},
                                           ClassName{"instrumentation", 1 << 17},
                                           ClassName{"terrain", 1}, ClassName{"\tIO\n", 1 << 12},
                                           ClassName{"OSG", 1 << 27}, ClassName{"openscenegraph", 1 << 27},
                                           ClassName{"headless", 1 << 26}, ClassName{"none", 0},
                                           ClassName{"", 1 << 28}, ClassName{"   ", 1 << 28}));

TEST(DebugClassFromStringErrors, UnknownNameThrowsWithTheTextAsGiven)
{
    // The spaces around foo must survive into the message although lookup ignores them. A comma
    // list is refused as one unknown name, because splitting belongs to parseLogClasses.
    for (const std::string text : {"foo", " foo ", "terrain,view"}) {
        try {
            debugClassFromString(text);
            // Reached only when nothing was thrown; an exception of another type escapes the
            // handler and fails the test as well.
            ADD_FAILURE() << "no exception for " << text;
        } catch (const zt_format_exception& e) {
            EXPECT_EQ(std::string(e.getMessage()), "Couldn't parse '" + text + "' as debug-class");
            EXPECT_EQ(std::string(e.getText()), text);
            EXPECT_STREQ(e.getOrigin(), "debugClassFromString");
        }
    }
}

TEST(PriorityFromString, ExactNamesOnly)
{
    const char* names[] = {"bulk", "debug", "info", "warn", "alert"};
    // The names stand in rising order, so index 0, bulk, is priority 1 and index 4, alert, is 5.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(logstream::priorityFromString(names[i]), i + 1);
    // Stricter than class names: no trimming, no change of case, and no numbers, even though 5 is
    // the value of alert.
    for (const std::string bad : {"Warn", "warning", " warn", "", "popup", "5"}) {
        try {
            logstream::priorityFromString(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Couldn't parse log priority:" + bad);
        }
    }
}

struct ClassList {
    const char* list;
    int mask;  // the mask afterwards; the previous one (ZT_IO) when refused
    const char* warning;
};

// The stream fixture already brings the test base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second one.
class ParseLogClasses : public zttest::FreshLogStream, public ::testing::WithParamInterface<ClassList> {};

TEST_P(ParseLogClasses, SetsTheMaskAndKeepsThePriority)
{
    const ClassList& c = GetParam();
    // Both values differ from a fresh stream's defaults, so a refused list that reset them would
    // be noticed.
    ztlog().setLogLevels(ZT_IO, ZT_DEBUG);
    ztlog().parseLogClasses(c.list);
    EXPECT_EQ(ztlog().getLogClasses(), c.mask);
    EXPECT_EQ(ztlog().getLogPriority(), ZT_DEBUG);
    std::vector<std::string> warnings;
    for (const zentor::LogEntry& e : recorded()) {
        EXPECT_EQ(e.debugClass, ZT_GENERAL);
        EXPECT_EQ(e.debugPriority, ZT_WARN);
        warnings.push_back(e.message);
    }
    // A null warning means that nothing may be recorded.
    if (c.warning) EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    else EXPECT_TRUE(warnings.empty());
}

// Comma and bar both separate names: terrain 0x01, view 0x20 and gl 0x10 add up to 0x31. An empty
// item between two bars adds nothing, while an empty list means every class. One unknown name
// refuses the whole list, so terrain is not set either, and the warning quotes the list in lower
// case.
INSTANTIATE_TEST_SUITE_P(
    Lists, ParseLogClasses,
    ::testing::Values(ClassList{"", ZT_ALL, nullptr}, ClassList{"ALL", ZT_ALL, nullptr},
                      ClassList{"none", 0, nullptr}, ClassList{"None", 0, nullptr},
                      ClassList{"terrain|view,gl", 0x31, nullptr},
                      ClassList{"Terrain, OpenGL", 0x11, nullptr},
                      ClassList{"sound||ai", ZT_SOUND | ZT_AI, nullptr},
                      ClassList{"terrain,foo", ZT_IO,
                                "error parsing log classes 'terrain,foo':Couldn't parse 'foo' as debug-class"},
                      ClassList{"Terrain|FOO", ZT_IO,
                                "error parsing log classes 'terrain|foo':Couldn't parse 'foo' as debug-class"}));

class AddLogClass : public zttest::FreshLogStream {};

TEST_F(AddLogClass, AddsToTheMask)
{
    // Starting with io set shows that the later calls add bits instead of replacing the mask.
    ztlog().setLogLevels(ZT_IO, ZT_INFO);
    ztlog().addLogClass("Terrain");
    ztlog().addLogClass(" opengl");
    EXPECT_EQ(ztlog().getLogClasses(), ZT_IO | ZT_TERRAIN | ZT_GL);
    EXPECT_EQ(ztlog().getLogPriority(), ZT_INFO);
    EXPECT_TRUE(recorded().empty());

    // An unknown name must leave the mask alone and produce a single warning, not an exception.
    ztlog().addLogClass("bogus");
    EXPECT_EQ(ztlog().getLogClasses(), ZT_IO | ZT_TERRAIN | ZT_GL);
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].message, "error adding log class 'bogus':Couldn't parse 'bogus' as debug-class");
    EXPECT_EQ(recorded()[0].debugPriority, ZT_WARN);
}

} // namespace

/*
 * Version names are matched exactly, including case and blanks, and an unknown name gives 0, the
 * same number as the oldest version.
 */
#include <gtest/gtest.h>

#include <FDM/Torvik/Version.hxx>

using torvik::Version;

TEST(Version, NamesAndNumbers)
{
    struct Case { const char* name; int number; };
    const Case cases[] = {
        {"TORVIK_VERSION_ORIGINAL", 0}, {"TORVIK_VERSION_32", 1}, {"2017.2", 2},
        {"2018.1", 3}, {"TORVIK_VERSION_CURRENT", 3},
        {"2017.3", 0}, {"2018.1 ", 0}, {"", 0}, {"torvik_version_32", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Version::getByName(c.name), c.number) << c.name;

    Version v;
    EXPECT_EQ(v.getVersion(), 0);
    v.setVersion("2017.2");
    EXPECT_EQ(v.getVersion(), 2);
    // The comparison includes equality: 2017.2 counts as new enough for itself.
    EXPECT_TRUE(v.isVersionOrNewer(Version::TORVIK_VERSION_2017_2));
    EXPECT_FALSE(v.isVersionOrNewer(Version::TORVIK_VERSION_2018_1));
}

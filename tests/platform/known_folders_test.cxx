/*
 * Feeds single lines of a user-dirs file to parseUserDirsLine and checks both its result and the
 * string it fills in.
 */
#include <zentor/platform/known_folders.hxx>

#include <gtest/gtest.h>

using zentor::platform::parseUserDirsLine;

TEST(UserDirs, LinesOfUserDirsFile)
{
    struct Case {
        const char* line;
        bool found;
        const char* value;
    };
    // Blanks around the assignment and a carriage return at its end are tolerated, while a blank
    // inside the quotes stays part of the path.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", true, "/home/p/Desktop"},
        {"  XDG_DESKTOP_DIR=\"/srv/desk top\"  ", true, "/srv/desk top"},
        {"XDG_DESKTOP_DIR=\"$HOME\"", true, "/home/p"},
        {"XDG_DESKTOP_DIR=\"$HOMEWORK/x\"", false, ""}, // not the variable HOME
        {"XDG_DESKTOP_DIR=\"relative\"", false, ""},
        {"XDG_DESKTOP_DIR=$HOME/unquoted", false, ""},
        {"XDG_DESKTOP_DIRX=\"/x\"", false, ""},
        {"# XDG_DESKTOP_DIR=\"/x\"", false, ""},
        {"XDG_DOWNLOAD_DIR=\"/x\"", false, ""},
        {"XDG_DESKTOP_DIR=\"\"", false, ""},
        {"XDG_DESKTOP_DIR=\"/x\"\r", true, "/x"},
    };
    for (const Case& c : cases) {
        // The marker text shows that a refused line leaves the output alone, which an empty string
        // could not tell from a cleared one.
        std::string out = "untouched";
        EXPECT_EQ(parseUserDirsLine(c.line, "XDG_DESKTOP_DIR", "/home/p", out), c.found) << c.line;
        if (c.found) EXPECT_EQ(out, c.value) << c.line;
        else EXPECT_EQ(out, "untouched") << c.line;
    }
    std::string out;
    EXPECT_FALSE(parseUserDirsLine("XDG_DESKTOP_DIR=\"$HOME/x\"", "XDG_DESKTOP_DIR", "", out))
        << "no home to expand";
}

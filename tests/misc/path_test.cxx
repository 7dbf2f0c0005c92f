// ZTPath as a text value: normalisation, components, conversions, lists.
#include <zentor/misc/ZTPath.hxx>
#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The strictest checker possible: text operations must work the same with it, and its address
// shows where a checker is carried along.
ZTPath::Permissions denyAll(const ZTPath&) { return {false, false}; }

} // namespace

TEST(ZTPath, NormalisationIsIdempotent)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Backslashes become slashes and trailing slashes go, even from C:/, which leaves the bare
    // designator C:. Only the root keeps its slash, and the double slash in front of a server name
    // stays.
    const Case cases[] = {
        {"C:\\data\\", "C:/data"}, {"C:/", "C:"},   {"//", "/"},       {"/", "/"},
        {"a/b///", "a/b"},         {"", ""},        {"a\\b/c", "a/b/c"}, {"//server/share/", "//server/share"},
    };
    for (const Case& c : cases) {
        const ZTPath p(c.in);
        EXPECT_EQ(p.utf8Str(), c.out) << c.in;
        // Normalised text is passed around and parsed again, so a second pass must change nothing.
        EXPECT_EQ(ZTPath(p.utf8Str()).utf8Str(), p.utf8Str()) << "normalising twice: " << c.in;
    }
}

TEST(ZTPath, AppendConcatAndListEntries)
{
    struct Case {
        const char* base;
        const char* component;
        const char* out;
    };
    // Exactly one slash is put between the parts, whether or not the component brings its own. An
    // empty base or component adds none. A component with a drive is no new start: D:/y is simply
    // appended to C:/x.
    const Case cases[] = {
        {"a", "b", "a/b"},     {"a", "/b", "a/b"},        {"", "b", "b"},         {"/", "/b", "/b"},
        {"/", "b", "/b"},      {"C:/x", "D:/y", "C:/x/D:/y"}, {"a", "", "a"},       {"a", "b\\c\\", "a/b/c"},
    };
    for (const Case& c : cases) {
        ZTPath p(c.base);
        p.append(c.component);
        EXPECT_EQ(p.utf8Str(), c.out) << c.base << " + " << c.component;
        EXPECT_EQ((ZTPath(c.base) / c.component).utf8Str(), c.out);
    }

    ZTPath p("file");
    // Unlike append(), concat() adds no separator, which makes it fit for suffixes.
    p.concat(".xml");
    EXPECT_EQ(p.utf8Str(), "file.xml");

    ZTPath list("a");
    list.addListEntry("b");
    // The entry is joined with a slash and a semicolon. Reading the list back splits at the
    // semicolon and normalises a/ to a, so the extra slash does no harm.
    EXPECT_EQ(list.utf8Str(), "a/;b");
    ZTPath empty;
    empty.addListEntry("b");
    // An empty path gets the semicolon without a slash; a list read from this text starts with an
    // empty entry.
    EXPECT_EQ(empty.utf8Str(), ";b");
    const PathList back = ZTPath::pathsFromUtf8(list.utf8Str());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].utf8Str(), "a");
    EXPECT_EQ(back[1].utf8Str(), "b");

    EXPECT_EQ(ZTPath(ZTPath("base"), "rel/x").utf8Str(), "base/rel/x");
}

TEST(ZTPath, TextQueries)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* file;
        const char* fileBase;
        const char* base;
        const char* extension;
        const char* completeLower;
    };
    // Only dots after the last slash count, so a.b/c has no extension. fileBase ends at the first
    // dot and base at the last: d/a.b.c gives a and d/a.b. Likewise extension is c, while
    // completeLower starts after the first dot and is b.c. A leading dot counts too, so .profile
    // has an empty fileBase.
    const Case cases[] = {
        {"C:/x", "C:", "x", "x", "C:/x", "", ""},
        {"/x", "", "x", "x", "/x", "", ""},
        {"x", "", "x", "x", "x", "", ""},
        {"d/a.b.c", "d", "a.b.c", "a", "d/a.b", "c", "b.c"},
        {"d/.profile", "d", ".profile", "", "d/", "profile", "profile"},
        {"a/b.c", "a", "b.c", "b", "a/b", "c", "c"},
        {"a.b/c", "a.b", "c", "c", "a.b/c", "", ""},
        {"a.b/c.d", "a.b", "c.d", "c", "a.b/c", "d", "d"},
        {"a/b.tar.gz", "a", "b.tar.gz", "b", "a/b.tar", "gz", "tar.gz"},
        {"archive.d/file", "archive.d", "file", "file", "archive.d/file", "", ""},
        {"dir.x/name", "dir.x", "name", "name", "dir.x/name", "", ""},
        {"d/A.Tar.GZ", "d", "A.Tar.GZ", "A", "d/A.Tar", "GZ", "tar.gz"},
    };
    for (const Case& c : cases) {
        const ZTPath p(c.path);
        SCOPED_TRACE(c.path);
        EXPECT_EQ(p.dir(), c.dir);
        EXPECT_EQ(p.file(), c.file);
        EXPECT_EQ(p.fileBase(), c.fileBase);
        EXPECT_EQ(p.base(), c.base);
        EXPECT_EQ(p.extension(), c.extension);
        EXPECT_EQ(p.completeLowerExtension(), c.completeLower);
    }
    EXPECT_EQ(ZTPath("m/Model.AC").lowerExtension(), "ac");
    EXPECT_EQ(ZTPath("C:/x").dirPath().utf8Str(), "C:");
}

TEST(ZTPath, AbsoluteAndDriveDesignators)
{
    struct Case {
        const char* path;
        bool absolute;
        bool drive;
    };
    // Absolute means a leading slash, or an ASCII letter, a colon and a slash with something
    // behind it. C:/ loses its slash in normalisation and so becomes a drive designator, which is
    // not absolute; C:x is neither.
    const Case cases[] = {
        {"C:/x", true, false},  {"/x", true, false},    {"//server/share", true, false},
        {"C:", false, true},    {"C:x", false, false},  {"x", false, false},
        {"", false, false},     {"C:/", false, true},   {"1:/x", false, false},
        {"z:", false, true},    {"\xc3\xa9:/x", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZTPath(c.path).isAbsolute(), c.absolute) << c.path;
        EXPECT_EQ(ZTPath(c.path).isDriveDesignator(), c.drive) << c.path;
    }
    EXPECT_TRUE(ZTPath().isNull());
}

TEST(ZTPath, LongPathFormCountsUtf16Units)
{
    // "/" + 238 letters = 239 units: unchanged; one more unit crosses the limit.
    const std::string at239 = "/" + std::string(238, 'a');
    EXPECT_EQ(ZTPath(at239).wstr(), std::wstring(at239.begin(), at239.end()));
    const std::string at240 = at239 + "b";
    EXPECT_EQ(ZTPath(at240).wstr(), L"\\\\?\\\\" + std::wstring(238, L'a') + L"b");

    // 238 two-byte letters: 239 UTF-16 units but 477 UTF-8 bytes, still unchanged.
    std::string wideLetters = "/";
    for (int i = 0; i < 238; ++i) wideLetters += "\xc3\xa9";
    const std::wstring w = ZTPath(wideLetters).wstr();
    // 1 + 238 units. Counting bytes would give 477 and add the prefix too early.
    EXPECT_EQ(w.size(), 239u);
    EXPECT_EQ(w[0], L'/');
    // A letter outside the BMP counts two units.
    const std::string astral = "/" + std::string(237, 'a') + "\xf0\x9f\x9b\xa9";
    // 1 + 237 + 2 makes 240 units, although there are only 239 characters, so the prefix is due.
    EXPECT_EQ(ZTPath(astral).wstr().substr(0, 4), L"\\\\?\\");

    const std::string share = "//server/share/" + std::string(240, 'x');
    const std::wstring unc = ZTPath(share).wstr();
    EXPECT_EQ(unc.substr(0, 21), L"\\\\?\\UNC\\server\\share\\");

    const std::string relative(300, 'r');
    // A relative path keeps its form however long it is.
    EXPECT_EQ(ZTPath(relative).wstr().size(), 300u);
    // plainWstr() leaves the prefix out even above the limit.
    EXPECT_EQ(ZTPath(at240).plainWstr().size(), 240u);
}

TEST(ZTPath, WideAndLocalForms)
{
    // The wide text is stored as UTF-8, so the single unit E9 becomes the bytes C3 A9.
    EXPECT_EQ(ZTPath(std::wstring(L"a\\\xe9")).utf8Str(), "a/\xc3\xa9");
    EXPECT_EQ(ZTPath("a/b").nativeLocal8BitStr(), "a\\b");
    EXPECT_EQ(ZTPath::fromLocal8Bit("x\xe9/y").utf8Str(), "x\xe9/y"); // bytes kept
    EXPECT_EQ(ZTPath::fromUtf8("q/").utf8Str(), "q");
}

TEST(ZTPath, ListsOfPaths)
{
    struct Case {
        const char* list;
        std::vector<std::string> paths;
    };
    // A semicolon ends an entry, so one at the end adds no empty path, while those in front or in
    // the middle do: a;;b; gives a, an empty path and b. An empty text gives no entries at all.
    const Case cases[] = {
        {"a;;b;", {"a", "", "b"}}, {"a;", {"a"}}, {"", {}}, {";a", {"", "a"}}, {"x/;y\\", {"x", "y"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const ZTPath& p : ZTPath::pathsFromUtf8(c.list)) got.push_back(p.utf8Str());
        EXPECT_EQ(got, c.paths) << c.list;
        got.clear();
        for (const ZTPath& p : ZTPath::pathsFromLocal8Bit(c.list)) got.push_back(p.utf8Str());
        EXPECT_EQ(got, c.paths) << c.list;
    }
    EXPECT_EQ(ZTPath::join({ZTPath("a"), ZTPath("b/c")}, ":"), "a:b/c");
    EXPECT_EQ(ZTPath::join({}, ":"), "");
}

TEST(ZTPath, ComparisonUsesTheTextOnly)
{
    EXPECT_LT(ZTPath("a"), ZTPath("a/b"));
    EXPECT_LT(ZTPath("a/b"), ZTPath("b"));
    // Compared as signed characters, C3 would be -61 and sort before z, which is 122.
    EXPECT_LT(ZTPath("z"), ZTPath("\xc3\xa9")); // unsigned bytes
    EXPECT_EQ(ZTPath("a", denyAll), ZTPath("a"));
    ZTPath cached("/");
    // Asking the disk may change what the object has stored about the file, but that must not
    // affect equality.
    cached.exists();
    EXPECT_EQ(cached, ZTPath("/"));
    EXPECT_GE(ZTPath("b"), ZTPath("a"));
    EXPECT_NE(ZTPath("a"), ZTPath("b"));
}

TEST(ZTPath, CopiesCarryCheckerAndText)
{
    const ZTPath p("a/b", denyAll);
    const ZTPath copy = p;
    EXPECT_EQ(copy.permissionChecker(), &denyAll);
    // The operator copies the left path, checker included. The constructor and dirPath() below
    // build a new path without one, so a caller who needs the restriction there has to set it
    // again.
    const ZTPath appended = p / "c";
    EXPECT_EQ(appended.permissionChecker(), &denyAll);
    EXPECT_EQ(ZTPath(p, "c").permissionChecker(), nullptr);
    EXPECT_EQ(p.dirPath().permissionChecker(), nullptr);
}

TEST(ZTPath, StreamOutputAndExceptionLocation)
{
    std::ostringstream os;
    os << ZTPath("C:/a") << ' ' << ZTPath();
    EXPECT_EQ(os.str(), "Path \"C:/a\" Path \"\"");

    const zt_location where(ZTPath("data\\file.xml"), 4, 2);
    // The location holds the normalised text, not the backslash form it was given. No byte offset
    // was passed, which is reported as -1.
    EXPECT_STREQ(where.getPath(), "data/file.xml");
    EXPECT_EQ(where.getLine(), 4);
    EXPECT_EQ(where.getColumn(), 2);
    EXPECT_EQ(where.getByte(), -1);
}

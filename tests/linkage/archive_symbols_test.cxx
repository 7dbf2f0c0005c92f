// The OSG-free archive stands on its own: no symbol it needs is one that
// only the scene archive defines, in any build (sanitizer checks reference
// the type information of the classes they check, for one), so the programs
// that link the core archive alone link. The same holds for the scene
// archive against the drawing archive, for the programs that only query
// scenery.
#include <gtest/gtest.h>

#include <support/run_process.hxx>

#include <set>
#include <sstream>
#include <string>

namespace {

// The global symbols of an archive that nm lists with these options.
std::set<std::string> symbols(const std::string& archive, const std::string& which)
{
    const auto r = zttest::runProcess("/usr/bin/nm", {"-P", "-g", which, archive});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, type;
        // Member headers ("archive[member.o]:") have no type field.
        if (fields >> name >> type && type.size() == 1) names.insert(name);
    }
    return names;
}

// The global symbols that `user` needs and only `provider` defines, one a
// line.
std::string neededOnlyFrom(const std::string& user, const std::string& provider)
{
    const std::set<std::string> userDefined = symbols(user, "--defined-only");
    const std::set<std::string> providerDefined = symbols(provider, "--defined-only");
    EXPECT_FALSE(userDefined.empty());
    EXPECT_FALSE(providerDefined.empty());
    std::string names;
    for (const std::string& name : symbols(user, "--undefined-only"))
        if (!userDefined.count(name) && providerDefined.count(name)) names += name + "\n";
    return names;
}

TEST(Linkage, TheCoreArchiveNeedsNothingOfTheSceneArchive)
{
    EXPECT_EQ(neededOnlyFrom(ZT_CORE_ARCHIVE, ZT_SCENE_ARCHIVE), "")
        << "symbols of the scene archive that the core archive needs";
}

// The query part of the scene side reaches the drawing part only through
// the hooks that the drawing part registers.
TEST(Linkage, TheSceneArchiveNeedsNothingOfTheDrawingArchive)
{
    EXPECT_EQ(neededOnlyFrom(ZT_SCENE_ARCHIVE, ZT_SCENE_DRAW_ARCHIVE), "")
        << "symbols of the drawing archive that the scene archive needs";
}

} // namespace

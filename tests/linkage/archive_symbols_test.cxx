// The OSG-free archive stands on its own: no symbol it needs is one that
// only the scene archive defines, in any build (sanitizer checks reference
// the type information of the classes they check, for one), so the programs
// that link the core archive alone link.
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

TEST(Linkage, TheCoreArchiveNeedsNothingOfTheSceneArchive)
{
    const std::set<std::string> coreDefined = symbols(ZT_CORE_ARCHIVE, "--defined-only");
    const std::set<std::string> sceneDefined = symbols(ZT_SCENE_ARCHIVE, "--defined-only");
    ASSERT_FALSE(coreDefined.empty());
    ASSERT_FALSE(sceneDefined.empty());
    std::string fromScene;
    for (const std::string& name : symbols(ZT_CORE_ARCHIVE, "--undefined-only"))
        if (!coreDefined.count(name) && sceneDefined.count(name)) fromScene += name + "\n";
    EXPECT_EQ(fromScene, "") << "symbols of the scene archive that the core archive needs";
}

} // namespace

// The programs that draw nothing link the OSG-free core archive alone: their
// dynamic dependencies name no OpenSceneGraph or OpenThreads library.
#include <gtest/gtest.h>

#include <support/run_process.hxx>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> osgFreePrograms()
{
    std::vector<std::string> programs;
    std::stringstream list(ZT_OSG_FREE_PROGRAMS);
    for (std::string path; std::getline(list, path, ':');)
        programs.push_back(path);
    return programs;
}

TEST(Linkage, OsgFreeProgramsNeedNoSceneGraphLibrary)
{
    const auto programs = osgFreePrograms();
    ASSERT_EQ(programs.size(), 6u);
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        const auto r = zttest::runProcess("/usr/bin/ldd", {program});
        ASSERT_EQ(r.status, 0) << r.err;
        // ldd lists something for every dynamic program (libc at least).
        EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
        for (const char* lib : {"libosg", "libOpenThreads", "libGL"})
            EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " in:\n" << r.out;
    }
}

} // namespace

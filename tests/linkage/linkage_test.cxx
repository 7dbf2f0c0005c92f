// The programs that draw nothing link the OSG-free core archive alone: their
// dynamic dependencies name no OpenSceneGraph or OpenThreads library.
#include <gtest/gtest.h>

#include <support/run_process.hxx>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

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

// Messages that name a source file name it from the repository root, not
// from the directory the programs were built in.
TEST(Linkage, SourceFilesAreNamedFromTheRepositoryRoot)
{
    const std::string programs = ZT_OSG_FREE_PROGRAMS;
    const std::string vexa = programs.substr(0, programs.find(':'));
    const std::string script = std::string(ZT_BINARY_DIR) + "/linkage_illegal_" +
                               std::to_string(getpid()) + ".vx";
    std::ofstream(script) << "x = @;\n";
    const auto r = zttest::runProcess(vexa, {script});
    std::remove(script.c_str());
    EXPECT_EQ(r.err.rfind("vexa/lex.c:", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("illegal character 0x40 at line=1"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(ZT_SOURCE_ROOT), std::string::npos) << r.err;
}

} // namespace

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

// A program that only queries scenery (ovelev) links the scene side without
// its drawing part, and so loads none of the libraries only drawing needs;
// the programs that draw still load them. Its own libraries it still has:
// the terrain reader's, and the text library (text labels of models are
// ground like any other geometry). The undefined-behaviour checks need the
// type information of the event class the pick callbacks take, so in a
// build with them it loads the event library too.
TEST(Linkage, OnlyDrawingProgramsLoadTheDrawingLibraries)
{
    struct Case {
        const char* program;
        const char* library;
        bool loaded;
    } const cases[] = {
        {ZT_SCENE_QUERY_PROGRAM, "libosgViewer.so", false},
        {ZT_SCENE_QUERY_PROGRAM, "libosgGA.so", ZT_SCENE_QUERY_NEEDS_EVENTS != 0},
        {ZT_SCENE_QUERY_PROGRAM, "libosgParticle.so", false},
        {ZT_SCENE_QUERY_PROGRAM, "libosgSim.so", false},
        {ZT_SCENE_QUERY_PROGRAM, "libosgFX.so", false},
        {ZT_SCENE_QUERY_PROGRAM, "libosgShadow.so", false},
        {ZT_SCENE_QUERY_PROGRAM, "libosgDB.so", true},
        {ZT_SCENE_QUERY_PROGRAM, "libosgTerrain.so", true},
        {ZT_SCENE_QUERY_PROGRAM, "libosgText.so", true},
        {ZT_SCENE_QUERY_PROGRAM, "libminizip.so", true},
        {ZT_DRAWING_PROGRAM, "libosgViewer.so", true},
        {ZT_DRAWING_PROGRAM, "libosgGA.so", true},
        {ZT_DRAWING_PROGRAM, "libosgParticle.so", true},
        {ZT_DRAWING_PROGRAM, "libosgText.so", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.library);
        const auto r = zttest::runProcess("/usr/bin/ldd", {c.program});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(c.library) != std::string::npos, c.loaded) << r.out;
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

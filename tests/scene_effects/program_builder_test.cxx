// The "program" pass element: programs shared by element and by the files
// found, shader objects shared by file and type, and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <osg/Program>
#include <osg/Shader>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/ShaderProgramBuilder.hxx>
#include <zentor/scene/material/ZTProgram.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

#include "effect_trees.hxx"
#include "tests/support/temp_dir.hxx"

using namespace zentor;

namespace {

const std::string dataDir = ZT_TEST_DATA_DIR;

// The directory goes on the database path list, so relative shader names are looked up in it. The
// returned pointer owns the options: a temporary passed on with get() lives until the end of the
// full expression, which is long enough for one build() call.
osg::ref_ptr<ZTReaderWriterOptions> searching(const std::string& dir)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(dir);
    return options;
}

// The program a "program" element puts on a new pass.
osg::Program* build(const std::string& programXml, const ZTReaderWriterOptions* options,
                    osg::ref_ptr<Pass>* keep = nullptr)
{
    // Keeps each finished pass, and with it its program, alive until the process ends. build()
    // returns a raw pointer, which must stay valid after the local pass is gone. A freed address
    // could also be handed out again, and then the tests that compare program pointers would prove
    // nothing.
    static std::vector<osg::ref_ptr<Pass>> passes;
    auto effect = zttest::bareEffect("programs");
    // Has to be set before the builder runs, because the builder passes this path on to the
    // program, where EqualElementsShareOneProgram reads it back.
    effect->setFilePath(ZTPath("Effects/programs.eff"));
    auto t = zttest::tree(programXml);
    osg::ref_ptr<Pass> pass = new Pass;
    PassAttributeBuilder::find("program")->buildAttribute(effect.get(), pass.get(), t->getChild("program"),
                                                          options);
    // Not reached when buildAttribute throws, so a failed build stores no pass and leaves the
    // caller's keep pointer as it was.
    passes.push_back(pass);
    if (keep) *keep = pass;
    // The result is null when the pass has no program attribute.
    return dynamic_cast<osg::Program*>(pass->getAttribute(osg::StateAttribute::PROGRAM));
}

// The vertex shader comes first in the element, so the tests find it at shader index 0 and the
// fragment shader at index 1.
std::string shaders(const std::string& vert, const std::string& frag)
{
    return "<program><vertex-shader>" + vert + "</vertex-shader><fragment-shader>" + frag +
           "</fragment-shader></program>";
}

// Collects failure reports for as long as it is in scope. The callback holds a pointer to this
// object, so the object must stay where it was built, and the destructor has to take the callback
// away. It sets null instead of the former callback, so two of these must not be nested.
struct Failures {
    Failures()
    {
        setFailureReportCallback([this](ErrorCode code, FailureType type, const std::string& details,
                                        const zt_location& location) {
            reports.push_back({code, type, details, location.getPath()});
        });
    }
    ~Failures() { setFailureReportCallback(nullptr); }
    struct Report {
        ErrorCode code;
        FailureType type;
        std::string details, path;
    };
    std::vector<Report> reports;
};

TEST(ShaderProgramBuilder, EqualElementsShareOneProgram)
{
    auto options = searching(dataDir);
    osg::Program* a = build(shaders("effects/a.vert", "effects/b.frag"), options.get());
    ASSERT_NE(a, nullptr);
    EXPECT_NE(dynamic_cast<ZTProgram*>(a), nullptr);
    EXPECT_EQ(static_cast<ZTProgram*>(a)->getEffectPath().utf8Str(), "Effects/programs.eff");
    EXPECT_EQ(a->getNumShaders(), 2u);
    // This call parses a new tree and uses a new effect and pass, so getting the same pointer back
    // shows that the content of the element is compared, not the identity of its nodes.
    EXPECT_EQ(build(shaders("effects/a.vert", "effects/b.frag"), options.get()), a);
}

TEST(ShaderProgramBuilder, DifferentSearchPathsToTheSameFilesShareTheProgram)
{
    // The caches live as long as the process and already hold programs of other tests, so only
    // differences in size mean anything. The numbers below also need this pair of files to be new:
    // a.vert with c.frag must not have been built through these paths before this test runs.
    const auto before = ShaderProgramBuilder::cacheSizes();
    osg::Program* a = build(shaders("effects/a.vert", "effects/c.frag"), searching(dataDir).get());
    osg::Program* b = build(shaders("a.vert", "c.frag"), searching(dataDir + "/effects").get());
    EXPECT_EQ(a, b);
    const auto after = ShaderProgramBuilder::cacheSizes();
    // Both elements differ in text and search path, so each adds its own entry here. They resolve
    // to the same two files, so the second lookup by found files hits the entry of the first and
    // that cache grows by one.
    EXPECT_EQ(after.programs, before.programs + 2);
    EXPECT_EQ(after.resolvedPrograms, before.resolvedPrograms + 1);
}

TEST(ShaderProgramBuilder, ShaderObjectsAreSharedByFileAndType)
{
    auto options = searching(dataDir);
    osg::Program* first = build(shaders("effects/a.vert", "effects/b.frag"), options.get());
    osg::Program* second = build(shaders("effects/a.vert", "effects/c.frag"), options.get());
    // The programs differ only in the fragment shader, yet the vertex shader at index 0 must be
    // one object used by both.
    ASSERT_NE(first, second);
    EXPECT_EQ(first->getShader(0), second->getShader(0));
    EXPECT_EQ(first->getShader(0)->getType(), osg::Shader::VERTEX);

    // The same file as vertex and as fragment shader: two shader objects.
    osg::Program* both = build(shaders("effects/b.frag", "effects/b.frag"), options.get());
    ASSERT_EQ(both->getNumShaders(), 2u);
    EXPECT_NE(both->getShader(0), both->getShader(1));
    // Index 1 is b.frag as a fragment shader, the same file and type as in the first program, so
    // the object is reused even between programs with different vertex shaders.
    EXPECT_EQ(both->getShader(1), first->getShader(1));
}

TEST(ShaderProgramBuilder, KeyFollowsShaderOrderGroupsAndAttributes)
{
    auto options = searching(dataDir);
    const std::string twoFrags =
        "<program><fragment-shader>effects/b.frag</fragment-shader><fragment-shader>effects/c.frag"
        "</fragment-shader></program>";
    const std::string swapped =
        "<program><fragment-shader>effects/c.frag</fragment-shader><fragment-shader>effects/b.frag"
        "</fragment-shader></program>";
    // The same two files in the order b, c and then c, b must give two programs, so the key may
    // not sort its shaders.
    EXPECT_NE(build(twoFrags, options.get()), build(swapped, options.get()));
    // b.frag as a vertex shader is another shader type, so another key.
    const std::string asVertex = "<program><vertex-shader>effects/b.frag</vertex-shader>"
                                 "<fragment-shader>effects/c.frag</fragment-shader></program>";
    EXPECT_NE(build(asVertex, options.get()), build(twoFrags, options.get()));

    const std::string withAttribute = "<program><vertex-shader>effects/a.vert</vertex-shader>"
                                      "<attribute><name>tangent</name><index>6</index></attribute></program>";
    osg::Program* attributed = build(withAttribute, options.get());
    // Both elements name the same single shader, so only the attribute binding can keep the keys
    // apart. Sharing here would give one effect the bindings of another.
    EXPECT_NE(attributed, build("<program><vertex-shader>effects/a.vert</vertex-shader></program>", options.get()));
    ASSERT_EQ(attributed->getAttribBindingList().count("tangent"), 1u);
    EXPECT_EQ(attributed->getAttribBindingList().at("tangent"), 6u);
}

TEST(ShaderProgramBuilder, EmptyProgramIsBuiltAndCached)
{
    auto options = searching(dataDir);
    osg::Program* empty = build("<program/>", options.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getNumShaders(), 0u);
    // An element without children still has a key of its own, so the second build finds the first
    // program again.
    EXPECT_EQ(build("<program/>", options.get()), empty);
}

TEST(ShaderProgramBuilder, MissingShaderFailsEveryTime)
{
    auto options = searching(dataDir);
    const auto before = ShaderProgramBuilder::cacheSizes();
    // The second round shows that a failure is not remembered as a result: the lookup runs again,
    // reports again and throws again. Failures is made anew in each round, so one report is
    // expected both times.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Failures failures;
        osg::ref_ptr<Pass> pass;
        try {
            build(shaders("effects/a.vert", "effects/missing.frag"), options.get(), &pass);
            FAIL() << "no exception";
        } catch (const effect::BuilderException& e) {
            EXPECT_STREQ(e.getMessage(), "couldn't find shader effects/missing.frag");
        }
        ASSERT_EQ(failures.reports.size(), 1u);
        EXPECT_EQ(failures.reports[0].code, Error::NotFound);
        EXPECT_EQ(failures.reports[0].type, Failure::ShaderEffect);
        EXPECT_EQ(failures.reports[0].details, "Couldn't locate shader:effects/missing.frag");
    }
    // The vertex shader was found, but a build that throws must not leave a partial entry in
    // either cache.
    const auto after = ShaderProgramBuilder::cacheSizes();
    EXPECT_EQ(after.programs, before.programs);
    EXPECT_EQ(after.resolvedPrograms, before.resolvedPrograms);
}

TEST(ShaderProgramBuilder, MalformedAttributeAndUnknownGeometryType)
{
    auto options = searching(dataDir);
    const auto before = ShaderProgramBuilder::cacheSizes();
    try {
        // The attribute has a name but no index, and both are needed for a binding.
        build("<program><attribute><name>n</name></attribute></program>", options.get());
        FAIL() << "no exception";
    } catch (const effect::BuilderException& e) {
        EXPECT_STREQ(e.getMessage(), "malformed attribute property");
    }
    try {
        // No other test here builds c.frag alone as a vertex shader. Geometry parameters are not
        // in the key, so with a shader set already cached the stored program could come back
        // without "quads" being looked up.
        build("<program><vertex-shader>effects/c.frag</vertex-shader>"
              "<geometry-input-type>quads</geometry-input-type></program>",
              options.get());
        FAIL() << "no exception";
    } catch (const effect::BuilderException& e) {
        EXPECT_STREQ(e.getMessage(), "findAttr: could not find attribute quads");
    }
    const auto after = ShaderProgramBuilder::cacheSizes();
    EXPECT_EQ(after.programs, before.programs);
}

TEST(ShaderProgramBuilder, GeometryParametersAndUniformBlocks)
{
    // Geometry parameters are not part of the key: a shader set of its own.
    osg::Program* p = build("<program><vertex-shader>effects/b.frag</vertex-shader>"
                            "<geometry-vertices-out>4</geometry-vertices-out>"
                            "<geometry-input-type>triangles</geometry-input-type>"
                            "<geometry-output-type>triangle-strip</geometry-output-type>"
                            "<uniform-block-binding><name>Lights</name><index>2</index></uniform-block-binding>"
                            "</program>",
                            searching(dataDir).get());
    // The element gives the types as words, and the program must hold the matching GL values.
    EXPECT_EQ(p->getParameter(GL_GEOMETRY_VERTICES_OUT_EXT), 4);
    EXPECT_EQ(p->getParameter(GL_GEOMETRY_INPUT_TYPE_EXT), GL_TRIANGLES);
    EXPECT_EQ(p->getParameter(GL_GEOMETRY_OUTPUT_TYPE_EXT), GL_TRIANGLE_STRIP);
    ASSERT_EQ(p->getUniformBlockBindingList().count("Lights"), 1u);
    EXPECT_EQ(p->getUniformBlockBindingList().at("Lights"), 2u);
}

TEST(ShaderProgramBuilder, UnreadableShaderFileGivesAProgramWithoutIt)
{
    const zttest::TempDir scratch("zt-program");
    const std::string dir = scratch.path();
    // A directory of that name is found but cannot be read as a file.
    ASSERT_EQ(mkdir((dir + "/unreadable.frag").c_str(), 0700), 0);
    Failures failures;
    // The vertex shader is named with the data directory in front, because the search path holds
    // only the scratch directory.
    osg::Program* p = build(shaders(dataDir + "/effects/a.vert", "unreadable.frag"), searching(dir).get());
    ASSERT_NE(p, nullptr);
    // Unlike a shader that can't be located, which throws, one that is found but can't be read is
    // reported and left out: of the two shaders only the vertex shader remains.
    EXPECT_EQ(p->getNumShaders(), 1u);
    ASSERT_EQ(failures.reports.size(), 1u);
    EXPECT_EQ(failures.reports[0].code, Error::BadData);
    EXPECT_EQ(failures.reports[0].details, "Failed to read shader source code");
}

} // namespace

// The XML model wrapper reader: node graphs of wrappers and plain models,
// failures as read errors, refused self-inclusion, the debug output file,
// the lifetime of the cached model behind a copy, and wrappers whatever the
// case of their extension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Switch>
#include <osg/observer_ptr>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/UpdateVisitor>

#include <support/failure_capture.hxx>
#include <support/log_recorder.hxx>
#include <support/run_process.hxx>
#include <support/scoped_env.hxx>
#include <support/temp_dir.hxx>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/ReaderWriterXML.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

using namespace zentor;

namespace {

// The probe runs as a process of its own, so its registry, caches and properties don't mix with
// those of the tests that load in this process.
const std::string kProbe = ZT_SCENEPROBE;
// Node names and reports are compared with text built from this string, so a model must be loaded
// by this same spelling of the folder for the comparison to hold.
const std::string kModels = std::string(ZT_TEST_DATA_DIR) + "/models";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The search goes on one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The body goes in as it is, without escaping, as the children of the property list; the caller
// provides well-formed elements.
std::string wrapperText(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<PropertyList>\n" + body + "\n</PropertyList>\n";
}

osg::ref_ptr<ZTReaderWriterOptions> optionsWithRoot(ZTPropertyNode* root)
{
    // Called for its effect alone: the model registry exists before the first load.
    ModelRegistry::instance();
    // Loaded models get their effects: the effect files are in the data tree.
    static const bool dataTree = [] {
        // As the initialiser of a static, this runs once in the process, so the folder isn't added
        // again by each test that asks for options.
        osgDB::Registry::instance()->getDataFilePathList().push_back(ZT_DATA_DIR);
        return true;
    }();
    (void)dataTree;
    osg::ref_ptr<ZTReaderWriterOptions> options = ZTReaderWriterOptions::createFrom(nullptr);
    options->setPropertyRoot(root);
    return options;
}

// Calls the reader directly and not through osgDB's registry, so a test sees the status and the
// message of the result itself. Without options it makes its own, with a null property root.
osgDB::ReaderWriter::ReadResult readWrapper(const std::string& file,
                                            const osgDB::Options* options = nullptr)
{
    ZTReaderWriterXML reader;
    // Keeps the options made here alive until the read has returned; it stays null when the caller
    // brings its own.
    osg::ref_ptr<ZTReaderWriterOptions> own = options ? nullptr : optionsWithRoot(nullptr);
    return reader.readNode(file, options ? options : own.get());
}

} // namespace

// ---- through the registry, as the viewer loads -----------------------------

TEST(XMLModelProbe, WrapperWithSubModelsConditionAndDebugOutput)
{
    // The debug output goes to the working directory, so an empty one of its own lets the listing
    // at the end show exactly what was written.
    zttest::TempDir cwd("zt-xml-probe");
    zttest::ProcessOptions run;
    run.workingDirectory = cwd.path();
    const auto r = zttest::runProcess(kProbe,
                                      {"--data", ZT_DATA_DIR, "--data", kModels, "--reports", "--model-data", "--set",
                                       "/test/show=false", "--update", "--after", "/test/show=true",
                                       "wrapper.xml"},
                                      run);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The output is cut at the first "AFTER" into the graph with /test/show false and the graph
    // with it true. Without that word the next line's substr throws, and the test fails there.
    const std::string before = r.out.substr(0, r.out.find("AFTER"));
    const std::string after = r.out.substr(r.out.find("AFTER"));

    // The FILE line and the two-space indent are part of the text, which pins the transform as the
    // root of the loaded graph and not just a node somewhere in it.
    EXPECT_TRUE(contains(before, "FILE wrapper.xml\n  MatrixTransform ")) << r.out;
    EXPECT_TRUE(contains(before, "  MatrixTransform \"Direct loaded model \"wrapper.xml\"\"\n"
                                 "    Group \"" + kModels + "/box.ac\"\n"))
        << r.out;
    // Ends right after "values=", so that the same line can be looked for with 0 before the
    // property changes and with 1 after it.
    const std::string switchLine =
        "    Switch \"submodel condition switch:" + kModels + "/wrapper.xml:15\" values=";
    // The sub-model is listed below a switch that is off: the condition hides it but doesn't keep
    // it from being loaded.
    EXPECT_TRUE(contains(before, switchLine + "0\n      MatrixTransform \"beacon\"\n")) << r.out;
    EXPECT_TRUE(contains(after, switchLine + "1\n")) << r.out;
    // A sub-model that isn't found costs one report and not the load, as the exit status of 0
    // above shows. The count makes sure that nothing else was reported.
    EXPECT_EQ(countOf(r.out, "REPORT "), 1u) << r.out;
    EXPECT_TRUE(contains(r.out, "REPORT 1 2 Couldn't find file for submodel 'gone': missing.ac | " +
                                    kModels + "/wrapper.xml\n"))
        << r.out;
    // Not an AI model: the interior sub-model loads.
    EXPECT_TRUE(contains(before, "    Group \"cabin\"\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "interior-path")) << r.out;
    // Every AC geode carries its bounding-volume tree.
    EXPECT_EQ(countOf(before, "Geode \"\" bvh=zentor::BVHStaticGeometry\n"), 3u) << r.out;
    // The same count without the tree in the text: as both are 3, no geode lacks one.
    EXPECT_EQ(countOf(before, "Geode \""), 3u) << r.out;

    const std::string debug = cwd.read("wrapper-debug.osg");
    EXPECT_TRUE(contains(debug, "zentor::ZTSceneUserData {")) << debug;
    EXPECT_TRUE(contains(debug, "hasBVH true")) << debug;
    EXPECT_EQ(cwd.listing(), "wrapper-debug.osg");
}

TEST(XMLModelProbe, AIModelSkipsInteriorSubModels)
{
    zttest::TempDir cwd("zt-xml-probe");
    zttest::ProcessOptions run;
    run.workingDirectory = cwd.path();
    const auto r = zttest::runProcess(
        kProbe, {"--data", ZT_DATA_DIR, "--data", kModels, "--model-data", "--set", "type=AI", "wrapper.xml"}, run);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The interior model is left out of the graph, but its path is still handed on in the model
    // data, on the line after the model's own path.
    EXPECT_TRUE(contains(r.out, "MODEL-DATA " + kModels + "/box.ac\ninterior-path " + kModels +
                                    "/seat.ac\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "\"cabin\"")) << r.out;
}

TEST(XMLModelProbe, SelfIncludingWrapperLoadsWithoutItself)
{
    const auto r = zttest::runProcess(kProbe, {"--data", ZT_DATA_DIR, "--data", kModels, "--reports", "self.xml"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(countOf(r.out, "REPORT "), 1u) << r.out;
    EXPECT_TRUE(contains(r.out, "REPORT 5 2 Model includes itself: " + kModels + "/self.xml")) << r.out;
    // Only the sub-model that names its own wrapper is dropped; its sibling stays in the graph.
    EXPECT_TRUE(contains(r.out, "\"seat\"")) << r.out;
    EXPECT_FALSE(contains(r.out, "\"again\"")) << r.out;
}

TEST(XMLModelProbe, FailedWrapperIsAFailedLoad)
{
    zttest::TempDir dir("zt-xml-probe");
    dir.write("nomodel.xml", wrapperText("<path>nothing.ac</path>"));
    // The text stops inside an open element, so the parser fails before there is a property tree
    // to read a path from.
    dir.write("broken.xml", "<?xml version=\"1.0\"?>\n<PropertyList><path>");
    const auto r = zttest::runProcess(kProbe, {"--data", ZT_DATA_DIR, "--data", dir.path(), "--reports", "nomodel.xml",
                                               "broken.xml"});
    // One status stands for the whole run. The two FILE lines below show that the first failure
    // didn't keep the second file from being tried.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "FILE nomodel.xml: failed\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "FILE broken.xml: failed\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Model not found:nothing.ac")) << r.out;
    EXPECT_TRUE(contains(r.out, "Failed to load 3D model:Failed to load model: Model file not found: 'nothing.ac'"))
        << r.out;
}

// ---- the reader itself ---------------------------------------------------------

TEST(XMLModelReader, ResultNodes)
{
    zttest::TempDir dir("zt-xml");
    dir.write("empty.xml", wrapperText(""));
    // The two offsets are chosen so that the order in which they are applied shows in the result;
    // see the point moved below.
    dir.write("offsets.xml", wrapperText("<path>" + kModels + "/box.ac</path>"
                                         "<offsets><z-m>5</z-m><pitch-deg>90</pitch-deg></offsets>"));
    dir.write("single.xml", wrapperText("<path>" + kModels + "/box.ac</path>"));

    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    osg::ref_ptr<ZTReaderWriterOptions> options = optionsWithRoot(root.get());

    // No path: the wrapper's own empty node, named after it, is the result.
    auto empty = ztLoad3DModel_internal(ZTPath(dir / "empty.xml"), options.get(), nullptr);
    ASSERT_TRUE(empty.first);
    EXPECT_EQ(std::string(empty.first->className()), "Node");
    EXPECT_EQ(empty.first->getName(), dir / "empty.xml");
    // The second half of the result counts the wrapper's animations, and an empty wrapper has
    // none.
    EXPECT_EQ(empty.second, 0);

    // A plain model: the copy itself, named after its path, bit 13 cleared.
    auto plain = ztLoad3DModel_internal(ZTPath(kModels + "/box.ac"), options.get(), nullptr);
    ASSERT_TRUE(plain.first);
    EXPECT_EQ(plain.first->getName(), kModels + "/box.ac");
    EXPECT_EQ(plain.first->getNodeMask() & 0x2000u, 0u);
    auto single = ztLoad3DModel_internal(ZTPath(dir / "single.xml"), options.get(), nullptr);
    // A wrapper with nothing but a path adds no node of its own: the result carries the model's
    // name, not that of single.xml.
    EXPECT_EQ(single.first->getName(), kModels + "/box.ac");

    // Top-level offsets: always the transform, rotation then translation.
    auto placed = ztLoad3DModel_internal(ZTPath(dir / "offsets.xml"), options.get(), nullptr);
    auto* transform = dynamic_cast<osg::MatrixTransform*>(placed.first.get());
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getNumChildren(), 1u);
    EXPECT_EQ(transform->getDataVariance(), osg::Object::STATIC);
    // OSG puts the row vector on the left. The pitch of 90 degrees takes (1,0,0) to (0,0,-1), and
    // the offset of 5 then lifts it to z = 4. Moved first and turned afterwards, the point would
    // end at x = 5, z = -1.
    const osg::Vec3d moved = osg::Vec3d(1, 0, 0) * transform->getMatrix();
    // The sine and cosine of 90 degrees aren't exact in floating point, hence a tolerance and not
    // equality.
    EXPECT_NEAR(moved.x(), 0.0, 1e-6);
    EXPECT_NEAR(moved.z(), 4.0, 1e-6);
}

TEST(XMLModelReader, RemovedWrapperMapsToTheACModelBesideIt)
{
    // In place before both loads, so the single report expected at the end also shows that the
    // mapped load raised none.
    zttest::FailureCapture failures;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    // The options are a temporary that lives until the end of this whole statement, which is long
    // enough for the pointer handed to the load.
    auto mapped = ztLoad3DModel_internal(ZTPath(kModels + "/Models/Airport/ndb.xml"),
                                         optionsWithRoot(root.get()).get(), nullptr);
    ASSERT_TRUE(mapped.first);
    EXPECT_EQ(mapped.first->getName(), kModels + "/Models/Airport/ndb.ac");

    auto missing = ztLoad3DModel_internal(ZTPath(kModels + "/Models/nothing.xml"),
                                          optionsWithRoot(root.get()).get(), nullptr);
    EXPECT_FALSE(missing.first);
    const auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].details, "Failed to load model XML: not found");
}

TEST(XMLModelReader, FailuresAreReadErrorsWithTheirMessage)
{
    zttest::TempDir dir("zt-xml");
    dir.write("nomodel.xml", wrapperText("<path>nothing.ac</path>"));
    dir.write("notexture.xml", wrapperText("<path>" + kModels + "/box.ac</path>"
                                           "<texture-path>no-such-dir</texture-path>"));
    dir.write("broken.xml", "<?xml version=\"1.0\"?>\n<PropertyList><a>");
    dir.write("bad.ac", "AC3Db\nOBJECT nonsense\nkids 7\n");
    // Unlike nothing.ac, this model exists. The search for the file succeeds and the failure comes
    // from reading it, which gives the other message in the table below.
    dir.write("badmodel.xml", wrapperText("<path>bad.xyz</path>"));
    dir.write("bad.xyz", "not a model");
    dir.write("preview.xml", wrapperText("<nopreview/>"));

    // Each message is only the start of what is expected. For broken.xml it stops at the common
    // prefix, so the parser's own wording isn't fixed here.
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"nomodel.xml", "Failed to load model: Model file not found: 'nothing.ac'"},
        {"notexture.xml", "Failed to load model: Texture file not found: 'no-such-dir'"},
        {"broken.xml", "Failed to load model: "},
        {"badmodel.xml", "Failed to load model: Failed to load 3D model:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto result = readWrapper(dir / c.file);
        EXPECT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
        EXPECT_FALSE(result.getNode());
        // A backward search from position 0 can match only at the very start, so 0 means "starts
        // with" and everything else is a mismatch.
        EXPECT_EQ(result.message().rfind(c.message, 0), 0u) << result.message();
    }
    // A wrapper that doesn't exist has a status of its own, so a caller can tell it from one that
    // exists and fails.
    EXPECT_EQ(readWrapper(dir / "none.xml").status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);

    // Preview mode is exactly "ON".
    osg::ref_ptr<ZTReaderWriterOptions> options = optionsWithRoot(nullptr);
    options->setPluginStringData("Zentor::PREVIEW", "on");
    // In lower case the value doesn't switch preview on, and the wrapper's "nopreview" has no
    // effect; in upper case the same file is declined.
    EXPECT_TRUE(readWrapper(dir / "preview.xml", options.get()).validNode());
    options->setPluginStringData("Zentor::PREVIEW", "ON");
    EXPECT_EQ(readWrapper(dir / "preview.xml", options.get()).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
}

TEST(XMLModelReader, NestingDeeperThanTheCapIsRefused)
{
    zttest::TempDir dir("zt-xml");
    // The chain goes a few levels past the cap, so the refusal comes while there are still
    // wrappers left to read.
    const int levels = kMaxWrapperDepth + 4;
    for (int i = 0; i < levels; ++i)
        dir.write("w" + std::to_string(i) + ".xml",
                  wrapperText("<model><name>n" + std::to_string(i) + "</name><path>w" +
                              std::to_string(i + 1) + ".xml</path></model>"));
    // The last wrapper exists and is empty. The chain is complete, and only the cap can be the
    // reason for a report.
    dir.write("w" + std::to_string(levels) + ".xml", wrapperText(""));

    zttest::FailureCapture failures;
    auto result = readWrapper(dir / "w0.xml");
    // The refusal costs the sub-model at the cap and nothing above it, so the top wrapper still
    // gives a node.
    ASSERT_TRUE(result.validNode());
    const auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, Failure::XMLModelLoad);
    EXPECT_EQ(reports[0].code, Error::Misconfigured);
    // The wrapper's number is its depth, with w0 at 0. With a cap of 10, for example, w0 to w9
    // would be read and w10 refused. As w10 is never opened, nothing below it adds a second
    // report.
    EXPECT_EQ(reports[0].details, "Models nested deeper than " + std::to_string(kMaxWrapperDepth) +
                                      ": " + dir / ("w" + std::to_string(kMaxWrapperDepth) + ".xml"));
}

namespace {

// The nodes named `name` under the node.
std::size_t namedNodes(osg::Node* node, const std::string& name)
{
    // The start node counts as well, and a node shared by several parents counts once for each way
    // to it.
    struct Count : public osg::NodeVisitor {
        explicit Count(const std::string& n) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), name(n) {}
        void apply(osg::Node& node) override
        {
            n += node.getName() == name;
            traverse(node);
        }
        std::string name;
        std::size_t n = 0;
    } count(name);
    node->accept(count);
    return count.n;
}

// Wrappers w0 ... w<levels>: each names the next `fanOut` times as a
// sub-model named "sub"; the last one holds no sub-model.
void writeFanOut(zttest::TempDir& dir, int levels, int fanOut)
{
    // With 2 levels and a fan-out of 40, w0 and w1 hold 40 sub-models each and w2 none. That makes
    // 40 loads of w1 and 40 * 40 of w2.
    for (int i = 0; i < levels; ++i) {
        std::string body;
        for (int k = 0; k < fanOut; ++k)
            body += "<model><name>sub</name><path>w" + std::to_string(i + 1) + ".xml</path></model>";
        dir.write("w" + std::to_string(i) + ".xml", wrapperText(body));
    }
    dir.write("w" + std::to_string(levels) + ".xml", wrapperText(""));
}

} // namespace

TEST(XMLModelReader, SubModelLoadsAreBoundedPerTopLevelLoad)
{
    // The cases need a budget of at least 1640, the loads of the first, and of less than 2 + 4 +
    // ... + 2^15 = 65534, the loads the second would make without a limit. Its 15 levels must also
    // stay within the nesting cap, or a different report would appear.
    const std::size_t budget = kMaxSubModelLoads;
    struct Case {
        const char* what;
        int levels, fanOut;
        std::size_t loaded;
        bool refused;
    } const cases[] = {
        {"40 sub-models of 40 each: 1640 loads, all made", 2, 40, 40 + 40 * 40, false},
        {"each wrapper names the next twice: 2^15 asked for", 15, 2, budget, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zttest::TempDir dir("zt-xml");
        writeFanOut(dir, c.levels, c.fanOut);
        zttest::FailureCapture failures;
        auto result = readWrapper(dir / "w0.xml");
        ASSERT_TRUE(result.validNode());
        // What was loaded within the budget stays.
        EXPECT_EQ(namedNodes(result.getNode(), "sub"), c.loaded);
        const auto reports = failures.reports();
        // Thousands of loads are refused in the second case, yet one report is expected: a refusal
        // isn't reported again for each further sub-model.
        ASSERT_EQ(reports.size(), c.refused ? 1u : 0u);
        if (!c.refused) continue;
        EXPECT_EQ(reports[0].type, Failure::XMLModelLoad);
        EXPECT_EQ(reports[0].code, Error::Misconfigured);
        // The "/" of the folder binds tighter than "+", so the path of w0.xml is joined first. The
        // text ends at "/w" because which wrapper is refused first depends on the budget.
        const std::string text = "More than " + std::to_string(budget) + " sub-model loads below " +
                                 dir / "w0.xml" + ": refused " + dir.path() + "/w";
        EXPECT_EQ(reports[0].details.rfind(text, 0), 0u) << reports[0].details;

        // The next top-level load has a budget of its own.
        zttest::FailureCapture again;
        // w14 names w15 twice and so needs two loads. If the count were carried over from the load
        // above, which used the budget up, both would be refused and reported.
        EXPECT_TRUE(readWrapper(dir / "w14.xml").validNode());
        EXPECT_TRUE(again.reports().empty());
    }
}

TEST(XMLModelReader, DebugOutfileStaysInTheCurrentDirectory)
{
    zttest::TempDir dir("zt-xml-out");
    zttest::TempDir outside("zt-xml-outside");
    dir.mkdir("sub");
    dir.symlink(outside.path(), "away");
    dir.symlink(outside / "x.osg", "link.osg");
    // Names are judged against the current directory, so the test moves into its folder. Declared
    // after the two temporary folders, this object is destroyed before them.
    zttest::ScopedCwd cwd(dir.path());

    // Besides the empty and the absolute name, every ".." is refused, even in "sub/../a.osg",
    // which would end up inside again. So are a way through a linked folder, a file that is itself
    // a link, a folder that doesn't exist, and a folder in place of a file.
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = {
        {"a.osg", true},        {"sub/a.osg", true},      {"./b.osg", true},
        {"", false},            {"/tmp/a.osg", false},    {"../a.osg", false},
        {"sub/../a.osg", false}, {"away/a.osg", false},   {"link.osg", false},
        {"nodir/a.osg", false}, {"sub", false},           {"sub/", false},
    };
    for (const Case& c : cases) {
        std::string target;
        EXPECT_EQ(debugOutfileTarget(c.name, target), c.allowed) << c.name;
        if (c.allowed) {
            // An allowed name comes back as a full path below the current directory, whichever way
            // it was spelled.
            EXPECT_EQ(target.rfind(dir.path() + "/", 0), 0u) << target;
        }
    }

    // A refused name is skipped, the model loads all the same.
    dir.write("out.xml", wrapperText("<path>" + kModels + "/box.ac</path>"
                                     "<offsets/><debug-outfile>away/x.osg</debug-outfile>"));
    // The empty offsets element is there for the transform it produces, which the check of the
    // written file looks for.
    dir.write("ok.xml", wrapperText("<path>" + kModels + "/box.ac</path>"
                                    "<offsets/><debug-outfile>sub/ok.osg</debug-outfile>"));
    EXPECT_TRUE(readWrapper(dir / "out.xml").validNode());
    // "away" leads here, so a file written through the link would show up in this listing.
    EXPECT_EQ(outside.listing(), "");
    EXPECT_TRUE(readWrapper(dir / "ok.xml").validNode());
    // The listing names only the top level, so sub/ok.osg isn't in it. Neither is a.osg or b.osg:
    // working out the target of an allowed name creates no file.
    EXPECT_EQ(dir.listing(), "away link.osg ok.xml out.xml sub");
    EXPECT_TRUE(contains(dir.read("sub/ok.osg"), "MatrixTransform {"));
    EXPECT_EQ(zttest::TempDir::exists(dir / "sub/ok.osg"), true);
}

TEST(XMLModelReader, CachedModelLivesAsLongAsItsCopy)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    osg::ref_ptr<osg::Node> copy =
        ztLoad3DModel_internal(ZTPath(kModels + "/seat.ac"), optionsWithRoot(root.get()).get(),
                               nullptr)
            .first;
    ASSERT_TRUE(copy);
    // Takes away the registry's own reference to the loaded model, so that from here on only the
    // copy can be what keeps it alive.
    osgDB::Registry::instance()->clearObjectCache();

    // The drawable is shared by the copy's geode and the loaded model's.
    struct Geodes : osg::NodeVisitor {
        Geodes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override { found.push_back(&geode); }
        std::vector<osg::Geode*> found;
    } geodes;
    copy->accept(geodes);
    ASSERT_EQ(geodes.found.size(), 1u);
    osg::Drawable* drawable = geodes.found[0]->getDrawable(0);
    // The copy has a geode of its own but shares the geometry. A copied drawable would have a
    // single parent and give no way to reach the loaded model.
    ASSERT_EQ(drawable->getNumParents(), 2u);
    // Of the two parents, the one that isn't the copy's geode belongs to the loaded model. An
    // observer holds no reference, so watching the model doesn't prolong its life.
    osg::observer_ptr<osg::Node> original =
        drawable->getParent(0) == geodes.found[0] ? drawable->getParent(1) : drawable->getParent(0);
    ASSERT_TRUE(original.valid());

    // With the copy goes the last holder of the loaded model, and the observer turns invalid.
    copy = nullptr;
    EXPECT_FALSE(original.valid());
}

TEST(SwitchUpdateCallback, ConditionDrivesTheChildren)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    root->setBoolValue("/on", false);
    // Stands for the condition element of a wrapper: a "property" child that names the property to
    // test, looked up from the root given to ztReadCondition.
    ZTSharedPtr<ZTPropertyNode> condition = new ZTPropertyNode;
    condition->setStringValue("property", "/on");

    // Sits on the switch's child and counts the update passes that reach it, which shows whether a
    // switched-off child is still updated.
    struct Counter : osg::NodeCallback {
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override
        {
            ++calls;
            traverse(node, nv);
        }
        int calls = 0;
    };
    osg::ref_ptr<Counter> counter = new Counter;
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    osg::ref_ptr<osg::Group> child = new osg::Group;
    child->setUpdateCallback(counter.get());
    sw->addChild(child.get());
    sw->setUpdateCallback(new ZTSwitchUpdateCallback(ztReadCondition(root.get(), condition.get()).get()));
    osg::ref_ptr<osg::Switch> none = new osg::Switch;
    none->addChild(new osg::Group);
    none->setUpdateCallback(new ZTSwitchUpdateCallback(nullptr));

    osgUtil::UpdateVisitor update;
    sw->accept(update);
    none->accept(update);
    // A switch turns its children on when they are added, so a value of false here is the
    // callback's doing.
    EXPECT_FALSE(sw->getValue(0));
    // Without a condition the callback keeps the child off.
    EXPECT_FALSE(none->getValue(0));
    // The value is set before the children are traversed, so the child is skipped in the very pass
    // that turns it off.
    EXPECT_EQ(counter->calls, 0);
    root->setBoolValue("/on", true);
    sw->accept(update);
    EXPECT_TRUE(sw->getValue(0));
    // The same order works the other way: the child is updated in the pass that turns it on, not
    // one frame later.
    EXPECT_EQ(counter->calls, 1);
}

TEST(XMLModelReader, OverlayPreviewRemovalConsoleAndMultiplay)
{
    zttest::TempDir dir("zt-xml");
    // Has a path and no offsets, so on its own it gives the plain model without a transform. This
    // matters for "moved" below.
    dir.write("sub.xml", wrapperText("<path>" + kModels + "/box.ac</path>"));
    dir.write("outer.xml",
              wrapperText("<offsets/><debug-console/>"
                          "<multiplay><callsign>ZT1</callsign></multiplay>"
                          "<model><name>plain</name><path>sub.xml</path></model>"
                          "<model><name>moved</name><path>sub.xml</path>"
                          "<overlay><offsets><z-m>3</z-m></offsets></overlay></model>"
                          "<animation><type>rotate</type><nopreview/><object-name>plain</object-name></animation>"));
    dir.write("loop.xml", wrapperText("<path>loop.xml</path>"));

    ZTSharedPtr<ZTPropertyNode> top = new ZTPropertyNode;
    // A raw pointer into the tree that `top` owns, so `top` has to outlive every use of it. The
    // wrapper's data is expected below this node, not below the top of the tree.
    ZTPropertyNode* root = top->getNode("ai/models/aircraft", true);
    osg::ref_ptr<ZTReaderWriterOptions> options = optionsWithRoot(root);
    options->setPluginStringData("Zentor::PREVIEW", "ON");

    zttest::LogRecorder log(ZT_GENERAL);
    auto result = ztLoad3DModel_internal(ZTPath(dir / "outer.xml"), options.get(), nullptr);
    auto* group = dynamic_cast<osg::Group*>(result.first.get());
    ASSERT_NE(group, nullptr);
    // Preview mode: the nopreview animation's object went; the count keeps it.
    ASSERT_EQ(group->getNumChildren(), 2u);
    EXPECT_EQ(group->getChild(1)->getName(), "moved");
    EXPECT_EQ(result.second, 1);
    // The overlay's offsets placed the second sub-model's wrapper.
    auto* moved = dynamic_cast<osg::MatrixTransform*>(group->getChild(1));
    // Both sub-models use the same file, and that file has no offsets; the transform can only come
    // from the overlay.
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->getMatrix().getTrans(), osg::Vec3d(0, 0, 3));
    EXPECT_EQ(root->getStringValue("multiplay/callsign"), "ZT1");
    // Exactly one: outer.xml asks for the console, while sub.xml, loaded twice below it, doesn't.
    EXPECT_EQ(log.count("Model Path \"" + dir / "outer.xml" + "\" properties:\n"), 1);

    // A wrapper whose model is the wrapper itself is refused, not recursed.
    zttest::FailureCapture failures;
    auto loop = readWrapper(dir / "loop.xml");
    EXPECT_EQ(loop.status(), osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
    bool refused = false;
    // Looks through all the reports, as the failed load may add others to the one about the
    // inclusion.
    for (const auto& report : failures.reports())
        refused = refused || report.details == "Model includes itself: " + dir / "loop.xml";
    EXPECT_TRUE(refused);
}

// A wrapper is read as one whatever the case of its extension, alone or
// named by another wrapper, and takes the wrapper's load chain (no cache: each
// load is its own). A load that comes back to a file it is reading, under any
// name, ends with a message instead of reading it until the stack runs out.
TEST(XMLModelReader, UpperCaseWrappersAreReadAndLoadsThatComeBackEnd)
{
    const std::string box = "<path>" + kModels + "/box.ac</path>";
    const std::string cycle = "the load comes back to a file it is reading";
    const std::string itself = "Model includes itself: ";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // "link:" makes a link
        std::string top;
        bool loaded;              // the top load gives a node, with the box's geometry in it
        std::string subModel;     // a node of this name is in it
        std::size_t cycleRefusals; // the registry's refusals
        // The text is kept without the folder, which is different in each run, and the folder is
        // put in when the reports are compared.
        std::string report;       // a failure report starting so, with the top's folder after it
    } const cases[] = {
        {"ok.XML alone", {{"ok.XML", "<PropertyList>" + box + "</PropertyList>"}}, "ok.XML", true, "", 0, ""},
        {"ok.Xml as a sub-model",
         {{"ok.Xml", "<PropertyList>" + box + "</PropertyList>"},
          {"main.xml", wrapperText("<model><name>sub</name><path>ok.Xml</path></model>")}},
         "main.xml", true, "sub", 0, ""},
        {"ok.XML as the model of a wrapper",
         {{"ok.XML", "<PropertyList>" + box + "</PropertyList>"}, {"main.xml", wrapperText("<path>ok.XML</path>")}},
         "main.xml", true, "", 0, ""},
        {"its model is itself, by a link", {{"a.xml", wrapperText("<path>alias.xml</path>")}, {"alias.xml", "link:a.xml"}},
         "a.xml", false, "", 1, ""},
        {"its model is itself, by another spelling", {{"a.XML", wrapperText("<path>./a.XML</path>")}}, "a.XML", false,
         "", 1, ""},
        {"A's model is B, B's model is A",
         {{"a.xml", wrapperText("<path>b.xml</path>")}, {"b.xml", wrapperText("<path>a.xml</path>")}}, "a.xml", false,
         "", 1, ""},
        {"A's sub-model is B.XML, whose sub-model is A",
         {{"a.xml", wrapperText(box + "<model><name>b</name><path>B.XML</path></model>")},
          {"B.XML", wrapperText("<model><name>a</name><path>a.xml</path></model>")}},
         "a.xml", true, "b", 0, itself + "a.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zttest::TempDir dir("zt-xml");
        dir.writeAll(c.files);
        // Both reads of a case share these options, so a different node from the second read isn't
        // due to different options.
        osg::ref_ptr<ZTReaderWriterOptions> options = optionsWithRoot(nullptr);
        zttest::FailureCapture failures;
        zttest::LogRecorder log(ZT_IO);
        // This goes through osgDB's registry, unlike readWrapper, because the refusals counted
        // below are logged by the model registry's readNode.
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(dir / c.top, options.get());
        std::size_t refusals = 0;
        // Other messages may be logged during a load, so only those with this function and this
        // text count.
        for (const auto& e : log.entries())
            if (e.function == "zentor::ModelRegistry::readNode" && e.message.find(cycle) != std::string::npos) {
                ++refusals;
                EXPECT_EQ(e.priority, ZT_ALERT);
                // Only the folder is checked after the opening words, since the file can be
                // refused under an alias or another spelling.
                EXPECT_EQ(e.message.rfind("Refused to read " + dir.path(), 0), 0u) << e.message;
            }
        // A cycle through "path" is refused once by the registry and fails the top load. A cycle
        // through a sub-model is found earlier, as a failure report, and costs only that
        // sub-model, so its count is 0.
        EXPECT_EQ(refusals, c.cycleRefusals);
        // A case without a report starts as reported, and the "||" below then skips the
        // comparison. It has to: substr would throw on the empty text.
        bool reported = c.report.empty();
        // For "Model includes itself: a.xml" the text is cut after the prefix and the folder put
        // in between, which gives the prefix, the folder, "/" and "a.xml".
        for (const auto& r : failures.reports())
            reported = reported || r.details.rfind(c.report.substr(0, itself.size()) + dir.path() + "/" +
                                                       c.report.substr(itself.size()),
                                                   0) == 0;
        EXPECT_TRUE(reported);
        if (!c.loaded) {
            EXPECT_FALSE(node);
            continue;
        }
        ASSERT_TRUE(node);
        struct Geodes : public osg::NodeVisitor {
            Geodes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::Geode&) override { ++n; }
            std::size_t n = 0;
        } geodes;
        node->accept(geodes);
        // A node alone proves little, since an empty wrapper gives one too; a geode shows that the
        // model was read.
        EXPECT_GT(geodes.n, 0u); // the box
        if (!c.subModel.empty()) {
            EXPECT_EQ(namedNodes(node.get(), c.subModel), 1u);
        }
        // Not kept in the object cache as a plain model would be.
        osg::ref_ptr<osg::Node> again = osgDB::readRefNodeFile(dir / c.top, options.get());
        EXPECT_TRUE(again);
        // The first node is still held here, so its address can't have been used again: two
        // different pointers are two separate loads.
        EXPECT_NE(again.get(), node.get());
    }
}

/*
 * Follows object instances from a text list to a drawable node. The bin's constructor reads the
 * list and keeps the lines it can parse; createObjectInstances then loads the model and gives its
 * geometries per-instance vertex attributes, or returns null when there is nothing to draw.
 * Problems show up as log messages and not as exceptions, so a log recorder has to exist before
 * the bin is built or the node is created. The last test runs the instancing visitor alone on a
 * small graph made by hand.
 */
#include <zentor/scene/tgdb/ObjectInstanceBin.hxx>

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/VertexAttribDivisor>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/log_recorder.hxx>
#include <tests/support/temp_dir.hxx>

using namespace zentor;
using Instance = ObjectInstanceBin::ObjectInstance;

namespace zentor {
// Field by field (the padding components included).
bool operator==(const ObjectInstanceBin::ObjectInstance& a, const ObjectInstanceBin::ObjectInstance& b)
{
    // The comparison is exact, with no tolerance. The operator sits in namespace zentor so that
    // argument-dependent lookup finds it from inside std::vector's own comparison, which the tests
    // use on whole lists.
    return a.position == b.position && a.rotation == b.rotation && a.scale == b.scale && a.color == b.color;
}
} // namespace zentor

namespace {

// ElementDataType is the vector type of the array, such as osg::Vec3f for osg::Vec3Array, which
// lets callers write the elements as nested braces.
template <class A>
osg::ref_ptr<A> array(std::initializer_list<typename A::ElementDataType> values)
{
    return new A(values.begin(), values.end());
}

const std::string DATA = std::string(ZT_TEST_DATA_DIR) + "/instancing/";

std::vector<Instance> instancesOf(const ObjectInstanceBin& bin)
{
    std::vector<Instance> out;
    for (std::size_t i = 0; i < bin.getNumInstances(); ++i) out.push_back(bin.getInstance(i));
    return out;
}

// The defaults are what a bin must store when a line leaves a part out: no rotation, scale 1 and a
// colour of zeros. The fourth components are set to 0 because the comparison above looks at them
// too.
Instance instance(osg::Vec3f p, osg::Vec3f r = {}, float scale = 1, osg::Vec4f color = {})
{
    Instance i;
    i.position = osg::Vec4f(p, 0);
    i.rotation = osg::Vec4f(r, 0);
    i.scale = scale;
    i.color = color;
    return i;
}

// Options whose data root is the project's data tree (effects, shaders).
osg::ref_ptr<ZTReaderWriterOptions> dataOptions()
{
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->setPluginStringData("Zentor::OV_ROOT", ZT_DATA_DIR);
    return options;
}

// The geometries below the node.
class Geometries : public osg::NodeVisitor {
public:
    // With the default mode, TRAVERSE_NONE, the visitor would stop at the node it is given and
    // never reach the geodes below it.
    Geometries() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        geodes.push_back(&geode);
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
            if (osg::Geometry* g = geode.getDrawable(i)->asGeometry()) geometries.push_back(g);
    }
    // Plain pointers that hold no reference: they are good only while the caller keeps the visited
    // node alive.
    std::vector<osg::Geode*> geodes;
    std::vector<osg::Geometry*> geometries;
};

} // namespace

TEST(ObjectInstanceBin, LinesByEffect)
{
    const std::string plain = "default", colored = ObjectInstanceBin::COLORED_EFFECT;
    // The count of numbers selects the layout. The plain effect takes a position followed by
    // nothing, a scale, a rotation, or a rotation and a scale: 3, 4, 6 or 7 numbers. The coloured
    // effect takes the same four forms with four colour components at the end: 7, 8, 10 or 11.
    // Seven numbers therefore mean rotation and scale for the one and a colour for the other.
    struct Case {
        std::string effect;
        const char* line;
        bool good;
        Instance expected;
    } cases[] = {
        {plain, "1 2 3", true, instance({1, 2, 3})},
        {plain, "1 2 3 0.5", true, instance({1, 2, 3}, {}, 0.5f)},
        {plain, "1 2 3 10 20 30", true, instance({1, 2, 3}, {10, 20, 30})},
        {plain, "1 2 3 10 20 30 2", true, instance({1, 2, 3}, {10, 20, 30}, 2)},
        {plain, "1 2 3 ", true, instance({1, 2, 3})},
        {plain, "1 2 3\r", true, instance({1, 2, 3})},
        {plain, "1 2", false, {}},
        {plain, "1 2 3 4 5", false, {}},
        {plain, "1 2 3 4 5 6 7 8", false, {}},
        {plain, "1 2 3 4 5 6 7 8 9 10 11 12", false, {}},
        {plain, "1 2 3 x", false, {}},
        {plain, "1 2 3 4x", false, {}},
        {colored, "1 2 3 0.1 0.2 0.3 0.4", true, instance({1, 2, 3}, {}, 1, {0.1f, 0.2f, 0.3f, 0.4f})},
        {colored, "1 2 3 4 0.1 0.2 0.3 0.4", true, instance({1, 2, 3}, {}, 4, {0.1f, 0.2f, 0.3f, 0.4f})},
        {colored, "1 2 3 5 6 7 0.1 0.2 0.3 0.4", true, instance({1, 2, 3}, {5, 6, 7}, 1, {0.1f, 0.2f, 0.3f, 0.4f})},
        {colored, "1 2 3 5 6 7 8 0.1 0.2 0.3 0.4", true,
         instance({1, 2, 3}, {5, 6, 7}, 8, {0.1f, 0.2f, 0.3f, 0.4f})},
        {colored, "1 2 3", false, {}},
        {colored, "1 2 3 4", false, {}},
        {colored, "1 2 3 4 5 6", false, {}},
        {colored, "1 2 3 4 5 6 7 8 9 10 11 12", false, {}},
        {colored, "1 2 3 0.1 0.2 0.3 x", false, {}},
    };
    zttest::TempDir dir;
    for (const Case& c : cases) {
        // The text is cut at the hash, so the three spaces before it stay on the line. This is why
        // the expected message below has them between the line and the closing quote.
        const std::string list = dir.write("list.txt", std::string(c.line) + "   # comment\n");
        // A new recorder for each case starts the counts at zero; it has to come before the bin,
        // whose constructor reads the list.
        zttest::LogRecorder log;
        ObjectInstanceBin bin("m.ac", c.effect, ZTPath("/s/Objects/e000n40/e001n41/1.stg"), ZTPath(list));
        const std::string bad = std::string("Error parsing instanced object entry in: Path \"") + list +
                                "\" line: \"" + c.line + "   \"";
        if (c.good) {
            ASSERT_EQ(bin.getNumInstances(), 1u) << c.line;
            EXPECT_TRUE(bin.getInstance(0) == c.expected) << c.line;
            EXPECT_EQ(log.count("Error parsing"), 0) << c.line;
        } else {
            EXPECT_EQ(bin.getNumInstances(), 0u) << c.line;
            // Exactly one entry of whatever kind: a bad line is reported once, and nothing else is
            // logged beside it.
            ASSERT_EQ(log.entries().size(), 1u) << c.line;
            EXPECT_EQ(log.entries()[0].priority, ZT_WARN) << c.line;
            EXPECT_EQ(log.entries()[0].debugClass, ZT_TERRAIN) << c.line;
            EXPECT_EQ(log.entries()[0].message, bad) << c.line;
        }
    }
}

TEST(ObjectInstanceBin, EffectNamesAndColours)
{
    // Without a list path no file is read and the bin starts empty. The name "default" is replaced
    // by that of the plain instancing effect.
    ObjectInstanceBin plain("m.ac", "default", ZTPath("a/b.stg"));
    EXPECT_EQ(plain.getEffect(), "Effects/object-instancing");
    EXPECT_FALSE(plain.isColored());
    EXPECT_EQ(plain.getModelFileName(), "m.ac");
    EXPECT_EQ(plain.getPath().utf8Str(), "a/b.stg");
    EXPECT_EQ(plain.getNumInstances(), 0u);

    EXPECT_TRUE(ObjectInstanceBin("m.ac", "Effects/object-instancing-colored", ZTPath()).isColored());
    // An effect of another name is accepted, but it does not count as coloured.
    EXPECT_FALSE(ObjectInstanceBin("m.ac", "Effects/other", ZTPath()).isColored());
    // Four floats each for position, rotation and colour and one for the scale make 13, so the
    // struct has no hidden padding.
    EXPECT_EQ(sizeof(Instance), 13 * sizeof(float));
}

TEST(ObjectInstanceBin, PlainGzipAndCrlfCopiesGiveEqualBins)
{
    const ZTPath stg("/s/Objects/e000n40/e001n41/1.stg");
    zttest::LogRecorder log;
    const ObjectInstanceBin plain("one.ac", "default", stg, ZTPath(DATA + "instances.txt"));
    const ObjectInstanceBin gz("one.ac", "default", stg, ZTPath(DATA + "instances.txt.gz"));
    const ObjectInstanceBin crlf("one.ac", "default", stg, ZTPath(DATA + "instances-crlf.txt"));

    const std::vector<Instance> expected = {
        instance({0, 0, 0}), instance({10, 0, 0}, {}, 2), instance({20, 0, 0}, {90, 0, 0}),
        instance({30, 5, -1}, {45, 10, 5}, 0.5f)};
    const std::vector<Instance> got = instancesOf(plain);
    ASSERT_EQ(got.size(), expected.size());
    // Compared one by one so that a failure names the index; the other two copies are then
    // compared with this result as whole vectors.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << i;
    EXPECT_EQ(instancesOf(gz).size(), expected.size());
    EXPECT_TRUE(instancesOf(gz) == got);
    EXPECT_TRUE(instancesOf(crlf) == got);
    // Two bad lines in each copy (the CRLF copy's blank line is one more).
    EXPECT_EQ(log.count("Error parsing instanced object entry in: Path \"" + DATA + "instances.txt\""), 2);
    // The closing quote is part of the text searched for. It keeps the messages for instances.txt
    // and instances.txt.gz apart, although one name begins with the other.
    EXPECT_EQ(log.count("Error parsing instanced object entry in: Path \"" + DATA + "instances.txt.gz\""), 2);
    EXPECT_EQ(log.count("Error parsing instanced object entry in: Path \"" + DATA + "instances-crlf.txt\""), 3);

    const ObjectInstanceBin colored("two.ac", ObjectInstanceBin::COLORED_EFFECT, stg, ZTPath(DATA + "colored.txt"));
    ASSERT_EQ(colored.getNumInstances(), 4u);
    EXPECT_TRUE(colored.getInstance(1) == instance({1, 1, 1}, {}, 2, {0, 1, 0, 1}));
    EXPECT_TRUE(colored.getInstance(3) == instance({3, 3, 3}, {90, 0, 0}, 3, {1, 1, 0, 0.5f}));
}

TEST(ObjectInstanceBin, AListThatCannotBeOpenedLeavesNoInstances)
{
    zttest::LogRecorder log;
    const std::string missing = DATA + "no-such-list.txt";
    // The constructor does not fail on a missing list. It logs an alert and leaves a bin that can
    // still be asked for its count.
    ObjectInstanceBin bin(DATA + "one.ac", "default", ZTPath("/s/Objects/a/b/1.stg"), ZTPath(missing));
    EXPECT_EQ(bin.getNumInstances(), 0u);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::ObjectInstanceBin::readListFile",
                        "Unable to open Path \"" + missing + "\""));

    // An empty bin is refused here, and the message names the bin's own path, not that of the
    // list.
    EXPECT_EQ(createObjectInstances(bin, osg::Matrix::identity(), dataOptions()), nullptr);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::createObjectInstances", "Path \"/s/Objects/a/b/1.stg\" has zero instances."));
}

TEST(ObjectInstanceBin, AnEmptyListGivesNoNode)
{
    zttest::TempDir dir;
    zttest::LogRecorder log;
    ObjectInstanceBin bin(DATA + "one.ac", "default", ZTPath(dir / "1.stg"), ZTPath(dir.write("empty.txt", "")));
    EXPECT_EQ(bin.getNumInstances(), 0u);
    // An empty file does open, so there is no open error; the lack of instances is first reported
    // when the node is asked for.
    EXPECT_EQ(log.count("Unable to open"), 0);
    EXPECT_EQ(createObjectInstances(bin, osg::Matrix::identity(), dataOptions()), nullptr);
    EXPECT_EQ(log.count(" has zero instances."), 1);
}

TEST(ObjectInstanceBin, ATruncatedGzipListKeepsItsFirstInstances)
{
    zttest::TempDir dir;
    std::string gz = zttest::readFile(DATA + "instances.txt.gz");
    // Twelve bytes are the eight of the gzip trailer and the last four of the compressed data, so
    // the stream stops before its end mark.
    dir.write("cut.txt.gz", gz.substr(0, gz.size() - 12));
    zttest::LogRecorder log;
    // Held by pointer so that the construction can stand inside EXPECT_NO_THROW and the bin can
    // still be used after it.
    std::unique_ptr<ObjectInstanceBin> bin;
    EXPECT_NO_THROW(bin.reset(new ObjectInstanceBin("one.ac", "default", ZTPath("1.stg"), ZTPath(dir / "cut.txt.gz"))));
    EXPECT_EQ(log.count("Error reading Path \"" + dir.file("cut.txt.gz") + "\""), 1);
    const ObjectInstanceBin whole("one.ac", "default", ZTPath("1.stg"), ZTPath(DATA + "instances.txt"));
    // The cut is close to the end, so anything from no instance to the full list may have been
    // read. What is there must match the whole list from the front.
    ASSERT_LE(bin->getNumInstances(), whole.getNumInstances());
    for (std::size_t i = 0; i < bin->getNumInstances(); ++i) EXPECT_TRUE(bin->getInstance(i) == whole.getInstance(i));
}

TEST(ObjectInstanceBin, ModelOptions)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    // A path of the caller that must not be passed on: neither of the two results below contains
    // it.
    options->getDatabasePathList().push_back("/elsewhere");
    osg::ref_ptr<ZTReaderWriterOptions> made = createModelOptions("/s/Objects/e000n40/e001n41", options.get());
    // Three steps up from the directory of the .stg file lead past e001n41, e000n40 and Objects to
    // /s. The path is expected with its dots, not simplified, and the data root comes after it.
    EXPECT_EQ(made->getDatabasePathList(),
              osgDB::FilePathList({"/s/Objects/e000n40/e001n41/../../..", ZT_DATA_DIR}));

    // With this root set and an empty directory given, the root takes the first place in the list.
    options->setPluginStringData("Zentor::KADREL_ROOT", "/kadrel");
    made = createModelOptions("", options.get());
    EXPECT_EQ(made->getDatabasePathList(), osgDB::FilePathList({"/kadrel", ZT_DATA_DIR}));
    // The caller's options keep their single entry, so the function must work on a copy.
    EXPECT_EQ(options->getDatabasePathList().size(), 1u);
}

TEST(ObjectInstanceBin, AModelOfOneObjectIsInstanced)
{
    zttest::TempDir dir;
    // The second line uses the form with seven numbers to give a scale of 0.5 with no rotation;
    // the scale is looked for again in the attributes and in the bounding box.
    const std::string list = dir.write("list.txt", "0 0 0\n10 0 0 0 0 0 0.5\n0 20 0\n");
    ObjectInstanceBin bin(DATA + "one.ac", "default", ZTPath(dir / "1.stg"), ZTPath(list));
    ASSERT_EQ(bin.getNumInstances(), 3u);

    zttest::LogRecorder log;
    osg::ref_ptr<osg::Node> node =
        createObjectInstances(bin, osg::Matrix::translate(100, 0, 5), dataOptions());
    ASSERT_TRUE(node.valid()) << (log.messages().empty() ? "" : log.messages().back());
    EXPECT_EQ(node->getNodeMask(), 0xFFFFDFFFu);
    EXPECT_EQ(log.count("more than one drawable"), 0);

    Geometries found;
    node->accept(found);
    ASSERT_EQ(found.geometries.size(), 1u);
    ASSERT_NE(dynamic_cast<EffectGeode*>(found.geodes[0]), nullptr);
    osg::Geometry* g = found.geometries[0];
    EXPECT_FALSE(g->getUseDisplayList());
    EXPECT_TRUE(g->getUseVertexBufferObjects());
    EXPECT_EQ(g->getDataVariance(), osg::Object::STATIC);
    // The instance count belongs to the primitive set, so each one must be told to draw three
    // times.
    for (unsigned p = 0; p < g->getNumPrimitiveSets(); ++p) EXPECT_EQ(g->getPrimitiveSet(p)->getNumInstances(), 3u);

    // Attribute 6 carries the position, and 7 the rotation with the scale in its fourth component.
    // Attribute 10 carries the colour and stays unset with the plain effect.
    auto* positions = dynamic_cast<osg::Vec3Array*>(g->getVertexAttribArray(6));
    auto* rotations = dynamic_cast<osg::Vec4Array*>(g->getVertexAttribArray(7));
    ASSERT_NE(positions, nullptr);
    ASSERT_NE(rotations, nullptr);
    EXPECT_EQ(g->getVertexAttribArray(10), nullptr);
    // OSG has no binding for values per instance. The arrays are bound per vertex, and the divisor
    // checked below makes one value last for a whole instance.
    EXPECT_EQ(positions->getBinding(), osg::Array::BIND_PER_VERTEX);
    // The matrix is applied to the positions of the list: (10, 0, 0) moved by (100, 0, 5) gives
    // (110, 0, 5).
    EXPECT_EQ(positions->asVector(), array<osg::Vec3Array>({{100, 0, 5}, {110, 0, 5}, {100, 20, 5}})->asVector());
    EXPECT_EQ((*rotations)[1], osg::Vec4f(0, 0, 0, 0.5f));
    EXPECT_EQ((*rotations)[0], osg::Vec4f(0, 0, 0, 1));

    const osg::StateSet* ss = found.geodes[0]->getStateSet();
    ASSERT_NE(ss, nullptr);
    // A divisor of 1 moves the attribute on once per instance. Without it the three values would
    // be spent on the first three vertices.
    for (unsigned index : {6u, 7u}) {
        auto* divisor = dynamic_cast<const osg::VertexAttribDivisor*>(
            ss->getAttribute(osg::StateAttribute::VERTEX_ATTRIB_DIVISOR, index));
        ASSERT_NE(divisor, nullptr) << index;
        EXPECT_EQ(divisor->getDivisor(), 1u);
    }
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::VERTEX_ATTRIB_DIVISOR, 10), nullptr);

    // Every instance inside, widened by the model's diagonal (scale 0.5
    // counts as 1).
    auto* callback = dynamic_cast<const ObjectInstanceBoundingBoxCallback*>(g->getComputeBoundingBoxCallback());
    ASSERT_NE(callback, nullptr);
    EXPECT_STREQ(callback->className(), "ObjectInstanceBoundingBoxCallback");
    EXPECT_STREQ(callback->libraryName(), "zentor");
    const osg::BoundingBox box = g->getBoundingBox();
    osg::BoundingBox own;
    for (const osg::Vec3f& v : *static_cast<osg::Vec3Array*>(g->getVertexArray())) own.expandBy(v);
    // For the unit square of one.ac the diagonal is about 1.414, so the box should reach from
    // about 98.586 to 111.414 in x. The upper end belongs to the instance of scale 0.5 and is
    // still widened by the full diagonal.
    const float d = (own._max - own._min).length();
    EXPECT_NEAR(box.xMin(), 100 - d, 1e-4);
    EXPECT_NEAR(box.xMax(), 110 + d, 1e-4);
    EXPECT_NEAR(box.yMax(), 20 + d, 1e-4);
    EXPECT_NEAR(box.zMin(), 5 - d, 1e-4);
}

TEST(ObjectInstanceBin, AModelOfTwoObjectsWarnsAndEveryDrawableGetsTheArrays)
{
    ObjectInstanceBin bin(DATA + "two.ac", ObjectInstanceBin::COLORED_EFFECT, ZTPath("/s/O/a/b/1.stg"),
                          ZTPath(DATA + "colored.txt"));
    zttest::LogRecorder log;
    osg::ref_ptr<osg::Node> node = createObjectInstances(bin, osg::Matrix::identity(), dataOptions());
    ASSERT_TRUE(node.valid());
    EXPECT_TRUE(log.has(ZT_WARN, "zentor::createObjectInstances",
                        "Path \"/s/O/a/b/1.stg\": Model '" + DATA +
                            "two.ac' has more than one drawable. It is highly recommended that models used for "
                            "instancing have only one drawable/object."));

    Geometries found;
    node->accept(found);
    ASSERT_EQ(found.geometries.size(), 2u);
    // Both geometries must refer to the same array object, so the instance data is held once
    // however many drawables the model has.
    EXPECT_EQ(found.geometries[0]->getVertexAttribArray(6), found.geometries[1]->getVertexAttribArray(6));
    for (osg::Geometry* g : found.geometries) {
        auto* colors = dynamic_cast<osg::Vec4Array*>(g->getVertexAttribArray(10));
        ASSERT_NE(colors, nullptr);
        ASSERT_EQ(colors->size(), 4u);
        EXPECT_EQ((*colors)[2], osg::Vec4f(0, 0, 1, 1));
        EXPECT_EQ(g->getPrimitiveSet(0)->getNumInstances(), 4u);
        // Scale 3 of the fourth instance widens the box by three diagonals.
        osg::BoundingBox own;
        // Measured anew for each geometry, because each box is widened by the diagonal of its own
        // vertices and not by that of the whole model.
        for (const osg::Vec3f& v : *static_cast<osg::Vec3Array*>(g->getVertexArray())) own.expandBy(v);
        EXPECT_NEAR(g->getBoundingBox().xMax(), 3 + 3 * (own._max - own._min).length(), 1e-4);
    }
    // The divisors live in the state set of the geode and not in the geometry, so each geode found
    // needs one for the colour attribute.
    for (osg::Geode* geode : found.geodes)
        EXPECT_NE(geode->getStateSet()->getAttribute(osg::StateAttribute::VERTEX_ATTRIB_DIVISOR, 10), nullptr);
}

TEST(ObjectInstanceBin, AModelThatDoesNotLoadGivesNoNode)
{
    ObjectInstanceBin bin("no-such-model.ac", "default", ZTPath("/s/O/a/b/1.stg"));
    // One instance is needed here: an empty bin would be turned away with the message about zero
    // instances, and the failed load would not be reached.
    bin.insert(osg::Vec3f(1, 2, 3), osg::Vec3f(), 1, osg::Vec4f());
    zttest::LogRecorder log;
    EXPECT_EQ(createObjectInstances(bin, osg::Matrix::identity(), dataOptions()), nullptr);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::createObjectInstances",
                        "Path \"/s/O/a/b/1.stg\": Failed to load 'no-such-model.ac'"));
}

TEST(ObjectInstanceBin, OnlyEffectGeodesAreInstanced)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> plain = new osg::Geode;
    osg::ref_ptr<EffectGeode> effect = new EffectGeode;
    // The two pointers differ in type, so one is cast to let the braces form a list of osg::Geode
    // pointers.
    for (osg::Geode* geode : {plain.get(), static_cast<osg::Geode*>(effect.get())}) {
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        // The temporary reference lives until the end of the statement, and by then the geometry
        // holds its own.
        g->setVertexArray(array<osg::Vec3Array>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).get());
        g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
        geode->addDrawable(g.get());
        root->addChild(geode);
    }
    osg::ref_ptr<osg::Vec3Array> positions = array<osg::Vec3Array>({{0, 0, 0}, {5, 5, 5}});
    osg::ref_ptr<osg::Vec4Array> rotations = array<osg::Vec4Array>({{0, 0, 0, 1}, {0, 0, 0, 1}});
    // The null stands for the colours: a visitor can be made without them, as for the plain
    // effect.
    InstancingVisitor visitor(positions.get(), rotations.get(), nullptr);
    root->accept(visitor);
    EXPECT_EQ(visitor.getDrawables().size(), 1u);
    EXPECT_EQ(visitor.getEffectGeodes().size(), 1u);
    EXPECT_EQ(plain->getDrawable(0)->asGeometry()->getVertexAttribArray(6), nullptr);
    // The very array passed to the visitor is attached, not a copy of it.
    EXPECT_EQ(effect->getDrawable(0)->asGeometry()->getVertexAttribArray(6), positions.get());
    // The visitor must not even create a state set on a geode it passes over.
    EXPECT_EQ(plain->getStateSet(), nullptr);
}

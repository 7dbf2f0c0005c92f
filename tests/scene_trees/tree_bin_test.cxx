// Tree bins and forests: the tree list lines, list files in their plain,
// gzip and CRLF forms, damaged gzip streams, and the cells, bands and
// arrays createForest builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/VertexAttribDivisor>

#include <scene_trees/forest_fixtures.hxx>
#include <support/log_recorder.hxx>
#include <support/read_file.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/TreeBin.hxx>

using namespace zentor;

namespace {

// One line of a tree list and what parseTreeLine must make of it. Position and normal are compared
// only when the line is accepted.
struct TreeLine {
    const char* text;
    bool accepted;
    osg::Vec3f position, normal;
};

// Compares in list order and exactly, as both bins come from the same text. The count check keeps
// the index valid for b.
bool sameTrees(const TreeBin& a, const TreeBin& b)
{
    if (a.getNumTrees() != b.getNumTrees()) return false;
    for (int i = 0; i < a.getNumTrees(); ++i)
        if (a.getTree(i).position != b.getTree(i).position || a.getTree(i).normal != b.getTree(i).normal)
            return false;
    return true;
}

// A bin of plain values, without material.
std::unique_ptr<TreeBin> plainBin(const std::string& texture = "")
{
    // With no material to supply them, the values are set by hand. Later tests rely on these
    // numbers: width 3, height 7 and 2 varieties come back in the normal array, 3 and 7 also widen
    // the bounding box, and 1000 is the range of the first band.
    auto bin = std::make_unique<TreeBin>(nullptr);
    bin->width = 3.0f;
    bin->height = 7.0f;
    bin->range = 1000.0;
    bin->textureVarieties = 2;
    bin->texture = texture;
    return bin;
}

// Collects the cells below a node depth first, in child order. The search stops at a TreeLODNode,
// since what hangs below one is its bands, not further cells. The node itself may be a cell; a
// node that is neither cell nor group yields an empty list.
std::vector<TreeLODNode*> cellsOf(osg::Node* node)
{
    std::vector<TreeLODNode*> cells;
    if (auto* cell = dynamic_cast<TreeLODNode*>(node)) {
        cells.push_back(cell);
        return cells;
    }
    if (osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) {
            std::vector<TreeLODNode*> below = cellsOf(group->getChild(i));
            cells.insert(cells.end(), below.begin(), below.end());
        }
    return cells;
}

// Each tree is one instance of a shared shape, so the instance count of the first primitive set is
// the number of trees in the geometry.
int instancesOf(osg::Geometry* geometry)
{
    return static_cast<int>(geometry->getPrimitiveSet(0)->getNumInstances());
}

} // namespace

TEST(TreeList, LinesGiveTreesOrAreRejected)
{
    const osg::Vec3f up(0, 0, 1);
    // Three finite numbers are required for the position; the normal is optional and whatever it
    // lacks is taken from up, so "0.1 0.2" becomes (0.1, 0.2, 1). Numbers after the sixth are
    // ignored. Text standing apart after the position only ends the normal, but "3x" spoils the
    // third number and with it the line. 1e50 is rejected because it does not fit a float, and
    // hexadecimal is not read.
    const TreeLine cases[] = {
        {"1 2 3 ", true, {1, 2, 3}, up},  // "1 2 3 # note" after the cut
        {"1 2 3 0.1 0.2", true, {1, 2, 3}, {0.1f, 0.2f, 1}},
        {"1 2 3 4 5 6 7 8", true, {1, 2, 3}, {4, 5, 6}},
        {"1 2 3\r", true, {1, 2, 3}, up},
        {"\t-1.5e1 +2 3.", true, {-15, 2, 3}, up},
        {"1 2 3 x 5 6", true, {1, 2, 3}, up},  // the normal ends at the text
        {"1 2 3 0.5 y", true, {1, 2, 3}, {0.5f, 0, 1}},
        {"1 2", false, {}, {}},
        {"   ", false, {}, {}},
        {"\r", false, {}, {}},
        {"1 2 x", false, {}, {}},
        {"1 2 3x", false, {}, {}},
        {"nan 2 3", false, {}, {}},
        {"1 inf 3", false, {}, {}},
        {"1 2 1e50", false, {}, {}},
        {"0x10 2 3", false, {}, {}},
    };
    for (const TreeLine& c : cases) {
        osg::Vec3f position, normal;
        ASSERT_EQ(parseTreeLine(c.text, position, normal), c.accepted) << '"' << c.text << '"';
        if (!c.accepted) continue;
        EXPECT_EQ(position, c.position) << c.text;
        EXPECT_EQ(normal, c.normal) << c.text;
    }
}

TEST(TreeList, FileKeepsGoodLinesAndReportsBadOnes)
{
    // Must be made before the bin, whose constructor reads the file and logs the bad lines.
    zttest::LogRecorder log;
    const std::string path = zttest::treeData("trees.txt");
    TreeBin bin(ZTPath(path), nullptr);
    ASSERT_EQ(bin.getNumTrees(), 8);
    EXPECT_EQ(bin.getTree(0).position, osg::Vec4f(0, 0, 0, 0));
    EXPECT_EQ(bin.getTree(0).normal, osg::Vec4f(0, 0, 1, 0));
    // The normal is kept as written, not scaled to length 1: this one is about 0.995 long and that
    // of tree 6 about 1.02. The fourth component is 0 for positions and normals alike.
    EXPECT_EQ(bin.getTree(2).normal, osg::Vec4f(0.1f, 0.2f, 0.97f, 0));
    EXPECT_EQ(bin.getTree(6).normal, osg::Vec4f(0.2f, 0, 1, 0));
    EXPECT_EQ(bin.getTree(7).normal, osg::Vec4f(0, 0, 1, 0));
    const std::string expected = "Error parsing tree entry in: Path \"" + path + "\" line: \"1 2\"";
    EXPECT_TRUE(log.has(ZT_DEV_WARN, "zentor::TreeBin::TreeBin", expected)) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(log.count("Error parsing tree entry"), 1);  // the empty and comment lines are silent
}

TEST(TreeList, PlainGzipAndCrlfCopiesGiveEqualBins)
{
    zttest::TempDir dir;
    const std::string text = zttest::readFile(zttest::treeData("trees.txt"));
    // Stops here if the list could not be read, as copies made from an empty text would prove
    // nothing.
    ASSERT_FALSE(text.empty());
    zttest::writeGzip(dir / "trees.txt.gz", text);
    dir.write("crlf.txt", zttest::withCrlf(text));
    zttest::writeGzip(dir / "crlf.txt.gz", zttest::withCrlf(text));

    TreeBin plain(ZTPath(zttest::treeData("trees.txt")), nullptr);
    ASSERT_EQ(plain.getNumTrees(), 8);
    for (const char* name : {"trees.txt.gz", "trees.txt", "crlf.txt", "crlf.txt.gz"}) {
        // "trees.txt" exists only compressed: the ".gz" name is tried next.
        TreeBin copy(ZTPath(dir / name), nullptr);
        EXPECT_TRUE(sameTrees(plain, copy)) << name;
    }
}

TEST(TreeList, MissingFileLeavesAnEmptyBinWithItsMaterial)
{
    zttest::ForestData data;
    ASSERT_TRUE(data.loaded);
    // Made after the data is loaded, so that it records what the bin logs.
    zttest::LogRecorder log;
    ZTMaterial* forest = data.material("MixedForest");
    ASSERT_NE(forest, nullptr);
    const std::string path = data.dir / "no-such-list.txt";
    TreeBin bin(ZTPath(path), forest);
    EXPECT_EQ(bin.getNumTrees(), 0);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::TreeBin::TreeBin", "Unable to open Path \"" + path + "\""));
    // The material's values must be filled in even though the list could not be opened. The
    // texture comes out as a full path below the data directory, while the effect stays a name.
    EXPECT_EQ(bin.textureVarieties, 4);
    EXPECT_EQ(bin.range, 12000.0);
    EXPECT_EQ(bin.height, 18.0f);
    EXPECT_EQ(bin.width, 9.0f);
    EXPECT_EQ(bin.texture, data.dir / "Textures/Trees/mixed-forest.png");
    EXPECT_EQ(bin.effect, "Effects/tree");
}

TEST(TreeList, DamagedGzipKeepsTheLinesBeforeTheFault)
{
    zttest::TempDir dir;
    std::string text;
    // Each x is the line's index, which lets the loop below check that the trees kept are the
    // first lines in order. A float holds whole numbers up to 20000 exactly.
    for (int i = 0; i < 20000; ++i) text += std::to_string(i) + " " + std::to_string(i % 97) + " 1.5\n";
    zttest::writeGzip(dir / "full.gz", text);
    const std::string gz = zttest::readFile(dir / "full.gz");
    // Guarantees room for the damage: the 64 bytes changed below start at the middle, at byte 500
    // or later, and so end well before the last byte.
    ASSERT_GT(gz.size(), 1000u);

    std::string corrupt = gz;
    // XOR with a value other than zero changes each byte, whatever it held, so all 64 bytes are
    // sure to be damaged.
    for (std::size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    // Damaged data decodes to garbage until the check at its end: only the
    // lines before the damage are sure to be kept as they were.
    const struct {
        const char* name;
        std::string bytes;
        // A negative number means all the trees that were kept. This suits the truncated file,
        // whose remaining bytes are intact; the corrupt one is held to its first 1000 trees.
        int exact;  // how many first trees must be the file's first lines
    } damaged[] = {{"truncated.gz", gz.substr(0, gz.size() / 2), -1}, {"corrupt.gz", corrupt, 1000}};
    for (const auto& d : damaged) {
        dir.write(d.name, d.bytes);
        zttest::LogRecorder log;
        std::unique_ptr<TreeBin> bin;
        // A reading fault must not leave the constructor as an exception. The pointer is declared
        // outside the macro so that the bin can be examined afterwards.
        ASSERT_NO_THROW(bin.reset(new TreeBin(ZTPath(dir / d.name), nullptr))) << d.name;
        EXPECT_GT(bin->getNumTrees(), 100) << d.name;
        EXPECT_LT(bin->getNumTrees(), 20000) << d.name;
        // The trees kept are the first lines, in order.
        const int exact = d.exact < 0 ? bin->getNumTrees() : d.exact;
        for (int i = 0; i < exact; ++i)
            ASSERT_EQ(bin->getTree(i).position.x(), float(i)) << d.name;
        // One message per file, however many reads the fault may affect.
        EXPECT_EQ(log.count("Error reading Path \"" + dir / d.name + "\""), 1) << d.name;
    }
}

TEST(Forest, BandsFollowTheTenthsOfX)
{
    const struct {
        float x;
        // The band is x times ten, cut toward zero and wrapped into 0 to 3. 12.3 gives 123, which
        // is 30 times 4 plus 3, so band 3. -0.15 gives -1, which wraps to 3, and -0.05 gives 0,
        // where floor would give -1 and band 3. Ten times 3e38 is beyond the range of a float, yet
        // the result must still be a valid band.
        int band;
    } cases[] = {{0.05f, 0}, {0.15f, 1}, {0.25f, 2}, {0.35f, 3}, {0.45f, 0}, {-0.25f, 2}, {-0.05f, 0},
                 {-0.15f, 3}, {12.3f, 3}, {3e38f, 0}};
    for (const auto& c : cases) EXPECT_EQ(TreeLODNode::bandOf(c.x), c.band) << c.x;
}

TEST(Forest, CellsBandsAndInstanceCounts)
{
    // 2 x 2 cells over x, y in [0, 10]; trees in the four corners, three of
    // them in band 0 of the lower left cell and one in its band 3.
    TreeBinList list;
    list.push_back(plainBin());
    for (const osg::Vec3f p : {osg::Vec3f(0, 0, 0), osg::Vec3f(1.2f, 1, 0), osg::Vec3f(2, 4, 0),
                               osg::Vec3f(0.3f, 0.3f, 0), osg::Vec3f(10, 0, 0), osg::Vec3f(10, 10, 0),
                               osg::Vec3f(0, 10, 0)})
        list.back()->insert(p);
    // Depth 1 splits each side once. The tree at (1.2, 1) has 12 tenths and the one at (2, 4) has
    // 20, both multiples of four and so band 0; 0.3 has 3 tenths and falls into band 3.
    osg::ref_ptr<osg::Group> forest = createForest(list, osg::Matrix::identity(), nullptr, 1);
    // createForest takes the bins over and leaves the caller's list empty.
    EXPECT_TRUE(list.empty());
    ASSERT_NE(dynamic_cast<osg::MatrixTransform*>(forest.get()), nullptr);

    // With depth 1 the cells hang under the transform itself.
    ASSERT_EQ(forest->getNumChildren(), 4u);
    std::vector<TreeLODNode*> cells;
    for (unsigned i = 0; i < forest->getNumChildren(); ++i) {
        cells.push_back(dynamic_cast<TreeLODNode*>(forest->getChild(i)));
        ASSERT_NE(cells.back(), nullptr);
    }
    // In the order of their first trees: (0,0), (10,0), (10,10), (0,10).
    TreeLODNode* lowerLeft = cells[0];
    // Only bands that hold trees become children. getBandGeometry is therefore asked by band
    // number and gives null for an absent band, while getMaxRange below takes the child's
    // position.
    ASSERT_EQ(lowerLeft->getNumChildren(), 2u);
    ASSERT_NE(lowerLeft->getBandGeometry(0), nullptr);
    ASSERT_NE(lowerLeft->getBandGeometry(3), nullptr);
    EXPECT_EQ(lowerLeft->getBandGeometry(1), nullptr);
    EXPECT_EQ(instancesOf(lowerLeft->getBandGeometry(0)), 3);
    EXPECT_EQ(instancesOf(lowerLeft->getBandGeometry(3)), 1);
    EXPECT_EQ(lowerLeft->getMaxRange(0), 1000.0f);  // band 0 first
    // Child 1 is band 3 here, and its range is twice the bin's 1000.
    EXPECT_FLOAT_EQ(lowerLeft->getMaxRange(1), 2000.0f);  // then band 3
    for (std::size_t c = 1; c < cells.size(); ++c) {
        ASSERT_EQ(cells[c]->getNumChildren(), 1u) << c;
        EXPECT_EQ(instancesOf(cells[c]->getBandGeometry(0)), 1) << c;
    }
    // The third cell is the one opened by the tree at (10, 10).
    auto* positions = static_cast<osg::Vec3Array*>(cells[2]->getBandGeometry(0)->getVertexAttribArray(6));
    EXPECT_EQ((*positions)[0], osg::Vec3f(10, 10, 0));
}

TEST(Forest, DepthThreeHangsTheFirstLevelGroups)
{
    TreeBinList list;
    list.push_back(plainBin());
    // The trees span 0 to 70, so each of the 8 columns is 8.75 wide. The tree at 10 falls into
    // column 1 and the one at 60 into column 6; 70 lies on the upper edge and must be put into the
    // last column, 7.
    for (int i = 0; i < 8; ++i) list.back()->insert(osg::Vec3f(i * 10.0f, i * 10.0f, 0));
    osg::ref_ptr<osg::Group> forest = createForest(list, osg::Matrix::identity(), nullptr, 3);
    ASSERT_EQ(forest->getNumChildren(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        osg::Group* group = forest->getChild(i)->asGroup();
        ASSERT_NE(group, nullptr);
        // At this depth the first level must be plain groups, with the cells further down.
        EXPECT_EQ(dynamic_cast<TreeLODNode*>(group), nullptr);
        EXPECT_EQ(group->getNumChildren(), 4u);  // the leaf parents, empty or not
    }
    // The diagonal: 8 cells of an 8 x 8 grid, one tree each.
    EXPECT_EQ(cellsOf(forest.get()).size(), 8u);
}

TEST(Forest, OneXValueGivesColumnZeroAndTheMaximumTheLastColumn)
{
    TreeBinList list;
    list.push_back(plainBin());
    // All x are equal, so the width of the area is zero and the column cannot come from a division
    // by it. In y, depth 2 gives four rows of 2.5: 0 is in row 0, 5 in row 2, and 10, the upper
    // edge, in row 3 rather than 4.
    for (float y : {0.0f, 5.0f, 10.0f}) list.back()->insert(osg::Vec3f(7, y, 0));
    osg::ref_ptr<osg::Group> forest = createForest(list, osg::Matrix::identity(), nullptr, 2);
    // Rows 0, 2 and 3 of column 0: under the groups (0,0) and (1,0) of level 1.
    std::vector<TreeLODNode*> cells = cellsOf(forest.get());
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(forest->getChild(0)->asGroup()->getNumChildren(), 1u);
    // Children are numbered row by row, so 1 and 3 are the right-hand column. Those groups exist
    // although no tree fell into them.
    EXPECT_EQ(forest->getChild(1)->asGroup()->getNumChildren(), 0u);
    EXPECT_EQ(forest->getChild(2)->asGroup()->getNumChildren(), 2u);  // y = 5 and y = 10
    EXPECT_EQ(forest->getChild(3)->asGroup()->getNumChildren(), 0u);
}

TEST(Forest, SwitchesChooseTwelveOrEighteenVertices)
{
    const struct {
        const char* shadows;
        const char* normals;
        unsigned vertices;
    } cases[] = {{"false", "false", 12}, {"true", "false", 18}, {"false", "true", 18}, {"true", "true", 18}};
    for (const auto& c : cases) {
        osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
        ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
        // Either switch alone is enough for the longer form with 18 vertices; the shadow and
        // normal cases share the same arrays.
        root->setBoolValue("sim/rendering/random-vegetation-shadows", std::string(c.shadows) == "true");
        root->setBoolValue("sim/rendering/random-vegetation-normals", std::string(c.normals) == "true");
        options->setPropertyRoot(root.get());
        TreeBinList list;
        list.push_back(plainBin());
        // An x of 2 is 20 tenths, which puts the tree into band 0, the band read below.
        list.back()->insert(osg::Vec3f(2, 2, 3), osg::Vec3f(0, 0.6f, 0.8f));
        osg::ref_ptr<osg::Group> forest = createForest(list, osg::Matrix::identity(), options.get(), 1);
        ASSERT_EQ(cellsOf(forest.get()).size(), 1u);
        TreeLODNode* cell = cellsOf(forest.get())[0];
        osg::Geometry* g = cell->getBandGeometry(0);
        ASSERT_NE(g, nullptr);
        const bool extra = c.vertices == 18;
        EXPECT_EQ(g->getVertexArray()->getNumElements(), c.vertices);
        EXPECT_EQ(g->getTexCoordArray(0)->getNumElements(), c.vertices);
        EXPECT_EQ(g->getPrimitiveSet(0)->getNumIndices(), c.vertices);
        EXPECT_EQ(g->getColorArray() != nullptr, extra);
        EXPECT_EQ(g->getVertexAttribArray(7) != nullptr, extra);
        ASSERT_NE(g->getVertexAttribArray(6), nullptr);
        // The binding says per vertex, but the divisor checked at the end of the loop is what
        // makes OpenGL step this array by instance, so that it holds one position per tree.
        EXPECT_EQ(g->getVertexAttribArray(6)->getBinding(), osg::Array::BIND_PER_VERTEX);
        EXPECT_FALSE(g->getUseDisplayList());
        EXPECT_TRUE(g->getUseVertexBufferObjects());
        EXPECT_EQ(g->getNormalArray()->getBinding(), osg::Array::BIND_OVERALL);
        // The normal array does not hold a normal: one overall value carries the bin's width,
        // height and number of texture varieties to all vertices.
        EXPECT_EQ((*static_cast<osg::Vec3Array*>(g->getNormalArray()))[0], osg::Vec3f(3, 7, 2));
        if (extra) {
            auto* colours = static_cast<osg::Vec4Array*>(g->getColorArray());
            // The first component of the colour marks the additional vertices: it is 0 up to
            // vertex 11 and 1 from vertex 12 on.
            EXPECT_EQ((*colours)[11], osg::Vec4f(0, 0, 0, 0));
            EXPECT_EQ((*colours)[12], osg::Vec4f(1, 0, 0, 0));
            EXPECT_EQ((*static_cast<osg::Vec3Array*>(g->getVertexAttribArray(7)))[0], osg::Vec3f(0, 0.6f, 0.8f));
        }
        const osg::StateSet* ss = cell->getBand(0)->getStateSet();
        ASSERT_NE(ss, nullptr);
        EXPECT_NE(ss->getAttribute(osg::StateAttribute::VERTEX_ATTRIB_DIVISOR, 6), nullptr);
        // Attribute 7, the tree normals, exists only in the longer form, so its divisor must come
        // and go with it.
        EXPECT_EQ(ss->getAttribute(osg::StateAttribute::VERTEX_ATTRIB_DIVISOR, 7) != nullptr, extra);
    }
}

TEST(Forest, BoundingBoxGrowsThePositionsByWidthAndHeight)
{
    TreeBinList list;
    list.push_back(plainBin());
    list.back()->insert(osg::Vec3f(1, 2, 3));
    list.back()->insert(osg::Vec3f(5, 1, 4));
    // Depth 0 makes a single cell. 10 and 50 both leave 2 when divided by 4, so the two trees
    // share one geometry in band 2 and one box covers them both.
    osg::ref_ptr<osg::Group> forest = createForest(list, osg::Matrix::identity(), nullptr, 0);
    osg::Geometry* g = cellsOf(forest.get())[0]->getBandGeometry(2);  // x * 10 = 10 and 50
    ASSERT_NE(g, nullptr);
    ASSERT_NE(dynamic_cast<TreeInstanceBoundingBoxCallback*>(g->getComputeBoundingBoxCallback()), nullptr);
    const osg::BoundingBox& bb = g->getBoundingBox();
    // Width widens x and y, height widens z, each in both directions: the positions span (1, 1, 3)
    // to (5, 2, 4), and the box (-2, -2, -4) to (8, 5, 11).
    EXPECT_EQ(bb._min, osg::Vec3f(1 - 3, 1 - 3, 3 - 7));
    EXPECT_EQ(bb._max, osg::Vec3f(5 + 3, 2 + 3, 4 + 7));
}

TEST(Forest, TreesAreMovedIntoTheTransformsFrame)
{
    TreeBinList list;
    list.push_back(plainBin());
    list.back()->insert(osg::Vec3f(0, 10, 0), osg::Vec3f(0, 1, 0));
    const osg::Matrix rotation = osg::Matrix::rotate(osg::PI_2, osg::Vec3d(0, 0, 1));  // x to y
    osg::ref_ptr<osg::Group> forest = createForest(list, rotation, nullptr, 1);
    auto* mt = dynamic_cast<osg::MatrixTransform*>(forest.get());
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(mt->getMatrix(), rotation);
    osg::Geometry* g = cellsOf(forest.get())[0]->getBandGeometry(0);
    const osg::Vec3f p = (*static_cast<osg::Vec3Array*>(g->getVertexAttribArray(6)))[0];
    // Through the transform the tree is back where the list put it.
    const osg::Vec3f back = p * rotation;
    EXPECT_NEAR(back.x(), 0, 1e-5);
    EXPECT_NEAR(back.y(), 10, 1e-5);
}

TEST(Forest, EmptyBinsAreDroppedAndTheListEmptied)
{
    TreeBinList list;
    list.push_back(plainBin());
    list.push_back(plainBin());
    // Fills the second bin only; the bins before and after it stay empty and must add no child,
    // yet must still leave the list.
    list.back()->insert(osg::Vec3f(1, 1, 1));
    list.push_back(plainBin());
    osg::ref_ptr<osg::Group> forest = createForest(list, osg::Matrix::identity(), nullptr, 1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(forest->getNumChildren(), 1u);
}

TEST(Forest, OneEffectPerTextureWhileItLives)
{
    zttest::ForestData data;
    ASSERT_TRUE(data.loaded);
    ZTMaterial* forestMaterial = data.material("MixedForest");
    ZTMaterial* orchard = data.material("Orchard");
    ASSERT_NE(forestMaterial, nullptr);
    ASSERT_NE(orchard, nullptr);

    auto build = [&](ZTMaterial* material, const std::string& effectName = "") {
        TreeBinList list;
        list.emplace_back(new TreeBin(material));
        // Replaces the effect name the material gave, while the texture stays the material's.
        if (!effectName.empty()) list.back()->effect = effectName;
        list.back()->insert(osg::Vec3f(2, 2, 3));  // band 0
        return osg::ref_ptr<osg::Group>(createForest(list, osg::Matrix::identity(), data.options.get(), 1));
    };
    // Reads band 0 of the first cell, so it relies on build placing its tree in that band.
    auto effectOf = [](osg::Group* forest) { return cellsOf(forest)[0]->getBand(0)->getEffect(); };

    zttest::LogRecorder log;
    osg::ref_ptr<osg::Group> a = build(forestMaterial);
    osg::ref_ptr<osg::Group> b = build(forestMaterial, "Effects/model-default");  // the texture is the key
    osg::ref_ptr<osg::Group> c = build(orchard);
    ASSERT_NE(effectOf(a.get()), nullptr);
    EXPECT_EQ(effectOf(a.get()), effectOf(b.get()));
    EXPECT_NE(effectOf(a.get()), effectOf(c.get()));
    EXPECT_EQ(effectOf(a.get())->parametersProp->getStringValue("texture/image"),
              data.dir / "Textures/Trees/mixed-forest.png");
    EXPECT_EQ(log.count("Created new tree effectMap for " + data.dir / "Textures/Trees/orchard.png"), 1);

    // Once no forest holds it, the next forest gets a new one.
    osg::observer_ptr<Effect> old = effectOf(c.get());
    c = nullptr;
    ASSERT_FALSE(old.valid());
    c = build(orchard);
    // Not compared with the old effect, whose address may be in use again.
    EXPECT_NE(effectOf(c.get()), nullptr);
    // Still one message: replacing an effect that has gone is not logged as a new entry.
    EXPECT_EQ(log.count("Created new tree effectMap for " + data.dir / "Textures/Trees/orchard.png"), 1);
}

TEST(Forest, MissingEffectStillBuildsTheTrees)
{
    zttest::LogRecorder log;
    TreeBinList list;
    // Effects are found by texture, so a path no other test uses keeps an effect made elsewhere
    // from being picked up in place of the missing one.
    list.push_back(plainBin("/no/such/texture.png"));
    list.back()->effect = "Effects/no-such-tree-effect";
    list.back()->insert(osg::Vec3f(2, 2, 3));  // band 0
    osg::ref_ptr<osg::Group> forest = createForest(list, osg::Matrix::identity(), nullptr, 1);
    ASSERT_EQ(cellsOf(forest.get()).size(), 1u);
    // The band is left without an effect, but the cell and its tree are still there.
    EXPECT_EQ(cellsOf(forest.get())[0]->getBand(0)->getEffect(), nullptr);
    EXPECT_EQ(log.count("Unable to find effect for /no/such/texture.png"), 1);
}

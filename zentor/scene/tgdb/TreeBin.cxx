/*
 * Turns lists of tree positions into instanced geometry. A TreeBin is filled from a list file or
 * by insert; createForest moves its trees into the transform's frame, measures their extent and
 * feeds them one at a time to a ForestQuadTree, which picks a cell, whose TreeLODNode picks a band
 * and appends the position to that band's instance array. The bounds have to be set before the
 * first tree is added, because the cell is computed from them. Effects come from a map shared
 * between threads, while the nodes under construction belong to the calling thread.
 */
#include <zentor/scene/tgdb/TreeBin.hxx>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>

#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/VertexAttribDivisor>
#include <osg/observer_ptr>

#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/tgdb/ListFileReader.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

// --- bins --------------------------------------------------------------------

TreeBin::TreeBin(const ZTMaterial* material)
{
    if (!material) return;
    textureVarieties = material->get_tree_varieties();
    range = material->get_tree_range();
    height = static_cast<float>(material->get_tree_height());
    width = static_cast<float>(material->get_tree_width());
    texture = material->get_tree_texture();
    effect = material->get_tree_effect();
}

bool parseTreeLine(const std::string& line, osg::Vec3f& position, osg::Vec3f& normal)
{
    // Preset to an upright normal, so "10 20 5" yields the normal (0, 0, 1). A line with fewer
    // than three numbers leaves both outputs as they were.
    float v[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    if (readListNumbers(line, v, 6) < 3) return false;
    position.set(v[0], v[1], v[2]);
    normal.set(v[3], v[4], v[5]);
    return true;
}

TreeBin::TreeBin(const ZTPath& path, const ZTMaterial* material) : TreeBin(material)
{
    // Pager threads build bins: nothing may leave this constructor.
    try {
        ListFileReader reader(path);
        if (!reader.isOpen()) {
            if (!reader.failed()) ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to open " << path);
            return;
        }
        std::string line;
        // Reused for every line without carrying values over: a successful parse sets all six
        // components, and a failed one adds no tree.
        osg::Vec3f position, normal;
        while (reader.next(line)) {
            if (parseTreeLine(line, position, normal))
                _trees.emplace_back(position, normal);
            else
                ZT_LOG(ZT_TERRAIN, ZT_DEV_WARN,
                       "Error parsing tree entry in: " << path << " line: \"" << line << "\"");
        }
    } catch (const std::exception& e) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << path << ": " << e.what());
    }
}

// --- bounding box --------------------------------------------------------------

osg::BoundingBox TreeInstanceBoundingBoxCallback::computeBound(const osg::Drawable& drawable) const
{
    // Starts inverted, so the first position expanded into it sets both corners. A drawable that
    // is no geometry gets this invalid box back.
    osg::BoundingBox bb(FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX);
    const osg::Geometry* geometry = drawable.asGeometry();
    if (!geometry) return bb;
    if (const auto* positions = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexAttribArray(6)))
        for (const osg::Vec3f& p : *positions) bb.expandBy(p);
    float w = 0.0f, h = 0.0f;
    if (const auto* normals = dynamic_cast<const osg::Vec3Array*>(geometry->getNormalArray())) {
        if (!normals->empty()) {
            w = (*normals)[0].x();
            h = (*normals)[0].y();
        }
    }
    // A single tree at (10, 20, 0) with width 5 and height 12 gives the box (5, 15, -12) to (15,
    // 25, 12). Without this growth the box would cover only the trees' base points, and culling
    // could drop trees whose crowns are still in view.
    bb._min -= osg::Vec3f(w, w, h);
    bb._max += osg::Vec3f(w, w, h);
    return bb;
}

// --- cells -----------------------------------------------------------------------

TreeLODNode::TreeLODNode(const TreeBin* bin, Effect* effect, bool shadowsOrNormals)
    : _bin(bin), _effect(effect), _shadowsOrNormals(shadowsOrNormals)
{
}

TreeLODNode::~TreeLODNode() = default;

int TreeLODNode::bandOf(float x)
{
    // In floating point, so that no position overflows an integer.
    const float scaled = std::trunc(x * 10.0f);
    // An x so large that x * 10 overflows to infinity, or one that is NaN, goes to band 0. For
    // others, 1.37 becomes 13 and then band 1.
    if (!std::isfinite(scaled)) return 0;
    int band = static_cast<int>(std::fmod(scaled, 4.0f));
    if (band < 0) band += 4;
    return band;
}

EffectGeode* TreeLODNode::getBand(int band) const
{
    return band >= 0 && band < NumBands ? _bands[band].get() : nullptr;
}

osg::Geometry* TreeLODNode::getBandGeometry(int band) const
{
    EffectGeode* geode = getBand(band);
    return geode && geode->getNumDrawables() ? geode->getDrawable(0)->asGeometry() : nullptr;
}

// Makes the arrays that all bands of this cell share: two upright unit quads crossing at right
// angles, six vertices each, and with shadows or normals a third quad that repeats the first. The
// varying per-tree data stays out of here, in attributes 6 and 7 of each band.
void TreeLODNode::buildSharedArrays()
{
    const unsigned n = _shadowsOrNormals ? 18 : 12;
    _vertices = new osg::Vec3Array;
    _vertices->reserve(n);
    const osg::Vec3f quadA[6] = {{0.0f, -0.5f, 0.0f}, {0.0f, 0.5f, 0.0f}, {0.0f, 0.5f, 1.0f},
                                 {0.0f, -0.5f, 0.0f}, {0.0f, 0.5f, 1.0f}, {0.0f, -0.5f, 1.0f}};
    const osg::Vec3f quadB[6] = {{-0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 1.0f},
                                 {-0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 1.0f}, {-0.5f, 0.0f, 1.0f}};
    const osg::Vec2f quadTex[6] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.234f},
                                   {0.0f, 0.0f}, {1.0f, 0.234f}, {0.0f, 0.234f}};
    for (const osg::Vec3f& v : quadA) _vertices->push_back(v);
    for (const osg::Vec3f& v : quadB) _vertices->push_back(v);
    if (_shadowsOrNormals)
        for (const osg::Vec3f& v : quadA) _vertices->push_back(v);

    _texCoords = new osg::Vec2Array;
    _texCoords->reserve(n);
    for (unsigned q = 0; q < n / 6; ++q)
        for (const osg::Vec2f& t : quadTex) _texCoords->push_back(t);

    if (_shadowsOrNormals) {
        // The red component marks the third quad.
        _colours = new osg::Vec4Array;
        _colours->reserve(n);
        for (unsigned i = 0; i < n; ++i)
            _colours->push_back(i < 12 ? osg::Vec4f(0.0f, 0.0f, 0.0f, 0.0f) : osg::Vec4f(1.0f, 0.0f, 0.0f, 0.0f));
    }

    // A single element, bound overall, since these values hold for the whole bin. The bounding box
    // callback reads x as the width and y as the height, so the order here and there must agree.
    _normals = new osg::Vec3Array;
    _normals->push_back(osg::Vec3f(_bin->width, _bin->height, static_cast<float>(_bin->textureVarieties)));
}

void TreeLODNode::createChild(int band)
{
    if (!_vertices) buildSharedArrays();

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    // The instance arrays keep growing after the geometry is made, so it draws from buffer
    // objects, which are refilled when an array is marked dirty, and not from a compiled display
    // list.
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    geometry->setComputeBoundingBoxCallback(new TreeInstanceBoundingBoxCallback);
    geometry->setVertexArray(_vertices.get());
    geometry->setTexCoordArray(0, _texCoords.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setNormalArray(_normals.get(), osg::Array::BIND_OVERALL);
    if (_shadowsOrNormals) {
        geometry->setColorArray(_colours.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setVertexAttribArray(7, new osg::Vec3Array, osg::Array::BIND_PER_VERTEX);
    }
    geometry->setVertexAttribArray(6, new osg::Vec3Array, osg::Array::BIND_PER_VERTEX);
    // The instance count starts at 0 and is raised by addTree, the only caller of createChild,
    // right after the first position is stored.
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(_vertices->size()), 0));

    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->addDrawable(geometry.get());
    osg::StateSet* ss = geode->getOrCreateStateSet();
    // Divisor 1 advances the attribute once per instance. Without it each vertex of the quads
    // would take a different tree's position.
    ss->setAttributeAndModes(new osg::VertexAttribDivisor(6, 1));
    if (_shadowsOrNormals) ss->setAttributeAndModes(new osg::VertexAttribDivisor(7, 1));
    geode->setEffect(_effect.get());

    // With a range of 3000 the bands reach 3000, 4000, 5000 and 6000, so the forest thins out with
    // distance instead of ending at one line.
    addChild(geode.get(), 0.0f, static_cast<float>((1.0f + band / 3.0f) * _bin->range));
    _bands[band] = geode;
}

void TreeLODNode::addTree(const TreeBin::Tree& tree)
{
    // The band depends on x alone, so the same tree falls into the same band at every build.
    const int band = bandOf(tree.position.x());
    if (!_bands[band]) createChild(band);
    osg::Geometry* geometry = getBandGeometry(band);
    auto* positions = static_cast<osg::Vec3Array*>(geometry->getVertexAttribArray(6));
    positions->push_back(osg::Vec3f(tree.position.x(), tree.position.y(), tree.position.z()));
    positions->dirty();
    if (_shadowsOrNormals) {
        auto* normals = static_cast<osg::Vec3Array*>(geometry->getVertexAttribArray(7));
        normals->push_back(osg::Vec3f(tree.normal.x(), tree.normal.y(), tree.normal.z()));
        normals->dirty();
    }
    auto* draw = static_cast<osg::DrawArrays*>(geometry->getPrimitiveSet(0));
    // The instance count has to follow the position array: a smaller count would hide the newest
    // trees, a larger one would read past the end of the array. The draw call and the bound are
    // marked dirty for the same reason, as both depend on the number or place of the trees.
    draw->setNumInstances(static_cast<int>(positions->size()));
    draw->dirty();
    geometry->dirtyBound();
}

// --- forest --------------------------------------------------------------------------

namespace {

// One bin's cell tree: intermediate groups down to the leaf parents, the
// cells made as trees arrive.
class ForestQuadTree {
public:
    // Builds the intermediate groups at once but no cells. A negative depth counts as 0, which
    // gives a single cell.
    ForestQuadTree(int depth, const TreeBin* bin, Effect* effect, bool shadowsOrNormals)
        : _depth(depth < 0 ? 0 : depth), _dimension(1 << _depth), _bin(bin), _effect(effect),
          _shadowsOrNormals(shadowsOrNormals)
    {
        _root = new osg::Group;
        _leaves.resize(static_cast<std::size_t>(_dimension) * _dimension);
        std::vector<osg::Group*> previous{_root.get()};
        // Stops one level short of the cells. Depth 3 has 8 x 8 cells and makes levels of 4 and 16
        // groups; depths 0 and 1 make none, and the cells hang directly under the root.
        for (int level = 1; level < _depth; ++level) {
            const int side = 1 << level;
            std::vector<osg::Group*> groups(static_cast<std::size_t>(side) * side);
            for (int j = 0; j < side; ++j)
                for (int i = 0; i < side; ++i) {
                    osg::Group* group = new osg::Group;
                    // Group (i, j) goes under (i / 2, j / 2) of the level above, which is half as
                    // wide. The parent owns the new group, so the bare pointers in the vectors
                    // stay valid while the root lives.
                    previous[static_cast<std::size_t>(j / 2) * (side / 2) + i / 2]->addChild(group);
                    groups[static_cast<std::size_t>(j) * side + i] = group;
                }
            previous.swap(groups);
        }
        _leafParents = previous;
    }

    void setBounds(float minX, float minY, float maxX, float maxY)
    {
        _minX = minX;
        _minY = minY;
        _maxX = maxX;
        _maxY = maxY;
    }

    void addTree(const TreeBin::Tree& tree)
    {
        const int column = cell(tree.position.x(), _minX, _maxX);
        const int row = cell(tree.position.y(), _minY, _maxY);
        osg::ref_ptr<TreeLODNode>& leaf = _leaves[static_cast<std::size_t>(row) * _dimension + column];
        if (!leaf) {
            leaf = new TreeLODNode(_bin, _effect, _shadowsOrNormals);
            // The leaf parents form a grid half as wide as the cells. At depth 3, row 5 and column
            // 6 is cell 46 and its parent is 2 * 4 + 3 = 11. At depth 0 this is 0 and the index is
            // still 0, the root.
            const int parentRow = _dimension / 2;
            _leafParents[static_cast<std::size_t>(row / 2) * parentRow + column / 2]->addChild(leaf.get());
        }
        leaf->addTree(tree);
    }

    osg::Group* root() const { return _root.get(); }

private:
    int cell(float v, float minimum, float maximum) const
    {
        // A single tree, or trees in one line along this axis, would divide by zero below.
        if (maximum == minimum) return 0;
        const float f = (v - minimum) * static_cast<float>(_dimension) / (maximum - minimum);
        // Clamped before the conversion: a huge coordinate must not overflow it.
        if (!(f >= 1.0f)) return 0;
        // The tree at the maximum gives exactly the dimension, one past the last cell, and is put
        // into the last one. With 8 cells over 0 to 100, 60 gives 4.8 and cell 4, while 100 gives
        // 8 and cell 7.
        if (f >= static_cast<float>(_dimension - 1)) return _dimension - 1;
        return static_cast<int>(f);
    }

    osg::ref_ptr<osg::Group> _root;
    float _minX = 0.0f, _minY = 0.0f, _maxX = 0.0f, _maxY = 0.0f;
    int _depth;
    int _dimension;
    // Row by row, null where no tree has fallen, so empty areas cost no node.
    std::vector<osg::ref_ptr<TreeLODNode>> _leaves;
    std::vector<osg::Group*> _leafParents;
    // Borrowed, like the effect below: createForest keeps both alive until this object is gone.
    const TreeBin* _bin;
    Effect* _effect;
    bool _shadowsOrNormals;
};

struct TreeEffectMap {
    std::mutex mutex;
    std::map<std::string, osg::observer_ptr<Effect>> effects;
};

// Never deleted, so a pager thread still running at exit finds the mutex and the map intact.
TreeEffectMap& treeEffectMap()
{
    static TreeEffectMap* map = new TreeEffectMap;  // lives until the process ends
    return *map;
}

// The effect of the bin's texture: the live one of the map, or a new one.
osg::ref_ptr<Effect> treeEffect(const TreeBin& bin, const ZTReaderWriterOptions* options)
{
    TreeEffectMap& map = treeEffectMap();
    // Held while the effect is made as well, so two threads that need the same texture can't both
    // build one; the second waits and finds the first one's.
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.effects.find(bin.texture);
    osg::ref_ptr<Effect> effect;
    // lock() takes a strong reference or fails when the last forest using the effect has gone. A
    // dead entry keeps its place in the map and is refilled below.
    if (it != map.effects.end() && it->second.lock(effect)) return effect;

    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    props->setStringValue("inherits-from", bin.effect);
    props->getNode("parameters", true)->getNode("texture", true)->setStringValue("image", bin.texture);
    effect = makeEffectFromProperties(props.get(), true, options);
    if (it == map.effects.end()) {
        map.effects.emplace(bin.texture, effect.get());
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Created new tree effectMap for " << bin.texture);
    } else {
        it->second = effect.get();
    }
    if (!effect) ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to find effect for " << bin.texture);
    return effect;
}

} // namespace

osg::Group* createForest(TreeBinList& forestList, const osg::Matrix& transform,
                         const ZTReaderWriterOptions* options, int depth)
{
    osg::ref_ptr<osg::MatrixTransform> result = new osg::MatrixTransform(transform);
    // The trees are given in the parent frame, so they go through the inverse here and the
    // transform puts them back when drawn.
    const osg::Matrix inverse = osg::Matrix::inverse(transform);

    bool useTreeShadows = false, useTreeNormals = false;
    if (options && options->getPropertyRoot()) {
        const ZTPropertyNode* root = options->getPropertyRoot();
        useTreeShadows = root->getBoolValue("/sim/rendering/random-vegetation-shadows", false);
        useTreeNormals = root->getBoolValue("/sim/rendering/random-vegetation-normals", false);
    }
    const bool shadowsOrNormals = useTreeShadows || useTreeNormals;

    for (std::unique_ptr<TreeBin>& slot : forestList) {
        // Taken out of the list at once, so the bin is deleted at the end of this round, also when
        // it is skipped as empty.
        std::unique_ptr<TreeBin> bin = std::move(slot);
        if (!bin || bin->getNumTrees() == 0) continue;
        osg::ref_ptr<Effect> effect = treeEffect(*bin, options);

        std::vector<TreeBin::Tree> trees;
        trees.reserve(static_cast<std::size_t>(bin->getNumTrees()));
        // Inverted limits that the first tree replaces. A NaN coordinate fails the comparisons,
        // leaves the limits alone and is later put into cell 0.
        float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
        for (int i = 0; i < bin->getNumTrees(); ++i) {
            const TreeBin::Tree& tree = bin->getTree(i);
            const osg::Vec3f p = osg::Vec3f(tree.position.x(), tree.position.y(), tree.position.z()) * inverse;
            const osg::Vec3f n = osg::Vec3f(tree.normal.x(), tree.normal.y(), tree.normal.z()) * inverse;
            trees.emplace_back(p, n);
            minX = std::min(minX, p.x());
            minY = std::min(minY, p.y());
            maxX = std::max(maxX, p.x());
            maxY = std::max(maxY, p.y());
        }

        // A quad tree for each bin, since size, range and effect differ between bins. It is
        // declared after the bin and the effect, and so is destroyed before them.
        ForestQuadTree quadTree(depth, bin.get(), effect.get(), shadowsOrNormals);
        quadTree.setBounds(minX, minY, maxX, maxY);
        for (const TreeBin::Tree& tree : trees) quadTree.addTree(tree);
        osg::Group* root = quadTree.root();
        // The children get their second owner here, before the quad tree and its root go at the
        // end of the round. The cells outlive the bin they point to, so nothing may add trees to
        // them afterwards.
        for (unsigned i = 0; i < root->getNumChildren(); ++i) result->addChild(root->getChild(i));
    }
    forestList.clear();
    return result.release();
}

float vegetationDensity(const ZTPropertyNode* root)
{
    const float density = root ? root->getFloatValue("/sim/rendering/vegetation-density", 1.0f) : 1.0f;
    // Written so that NaN, which fails every comparison, takes this way out; infinity passes the
    // first test and needs the second.
    if (!(density > MAX_VEGETATION_DENSITY) || !std::isfinite(density)) return density;
    // Told once for each value: every tile build reads it.
    static std::atomic<float> told{0.0f};
    // Exchanging in one step lets only one of several threads with the same new value log it. Only
    // the last value is remembered: 12, 12, 15 logs twice.
    if (told.exchange(density) != density)
        ZT_LOG_REFUSAL(ZT_TERRAIN, "",
               "/sim/rendering/vegetation-density " << density << " is above " << MAX_VEGETATION_DENSITY << "; "
                                                    << MAX_VEGETATION_DENSITY << " is used");
    return MAX_VEGETATION_DENSITY;
}

} // namespace zentor

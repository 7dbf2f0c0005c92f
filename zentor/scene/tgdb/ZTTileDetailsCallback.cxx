/*
 * Turns a tile's light points and surface triangles into the scene nodes of its lights, random
 * objects, buildings and trees. insertPtGeometry sorts the light points into the member lists,
 * which must be filled before readNode runs. readNode gathers the surface records, builds the
 * lights from them and the lists, then builds the random details from the same records. That order
 * matters, because surface lights and trees draw in turn from the generator inside each record.
 * Objects and buildings share a separate generator that is seeded anew for each read, so they do
 * not disturb the trees.
 */
#include <zentor/scene/tgdb/ZTTileDetailsCallback.hxx>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <osg/MatrixTransform>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/material/matmodel.hxx>
#include <zentor/scene/model/ZTTransformNodes.hxx>
#include <zentor/scene/tgdb/GroundLightManager.hxx>
#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>
#include <zentor/scene/tgdb/SceneryNumbers.hxx>
#include <zentor/scene/tgdb/ZTVasiDrawable.hxx>
#include <zentor/scene/tgdb/pt_lights.hxx>
#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

// Atomic, so that callbacks made and destroyed on different threads still leave the right count.
std::atomic<int> g_liveCallbacks{0};

// The fallback serves both a null cache and a name the cache does not find, so callers need no
// check of their own.
osg::Vec4f emissiveOr(ZTMaterialCache* cache, const std::string& name, const osg::Vec4f& fallback)
{
    if (!cache) return fallback;
    ZTMaterial* material = cache->find(name);
    return material ? material->get_emission() : fallback;
}

// The group only refers to the state set: groups given the same one share it, and a later change
// to it shows in all of them.
osg::ref_ptr<osg::Group> lightGroup(osg::StateSet* stateSet, unsigned mask)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setStateSet(stateSet);
    group->setNodeMask(mask);
    return group;
}

osg::ref_ptr<EffectGeode> lightGeode(const osg::ref_ptr<Effect>& effect)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setEffect(effect.get());
    return geode;
}

// A null drawable is skipped, so the result of a geometry maker can be passed straight in.
void addDrawable(osg::Geode& geode, osg::Drawable* drawable)
{
    if (drawable) geode.addDrawable(drawable);
}

} // namespace

// ---- ZTLodQuadTree ----

ZTLodQuadTree::ZTLodQuadTree(int depth)
    : _root(new osg::Group), _depth(depth), _cellsPerSide(1 << depth),
      _leaves(std::size_t(_cellsPerSide) * _cellsPerSide)
{
    // `above` holds the groups of the level before, row by row, starting with the root alone. The
    // loop stops one level short of the depth, because the lowest level consists of LOD leaves
    // that addNode makes on demand.
    std::vector<osg::ref_ptr<osg::Group>> above{_root};
    for (int level = 1; level < depth; ++level) {
        const int side = 1 << level;
        std::vector<osg::ref_ptr<osg::Group>> groups(std::size_t(side) * side);
        for (int row = 0; row < side; ++row)
            for (int column = 0; column < side; ++column) {
                osg::ref_ptr<osg::Group> g = new osg::Group;
                const int parentSide = side / 2;
                // Halving row and column gives the parent's cell. On level 2 (4 by 4 groups under
                // 2 by 2), row 3 and column 1 give 1 * 2 + 0 = 2, the third group of the level
                // above.
                osg::Group* parent = level == 1 ? _root.get() : above[(row / 2) * parentSide + column / 2].get();
                parent->addChild(g.get());
                groups[std::size_t(row) * side + column] = g;
            }
        above = groups;
    }
    // The groups the leaves will hang from; with a depth of 1 this is just the root.
    _parents = above;
}

// Must be called before the first addNode, which picks the cells from this extent; nodes already
// added are not moved.
void ZTLodQuadTree::setExtent(float minX, float minY, float maxX, float maxY)
{
    _minX = minX;
    _minY = minY;
    _maxX = maxX;
    _maxY = maxY;
}

// Files the node under the leaf whose cell contains the centre of its bounding sphere in x and y.
// The node must not be null, and its bound must already be that of its final position.
void ZTLodQuadTree::addNode(osg::Node* node, int range)
{
    const osg::BoundingSphere& bound = node->getBound();
    // Maps a coordinate to a cell number. With an extent of 0 to 100 and 4 cells, 60 gives 2.4 and
    // so cell 2, while 100 gives 4 and is held back to cell 3.
    auto cell = [this](float c, float lo, float hi) {
        // An extent without width would divide by zero; all its nodes go to cell 0.
        if (hi == lo) return 0;
        const float f = (c - lo) * float(_cellsPerSide) / (hi - lo);
        if (!std::isfinite(f)) return 0;
        // Clamped as a float first, because converting a float outside the range of int is
        // undefined; the integer clamp then brings -1 and the upper border into the table.
        return std::min(std::max(static_cast<int>(std::max(-1.0f, std::min(f, float(_cellsPerSide)))), 0),
                        _cellsPerSide - 1);
    };
    const int column = cell(bound.center().x(), _minX, _maxX);
    const int row = cell(bound.center().y(), _minY, _maxY);
    // A reference into the table, so the assignment below also stores the new leaf. Cells that
    // receive no node never get an LOD.
    osg::ref_ptr<osg::LOD>& leaf = _leaves[std::size_t(row) * _cellsPerSide + column];
    if (!leaf) {
        leaf = new osg::LOD;
        const int parentSide = _cellsPerSide / 2;
        osg::Group* parent = _depth > 1 ? _parents[std::size_t(row / 2) * parentSide + column / 2].get() : _root.get();
        parent->addChild(leaf.get());
    }
    // Each child has its own range, so models with different ranges can share one leaf.
    leaf->addChild(node, 0, static_cast<float>(range));
}

// ---- ZTTileDetailsCallback ----

ZTTileDetailsCallback::ZTTileDetailsCallback() { ++g_liveCallbacks; }

ZTTileDetailsCallback::~ZTTileDetailsCallback() { --g_liveCallbacks; }

int ZTTileDetailsCallback::liveCount() { return g_liveCallbacks.load(); }

// Sorts the point groups into the light lists by material name. A false return comes before any
// list is touched; otherwise the lights are appended to what the lists already hold.
bool ZTTileDetailsCallback::insertPtGeometry(const ZTBinObject& tile, ZTMaterialCache* cache)
{
    const auto& vertexGroups = tile.get_pt_vertices();
    const auto& normalGroups = tile.get_pt_normals();
    if (vertexGroups.size() != normalGroups.size()) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Group list sizes for points do not match!");
        return false;
    }
    const auto& nodes = tile.get_wgs84_nodes();
    const auto& normals = tile.get_normals();
    const auto& materials = tile.get_pt_materials();
    // An index outside the node list gives the origin instead of reading past the vector; the
    // light itself stays in its list.
    auto position = [&](int k) {
        if (k < 0 || std::size_t(k) >= nodes.size()) return osg::Vec3f();
        return osg::Vec3f(float(nodes[k].x()), float(nodes[k].y()), float(nodes[k].z()));
    };
    // As for positions, a bad index gives a zero vector.
    auto normalOf = [&](int k) {
        if (k < 0 || std::size_t(k) >= normals.size()) return osg::Vec3f();
        return osg::Vec3f(normals[k].x(), normals[k].y(), normals[k].z());
    };
    for (std::size_t g = 0; g < vertexGroups.size(); ++g) {
        const auto& V = vertexGroups[g];
        const auto& N = normalGroups[g];
        // A group beyond the end of the material list gets an empty name, which ends up with the
        // runway lights below.
        const std::string name = g < materials.size() ? materials[g] : std::string();
        const osg::Vec4f colour = emissiveOr(cache, name, osg::Vec4f(1, 1, 1, 0.8f));

        // Names of three or more letters that do not begin with RWY are plain ground lights
        // without direction. Shorter names fail the length test and fall through to the last
        // branch.
        if (name.size() >= 3 && name.compare(0, 3, "RWY") != 0) {
            for (int k : V) tileLights.push_back({position(k), colour});
            continue;
        }
        auto directional = [&](DirectionalLightList& list) {
            // With one normal index per vertex, those indices are used; with any other count the
            // vertex index also selects the normal.
            const bool ownNormals = N.size() == V.size();
            for (std::size_t k = 0; k < V.size(); ++k)
                list.push_back({position(V[k]), ownNormals ? normalOf(N[k]) : normalOf(V[k]), colour});
        };
        // Each group gets a list of its own, since makeLightsLOD builds one drawable or one
        // sequence per list. The returned reference is good only until the next list is added, so
        // it is filled at once.
        auto listOf = [](std::vector<DirectionalLightList>& lists) -> DirectionalLightList& {
            lists.emplace_back();
            return lists.back();
        };
        if (name == "RWY_BLUE_TAXIWAY_LIGHTS" || name == "RWY_GREEN_TAXIWAY_LIGHTS") {
            directional(taxiLights);
        } else if (name == "RWY_VASI_LIGHTS") {
            directional(listOf(vasiLights));
        } else if (name == "RWY_SEQUENCED_LIGHTS") {
            directional(listOf(sequencedLights));
        } else if (name == "RWY_ODAL_LIGHTS") {
            // These shine in all directions, so their normals are not read.
            odalLights.emplace_back();
            for (int k : V) odalLights.back().push_back({position(k), colour});
        } else if (name == "RWY_YELLOW_PULSE_LIGHTS") {
            directional(listOf(yellowPulseLights));
        } else if (name == "RWY_GUARD_LIGHTS") {
            directional(listOf(guardLights));
        } else if (name == "RWY_REIL_LIGHTS") {
            directional(listOf(reilLights));
        } else {
            // Also takes RWY names without a branch of their own, and names shorter than three
            // letters.
            directional(runwayLights);
        }
    }
    return true;
}

// Positions come from each record's own generator and colours from a local one, so changing the
// colour draws cannot move a light or a tree.
void ZTTileDetailsCallback::scatterSurfaceLights(ZTSurfaceTrianglesList& records, PointLightList& lights)
{
    // Computed on every read: the records are seeded anew each time, and the
    // trees drawn after the lights from the same records then land where
    // they did before.
    ZTMtState colours;
    // One colour generator runs through all records, so a light's colour depends on how many
    // lights came before it.
    ztMtInit(&colours, RANDOM_DETAILS_SEED);
    for (ZTSurfaceTriangles& record : records) {
        if (!record.material) continue;
        const float coverage = static_cast<float>(record.material->get_light_coverage());
        // Written as a negation so that a NaN coverage is skipped as well.
        if (!(coverage > 0)) continue;
        const int set = record.textureSetIndex();
        std::vector<osg::Vec3f> points;
        record.scatterSurfacePoints(coverage, 3, record.material->get_one_object_mask(set), points);
        for (const osg::Vec3f& p : points) {
            // Two draws per light in this order: the first picks the hue, the second the alpha.
            const double c = nextUnit(&colours);
            const double f = nextUnit(&colours);
            // The red stays for draws up to 0.05, about one light in twenty. Half of them become
            // yellow, about 35 percent near white and 10 percent orange; a draw of 0.3, for
            // example, fails the first test and passes the second.
            osg::Vec4f colour(0.9f, 0.2f, 0.2f, 0);
            if (c > 0.5) colour.set(0.9f, 0.9f, 0.3f, 0);
            else if (c > 0.15) colour.set(0.9f, 0.9f, 0.8f, 0);
            else if (c > 0.05) colour.set(0.9f, 0.6f, 0.2f, 0);
            // The alpha runs from 1 down to 0.8, and squaring the draw favours the bright end: a
            // draw of 0.5 gives 0.95.
            colour.a() = static_cast<float>(1 - 0.2 * f * f);
            lights.push_back({p, colour});
        }
    }
}

// Answers whether scatterSurfaceLights would yield a light, without keeping the points. It can
// leave the record generators part of the way through their draws, so it may stand in for that
// method only when surfaceLightsUnseen allows it. Its skip conditions and arguments must stay
// equal to those of scatterSurfaceLights.
bool ZTTileDetailsCallback::anySurfaceLights(ZTSurfaceTrianglesList& records)
{
    // The records and calls of scatterSurfaceLights.
    bool any = false;
    for (ZTSurfaceTriangles& record : records) {
        if (!record.material) continue;
        const float coverage = static_cast<float>(record.material->get_light_coverage());
        if (!(coverage > 0)) continue;
        const int set = record.textureSetIndex();
        // The call stands to the left of the || so that it runs for each remaining record even
        // after a light was found; the other way round, later records would be skipped along with
        // their warnings.
        any = record.anySurfacePoints(coverage, 3, record.material->get_one_object_mask(set)) || any;
    }
    return any;
}

// True when the read serves ground queries only and random vegetation is off. The second condition
// matters because trees draw from the same record generators after the lights, and the shortcut
// leaves those generators in a different state.
bool ZTTileDetailsCallback::surfaceLightsUnseen() const
{
    // Trees come with the random vegetation and a material library (see
    // makeRandomDetailsLOD); a read for ground queries has the library.
    if (!options || !groundQueriesOnly(options.get())) return false;
    // A missing property root counts as vegetation off, the same default that makeRandomDetailsLOD
    // uses; the two must agree.
    ZTPropertyNode* props = options->getPropertyRoot();
    return !(props && props->getBoolValue("/sim/rendering/random-vegetation", false));
}

// Returns null when there is no light of any kind. A null cache is allowed and leads to the
// built-in VASI colours.
osg::ref_ptr<osg::LOD> ZTTileDetailsCallback::makeLightsLOD(ZTSurfaceTrianglesList& records, ZTMaterialCache* cache)
{
    // Unseen, the random lights leave only their groups and effects.
    PointLightList randomLights;
    // Kept apart from the list, because the shortcut gives an answer but no points.
    bool anyRandomLights;
    if (surfaceLightsUnseen()) {
        anyRandomLights = anySurfaceLights(records);
    } else {
        scatterSurfaceLights(records, randomLights);
        anyRandomLights = !randomLights.empty();
    }
    GroundLightManager* manager = GroundLightManager::instance();

    osg::ref_ptr<ZTOffsetTransform> lights = new ZTOffsetTransform(0.94);
    const ZTReaderWriterOptions* opts = options.get();

    // The low group carries the tile's own lights together with the random ones. The groups for
    // medium and high below repeat the random lights only.
    if (!tileLights.empty() || anyRandomLights) {
        osg::ref_ptr<osg::Group> group = lightGroup(manager->groundLightState(), nodemask::GROUND_LIGHTS_LOW);
        osg::ref_ptr<EffectGeode> geode = lightGeode(
            makeSurfaceLightEffect(24, osg::Vec3f(1, 0.001f, 0.00001f), 1, 8, false, opts));
        addDrawable(*geode, makePointLightGeometry(tileLights, 1, 0).get());
        addDrawable(*geode, makePointLightGeometry(randomLights, 4, -0.3f).get());
        group->addChild(geode.get());
        lights->addChild(group.get());
    }
    if (anyRandomLights) {
        // The same points are used again under two further masks, with 2 and 1 in place of the 4
        // above and a smaller offset each time.
        for (const auto& level : {std::make_pair(nodemask::GROUND_LIGHTS_MEDIUM, std::make_pair(2u, -0.15f)),
                                  std::make_pair(nodemask::GROUND_LIGHTS_HIGH, std::make_pair(1u, 0.0f))}) {
            osg::ref_ptr<osg::Group> group = lightGroup(manager->groundLightState(), level.first);
            osg::ref_ptr<EffectGeode> geode = lightGeode(
                makeSurfaceLightEffect(24, osg::Vec3f(1, 0.001f, 0.00001f), 1, 8, false, opts));
            addDrawable(*geode, makePointLightGeometry(randomLights, level.second.first, level.second.second).get());
            group->addChild(geode.get());
            lights->addChild(group.get());
        }
    }
    if (!vasiLights.empty()) {
        osg::ref_ptr<EffectGeode> geode = lightGeode(
            makeSurfaceLightEffect(24, osg::Vec3f(1, 0.0001f, 0.000001f), 1, 24, true, opts));
        // The state set sits on the geode itself here, as there is no group around it to carry
        // one.
        geode->setStateSet(manager->runwayLightState());
        const osg::Vec4f red = emissiveOr(cache, "RWY_RED_LIGHTS", osg::Vec4f(1, 0, 0, 1));
        const osg::Vec4f white = emissiveOr(cache, "RWY_WHITE_LIGHTS", osg::Vec4f(1, 1, 1, 1));
        // One drawable per list, so each point group of the tile stays a separate unit; the vector
        // is the upward direction, z in the tile's frame.
        for (const DirectionalLightList& list : vasiLights)
            addDrawable(*geode, buildVasi(list, osg::Vec3f(0, 0, 1), red, white).get());
        lights->addChild(geode.get());
    }
    // Made once and shared by the runway and taxi geodes. It stays null when both lists are empty,
    // and then neither block below uses it.
    osg::ref_ptr<Effect> directional;
    if (!runwayLights.empty() || !taxiLights.empty())
        directional = makeSurfaceLightEffect(16, osg::Vec3f(1, 0.001f, 0.0002f), 1, 16, true, opts);

    if (!runwayLights.empty() || !sequencedLights.empty() || !reilLights.empty() || !yellowPulseLights.empty() ||
        !guardLights.empty() || !odalLights.empty()) {
        osg::ref_ptr<osg::Group> group = lightGroup(manager->runwayLightState(), nodemask::RUNWAY_LIGHTS);
        // Skips a sequence that came back null. Each temporary result lives until its statement
        // ends, by which time the group holds its own reference.
        auto add = [&](osg::Node* node) {
            if (node) group->addChild(node);
        };
        for (const auto& list : sequencedLights) add(makeFlasherSequence(list, opts).get());
        for (const auto& list : reilLights) add(makeReilSequence(list, opts).get());
        for (const auto& list : yellowPulseLights) add(makePulseLightSequence(list, opts).get());
        for (const auto& list : guardLights) add(makeGuardLightSequence(list, opts).get());
        for (const auto& list : odalLights) add(makeOmniApproachSequence(list, opts).get());
        if (!runwayLights.empty()) {
            osg::ref_ptr<EffectGeode> geode = lightGeode(directional);
            addDrawable(*geode, makeDirectionalLightGeometry(runwayLights).get());
            group->addChild(geode.get());
        }
        lights->addChild(group.get());
    }
    if (!taxiLights.empty()) {
        // Taxi lights have a state set of their own but share the node mask of the runway lights,
        // so the two are shown and hidden together by that mask.
        osg::ref_ptr<osg::Group> group = lightGroup(manager->taxiLightState(), nodemask::RUNWAY_LIGHTS);
        osg::ref_ptr<EffectGeode> geode = lightGeode(directional);
        addDrawable(*geode, makeDirectionalLightGeometry(taxiLights).get());
        group->addChild(geode.get());
        lights->addChild(group.get());
    }

    // Tells readNode that there is nothing to add.
    if (lights->getNumChildren() == 0) return nullptr;
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->addChild(lights.get(), 0, 60000);
    lod->setNodeMask(nodemask::LIGHTS_LOD);
    return lod;
}

namespace {

// The smallest normal float; lengths and areas not above it are treated as zero.
constexpr float FLOAT_MIN = 1.1754944e-38f;

// The smallest distance from q to the lines through the triangle's edges.
float edgeDistance(const osg::Vec3f& q, const osg::Vec3f& A, const osg::Vec3f& B, const osg::Vec3f& C)
{
    // The length of the cross product is twice the area of the triangle q, A, B; divided by the
    // edge it leaves the height over that edge. For A (0, 0), B (10, 0) and q (3, 2) it is 20 / 10
    // = 2. The edges must have a length, which PlacementTriangle::read ensures by refusing
    // triangles without area.
    const float ab = ((q - A) ^ (q - B)).length() / (B - A).length();
    const float bc = ((q - B) ^ (q - C)).length() / (C - B).length();
    const float ac = ((q - A) ^ (q - C)).length() / (C - A).length();
    return std::min({ab, bc, ac});
}

// Counts the attempts and placements of one record against the caps, and
// warns once when one of them is reached.
struct RecordBudget {
    // The attempt limit ends the work even where a mask or the spacing refuses nearly all points,
    // and the placement limit bounds the memory used. Objects and buildings of a record count
    // against the same two limits.
    std::size_t maxAttempts, maxPlaced;
    // Only a reference: the name must outlive the budget.
    const std::string& material;
    std::size_t attempts = 0, placed = 0;
    bool warned = false;

    // To be asked before each attempt; the caller raises the two counters itself. Once a limit is
    // reached it stays true for the rest of the record.
    bool spent()
    {
        if (attempts < maxAttempts && placed < maxPlaced) return false;
        if (!warned)
            ZT_LOG(ZT_TERRAIN, ZT_WARN,
                   "ZTTileDetailsCallback::computeRandomObjectsAndBuildings: more than "
                       << maxPlaced << " random objects and buildings (or " << maxAttempts
                       << " attempts) for material " << material << "; the rest are left out");
        warned = true;
        return true;
    }
};

} // namespace

// Gathers the trees of all records into bins, one per distinct look, so that materials with equal
// tree settings share a bin. It continues the record generators where the lights left them, and so
// has to run after makeLightsLOD.
TreeBinList ZTTileDetailsCallback::computeRandomForest(ZTSurfaceTrianglesList& records, float vegetationDensity)
{
    TreeBinList bins;
    // Also refuses a NaN density.
    if (!(vegetationDensity > 0)) return bins;
    std::size_t trees = 0;
    bool full = false;
    for (ZTSurfaceTriangles& record : records) {
        ZTMaterial* mat = record.material.get();
        if (!mat) continue;
        const float woodCoverage = static_cast<float>(mat->get_wood_coverage());
        if (!(woodCoverage > 0)) continue;
        // Checked only for a record that would grow trees, so reaching the limit exactly with the
        // last such record gives no warning.
        if (trees >= maxTreesPerBuild) {
            full = true;
            break;
        }

        TreeBin* bin = nullptr;
        // A bin is shared only if texture, effect, varieties, range, width and height all agree.
        for (const auto& candidate : bins)
            if (candidate->texture == mat->get_tree_texture() && candidate->effect == mat->get_tree_effect() &&
                candidate->textureVarieties == mat->get_tree_varieties() &&
                candidate->range == mat->get_tree_range() &&
                double(candidate->width) == mat->get_tree_width() &&
                double(candidate->height) == mat->get_tree_height()) {
                bin = candidate.get();
                break;
            }
        if (!bin) {
            bins.emplace_back(new TreeBin(mat));
            bin = bins.back().get();
            bin->texture = mat->get_tree_texture();
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Tree texture " << bin->texture);
            bin->effect = mat->get_tree_effect();
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Tree effect " << bin->effect);
            bin->textureVarieties = mat->get_tree_varieties();
            bin->range = mat->get_tree_range();
            bin->height = static_cast<float>(mat->get_tree_height());
            bin->width = static_cast<float>(mat->get_tree_width());
        }

        std::vector<osg::Vec3f> points, normals;
        record.scatterTreePoints(woodCoverage, mat->get_one_object_mask(record.textureSetIndex()),
                                 vegetationDensity, static_cast<float>(mat->get_cos_tree_max_density_slope_angle()),
                                 static_cast<float>(mat->get_cos_tree_zero_density_slope_angle()),
                                 mat->get_is_plantation(), points, normals);
        // The difference cannot wrap around, since the check above ensures that trees is below the
        // limit. With a limit of 1000, 900 trees so far and 150 new points, the first 100 are
        // kept.
        if (points.size() > maxTreesPerBuild - trees) {
            points.resize(maxTreesPerBuild - trees);
            full = true;
        }
        trees += points.size();
        // Normals run parallel to the points; those left over after a cut are ignored.
        for (std::size_t i = 0; i < points.size(); ++i) bin->insert(points[i], normals[i]);
    }
    if (full)
        ZT_LOG_REFUSAL(ZT_TERRAIN, fileName,
               fileName << ": more than " << maxTreesPerBuild << " random trees on the tile; the rest are left out");
    return bins;
}

namespace {

// A placed object or building, for the spacing of the ones after it.
struct Placed {
    osg::Vec3f position;
    // For an object its spacing, for a building the largest width of its type.
    float radius;
};

// One triangle of a record as the placements see it: its corners and edges,
// its texture coordinates into the material's object mask, its area and
// how far its slope lets the density through (1 up to the maximum-density
// angle, falling to 0 at the zero-density angle).
struct PlacementTriangle {
    // The edges both start at A, so a point is A plus a parts of e0 and b parts of e1.
    osg::Vec3f A, B, C, e0, e1;
    osg::Vec2f tA, tB, tC;
    float area = 0, slope = 0;
    // Set once per record and left alone by read; null means that nothing is masked.
    const osg::Image* mask = nullptr;

    // Reads triangle i of the record; false when it is steeper than the
    // zero-density angle or has no usable area.
    bool read(const ZTSurfaceTriangles& record, unsigned i, float cosMax, float cosZero)
    {
        // Refills all the geometry fields, so one instance serves a whole record. After a false
        // return the fields are not to be used.
        record.triangleAt(i, A, B, C, tA, tB, tC);
        e0 = B - A;
        e1 = C - A;
        const osg::Vec3f n = e0 ^ e1;
        const float length = n.length();
        // The z part of the unit normal is the cosine of the slope angle: 1 on level ground, 0 on
        // a wall. A degenerate triangle counts as a wall.
        const float nz = length > FLOAT_MIN ? n.z() / length : 0;
        if (nz < cosZero) return false;
        // Linear in the cosine: with cosMax 0.9 and cosZero 0.5, a normal z of 0.7 gives 0.2 / 0.4
        // = 0.5. If the two cosines are equal the first case cannot be reached, so there is no
        // division by zero.
        slope = nz < cosMax ? (nz - cosZero) / (cosMax - cosZero) : 1.0f;
        area = length / 2;
        return area > FLOAT_MIN && std::isfinite(area);
    }
    // Inside the triangle as long as a and b are not negative and their sum is at most 1.
    osg::Vec3f at(float a, float b) const { return A + e0 * a + e1 * b; }
    osg::Vec4 maskAt(float a, float b) const
    {
        // The weights of the position are used for the texture coordinates too, so the pixel read
        // is the one lying under the point.
        const osg::Vec2f uv = tA + (tB - tA) * a + (tC - tA) * b;
        return maskPixel(mask, uv.x(), uv.y());
    }
};

// Places the random objects and buildings of one generator, triangle by
// triangle; every draw comes from that generator, in a fixed order, so the
// same records give the same placements.
class RandomPlacer {
public:
    // Keeps a reference to the caller's list, which must outlive the placer. The generator is
    // seeded here once and then runs on through all records.
    explicit RandomPlacer(ZTRandomModelPlacementList& placements) : _placements(placements)
    {
        ztMtInit(&_state, RANDOM_DETAILS_SEED);
    }

    // Starts a triangle: the spacing checks only look at what was placed on
    // the same triangle.
    void beginTriangle()
    {
        _objects.clear();
        _buildings.clear();
    }

    // The objects of every group of the material: each object's count
    // follows its coverage area and the slope; an object too near an edge,
    // masked out or overlapping one placed before is not placed.
    void placeObjects(const ZTMaterial& mat, const PlacementTriangle& t, RecordBudget& budget)
    {
        const std::size_t groups = mat.get_object_group_count();
        for (std::size_t g = 0; g < groups; ++g) {
            const ZTMatModelGroup* group = mat.get_object_group(static_cast<int>(g));
            for (std::size_t k = 0; k < group->object_count(); ++k)
                placeObject(group->object_at(static_cast<int>(k)), t, budget);
        }
    }

    // The buildings of the bin on the triangle, stepped over it in rows
    // whose spacing follows the density and the coverage.
    void placeBuildings(ZTBuildingBin& bin, float coverage, float density, const PlacementTriangle& t,
                        RecordBudget& budget, int& maskDrops, int& objectDrops, int& buildingDrops)
    {
        // The second term is the expected number of buildings; the draw added to it turns its
        // fraction into a chance. An expected 2.3 gives 2 buildings about 70 percent of the time
        // and 3 otherwise, so the average holds over many small triangles.
        double num = next() + double(density) * density * t.slope * t.area / coverage;
        if (num < 1) return;
        const float len0 = t.e0.length(), len1 = t.e1.length();
        const float cosTheta = (t.e0 * t.e1) / (len0 * len1);
        // The side of the square that belongs to one building: a coverage of 400 and a density of
        // 2 give 20 / 2 = 10, matching the density squared over the coverage above, one building
        // per 100 square metres.
        const float s = std::sqrt(coverage) / density;
        const float sinTheta = std::sqrt(std::max(0.0f, 1 - cosTheta * cosTheta));
        // The steps are fractions of the two edges. Dividing by the sine makes up for the slant
        // between them, so one step along each spans a parallelogram of area s * s whatever the
        // corner angle.
        float step0 = s / len0 / sinTheta, step1 = s / len1;
        step0 = step0 < 1 ? step0 : 1;  // also for a sine of 0
        step1 = step1 < 1 ? step1 : 1;
        // Starts below zero because the loop adds a step before using it; the first point then
        // lies within one step of the edge from A to C.
        float a = static_cast<float>(-next()) * step0;
        float b = static_cast<float>(next()) * step1;
        while (num > 1 && !budget.spent()) {
            num -= 1;
            ++budget.attempts;
            a += step0;
            // The row has left the triangle: begin the next one at a random offset, one step
            // further along e1. Past the last row, start again near the first.
            if (a + b > 1) {
                a = static_cast<float>(next()) * step0;
                b += step1;
                if (b > 1) b = static_cast<float>(next()) * step1 * (1 - a);
                // If the new row start is still outside, take any point inside; scaling b by 1 - a
                // keeps the sum within 1.
                if (a + b > 1) {
                    a = static_cast<float>(next());
                    b = static_cast<float>(next()) * (1 - a);
                }
            }
            const osg::Vec3f p = t.at(a, b);
            // Drawn even when a mask replaces it below.
            float rotation = static_cast<float>(next());
            if (t.mask) {
                const osg::Vec4 px = t.maskAt(a, b);
                // Blue is the chance of keeping the point: at 0 no draw passes, at 0.25 about one
                // in four does. A dropped point has used up its share of num, so masks lower the
                // number of buildings instead of moving them elsewhere.
                if (!(next() < px.b())) {
                    ++maskDrops;
                    continue;
                }
                // Red gives the heading as a fraction of a full turn.
                rotation = px.r();
            }
            const int type = bin.getBuildingType(static_cast<float>(next()));
            const float radius = bin.getBuildingMaxWidth(type);
            // The point p is not the middle of the building: the middle lies half the depth along
            // its local negative x, turned clockwise by the rotation. With a depth of 10 and a
            // rotation of 0.25 it is 5 metres from p towards positive y.
            const osg::Vec3f centre = p + osg::Vec3f(-0.5f * bin.getBuildingMaxDepth(type), 0, 0) *
                                              osg::Matrixf::rotate(-2 * osg::PI * rotation, osg::Vec3f(0, 0, 1));
            // Keeps the whole circle of the building on this triangle. This is also why checking
            // spacing within one triangle suffices for buildings. These drops are not counted in
            // the debug message.
            if (radius > edgeDistance(centre, t.A, t.B, t.C)) continue;
            if (overlaps(_buildings, centre, radius)) {
                ++buildingDrops;
                continue;
            }
            if (overlaps(_objects, centre, radius)) {
                ++objectDrops;
                continue;
            }
            // Spacing works with the centre, while the bin receives the point p.
            _buildings.push_back({centre, radius});
            bin.insertRandom(ZTVec3f(p.x(), p.y(), p.z()), rotation, type);
            ++budget.placed;
        }
    }

private:
    double next() { return nextUnit(&_state); }

    static bool overlaps(const std::vector<Placed>& placed, const osg::Vec3f& p, float radius)
    {
        // Compares squares to spare the root. Circles that just touch do not overlap: radii 3 and
        // 4 at a distance of 7 compare 49 with 49, which passes.
        return std::any_of(placed.begin(), placed.end(), [&](const Placed& o) {
            return (o.radius + radius) * (o.radius + radius) > (o.position - p).length2();
        });
    }

    void placeObject(ZTMatModel* object, const PlacementTriangle& t, RecordBudget& budget)
    {
        // The same chance rounding as for buildings, with the count set by area, slope and the
        // object's coverage area.
        double num = next() + t.area * t.slope / object->coverage_area();
        while (num > 1 && !budget.spent()) {
            num -= 1;
            ++budget.attempts;
            float a = static_cast<float>(next()), b = static_cast<float>(next());
            // Folds the outer half of the parallelogram back onto the triangle, which keeps the
            // points evenly spread: (0.8, 0.7) becomes (0.2, 0.3).
            if (a + b > 1) {
                a = 1 - a;
                b = 1 - b;
            }
            const osg::Vec3f p = t.at(a, b);
            float rotation = static_cast<float>(next());
            const float spacing = static_cast<float>(object->spacing());
            // Tested before the mask, so a refused point makes no mask draw. Moving this test
            // would shift all later draws and with them the placements.
            if (spacing > edgeDistance(p, t.A, t.B, t.C)) continue;
            if (t.mask) {
                const osg::Vec4 px = t.maskAt(a, b);
                if (next() > px.b()) continue;
                rotation = px.r();
            }
            if (overlaps(_objects, p, spacing)) continue;
            _objects.push_back({p, spacing});
            // Draws from the same generator, after the spacing check, so only placed objects use
            // up this draw. The value is clamped before the cast, as a double beyond the range of
            // int must not be converted.
            const double range = object->jittered_range(&_state);
            _placements.push_back({p, object, static_cast<int>(std::max(0.0, std::min(range, 2147483647.0))), rotation});
            ++budget.placed;
        }
    }

    // Objects and buildings draw from it in turn, so switching one kind off changes where the
    // other lands.
    ZTMtState _state;
    ZTRandomModelPlacementList& _placements;
    std::vector<Placed> _objects, _buildings;
};

} // namespace

// Appends the objects to `placements` and one bin to `bins` for each record with a positive
// building coverage. The records' own generators are not used, so the trees stay in place whether
// or not this runs.
void ZTTileDetailsCallback::computeRandomObjectsAndBuildings(ZTSurfaceTrianglesList& records, float buildingDensity,
                                                             bool objectsOn, bool buildingsOn, bool useVBOs,
                                                             ZTRandomModelPlacementList& placements,
                                                             ZTBuildingBinList& bins)
{
    // Computed on every read with the same seed, so that a re-read after
    // expiry gives the tile the same objects and buildings again.
    RandomPlacer placer(placements);
    for (ZTSurfaceTriangles& record : records) {
        ZTMaterial* mat = record.material.get();
        if (!mat) continue;
        const float coverage = static_cast<float>(mat->get_building_coverage());
        const std::size_t groups = mat->get_object_group_count();
        if (coverage == 0 && groups == 0) continue;

        ZTBuildingBin* bin = nullptr;
        if (coverage > 0) {
            // Made whenever the coverage is positive, even if buildings are switched off or none
            // finds room.
            bins.push_back(std::make_unique<ZTBuildingBin>(mat, useVBOs));
            bin = bins.back().get();
        }
        const bool placeObjects = objectsOn && groups > 0;
        const bool placeBuildings = bin && buildingsOn && buildingDensity > 0;
        const std::string name = mat->get_names().empty() ? std::string() : mat->get_names().front();
        // A fresh budget per record, so one crowded material cannot use up the share of the next.
        RecordBudget budget{maxAttemptsPerRecord, maxPlacementsPerRecord, name};
        int maskDrops = 0, objectDrops = 0, buildingDrops = 0;

        PlacementTriangle triangle;
        osg::Texture2D* mask = mat->get_one_object_mask(record.textureSetIndex());
        triangle.mask = mask ? mask->getImage() : nullptr;
        const float cosMax = static_cast<float>(mat->get_cos_object_max_density_slope_angle());
        const float cosZero = static_cast<float>(mat->get_cos_object_zero_density_slope_angle());
        const unsigned triangles = record.numTriangles();
        for (unsigned i = 0; i < triangles && !budget.spent(); ++i) {
            if (!triangle.read(record, i, cosMax, cosZero)) continue;
            placer.beginTriangle();
            // Objects come first, because the buildings are checked against the objects already on
            // the triangle.
            if (placeObjects) placer.placeObjects(*mat, triangle, budget);
            if (placeBuildings)
                placer.placeBuildings(*bin, coverage, buildingDensity, triangle, budget, maskDrops, objectDrops,
                                      buildingDrops);
        }
        if (bin && bin->getNumBuildings() > 0)
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
                   "computed Random Buildings: " << bin->getNumBuildings() << "\n  Dropped due to mask: " << maskDrops
                                                 << "\n  Dropped due to random object: " << objectDrops
                                                 << "\n  Dropped due to other buildings: " << buildingDrops);
    }
}

namespace {

// The placed models of the random objects, spread over a quad tree of LOD
// cells, each model turned by its heading mode.
osg::ref_ptr<osg::Node> randomObjectsNode(const ZTRandomModelPlacementList& placements, ZTPropertyNode* propRoot)
{
    // Serves both the choice of model and the random headings, in the order of the placements;
    // changing either draw changes the models after it.
    ZTMtState headings;
    ztMtInit(&headings, RANDOM_DETAILS_SEED);
    std::vector<std::pair<osg::ref_ptr<osg::MatrixTransform>, int>> models;
    models.reserve(placements.size());
    for (const ZTRandomModelPlacement& placement : placements) {
        osg::ref_ptr<osg::Node> model = placement.model->pick_model(propRoot, &headings);
        osg::Matrixf matrix = osg::Matrixf::translate(placement.position);
        // The rotation is put in front of the translation, so a model turns about its own origin
        // before it is moved into place. Other heading modes leave the model unturned and draw no
        // heading.
        if (placement.model->heading_mode() == ZTMatModel::HEADING_RANDOM)
            matrix.preMultRotate(osg::Quat(2 * osg::PI * ztMtRandom(&headings), osg::Vec3f(0, 0, 1)));
        else if (placement.model->heading_mode() == ZTMatModel::HEADING_MASK)
            matrix.preMultRotate(osg::Quat(-2 * osg::PI * placement.rotation, osg::Vec3f(0, 0, 1)));
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(matrix);
        transform->setName("positionRandomModel");
        // Without a model the transform stays in the list, empty.
        if (model) transform->addChild(model.get());
        models.emplace_back(transform, placement.range);
    }
    float minX = std::numeric_limits<float>::max(), minY = minX;
    // The most negative float; numeric_limits min would be the smallest positive one.
    float maxX = -std::numeric_limits<float>::max(), maxY = maxX;
    for (const auto& entry : models) {
        const osg::Vec3f c = entry.first->getBound().center();
        minX = std::min(minX, c.x());
        minY = std::min(minY, c.y());
        maxX = std::max(maxX, c.x());
        maxY = std::max(maxY, c.y());
    }
    // Two levels give 4 by 4 cells. The extent has to be known before the first node is filed,
    // hence the separate loop above. The caller ensures there is at least one placement.
    ZTLodQuadTree tree(2);
    tree.setExtent(minX, minY, maxX, maxY);
    for (const auto& entry : models) tree.addNode(entry.first.get(), entry.second);
    tree.root()->setName("Random objects");
    return tree.root();
}

} // namespace

// Returns null when no object, tree or building node results. Has to run after makeLightsLOD,
// since the trees continue the draws of the records' generators. Without options or a material
// library nothing is placed.
osg::ref_ptr<osg::LOD> ZTTileDetailsCallback::makeRandomDetailsLOD(ZTSurfaceTrianglesList& records)
{
    bool objectsOn = false, vegetationOn = false, buildingsOn = false, useVBOs = false;
    float vegetationDensity = 1.0f, buildingDensity = 1.0f, rough = 9000.0f;
    ZTSharedPtr<ZTMaterialLib> matlib;
    ZTPropertyNode* propRoot = nullptr;
    if (options) {
        matlib = options->getMaterialLib();
        if (ZTPropertyNode* props = options->getPropertyRoot()) {
            objectsOn = props->getBoolValue("/sim/rendering/random-objects", false);
            vegetationOn = props->getBoolValue("/sim/rendering/random-vegetation", false);
            // Qualified because the local variable of the same name hides the function.
            vegetationDensity = zentor::vegetationDensity(props);
            buildingsOn = props->getBoolValue("/sim/rendering/random-buildings", false);
            buildingDensity = props->getFloatValue("/sim/rendering/building-density", 1.0f);
            rough = props->getFloatValue("/sim/rendering/static-lod/rough", 9000.0f);
            propRoot = props->getRootNode();
        }
        useVBOs = pluginStringIsOn(options.get(), pluginkeys::USE_VBOS);
    }

    ZTRandomModelPlacementList placements;
    ZTBuildingBinList buildingBins;
    if (matlib && (objectsOn || buildingsOn))
        computeRandomObjectsAndBuildings(records, buildingDensity, objectsOn, buildingsOn, useVBOs, placements,
                                         buildingBins);

    osg::ref_ptr<osg::Node> objectsNode, treesNode, buildingsNode;
    if (!placements.empty()) objectsNode = randomObjectsNode(placements, propRoot);

    if (!buildingBins.empty()) {
        buildingsNode = createBuildings(buildingBins, osg::Matrixd::identity(), options.get());
        buildingsNode->setName("Random buildings");
        buildingBins.clear();
    }

    if (vegetationOn && matlib) {
        TreeBinList forest = computeRandomForest(records, vegetationDensity);
        if (!forest.empty()) {
            treesNode = createForest(forest, osg::Matrix::identity(), options.get(), 3);
            if (treesNode) treesNode->setName("Random trees");
        }
    }

    if (!objectsNode && !treesNode && !buildingsNode) return nullptr;
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    // The range is measured to the middle of the LOD, so the tile radius is added to let details
    // at the near edge appear in time. The default of 9000 gives 18000 plus the radius. Ranges
    // inside the nodes can still hide their contents earlier.
    const float range = static_cast<float>(2.0 * rough + TILE_RADIUS_M);
    for (osg::Node* node : {objectsNode.get(), treesNode.get(), buildingsNode.get()})
        if (node) lod->addChild(node, 0, range);
    lod->setNodeMask(nodemask::RANDOM_DETAILS_LOD);
    lod->setName("Tile_details_LOD_" + fileName);
    return lod;
}
// Both parameters are ignored: everything comes from the members. The group is returned even when
// it has no children, so a tile without details still counts as loaded.
osgDB::ReaderWriter::ReadResult ZTTileDetailsCallback::readNode(const std::string&, const osgDB::Options*)
{
    ErrorReportContext context("bqx", fileName);
    const ReadFailureReport report{Failure::LoadingBQX, "Failed to load BQX file:", fileName,
                                   "Out of memory loading tile details", true};
    return guardedRead(report, [this] {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setName("TileDetails_Group_" + fileName);
        group->setDataVariance(osg::Object::STATIC);

        ZTSurfaceTrianglesList records;
        // Without a surface the records stay empty, and only the lights gathered by
        // insertPtGeometry can appear.
        if (surfaceNode) {
            GetNodeTriangles collect(records);
            surfaceNode->accept(collect);
        }
        osg::ref_ptr<ZTMaterialCache> cache;
        if (options && options->getMaterialLib()) {
            // Materials are chosen for a place on the globe, so the cartesian tile centre is
            // converted to geodetic coordinates first.
            const ZTGeod centre = ZTGeodesy::cartToGeod(ZTVec3<double>(tileCentre.x(), tileCentre.y(), tileCentre.z()));
            cache = options->getMaterialLib()->generateMatCacheAtGeod(centre, options.get());
        }
        // Lights before details: swapping the two would move the trees and the surface lights of
        // every record that has both.
        if (osg::ref_ptr<osg::LOD> lights = makeLightsLOD(records, cache.get())) group->addChild(lights.get());
        if (osg::ref_ptr<osg::LOD> details = makeRandomDetailsLOD(records)) group->addChild(details.get());
        return osgDB::ReaderWriter::ReadResult(group.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    });
}

} // namespace zentor

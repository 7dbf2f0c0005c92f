#include <zentor/scene/tgdb/ZTTileDetailsCallback.hxx>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ZTTransformNodes.hxx>
#include <zentor/scene/tgdb/GroundLightManager.hxx>
#include <zentor/scene/tgdb/ZTVasiDrawable.hxx>
#include <zentor/scene/tgdb/pt_lights.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

std::atomic<int> g_liveCallbacks{0};

osg::Vec4f emissiveOr(ZTMaterialCache* cache, const std::string& name, const osg::Vec4f& fallback)
{
    if (!cache) return fallback;
    ZTMaterial* material = cache->find(name);
    return material ? material->get_emission() : fallback;
}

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
    std::vector<osg::ref_ptr<osg::Group>> above{_root};
    for (int level = 1; level < depth; ++level) {
        const int side = 1 << level;
        std::vector<osg::ref_ptr<osg::Group>> groups(std::size_t(side) * side);
        for (int row = 0; row < side; ++row)
            for (int column = 0; column < side; ++column) {
                osg::ref_ptr<osg::Group> g = new osg::Group;
                const int parentSide = side / 2;
                osg::Group* parent = level == 1 ? _root.get() : above[(row / 2) * parentSide + column / 2].get();
                parent->addChild(g.get());
                groups[std::size_t(row) * side + column] = g;
            }
        above = groups;
    }
    _parents = above;
}

void ZTLodQuadTree::setExtent(float minX, float minY, float maxX, float maxY)
{
    _minX = minX;
    _minY = minY;
    _maxX = maxX;
    _maxY = maxY;
}

void ZTLodQuadTree::addNode(osg::Node* node, int range)
{
    const osg::BoundingSphere& bound = node->getBound();
    auto cell = [this](float c, float lo, float hi) {
        if (hi == lo) return 0;
        const float f = (c - lo) * float(_cellsPerSide) / (hi - lo);
        if (!std::isfinite(f)) return 0;
        return std::min(std::max(static_cast<int>(std::max(-1.0f, std::min(f, float(_cellsPerSide)))), 0),
                        _cellsPerSide - 1);
    };
    const int column = cell(bound.center().x(), _minX, _maxX);
    const int row = cell(bound.center().y(), _minY, _maxY);
    osg::ref_ptr<osg::LOD>& leaf = _leaves[std::size_t(row) * _cellsPerSide + column];
    if (!leaf) {
        leaf = new osg::LOD;
        const int parentSide = _cellsPerSide / 2;
        osg::Group* parent = _depth > 1 ? _parents[std::size_t(row / 2) * parentSide + column / 2].get() : _root.get();
        parent->addChild(leaf.get());
    }
    leaf->addChild(node, 0, static_cast<float>(range));
}

// ---- ZTTileDetailsCallback ----

ZTTileDetailsCallback::ZTTileDetailsCallback() { ++g_liveCallbacks; }

ZTTileDetailsCallback::~ZTTileDetailsCallback() { --g_liveCallbacks; }

int ZTTileDetailsCallback::liveCount() { return g_liveCallbacks.load(); }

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
    auto position = [&](int k) {
        if (k < 0 || std::size_t(k) >= nodes.size()) return osg::Vec3f();
        return osg::Vec3f(float(nodes[k].x()), float(nodes[k].y()), float(nodes[k].z()));
    };
    auto normalOf = [&](int k) {
        if (k < 0 || std::size_t(k) >= normals.size()) return osg::Vec3f();
        return osg::Vec3f(normals[k].x(), normals[k].y(), normals[k].z());
    };
    for (std::size_t g = 0; g < vertexGroups.size(); ++g) {
        const auto& V = vertexGroups[g];
        const auto& N = normalGroups[g];
        const std::string name = g < materials.size() ? materials[g] : std::string();
        const osg::Vec4f colour = emissiveOr(cache, name, osg::Vec4f(1, 1, 1, 0.8f));

        if (name.size() >= 3 && name.compare(0, 3, "RWY") != 0) {
            for (int k : V) tileLights.push_back({position(k), colour});
            continue;
        }
        auto directional = [&](DirectionalLightList& list) {
            const bool ownNormals = N.size() == V.size();
            for (std::size_t k = 0; k < V.size(); ++k)
                list.push_back({position(V[k]), ownNormals ? normalOf(N[k]) : normalOf(V[k]), colour});
        };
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
            odalLights.emplace_back();
            for (int k : V) odalLights.back().push_back({position(k), colour});
        } else if (name == "RWY_YELLOW_PULSE_LIGHTS") {
            directional(listOf(yellowPulseLights));
        } else if (name == "RWY_GUARD_LIGHTS") {
            directional(listOf(guardLights));
        } else if (name == "RWY_REIL_LIGHTS") {
            directional(listOf(reilLights));
        } else {
            directional(runwayLights);
        }
    }
    return true;
}

void ZTTileDetailsCallback::scatterSurfaceLights(ZTSurfaceTrianglesList& records, PointLightList& lights)
{
    if (randomLightsDone) return;
    randomLightsDone = true;
    ZTMtState colours;
    ztMtInit(&colours, 123);
    for (ZTSurfaceTriangles& record : records) {
        if (!record.material) continue;
        const float coverage = static_cast<float>(record.material->get_light_coverage());
        if (!(coverage > 0)) continue;
        int set = 0;
        if (record.numTriangles() > 0) {
            osg::Vec3f a, b, c;
            osg::Vec2f ta, tb, tc;
            record.triangleAt(0, a, b, c, ta, tb, tc);
            set = std::isfinite(a.x()) ? static_cast<int>(std::floor(std::max(-2e9f, std::min(a.x(), 2e9f)))) : 0;
        }
        std::vector<osg::Vec3f> points;
        record.scatterSurfacePoints(coverage, 3, record.material->get_one_object_mask(set), points);
        for (const osg::Vec3f& p : points) {
            const double c = std::min(ztMtRandom(&colours), 0.99999999999999989);
            const double f = std::min(ztMtRandom(&colours), 0.99999999999999989);
            osg::Vec4f colour(0.9f, 0.2f, 0.2f, 0);
            if (c > 0.5) colour.set(0.9f, 0.9f, 0.3f, 0);
            else if (c > 0.15) colour.set(0.9f, 0.9f, 0.8f, 0);
            else if (c > 0.05) colour.set(0.9f, 0.6f, 0.2f, 0);
            colour.a() = static_cast<float>(1 - 0.2 * f * f);
            lights.push_back({p, colour});
        }
    }
}

osg::ref_ptr<osg::LOD> ZTTileDetailsCallback::makeLightsLOD(ZTSurfaceTrianglesList& records, ZTMaterialCache* cache)
{
    PointLightList randomLights;
    scatterSurfaceLights(records, randomLights);
    GroundLightManager* manager = GroundLightManager::instance();

    osg::ref_ptr<ZTOffsetTransform> lights = new ZTOffsetTransform(0.94);
    const ZTReaderWriterOptions* opts = options.get();

    if (!tileLights.empty() || !randomLights.empty()) {
        osg::ref_ptr<osg::Group> group = lightGroup(manager->groundLightState(), 128);
        osg::ref_ptr<EffectGeode> geode = lightGeode(
            makeSurfaceLightEffect(24, osg::Vec3f(1, 0.001f, 0.00001f), 1, 8, false, opts));
        addDrawable(*geode, makePointLightGeometry(tileLights, 1, 0).get());
        addDrawable(*geode, makePointLightGeometry(randomLights, 4, -0.3f).get());
        group->addChild(geode.get());
        lights->addChild(group.get());
    }
    if (!randomLights.empty()) {
        for (const auto& level : {std::make_pair(256u, std::make_pair(2u, -0.15f)),
                                  std::make_pair(512u, std::make_pair(1u, 0.0f))}) {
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
        geode->setStateSet(manager->runwayLightState());
        const osg::Vec4f red = emissiveOr(cache, "RWY_RED_LIGHTS", osg::Vec4f(1, 0, 0, 1));
        const osg::Vec4f white = emissiveOr(cache, "RWY_WHITE_LIGHTS", osg::Vec4f(1, 1, 1, 1));
        for (const DirectionalLightList& list : vasiLights)
            addDrawable(*geode, buildVasi(list, osg::Vec3f(0, 0, 1), red, white).get());
        lights->addChild(geode.get());
    }
    osg::ref_ptr<Effect> directional;
    if (!runwayLights.empty() || !taxiLights.empty())
        directional = makeSurfaceLightEffect(16, osg::Vec3f(1, 0.001f, 0.0002f), 1, 16, true, opts);

    if (!runwayLights.empty() || !sequencedLights.empty() || !reilLights.empty() || !yellowPulseLights.empty() ||
        !guardLights.empty() || !odalLights.empty()) {
        osg::ref_ptr<osg::Group> group = lightGroup(manager->runwayLightState(), 1024);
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
        osg::ref_ptr<osg::Group> group = lightGroup(manager->taxiLightState(), 1024);
        osg::ref_ptr<EffectGeode> geode = lightGeode(directional);
        addDrawable(*geode, makeDirectionalLightGeometry(taxiLights).get());
        group->addChild(geode.get());
        lights->addChild(group.get());
    }

    if (lights->getNumChildren() == 0) return nullptr;
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->addChild(lights.get(), 0, 60000);
    lod->setNodeMask(22400);
    return lod;
}

osg::ref_ptr<osg::LOD> ZTTileDetailsCallback::makeRandomDetailsLOD(ZTSurfaceTrianglesList&)
{
    // Random objects, trees and buildings are placed by the tile-contents
    // bins; until they are wired here a tile has no random details.
    return nullptr;
}

osgDB::ReaderWriter::ReadResult ZTTileDetailsCallback::readNode(const std::string&, const osgDB::Options*)
{
    ErrorReportContext context("bqx", fileName);
    try {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setName("TileDetails_Group_" + fileName);
        group->setDataVariance(osg::Object::STATIC);

        ZTSurfaceTrianglesList records;
        if (surfaceNode) {
            GetNodeTriangles collect(records);
            surfaceNode->accept(collect);
        }
        osg::ref_ptr<ZTMaterialCache> cache;
        if (options && options->getMaterialLib()) {
            const ZTGeod centre = ZTGeodesy::cartToGeod(ZTVec3<double>(tileCentre.x(), tileCentre.y(), tileCentre.z()));
            cache = options->getMaterialLib()->generateMatCacheAtGeod(centre, options.get());
        }
        if (osg::ref_ptr<osg::LOD> lights = makeLightsLOD(records, cache.get())) group->addChild(lights.get());
        if (osg::ref_ptr<osg::LOD> details = makeRandomDetailsLOD(records)) group->addChild(details.get());
        return osgDB::ReaderWriter::ReadResult(group.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    } catch (const zt_exception& e) {
        reportFailure(Error::BadData, Failure::LoadingBQX, "Failed to load BQX file:" + e.getFormattedMessage(),
                      e.getLocation());
        return osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE;
    } catch (const std::bad_alloc&) {
        reportFailure(Error::OutOfMemory, Failure::LoadingBQX, "Out of memory loading tile details",
                      zt_location(fileName, -1, -1));
        return osgDB::ReaderWriter::ReadResult::INSUFFICIENT_MEMORY_TO_LOAD;
    }
}

} // namespace zentor

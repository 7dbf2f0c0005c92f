/*
 * Builds the ground mesh of a terrain tile and hands it to the scene graph. init fills a fresh
 * BufferData: it finds the master locator, puts a transform at the tile centre, has
 * generateGeometry make the mesh through a VertexNormalGenerator, and adds layers, line features
 * and random objects. The result becomes current at once or waits as pending until an update
 * traversal swaps it in, so the old buffer is drawn meanwhile. Builds of a tile run one at a time
 * under _bufferMutex; buffers, neighbours and dirty list have their own mutexes. Constraint models
 * and load statistics belong to the whole process.
 */
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/tgdb/VPBMaterialHandler.hxx>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <type_traits>

#include <osg/Group>
#include <osg/KdTree>
#include <osg/Notify>
#include <osgDB/Registry>
#include <osgTerrain/Layer>
#include <osgTerrain/Terrain>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <zentor/scene/bvh/PrimitiveCollector.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/Atlas.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/tgdb/VPBFeatureLists.hxx>
#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

namespace zentor {

BufferData::~BufferData() = default;

// Turns a local frame at the position into earth-centred axes: x points south, y east and z up. At
// longitude 0 and latitude 0, local z becomes earth x and local y stays earth y.
osg::Matrixd makeLocalUpRotation(const ZTGeod& position)
{
    const double h = position.getLongitudeRad() / 2;
    // Half of minus (90 degrees + latitude), because a quaternion holds half angles. The four
    // terms below are the product of a turn by the longitude about z and this tilt about y,
    // written out.
    const double g = -osg::PI_4 - position.getLatitudeRad() / 2;
    osg::Matrixd m;
    m.makeRotate(osg::Quat(-std::sin(h) * std::sin(g), std::cos(h) * std::sin(g), std::sin(h) * std::cos(g),
                           std::cos(h) * std::cos(g)));
    // The quaternion above gives north, east, down; this half turn about y is applied before it
    // and makes that south, east, up.
    m.preMultRotate(osg::Quat(0, 1, 0, 0));
    return m;
}

namespace {

// ---- process-wide state ----

std::mutex g_constraintMutex;

// Made on first use and returned by reference, so that clearConstraintModels can put a new group
// in its place. Call with g_constraintMutex held.
osg::ref_ptr<osg::Group>& constraintGroup()
{
    static osg::ref_ptr<osg::Group> group = new osg::Group;
    return group;
}

// Whether the group has children, written with every change under the
// mutex: a build asks at every grid point, and on most tiles there is
// nothing to test against.
std::atomic<bool> g_haveConstraintModels{false};

// Call with g_constraintMutex held, after the change to the group. The release store pairs with
// the acquire load in elevationBelowConstraints.
void noteConstraintModels()
{
    g_haveConstraintModels.store(constraintGroup()->getNumChildren() != 0, std::memory_order_release);
}

// The builds of one tile level and their summed time, from which the mean is worked out.
struct LoadStatistics {
    unsigned count = 0;
    float totalSeconds = 0;
};

std::mutex g_statisticsMutex;
std::map<int, LoadStatistics> g_loadStatistics;
// Where the means are published; null until options with a property root come along.
ZTSharedPtr<ZTPropertyNode> g_statisticsNode;

// The weights of a preset add up to 1, so filtering keeps the brightness of an even area: 0.5 + 4
// * 0.125 by default, 5 * 0.2 for preset 1, 5 - 4 for the sharpening preset 2. Other numbers give
// the default.
osg::Matrix3 presetMatrix(int preset)
{
    switch (preset) {
    case 1:
        return osg::Matrix3(0, 0.2f, 0, 0.2f, 0.2f, 0.2f, 0, 0.2f, 0);
    case 2:
        return osg::Matrix3(0, -1, 0, -1, 5, -1, 0, -1, 0);
    default:
        return osg::Matrix3(0, 0.125f, 0, 0.125f, 0.5f, 0.125f, 0, 0.125f, 0);
    }
}

std::string positionText(const ZTGeod& g)
{
    std::ostringstream text;
    text << "lon = " << g.getLongitudeRad() * RAD_TO_DEG << "deg, lat = "
         << g.getLatitudeRad() * RAD_TO_DEG << "deg, elev = " << g.getElevationM() << "m";
    return text.str();
}

// The pointer is borrowed from the layer, which keeps the image. A null layer or one of another
// type gives null, as the dynamic_cast does.
osg::Image* usableImage(osgTerrain::Layer* layer)
{
    auto* imageLayer = dynamic_cast<osgTerrain::ImageLayer*>(layer);
    osg::Image* image = imageLayer ? imageLayer->getImage() : nullptr;
    // Images read as placeholders (no texels) count as missing.
    return image && image->data() && image->s() > 0 && image->t() > 0 ? image : nullptr;
}

} // namespace

// ---- VPBTechnique ----

VPBTechnique::VPBTechnique() : _filterMatrix(presetMatrix(0))
{
    createUniforms();
    setOptions(nullptr);
}

VPBTechnique::VPBTechnique(const ZTReaderWriterOptions* options, const std::string& fileName)
    : _filterMatrix(presetMatrix(0)), _fileName(fileName)
{
    createUniforms();
    setOptions(options);
}

// Takes over the filter values and the options, but not the built buffers or the neighbours. The
// setters find no uniforms yet and create them, so the original and the copy do not share any.
VPBTechnique::VPBTechnique(const VPBTechnique& other, const osg::CopyOp& copyop)
    : osgTerrain::TerrainTechnique(other, copyop), BVHTerrainTechnique(), _fileName(other._fileName)
{
    setFilterBias(other._filterBias);
    setFilterWidth(other._filterWidth);
    setFilterMatrix(other._filterMatrix);
    setOptions(other._options.get());
}

VPBTechnique::~VPBTechnique() = default;

void VPBTechnique::createUniforms()
{
    _filterBiasUniform = new osg::Uniform("filterBias", _filterBias);
    _filterWidthUniform = new osg::Uniform("filterWidth", _filterWidth);
    _filterMatrixUniform = new osg::Uniform("filterMatrix", _filterMatrix);
}

void VPBTechnique::setOptions(const ZTReaderWriterOptions* options)
{
    _options = ZTReaderWriterOptions::createFrom(options);
    _options->setImageLoadOrigin(ZTReaderWriterOptions::ORIGIN_EFFECTS);
    _options->setMakeEffects(true);
    // Looked up while no node is known; the statistics are common to the process, so one property
    // root serves all techniques.
    if (!g_statisticsNode && _options->getPropertyRoot()) {
        std::lock_guard<std::mutex> lock(g_statisticsMutex);
        g_statisticsNode = _options->getPropertyRoot()->getNode("/sim/rendering/statistics/tq30/loading", true);
    }
}

void VPBTechnique::setFilterBias(float bias)
{
    _filterBias = bias;
    // An existing uniform is changed rather than replaced, so a state set that holds it sees the
    // new value. The setters for width and matrix work the same way.
    if (_filterBiasUniform) _filterBiasUniform->set(bias);
    else _filterBiasUniform = new osg::Uniform("filterBias", bias);
}

void VPBTechnique::setFilterWidth(float width)
{
    _filterWidth = width;
    if (_filterWidthUniform) _filterWidthUniform->set(width);
    else _filterWidthUniform = new osg::Uniform("filterWidth", width);
}

void VPBTechnique::setFilterMatrix(const osg::Matrix3& matrix)
{
    _filterMatrix = matrix;
    if (_filterMatrixUniform) _filterMatrixUniform->set(matrix);
    else _filterMatrixUniform = new osg::Uniform("filterMatrix", matrix);
}

void VPBTechnique::setFilterMatrixAs(int preset)
{
    // presetMatrix would turn any other number into the default; here such a number leaves the
    // filter as it is.
    if (preset >= 0 && preset <= 2) setFilterMatrix(presetMatrix(preset));
}

osg::ref_ptr<BufferData> VPBTechnique::getCurrentBufferData() const
{
    // The counted reference is taken under the mutex, so the buffer outlives a swap that happens
    // while the caller still uses it.
    std::lock_guard<std::mutex> lock(_swapMutex);
    return _currentBufferData;
}

osg::ref_ptr<BufferData> VPBTechnique::getPendingBufferData() const
{
    std::lock_guard<std::mutex> lock(_swapMutex);
    return _pendingBufferData;
}

// The elevation layer is asked first, colour layer 0 second. The locator found defines the local
// coordinates in which the whole mesh is laid out, so one layer has to lead.
osgTerrain::Locator* VPBTechnique::findMasterLocator() const
{
    if (!_terrainTile) return nullptr;
    if (osgTerrain::Layer* elevation = _terrainTile->getElevationLayer())
        if (elevation->getLocator()) return elevation->getLocator();
    if (osgTerrain::Layer* colour = _terrainTile->getColorLayer(0))
        if (colour->getLocator()) return colour->getLocator();
    OSG_NOTICE << "Problem, no locator found in any of the terrain layers" << std::endl;
    return nullptr;
}

// The middle of the box around both layers, in the master locator's local coordinates. With both
// layers on the master locator the box runs from (0, 0) to (1, 1) and the centre is (0.5, 0.5, 0).
osg::Vec3d VPBTechnique::computeCenter(BufferData& buffer) const
{
    if (!buffer.masterLocator) return osg::Vec3d(0, 0, 0);
    const double big = std::numeric_limits<double>::max();
    // An inverted box, so that the first minimum and maximum taken replace these values.
    osg::Vec3d bottomLeft(big, big, 0), topRight(-big, -big, 0);
    auto widen = [&](osgTerrain::Layer* layer) {
        if (!layer) return;
        // A layer without a locator of its own counts as lying on the master's.
        osgTerrain::Locator* locator = layer->getLocator() ? layer->getLocator() : buffer.masterLocator.get();
        if (locator == buffer.masterLocator.get()) {
            bottomLeft.x() = std::min(bottomLeft.x(), 0.0);
            bottomLeft.y() = std::min(bottomLeft.y(), 0.0);
            topRight.x() = std::max(topRight.x(), 1.0);
            topRight.y() = std::max(topRight.y(), 1.0);
        } else {
            locator->computeLocalBounds(*buffer.masterLocator, bottomLeft, topRight);
        }
    };
    widen(_terrainTile->getElevationLayer());
    widen(_terrainTile->getColorLayer(0));
    OSG_INFO << "bottomLeftNDC = " << bottomLeft.x() << " " << bottomLeft.y() << " " << bottomLeft.z() << std::endl;
    OSG_INFO << "topRightNDC = " << topRight.x() << " " << topRight.y() << " " << topRight.z() << std::endl;
    return (bottomLeft + topRight) * 0.5;
}

// The mesh is stored relative to this translation. Earth-centred coordinates run to millions of
// metres, where neighbouring floats are about half a metre apart; near the tile centre they keep
// fine detail.
osg::Vec3d VPBTechnique::createTransform(BufferData& buffer) const
{
    const osg::Vec3d local = computeCenter(buffer);
    osg::Vec3d model = local;
    if (buffer.masterLocator) buffer.masterLocator->convertLocalToModel(local, model);
    buffer.transform = new osg::MatrixTransform(osg::Matrixd::translate(model));
    return model;
}

// Reads the translation back from the transform, so createTransform has to run first.
ZTGeod VPBTechnique::computeCenterGeod(BufferData& buffer) const
{
    const osg::Vec3d t = buffer.transform->getMatrix().getTrans();
    return ZTGeodesy::cartToGeod(ZTVec3<double>(t.x(), t.y(), t.z()));
}

void VPBTechnique::init(int dirtyMask, bool assumeMultiThreaded)
{
    if (!_terrainTile || dirtyMask == 0) return;
    // Held for the whole build. Code that reads the buffers uses _swapMutex and does not wait for
    // it.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_bufferMutex);
    const auto started = std::chrono::steady_clock::now();
    const osgTerrain::TileID id = _terrainTile->getTileID();
    // Kept for the whole build: its state set may be taken over below, and its presence decides
    // whether an update is asked for.
    const osg::ref_ptr<BufferData> current = getCurrentBufferData();
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
           "Init of tile " << id.x << "," << id.y << " level " << id.level << " " << dirtyMask
                           << " _currentBufferData? " << (current ? 1 : 0));

    osg::ref_ptr<BufferData> buffer = new BufferData;
    buffer->masterLocator = findMasterLocator();
    if (!buffer->masterLocator) {
        // Every step converts through the master locator: without one there
        // is nothing to place.
        if (!_noLocatorLogged)
            ZT_LOG(ZT_TERRAIN, ZT_ALERT,
                   "Tile " << id.x << "," << id.y << " level " << id.level << " of " << _fileName
                           << " has no locator in any layer: nothing is built");
        _noLocatorLogged = true;
        // Cleared here as well, or the tile would stay dirty although the build for this mask has
        // ended.
        _terrainTile->setDirtyMask(0);
        return;
    }
    const osg::Vec3d centre = createTransform(*buffer);
    const ZTGeod geod = computeCenterGeod(*buffer);

    // May stay null without a library or a cache for this place. The mesh is built even so, with
    // the default effect and without the sea test.
    osg::ref_ptr<ZTMaterialCache> cache;
    if (ZTMaterialLib* lib = _options->getMaterialLib()) {
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Applying VPB material " << positionText(geod));
        cache = lib->generateMatCacheAtGeod(geod, _options.get(), true);
        if (!cache) ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to create materials cache for  " << positionText(geod));
    } else {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to create materials lib for  " << positionText(geod));
    }

    auto decorate = [&] {
        applyColorLayers(*buffer, cache.get());
        VPBLineFeatureRenderer(_terrainTile).applyLineFeatures(*buffer, _options.get(), cache.get());
        applyMaterials(*buffer, cache.get());
    };
    // Has to precede the branches below: it creates the landGeode that they work on.
    generateGeometry(*buffer, centre, cache.get());
    // With clean imagery the land geode takes over the previous state set, in place of the one
    // generateGeometry has just filled, and decorate does not run. A first build has no previous
    // state set and is decorated whatever the mask says.
    if (dirtyMask & osgTerrain::TerrainTile::IMAGERY_DIRTY) {
        decorate();
    } else if (current && current->landGeode && current->landGeode->getStateSet()) {
        buffer->landGeode->setStateSet(current->landGeode->getStateSet());
    } else {
        decorate();
    }

    // The build, update and cull threads may hold references at the same time, so the counting
    // must be atomic.
    buffer->transform->setThreadSafeRefUnref(true);
    {
        std::lock_guard<std::mutex> swap(_swapMutex);
        // With a buffer on show and other threads at work, the new one waits for traverseTile.
        // Otherwise it goes straight in, and an older pending buffer is dropped, or the next
        // update would put it in place of the newer one.
        if (_currentBufferData && assumeMultiThreaded) {
            _pendingBufferData = buffer;
        } else {
            _currentBufferData = buffer;
            _pendingBufferData = nullptr;
        }
    }
    // Asks for an update of this tile, in which traverseTile swaps the pending buffer in.
    if (current && assumeMultiThreaded && _terrainTile->getTerrain())
        _terrainTile->getTerrain()->updateTerrainTileOnNextFrame(_terrainTile);
    _terrainTile->setDirtyMask(0);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    updateLoadStatistics(id.level, static_cast<float>(seconds));
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
           "Init complete of tile " << id.x << "," << id.y << " level " << id.level << " " << seconds
                                    << " seconds.");
}

// Two builds of 0.5 and 1.5 seconds at one level give a count of 2 and a mean of 1. Counting goes
// on without a node, so the first values published later include the earlier builds.
void VPBTechnique::updateLoadStatistics(int level, float seconds)
{
    std::lock_guard<std::mutex> lock(g_statisticsMutex);
    LoadStatistics& s = g_loadStatistics[level];
    ++s.count;
    s.totalSeconds += seconds;
    if (g_statisticsNode) {
        ZTPropertyNode* node = g_statisticsNode->getChild("level", level, true);
        node->setIntValue("count", static_cast<int>(s.count));
        node->setFloatValue("average-load-time-s", s.totalSeconds / static_cast<float>(s.count));
    }
}

void VPBTechnique::traverse(osg::NodeVisitor& nv)
{
    if (!_terrainTile) return;
    if (nv.getVisitorType() == osg::NodeVisitor::UPDATE_VISITOR) {
        traverseTile(nv);
        return;
    }
    if (nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR) {
        cullTile(nv);
        return;
    }
    // The dirty mask is just reported here. Other visitors, such as intersection tests, get the
    // buffer that is current.
    if (_terrainTile->getDirtyMask() != 0) OSG_INFO << "******* Doing init ***********" << std::endl;
    const osg::ref_ptr<BufferData> current = getCurrentBufferData();
    if (current && current->transform) current->transform->accept(nv);
}

void VPBTechnique::traverseTile(osg::NodeVisitor& nv)
{
    // The qualified call goes past TerrainTile's own traverse, which would hand the visitor back
    // to this technique and never end.
    _terrainTile->osg::Group::traverse(nv);
    {
        std::lock_guard<std::mutex> lock(_swapMutex);
        if (_pendingBufferData) {
            // From here on new callers get the new buffer; the old one is freed when its last
            // holder lets go.
            _currentBufferData = _pendingBufferData;
            _pendingBufferData = nullptr;
        }
    }
    std::vector<std::pair<osg::observer_ptr<osgTerrain::TerrainTile>, int>> dirty;
    {
        std::lock_guard<std::mutex> lock(_dirtyMutex);
        // Moved out under the mutex and worked through without it, so setDirtyMask runs with no
        // lock of this class held.
        dirty.swap(_neighbourDirty);
    }
    for (auto& entry : dirty) {
        osg::ref_ptr<osgTerrain::TerrainTile> tile;
        // A neighbour may have been deleted since it was noted; the observer then yields nothing.
        // The new bits join those already set, so other pending work is not lost.
        if (entry.first.lock(tile)) tile->setDirtyMask(tile->getDirtyMask() | entry.second);
    }
}

void VPBTechnique::addNeighbour(osgTerrain::TerrainTile* tile)
{
    std::lock_guard<std::mutex> lock(_neighbourMutex);
    _neighbourTiles.insert(tile);
}

void VPBTechnique::removeNeighbour(osgTerrain::TerrainTile* tile)
{
    std::lock_guard<std::mutex> lock(_neighbourMutex);
    _neighbourTiles.erase(tile);
}

// Neighbouring tiles ask this from their own builds, on whatever thread those run, hence the lock.
bool VPBTechnique::containsNeighbour(osgTerrain::TerrainTile* tile)
{
    std::lock_guard<std::mutex> lock(_neighbourMutex);
    return _neighbourTiles.count(tile) != 0;
}

void VPBTechnique::clearNeighbours()
{
    std::lock_guard<std::mutex> lock(_neighbourMutex);
    _neighbourTiles.clear();
}

void VPBTechnique::cullTile(osg::NodeVisitor& nv)
{
    const osg::ref_ptr<BufferData> current = getCurrentBufferData();
    if (current && current->transform) current->transform->accept(nv);
}

void VPBTechnique::releaseGLObjects(osg::State* state) const
{
    // The pending buffer is not yet reached by any visitor, so it is released here along with the
    // current one. The mutex keeps a swap from moving either away in between.
    std::lock_guard<std::mutex> lock(_swapMutex);
    if (_currentBufferData && _currentBufferData->transform) _currentBufferData->transform->releaseGLObjects(state);
    if (_pendingBufferData && _pendingBufferData->transform) _pendingBufferData->transform->releaseGLObjects(state);
}

// Radius -1 stands for an empty sphere, returned when nothing is built or the mesh has no valid
// bound. The bound is the transform's, so its centre is in earth-centred coordinates and not
// relative to the tile.
ZTBoundingSphere VPBTechnique::getBoundingSphere() const
{
    const osg::ref_ptr<BufferData> current = getCurrentBufferData();
    if (!current || !current->transform) return ZTBoundingSphere(ZTVec3<double>(), -1);
    const osg::BoundingSphere& bound = current->transform->getBound();
    if (!bound.valid()) return ZTBoundingSphere(ZTVec3<double>(), -1);
    return ZTBoundingSphere(ZTVec3<double>(bound.center().x(), bound.center().y(), bound.center().z()),
                            bound.radius());
}

void VPBTechnique::applyMaterials(BufferData& buffer, ZTMaterialCache* cache)
{
    applyMaterialHandlers(*this, buffer, cache, _options, _terrainTile);
}

// ---- constraint models ----

void VPBTechnique::addConstraintModel(osg::Node* node)
{
    if (!node) return;
    std::lock_guard<std::mutex> lock(g_constraintMutex);
    constraintGroup()->addChild(node);
    // Written inside the same lock as the change, so that flag and group agree even when two
    // threads add and remove at once.
    noteConstraintModels();
}

void VPBTechnique::removeConstraintModel(osg::Node* node)
{
    std::lock_guard<std::mutex> lock(g_constraintMutex);
    constraintGroup()->removeChild(node);
    noteConstraintModels();
}

void VPBTechnique::clearConstraintModels()
{
    std::lock_guard<std::mutex> lock(g_constraintMutex);
    // A fresh group instead of taking out the children singly; the old one gives up its references
    // to them.
    constraintGroup() = new osg::Group;
    noteConstraintModels();
}

unsigned VPBTechnique::getNumConstraintModels()
{
    std::lock_guard<std::mutex> lock(g_constraintMutex);
    return constraintGroup()->getNumChildren();
}

// Looks upwards from local height -1000 to the point and returns the height of the lowest model
// face on the way less the gap, or the point's own height when nothing is met. For a point at
// 10000, a face at 120 and a gap of 2 the result is 118.
double VPBTechnique::elevationBelowConstraints(const osg::Vec3d& localPoint, const osgTerrain::Locator* locator,
                                               float gap)
{
    if (!locator) return localPoint.z();
    // Nothing to meet: every grid point of most tiles. The group is asked
    // again under the mutex, a model may just have gone.
    if (!g_haveConstraintModels.load(std::memory_order_acquire)) return localPoint.z();
    osg::Vec3d start, end;
    locator->convertLocalToModel(osg::Vec3d(localPoint.x(), localPoint.y(), -1000), start);
    locator->convertLocalToModel(localPoint, end);
    std::lock_guard<std::mutex> lock(g_constraintMutex);
    if (constraintGroup()->getNumChildren() == 0) return localPoint.z();
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(start, end);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    constraintGroup()->accept(visitor);
    if (!intersector->containsIntersections()) return localPoint.z();
    osg::Vec3d local;
    // Hits are sorted from the start of the segment, which is its lower end, so the first one is
    // the lowest.
    locator->convertModelToLocal(intersector->getFirstIntersection().getWorldIntersectPoint(), local);
    return local.z() < localPoint.z() ? local.z() - gap : localPoint.z();
}

// The ends go to the group unconverted, so they must be in model coordinates, not in a tile's
// local ones.
bool VPBTechnique::constraintsIntersect(const osg::Vec3d& start, const osg::Vec3d& end)
{
    std::lock_guard<std::mutex> lock(g_constraintMutex);
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(start, end);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    constraintGroup()->accept(visitor);
    return intersector->containsIntersections();
}

// ---- the mesh ----

void VPBTechnique::generateGeometry(BufferData& buffer, const osg::Vec3d& centre, ZTMaterialCache* cache)
{
    osgTerrain::Terrain* terrain = _terrainTile->getTerrain();
    osgTerrain::Layer* elevationLayer = _terrainTile->getElevationLayer();
    osgTerrain::Layer* landclassLayer = _terrainTile->getColorLayer(0);

    // Stays in use when the cache or its land material is missing, so the mesh gets an effect in
    // any case.
    std::string effectName = ZTReaderWriterOptions::DEFAULT_EFFECT;
    if (cache) {
        if (ZTMaterial* land = cache->find("tq30land"))
            effectName = land->get_effect_name();
        else
            ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to get effect for VPB - no matching material in library");
    } else {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to get effect for VPB - no material library available");
    }

    buffer.landGeode = new EffectGeode;
    buffer.transform->addChild(buffer.landGeode.get());
    buffer.landGeometry = new osg::Geometry;
    buffer.landGeode->addDrawable(buffer.landGeometry.get());
    ZTSharedPtr<ZTPropertyNode> effectProps = new ZTPropertyNode;
    effectProps->setStringValue("inherits-from", effectName);
    buffer.landGeode->setEffect(makeEffectFromProperties(effectProps.get(), true, _options.get()).get());
    buffer.landGeode->setNodeMask(nodemask::TERRAIN_SURFACE);

    // Grid size: a layer of fewer than two rows or columns is sampled on
    // two (the local coordinates divide by the size less one).
    int columns = elevationLayer ? static_cast<int>(elevationLayer->getNumColumns()) : 20;
    int rows = elevationLayer ? static_cast<int>(elevationLayer->getNumRows()) : 20;
    const ZTRenderFeatures* features = ZTRenderFeatures::instance();
    const float sampleRatio = features->getTerrainSampleRatio();
    if (sampleRatio != 1.0f && columns > 16 && rows > 16) {
        // The ratio applies to the number of points, so each side takes its square root: 65 by 65
        // at 0.5 becomes 45 by 45, which is 2025 points of 4225. A reduced side stops at 16, and
        // grids with a side of 16 or less are left alone.
        const double f = std::sqrt(double(sampleRatio));
        columns = std::max(16, static_cast<int>(columns * f));
        rows = std::max(16, static_cast<int>(rows * f));
    }
    columns = std::max(columns, 2);
    rows = std::max(rows, 2);

    OSG_INFO << "TreatBoundariesToValidDataAsDefaultValue=" << _terrainTile->getTreatBoundariesToValidDataAsDefaultValue()
             << std::endl;

    float skirtHeight = 0;
    // Just a height field layer carries a skirt height; with any other layer it stays 0 and the
    // tile gets no skirts.
    if (auto* hfLayer = dynamic_cast<osgTerrain::HeightFieldLayer*>(elevationLayer))
        if (hfLayer->getHeightField()) skirtHeight = hfLayer->getHeightField()->getSkirtHeight();
    const bool skirts = skirtHeight != 0;

    VertexNormalGenerator generator(buffer.masterLocator.get(), centre, rows, columns,
                                    features->getTerrainVerticalScale(), features->getTerrainMeshParameter(), skirts);
    osg::Geometry& geometry = *buffer.landGeometry;
    // Geometry and generator share these arrays, so the points that populateCenter and the skirts
    // append later go straight into the geometry.
    geometry.setVertexArray(generator.vertexArray());
    geometry.setNormalArray(generator.normalArray(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(1);
    (*colours)[0].set(1, 1, 1, 1);
    geometry.setColorArray(colours.get(), osg::Array::BIND_OVERALL);

    Atlas* atlas = cache ? cache->getAtlas() : nullptr;
    osg::ref_ptr<osg::Vec2Array> texcoords = new osg::Vec2Array;
    // Must come before the edges. It appends the grid points row by row, with a texture coordinate
    // for each at the same index; the edges then move points that exist and add no further
    // coordinates.
    generator.populateCenter(elevationLayer, landclassLayer, atlas, texcoords.get());
    geometry.setTexCoordArray(0, texcoords.get());
    if (generator.invalidSamples() > 0)
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "Invalid elevation value found " << (elevationLayer ? elevationLayer->getName() : std::string())
                                                << " (" << generator.invalidSamples() << " samples)");

    if (terrain && terrain->getEqualizeBoundaries()) {
        const osgTerrain::TileID id = _terrainTile->getTileID();
        osgTerrain::TerrainTile* left = terrain->getTile(osgTerrain::TileID(id.level, id.x - 1, id.y));
        osgTerrain::TerrainTile* right = terrain->getTile(osgTerrain::TileID(id.level, id.x + 1, id.y));
        osgTerrain::TerrainTile* top = terrain->getTile(osgTerrain::TileID(id.level, id.x, id.y + 1));
        osgTerrain::TerrainTile* bottom = terrain->getTile(osgTerrain::TileID(id.level, id.x, id.y - 1));
        auto layerOf = [](osgTerrain::TerrainTile* t) { return t ? t->getElevationLayer() : nullptr; };
        // A border point becomes the mean of its own and the neighbour's position, and the
        // neighbour's next line is noted for the normals. A neighbour that is not loaded changes
        // nothing.
        generator.populateLeftEdge(layerOf(left), landclassLayer, atlas);
        generator.populateRightEdge(layerOf(right), landclassLayer, atlas);
        generator.populateTopEdge(layerOf(top), landclassLayer, atlas);
        generator.populateBottomEdge(layerOf(bottom), landclassLayer, atlas);

        const std::pair<osgTerrain::TerrainTile*, int> sides[] = {
            {left, osgTerrain::TerrainTile::LEFT_EDGE_DIRTY},
            {right, osgTerrain::TerrainTile::RIGHT_EDGE_DIRTY},
            {top, osgTerrain::TerrainTile::TOP_EDGE_DIRTY},
            {bottom, osgTerrain::TerrainTile::BOTTOM_EDGE_DIRTY}};
        {
            // Replaced in one step: a neighbour asking meanwhile never finds
            // the set empty.
            std::lock_guard<std::mutex> lock(_neighbourMutex);
            _neighbourTiles.clear();
            for (const auto& side : sides)
                if (side.first) _neighbourTiles.insert(side.first);
        }
        // The neighbours' own sets are asked without holding ours: two
        // neighbours building at once ask each other.
        std::vector<std::pair<osgTerrain::TerrainTile*, int>> dirty;
        for (const auto& side : sides) {
            if (!side.first) continue;
            osgTerrain::TerrainTechnique* technique = side.first->getTerrainTechnique();
            // A neighbour that does not list this tile was built without its border and is marked
            // for another build. Once both list each other neither marks the other, which ends the
            // exchange.
            if (!technique || !technique->containsNeighbour(_terrainTile)) dirty.push_back(side);
        }
        // Left for traverseTile, so that the dirty masks of other tiles change in an update
        // traversal and not in the middle of a build.
        std::lock_guard<std::mutex> lock(_dirtyMutex);
        for (const auto& side : dirty) _neighbourDirty.emplace_back(side.first, side.second);
    }

    // The up vectors, before the normals replace them: the skirts hang
    // along them.
    const std::vector<osg::Vec3> up(generator.normalArray()->begin(), generator.normalArray()->end());
    // Follows the edges because the normals along the border use the points noted beyond it.
    generator.computeAllNormals();

    osg::Vec3Array& vertices = *generator.vertexArray();
    osg::Vec3Array& normals = *generator.normalArray();
    const std::size_t vertexCount =
        std::size_t(rows) * columns + (skirts ? 2 * std::size_t(columns) + 2 * std::size_t(rows) : 0);
    // The skirts count too: 255 by 255 points are 65025 and would fit short indices, but the
    // skirts add 1020, and 66045 needs the wider ones.
    const bool shortIndices = vertexCount <= 65535;
    // Builds an element set of the tile's index width: `fill` gets the
    // concrete set, so that every index is appended without a virtual call.
    auto addElements = [&](GLenum mode, std::size_t count, auto fill) {
        auto add = [&](auto* elements) {
            // The geometry owns the new set from here on, before it is filled.
            geometry.addPrimitiveSet(elements);
            elements->reserve(count);
            fill(*elements);
        };
        if (shortIndices)
            add(new osg::DrawElementsUShort(mode));
        else
            add(new osg::DrawElementsUInt(mode));
    };

    // In a locator with the other orientation the rows run the opposite way and would turn the
    // triangles over; swapping the two rows of each cell keeps their front side up.
    const bool swapOrientation = !buffer.masterLocator->orientationOpenGL();
    addElements(GL_TRIANGLES, std::size_t(columns - 1) * (rows - 1) * 6, [&](auto& triangles) {
        using Index = typename std::decay_t<decltype(triangles)>::value_type;
        for (int j = 0; j < rows - 1; ++j) {
            for (int i = 0; i < columns - 1; ++i) {
                int i00 = generator.vertexIndex(i, j), i01 = generator.vertexIndex(i, j + 1);
                int i10 = generator.vertexIndex(i + 1, j), i11 = generator.vertexIndex(i + 1, j + 1);
                // A cell with a missing corner is left out whole, as a negative index cannot be
                // drawn.
                if (i00 < 0 || i01 < 0 || i10 < 0 || i11 < 0) continue;
                if (swapOrientation) {
                    std::swap(i00, i01);
                    std::swap(i10, i11);
                }
                // Cuts the cell along the diagonal whose end normals agree better, so that the
                // crease runs along a ridge or valley and not across it. Dot products of 0.99 for
                // i00 and i11 and 0.90 for i01 and i10 choose i00 to i11; a tie chooses i01 to
                // i10.
                if (normals[i00] * normals[i11] > normals[i01] * normals[i10]) {
                    for (int k : {i01, i00, i11, i00, i10, i11}) triangles.push_back(Index(k));
                } else {
                    for (int k : {i01, i00, i10, i01, i10, i11}) triangles.push_back(Index(k));
                }
            }
        }
    });

    if (skirts) {
        // Hangs a strip on one side of the tile. The given function turns the running number into
        // a grid position, and the strip alternates between the surface vertex there and a new one
        // skirtHeight further down.
        auto skirtPass = [&](auto point, int count) {
            addElements(GL_QUAD_STRIP, std::size_t(count) * 2, [&](auto& strip) {
                using Index = typename std::decay_t<decltype(strip)>::value_type;
                for (int k = 0; k < count; ++k) {
                    int c, r;
                    point(k, c, r);
                    const int o = generator.vertexIndex(c, r);
                    if (o < 0) continue;
                    // Normal and texture coordinate are copied, so the skirt is shaded like the
                    // ground it hangs from. The three arrays must grow together, as one index
                    // serves them all.
                    vertices.push_back(vertices[o] - up[o] * skirtHeight);
                    normals.push_back(normals[o]);
                    texcoords->push_back((*texcoords)[o]);
                    strip.push_back(Index(o));
                    strip.push_back(Index(vertices.size() - 1));
                }
            });
            // Drawn to close seams, never ground: the bounding-volume
            // builders leave the strip out.
            PrimitiveCollector::markAsSkirt(*geometry.getPrimitiveSet(geometry.getNumPrimitiveSets() - 1));
        };
        // The four passes go round the tile in one direction, so the strips face the same way. A
        // corner belongs to two of them and gets two lower vertices, which is why 2 * columns + 2
        // * rows were counted above.
        skirtPass([](int k, int& c, int& r) { c = k, r = 0; }, columns);
        skirtPass([columns](int k, int& c, int& r) { c = columns - 1, r = k; }, rows);
        skirtPass([columns, rows](int k, int& c, int& r) { c = columns - 1 - k, r = rows - 1; }, columns);
        skirtPass([rows](int k, int& c, int& r) { c = 0, r = rows - 1 - k; }, rows);
    }

    geometry.setUseDisplayList(false);
    geometry.setUseVertexBufferObjects(true);
    buffer.landGeode->generateVertexAttributes(&geometry);

    osg::StateSet* stateSet = buffer.landGeode->getOrCreateStateSet();
    const osgTerrain::TileID id = _terrainTile->getTileID();
    stateSet->addUniform(new osg::Uniform("tile_level", id.level));

    auto vertexAt = [&](int c, int r) {
        // A corner without a vertex counts as the tile centre, which is the zero of these
        // coordinates.
        const int k = generator.vertexIndex(c, r);
        return k >= 0 ? vertices[k] : osg::Vec3();
    };
    const osg::Vec3 bl = vertexAt(0, 0), tl = vertexAt(0, rows - 1), br = vertexAt(columns - 1, 0),
                    tr = vertexAt(columns - 1, rows - 1);
    buffer.width = 0.5f * ((tr - br).length() + (tl - bl).length());
    buffer.height = 0.5f * ((tr - tl).length() + (br - bl).length());
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Tile Level " << id.level << " width " << buffer.width << " height " << buffer.height);
    stateSet->addUniform(new osg::Uniform("ov_tileWidth", buffer.width));
    stateSet->addUniform(new osg::Uniform("ov_tileHeight", buffer.height));

    osgDB::Registry* registry = osgDB::Registry::instance();
    if (registry->getBuildKdTreesHint() == osgDB::Options::BUILD_KDTREES && registry->getKdTreeBuilder()) {
        // The registry's builder serves as a prototype, and a clone keeps builds on different
        // threads apart. The tree is built from the finished mesh, so this comes last.
        osg::ref_ptr<osg::KdTreeBuilder> builder = registry->getKdTreeBuilder()->clone();
        buffer.landGeode->accept(*builder);
    }
}

// ---- VertexNormalGenerator ----

namespace {

// The highest local height of a grid point that no constraint model limits.
constexpr float kUnconstrainedHeight = 9999.0f;

} // namespace

// The index grid has a ring of one slot around the tile for points beyond the border. In a slot, 0
// means no vertex, k + 1 means vertex k of the mesh and -(k + 1) means boundary vertex k, which is
// not drawn. For 65 by 65 points there are 67 * 67 = 4489 slots, 4225 inside and 264 in the ring.
VPBTechnique::VertexNormalGenerator::VertexNormalGenerator(const osgTerrain::Locator* locator, const osg::Vec3d& centre,
                                                           int rows, int columns, float heightScale,
                                                           float constraintGap, bool createSkirt)
    : _locator(locator), _centre(centre), _rows(rows), _columns(columns), _heightScale(heightScale),
      _constraintGap(constraintGap), _gridIndex(std::size_t(rows + 2) * (columns + 2), 0),
      _vertexArray(new osg::Vec3Array), _normalArray(new osg::Vec3Array), _boundaryVertices(new osg::Vec3Array)
{
    const std::size_t count =
        std::size_t(rows) * columns + (createSkirt ? 2 * std::size_t(columns) + 2 * std::size_t(rows) : 0);
    // Includes the skirts, so that appending them later does not reallocate the arrays.
    _vertexArray->reserve(count);
    _normalArray->reserve(count);
    _constraintHeights.assign(std::max(count, std::size_t(rows) * columns), kUnconstrainedHeight);
    _boundaryVertices->reserve(2 * std::size_t(rows) + 2 * std::size_t(columns) + 4);
}

bool VPBTechnique::VertexNormalGenerator::sea(osgTerrain::Layer* landclassLayer, Atlas* atlas, double x,
                                              double y) const
{
    // Without an atlas or a readable raster no point counts as sea, and the elevation stands.
    if (!atlas) return false;
    osg::Image* image = usableImage(landclassLayer);
    if (!image) return false;
    const osg::Vec4 colour = image->getColor(osg::Vec2(float(x), float(y)));
    // The landclass is stored as a byte in the red channel: 44 is read as 44 / 255 = 0.1725...,
    // and rounding after the multiplication gives 44 back, where plain truncation could give 43.
    const int landclass = std::abs(static_cast<int>(std::lround(colour.r() * 255.0f)));
    return atlas->isSea(landclass);
}

void VPBTechnique::VertexNormalGenerator::setVertex(int c, int r, double x, double y, double h)
{
    osg::Vec3d p, q;
    _locator->convertLocalToModel(osg::Vec3d(x, y, h), p);
    // Up is the way a point moves when its local height grows by one. This asks nothing about the
    // locator and so works for a round earth as for a flat map.
    _locator->convertLocalToModel(osg::Vec3d(x, y, h + 1), q);
    osg::Vec3d n = q - p;
    // As osg::Vec3d::normalize, without taking the length twice.
    const double length = n.length();
    if (length > 0) n *= 1.0 / length;
    // Subtracted in double and narrowed afterwards; narrowing first would lose the detail that the
    // offset is there to keep.
    const osg::Vec3 position(p - _centre);
    int& entry = index(c, r);
    // An empty slot gets a new vertex: inside the grid one of the mesh, in the ring a boundary
    // one. A boundary vertex set again is overwritten, while a mesh vertex is averaged, so 100
    // here and 110 in the neighbour meet at 105. A tile corner with two side neighbours is
    // averaged twice, and the later value counts for half.
    if (entry == 0) {
        if (c < 0 || r < 0 || c >= _columns || r >= _rows) {
            _boundaryVertices->push_back(position);
            entry = -static_cast<int>(_boundaryVertices->size());
        } else {
            _vertexArray->push_back(position);
            _normalArray->push_back(osg::Vec3(n));
            entry = static_cast<int>(_vertexArray->size());
        }
    } else if (entry < 0) {
        (*_boundaryVertices)[-entry - 1] = position;
    } else {
        (*_vertexArray)[entry - 1] = ((*_vertexArray)[entry - 1] + position) * 0.5f;
        (*_normalArray)[entry - 1] = osg::Vec3(n);
    }
}

void VPBTechnique::VertexNormalGenerator::populateCenter(osgTerrain::Layer* elevationLayer,
                                                        osgTerrain::Layer* landclassLayer, Atlas* atlas,
                                                        osg::Vec2Array* texcoords)
{
    if (!_locator) return;
    // While no point has a constraint height of its own, the nine heights
    // around every point are the initial 9999.
    bool constrained = false;
    // A pass of its own, because each vertex further down needs the limits of the points around
    // it, including those in the next row.
    for (int r = 0; r < _rows; ++r)
        for (int c = 0; c < _columns; ++c) {
            // Asked from 10000, above the initial 9999, so a result below 10000 means that a model
            // was met.
            const double h = elevationBelowConstraints(osg::Vec3d(localX(c), localY(r), 10000), _locator,
                                                       _constraintGap);
            if (h < 10000) {
                _constraintHeights[std::size_t(r) * _columns + c] = float(h);
                if (float(h) != kUnconstrainedHeight) constrained = true;
            }
        }
    // Decided once for the layer: samples are read straight by column and row, or interpolated at
    // the local position.
    const bool readPerSample = elevationLayer && perSample(elevationLayer);
    texcoords->reserve(_vertexArray->capacity());
    for (int r = 0; r < _rows; ++r) {
        for (int c = 0; c < _columns; ++c) {
            const double x = localX(c), y = localY(r);
            double h = 0;
            if (elevationLayer) {
                float value = 0;
                const bool valid = readPerSample ? elevationLayer->getValidValue(unsigned(c), unsigned(r), value)
                                                 : elevationLayer->getInterpolatedValidValue(x, y, value);
                // A point without a valid value keeps height 0 and is counted; generateGeometry
                // then logs one line with the total instead of one per point.
                if (valid)
                    h = value * _heightScale;
                else
                    ++_invalidSamples;
            }
            // Comes before the limits, so that a model reaching below sea level can still push a
            // sea point under 0.
            if (sea(landclassLayer, atlas, x, y)) h = 0;
            if (!constrained) {
                h = std::min(h, double(kUnconstrainedHeight));
            } else {
                // A limit also holds for the points around it: if one point were low and the next
                // high, the triangle between them could cut through the model. A limit of 118 over
                // ground at 130 brings up to nine points down to 118.
                for (int rr = std::max(0, r - 1); rr <= std::min(_rows - 1, r + 1); ++rr)
                    for (int cc = std::max(0, c - 1); cc <= std::min(_columns - 1, c + 1); ++cc)
                        h = std::min(h, double(_constraintHeights[std::size_t(rr) * _columns + cc]));
            }
            setVertex(c, r, x, y, h);
            // Keeps step with setVertex, which appends exactly one vertex per call here because no
            // grid slot is filled yet.
            texcoords->push_back(osg::Vec2(float(x), float(y)));
        }
    }
}

// Goes over two grid lines from first on: the border line and the one beyond it, which is -1 on
// the left and bottom and one past the last index on the right and top. neighbourSample reads the
// neighbour's height for a position given in this tile's grid.
template <typename Neighbour>
void VPBTechnique::VertexNormalGenerator::populateEdge(osgTerrain::Layer* neighbour, osgTerrain::Layer* landclassLayer,
                                                      Atlas* atlas, bool vertical, int first,
                                                      Neighbour neighbourSample)
{
    if (!neighbour || !_locator) return;
    const bool readPerSample = perSample(neighbour);
    for (int line = first; line <= first + 1; ++line) {
        const int count = vertical ? _rows : _columns;
        for (int k = 0; k < count; ++k) {
            const int c = vertical ? line : k, r = vertical ? k : line;
            const double x = localX(c), y = localY(r);
            float value = 0;
            // When the neighbour has no value, a border point keeps this tile's position and a
            // ring slot stays empty, which normalAt allows for.
            if (!neighbourSample(neighbour, readPerSample, c, r, x, y, value)) continue;
            double h = value * _heightScale;
            // The same test as in populateCenter; without it a sea point on the border would rise
            // to half the neighbour's height in the averaging.
            if (sea(landclassLayer, atlas, x, y)) h = 0;
            setVertex(c, r, x, y, h);
        }
    }
}

namespace {

bool perSampleValue(osgTerrain::Layer* layer, int column, int row, float& value)
{
    // A neighbour may have fewer samples than this grid asks for; a position outside it counts as
    // having no value.
    if (column < 0 || row < 0 || column >= int(layer->getNumColumns()) || row >= int(layer->getNumRows()))
        return false;
    return layer->getValidValue(unsigned(column), unsigned(row), value);
}

} // namespace

// The neighbour's last column lies on this tile's first. With 65 columns, c = 0 reads its column
// 64 and c = -1 its column 63; interpolated, the same points lie at x = 1 and x = 63/64 of the
// neighbour.
void VPBTechnique::VertexNormalGenerator::populateLeftEdge(osgTerrain::Layer* neighbour,
                                                          osgTerrain::Layer* landclassLayer, Atlas* atlas)
{
    const int columns = _columns;
    populateEdge(neighbour, landclassLayer, atlas, true, -1,
                 [columns](osgTerrain::Layer* l, bool perSample, int c, int r, double x, double y, float& v) {
                     return perSample ? perSampleValue(l, columns - 1 + c, r, v)
                                      : l->getInterpolatedValidValue(1 + x, y, v);
                 });
}

// This tile's last column lies on the neighbour's first, so with 65 columns c = 64 reads its
// column 0 and c = 65 its column 1; the local x drops by 1.
void VPBTechnique::VertexNormalGenerator::populateRightEdge(osgTerrain::Layer* neighbour,
                                                           osgTerrain::Layer* landclassLayer, Atlas* atlas)
{
    const int columns = _columns;
    populateEdge(neighbour, landclassLayer, atlas, true, _columns - 1,
                 [columns](osgTerrain::Layer* l, bool perSample, int c, int r, double x, double y, float& v) {
                     return perSample ? perSampleValue(l, c - (columns - 1), r, v)
                                      : l->getInterpolatedValidValue(x - 1, y, v);
                 });
}

// The neighbour's first row lies on this tile's last: with 65 rows, r = 64 reads its row 0 and r =
// 65 its row 1.
void VPBTechnique::VertexNormalGenerator::populateTopEdge(osgTerrain::Layer* neighbour,
                                                         osgTerrain::Layer* landclassLayer, Atlas* atlas)
{
    const int rows = _rows;
    populateEdge(neighbour, landclassLayer, atlas, false, _rows - 1,
                 [rows](osgTerrain::Layer* l, bool perSample, int c, int r, double x, double y, float& v) {
                     return perSample ? perSampleValue(l, c, r - (rows - 1), v)
                                      : l->getInterpolatedValidValue(x, y - 1, v);
                 });
}

// The neighbour's last row lies on this tile's first: with 65 rows, r = 0 reads its row 64 and r =
// -1 its row 63.
void VPBTechnique::VertexNormalGenerator::populateBottomEdge(osgTerrain::Layer* neighbour,
                                                            osgTerrain::Layer* landclassLayer, Atlas* atlas)
{
    const int rows = _rows;
    populateEdge(neighbour, landclassLayer, atlas, false, -1,
                 [rows](osgTerrain::Layer* l, bool perSample, int c, int r, double x, double y, float& v) {
                     return perSample ? perSampleValue(l, c, rows - 1 + r, v)
                                      : l->getInterpolatedValidValue(x, 1 + y, v);
                 });
}

// Adds up the differences to the neighbours on both sides along columns and rows and takes their
// cross product: dx = (2, 0, 0) and dy = (0, 2, 0) give (0, 0, 4), normalised to (0, 0, 1). A
// missing neighbour leaves the difference to the other side. On false the caller's normal is
// untouched.
bool VPBTechnique::VertexNormalGenerator::normalAt(int c, int r, osg::Vec3& normal) const
{
    const osg::Vec3* centre = positionAt(c, r);
    if (!centre) return false;
    osg::Vec3 dx, dy;
    if (const osg::Vec3* left = positionAt(c - 1, r)) dx += *centre - *left;
    if (const osg::Vec3* right = positionAt(c + 1, r)) dx += *right - *centre;
    if (const osg::Vec3* below = positionAt(c, r - 1)) dy += *centre - *below;
    if (const osg::Vec3* above = positionAt(c, r + 1)) dy += *above - *centre;
    // No difference along one of the directions means there is no surface to be perpendicular to.
    if (dx == osg::Vec3() || dy == osg::Vec3()) return false;
    osg::Vec3 n = dx ^ dy;
    const float length = n.normalize();
    if (length == 0) return false;
    normal = n;
    return true;
}

// A point for which normalAt fails keeps the up vector that setVertex gave it. Positions alone are
// read, so the order of the points does not matter. With the ring filled, a border normal takes in
// the slope on both sides of the seam, which keeps the shading from breaking there.
void VPBTechnique::VertexNormalGenerator::computeAllNormals()
{
    for (int r = 0; r < _rows; ++r)
        for (int c = 0; c < _columns; ++c) {
            const int k = vertexIndex(c, r);
            if (k < 0) continue;
            osg::Vec3 n;
            if (normalAt(c, r, n)) (*_normalArray)[k] = n;
        }
}

// ---- registration ----------------------------------------------------------

namespace {

// Tile databases read through the model registry take this technique.
osgTerrain::TerrainTechnique* makeTileTechnique(const ZTReaderWriterOptions* options,
                                                const std::string& fileName)
{
    // Returned with a reference count of zero; the first ref_ptr that takes it becomes its owner.
    return new VPBTechnique(options, fileName);
}

// The comma expression registers the maker during static initialisation, so no other code has to
// call for it; the variable gives that expression a place to run.
[[maybe_unused]] const bool tileTechniqueSet = (setTerrainTechniqueMaker(&makeTileTechnique), true);

} // namespace

} // namespace zentor

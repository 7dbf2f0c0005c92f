/*
 * Reads scene files through osgDB and converts their scene graphs into bounding-volume trees with
 * a node visitor, which gathers triangles in a static geometry builder and finished sub-trees in a
 * list until getNode() joins them. Flattened, geometry outside terrain tiles lands in one builder
 * and one frame; otherwise groups and transforms get nested visitors, and files that a paged LOD
 * has not loaded become page nodes. A page node's request later runs the same conversion in load()
 * and attaches the results in insert(), so load() has to come first. Nested visitors share one
 * read path, which stops a file from being read inside itself.
 */
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osg/Transform>
#include <osg/ValueObject>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgTerrain/Terrain>
#include <osgTerrain/TerrainTile>

#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/scene/bvh/BVHTerrainTileOSG.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/util/ZTDataFileCache.hxx>

namespace zentor {

namespace {

ZTMatrix4d toZT(const osg::Matrixd& m)
{
    ZTMatrix4d r;
    // Indices are kept, not transposed: osg's translation, in row 3, stays in row 3.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r(i, j) = m(i, j);
    return r;
}

const osgDB::Options* readerOptions(const osg::Referenced* options)
{
    return dynamic_cast<const osgDB::Options*>(options);
}

// The options for the file children of a proxy or paged LOD: the node's own
// options (else the registry's defaults), with the node's database path put
// in front of the search path when it has one.
osg::ref_ptr<const osgDB::Options> childOptions(const osgDB::Options* databaseOptions,
                                                const std::string& databasePath)
{
    osg::ref_ptr<const osgDB::Options> options = databaseOptions;
    if (!options) options = osgDB::Registry::instance()->getOptions();
    if (databasePath.empty()) return options;
    // The options are shared with other nodes and readers, so the path goes into a shallow clone;
    // pushing it onto the original would change the search order for all of them.
    osg::ref_ptr<osgDB::Options> copy =
        options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY))
                : new osgDB::Options;
    copy->getDatabasePathList().push_front(databasePath);
    return copy;
}

// What identifies one read on the read path: the file as found, and the
// read-file callback that serves it (scenery readers hand out generated
// names that only their own callback understands).
std::string readKey(const std::string& name, const osgDB::Options* options)
{
    std::string found = ztFindDataFile(name, options);
    // A name that is not found still needs a key, as a read-file callback may serve it. The
    // callback's address in front keeps equal names from two callbacks apart.
    if (found.empty()) found = name;
    const void* callback = options ? options->getReadFileCallback() : nullptr;
    char address[32];
    std::snprintf(address, sizeof address, "%p|", callback);
    return address + found;
}

// The comparison is exact: a matrix that is off by a rounding error counts as a real transform and
// gets a BVHTransform.
bool isIdentity(const osg::Matrixd& m) { return m.isIdentity(); }

} // namespace

// ---- BVHPageNodeOSG ----

BVHPageNodeOSG::BVHPageNodeOSG(const std::string& name, const ZTBoundingSphere& sphere,
                               const osg::ref_ptr<const osg::Referenced>& options)
    : BVHPageNodeOSG(FileNames{name}, sphere, options)
{
}

BVHPageNodeOSG::BVHPageNodeOSG(const FileNames& names, const ZTBoundingSphere& sphere,
                               const osg::ref_ptr<const osg::Referenced>& options)
    : _fileNames(names), _boundingSphere(sphere), _options(options)
{
}

BVHPageNodeOSG::~BVHPageNodeOSG() = default;

// The request holds a shared pointer to this node, so the node outlives a read still under way.
ZTSharedPtr<BVHPageRequest> BVHPageNodeOSG::newRequest() { return new _Request(this); }

void BVHPageNodeOSG::setBoundingSphere(const ZTBoundingSphere& sphere)
{
    _boundingSphere = sphere;
    // Qualified on purpose: this class overrides invalidateBound() with an empty body, so a plain
    // call would do nothing after the sphere has changed.
    BVHNode::invalidateBound();
}

ZTSharedPtr<BVHNode> BVHPageNodeOSG::load(const std::string& name,
                                          const osg::ref_ptr<const osg::Referenced>& options,
                                          bool flatten)
{
    // Even with `flatten` false the file may be converted whole, because smallWhole is true here;
    // loadKeepingStructure() passes false for both.
    return convert(name, options, flatten, true);
}

ZTSharedPtr<BVHNode> BVHPageNodeOSG::loadKeepingStructure(const std::string& name,
                                                          const osg::ref_ptr<const osg::Referenced>& options)
{
    return convert(name, options, false, false);
}

ZTSharedPtr<BVHNode> BVHPageNodeOSG::convert(const std::string& name,
                                             const osg::ref_ptr<const osg::Referenced>& options, bool flatten,
                                             bool smallWhole)
{
    // Reads and their trees run on the main thread and on the pager's: out
    // of memory, the file is left out and the program goes on.
    try {
        return convertUnguarded(name, options, flatten, smallWhole);
    } catch (const std::bad_alloc&) {
        alertOutOfMemory(name);
        // Null is the same answer as for an unreadable file, so _Request::load() simply skips this
        // name and goes on with the next.
        return nullptr;
    }
}

ZTSharedPtr<BVHNode> BVHPageNodeOSG::convertUnguarded(const std::string& name,
                                                      const osg::ref_ptr<const osg::Referenced>& options,
                                                      bool flatten, bool smallWhole)
{
    const osgDB::Options* osgOptions = readerOptions(options.get());
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(name, osgOptions);
    if (!node) return nullptr;

    const osg::BoundingSphere& bound = node->getBound();
    // The radius is known only after the read, so the choice is made here. The limit itself is
    // excluded: a radius of 29999 is converted whole, one of 30000 keeps its structure unless
    // `flatten` was asked for.
    flatten = flatten || (smallWhole && static_cast<float>(bound.radius()) < 30000.0f);

    // The path starts with this file's own key, so a proxy further down that names the same file
    // is caught at its first occurrence.
    _NodeVisitor::ReadPath readPath{readKey(name, osgOptions)};
    _NodeVisitor visitor(flatten, osg::Matrixd::identity(), &readPath);
    // Must come before accept(): vertices are placed through _localToWorld as they are collected,
    // and getNode() undoes the shift with the matching _frame.
    if (flatten) visitor.setCenter(osg::Vec3d(bound.center()));
    node->accept(visitor);
    return visitor.getNode(osg::Matrixd::identity());
}

// ---- _Request ----

BVHPageNodeOSG::_Request::_Request(BVHPageNodeOSG* pageNode) : _pageNode(pageNode) {}

BVHPageNodeOSG::_Request::~_Request() = default;

void BVHPageNodeOSG::_Request::load()
{
    // Only the request's own list is filled here; the tree is left alone until insert(). Files
    // that give null are skipped, so three names with one unreadable leave two nodes.
    for (const std::string& name : _pageNode->getFileNames()) {
        ZTSharedPtr<BVHNode> node = _pageNode->getKeepStructure()
                                        ? BVHPageNodeOSG::loadKeepingStructure(name, _pageNode->getOptions())
                                        : BVHPageNodeOSG::load(name, _pageNode->getOptions(), false);
        if (node) _nodeVector.push_back(node);
    }
}

void BVHPageNodeOSG::_Request::insert()
{
    for (const ZTSharedPtr<BVHNode>& node : _nodeVector) _pageNode->addChild(node);
    // Emptying the list drops the request's references and keeps a second insert() from adding the
    // same children again.
    _nodeVector.clear();
}

// ---- _NodeVisitor::_PrimitiveCollector ----

BVHPageNodeOSG::_NodeVisitor::_PrimitiveCollector::~_PrimitiveCollector() = default;

ZTVec3<float> BVHPageNodeOSG::_NodeVisitor::_PrimitiveCollector::place(const ZTVec3<double>& v) const
{
    // The product is taken in double and narrowed only afterwards. At 6.4 million metres from the
    // origin floats are 0.5 m apart; within 30 km of the centre the step is about 2 mm.
    const osg::Vec3d p = osg::Vec3d(v.x(), v.y(), v.z()) * _visitor._localToWorld;
    return ZTVec3<float>(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
}

void BVHPageNodeOSG::_NodeVisitor::_PrimitiveCollector::addTriangle(const ZTVec3<double>& v1,
                                                                    const ZTVec3<double>& v2,
                                                                    const ZTVec3<double>& v3)
{
    _visitor._geometryBuilder->addTriangle(place(v1), place(v2), place(v3));
}

void BVHPageNodeOSG::_NodeVisitor::_PrimitiveCollector::addTriangleAt(unsigned i1, unsigned i2, unsigned i3)
{
    const std::vector<ZTVec3<double>>& list = vertexList();
    // Tells the index which vertex list is current before any corner is used, since the same
    // corner number means another vertex once the list has changed.
    _listIndex.track(vertexListGeneration(), list.size());
    _listIndex.addTriangle(*_visitor._geometryBuilder, i1, i2, i3, [&](unsigned i) { return place(list[i]); });
}

void BVHPageNodeOSG::_NodeVisitor::_PrimitiveCollector::addTrianglesAt(const unsigned* corners, std::size_t triangles)
{
    const std::vector<ZTVec3<double>>& list = vertexList();
    _listIndex.track(vertexListGeneration(), list.size());
    _listIndex.addTriangles(*_visitor._geometryBuilder, corners, triangles,
                            [&](unsigned i) { return place(list[i]); });
}

// ---- _NodeVisitor ----

BVHPageNodeOSG::_NodeVisitor::_NodeVisitor(bool flatten, const osg::Matrixd& localToWorld,
                                           ReadPath* readPath)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN), _localToWorld(localToWorld),
      _geometryBuilder(new BVHStaticGeometryBuilder), _flatten(flatten),
      _readPath(readPath ? readPath : &_ownReadPath)
{
}

BVHPageNodeOSG::_NodeVisitor::~_NodeVisitor() = default;

void BVHPageNodeOSG::_NodeVisitor::setCenter(const osg::Vec3d& center)
{
    osg::Quat rotation;
    // Only far from the origin does a position define a horizontal plane; nearer models are just
    // shifted and keep their axes.
    if (static_cast<float>(center.length()) > 1e6f) {
        const ZTGeod geod = ZTGeodesy::cartToGeod(ZTVec3<double>(center.x(), center.y(), center.z()));
        const double a = geod.getLongitudeRad() / 2;
        // Half angles of a turn by the longitude about z, then by minus 90 degrees less the
        // latitude about y. At latitude and longitude 0 this gives b = -45 degrees and the
        // quaternion (0, -0.707, 0, 0.707): local x points north, y east and z down.
        const double b = -0.7853981633974483 - geod.getLatitudeRad() / 2;
        rotation.set(-std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::sin(a) * std::cos(b),
                     std::cos(a) * std::cos(b));
    }
    // osg multiplies row vectors from the left, so the frame rotates first and then translates.
    // The next matrix is its exact reverse, and the two have to change together or the tree ends
    // up displaced.
    _frame = osg::Matrixd::rotate(rotation) * osg::Matrixd::translate(center);
    _localToWorld = osg::Matrixd::translate(-center) * osg::Matrixd::rotate(rotation.inverse());
}

void BVHPageNodeOSG::_NodeVisitor::addNode(const ZTSharedPtr<BVHNode>& node)
{
    // Null and empty sub-trees are dropped here, so a node must have its children before it is
    // passed in.
    if (!node || node->getBoundingSphere().empty()) return;
    _nodeVector.push_back(node);
}

void BVHPageNodeOSG::_NodeVisitor::convertChildren(osg::Group& group, const osg::Matrixd& matrix,
                                                   bool flatten, const osg::Matrixd& placement)
{
    // The nested visitor has a builder and node list of its own, so its result is a separate
    // sub-tree. `matrix` is applied to the vertices, `placement` to the finished sub-tree; the
    // read path is shared so that files being read above are still recognised.
    _NodeVisitor visitor(flatten, matrix, _readPath);
    visitor.setTraversalMask(getTraversalMask());
    // Calls traverse() on the group rather than accept(), which would lead back to apply() for the
    // same group without end.
    group.traverse(visitor);
    addNode(visitor.getNode(placement));
}

void BVHPageNodeOSG::_NodeVisitor::apply(osg::Node& node)
{
    osg::Group* group = node.asGroup();
    // When flattening, a group leaves no trace: its children add to this visitor's builder
    // directly.
    if (_flatten || !group) {
        traverse(node);
        return;
    }
    convertChildren(*group, _localToWorld, false, osg::Matrixd::identity());
}

namespace {

// The most triangles the geometry's primitive sets make, and its vertices.
void addGeometrySizes(const osg::Geometry& geometry, std::size_t& triangles, std::size_t& vertices)
{
    if (const osg::Array* array = geometry.getVertexArray()) vertices += array->getNumElements();
    for (unsigned p = 0; p < geometry.getNumPrimitiveSets(); ++p) {
        const osg::PrimitiveSet* set = geometry.getPrimitiveSet(p);
        const std::size_t n = set ? set->getNumIndices() : 0;
        // A null primitive set is treated as points and adds nothing.
        switch (set ? set->getMode() : GL_POINTS) {
        case GL_TRIANGLES:
            triangles += n / 3;
            break;
        case GL_QUADS:
            // Four indices make two triangles, so 8 indices give 4.
            triangles += n / 2;
            break;
        case GL_TRIANGLE_STRIP:
        case GL_TRIANGLE_FAN:
        case GL_POLYGON:
        case GL_QUAD_STRIP:
            // A strip of 5 indices makes 3 triangles. Several strips in one set share a single
            // index total, so two strips of 4 count as 6 where 4 are made: an upper bound, which
            // is enough for reserving. The test keeps the unsigned subtraction from wrapping.
            triangles += n > 2 ? n - 2 : 0;
            break;
        default:
            break;
        }
    }
}

} // namespace

void BVHPageNodeOSG::_NodeVisitor::apply(osg::Geode& geode)
{
    BVHStaticGeometryBuilder& builder = *_geometryBuilder;
    const BVHMaterial* previous = builder.getCurrentMaterial();
    // A geode without a material of its own keeps the one already set.
    if (const BVHMaterial* material = ZTMaterialLib::materialOfNode(&geode))
        builder.setCurrentMaterial(material);

    std::size_t triangles = 0, vertices = 0;
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
        if (const osg::Geometry* geometry = geode.getDrawable(i) ? geode.getDrawable(i)->asGeometry() : nullptr)
            addGeometrySizes(*geometry, triangles, vertices);
    // Reserved once for the whole geode, before collecting. Drawables that are not osg::Geometry
    // are not counted, but they are still collected below.
    builder.reserve(triangles, vertices);

    _PrimitiveCollector collector(*this);
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
        if (osg::Drawable* drawable = geode.getDrawable(i)) collector.collect(*drawable);

    // The builder outlives this geode when flattening; without the reset the next geode could
    // inherit this material.
    builder.setCurrentMaterial(previous);
}

void BVHPageNodeOSG::_NodeVisitor::apply(osg::Group& group)
{
    // Terrain tiles arrive through the overload for groups, as osg::NodeVisitor has none for
    // osgTerrain types.
    auto* tile = dynamic_cast<osgTerrain::TerrainTile*>(&group);
    if (!tile) {
        // The cast selects the overload for osg::Node; without it this method would call itself
        // forever.
        apply(static_cast<osg::Node&>(group));
        return;
    }
    // The tile's technique answers in the tile's own (model) coordinates;
    // its geometry is converted into this visitor's frame.
    osg::Matrixd toModel;
    if (!toModel.invert(_localToWorld)) return;
    // The tile looks for its terrain (and the terrain's technique) on the
    // path of the visitor that first reaches it: the visitor below starts a
    // path of its own.
    if (!tile->getTerrain()) {
        const osg::NodePath& path = getNodePath();
        // Searched from the tile upwards, so the nearest enclosing terrain is taken.
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            if (auto* terrain = dynamic_cast<osgTerrain::Terrain*>(*it)) {
                tile->setTerrain(terrain);
                break;
            }
    }
    ZTSharedPtr<BVHTerrainTileOSG> terrainTile(new BVHTerrainTileOSG(tile));
    // The scene graph read for the conversion goes when it ends; the tile
    // answers material queries for as long as the tree lives.
    terrainTile->holdTile();
    terrainTile->setToModelTransform(toZT(toModel));
    // Same matrix as this visitor, so the child needs no placement, but a separate builder, so the
    // tile's triangles stay beneath its own node even when flattening.
    _NodeVisitor visitor(_flatten, _localToWorld, _readPath);
    visitor.setTraversalMask(getTraversalMask());
    group.traverse(visitor);
    if (ZTSharedPtr<BVHNode> child = visitor.getNode(osg::Matrixd::identity())) terrainTile->addChild(child);
    addNode(terrainTile.get());
}

void BVHPageNodeOSG::_NodeVisitor::apply(osg::Transform& transform)
{
    // A transform with an absolute frame ignores its parents, so it has no fixed place in this
    // tree and is left out with everything below it.
    if (transform.getReferenceFrame() != osg::Transform::RELATIVE_RF) return;

    osg::Matrixd matrix = _localToWorld;
    // `matrix` goes in as the parent's placement and comes out with this transform's own in front
    // of it.
    if (!transform.computeLocalToWorldMatrix(matrix, this)) return;
    // A transform that cannot be undone has no place in the tree: queries
    // would be mapped through a meaningless inverse.
    osg::Matrixd inverse;
    if (!inverse.invert(matrix)) return;

    // For a shift by 10 along x, flattening stores a vertex at x = 1 as x = 11 in the shared
    // builder. Otherwise it stays at 1 beneath a BVHTransform that shifts by 10. The saved matrix
    // is put back so that siblings are not shifted too.
    if (_flatten) {
        const osg::Matrixd saved = _localToWorld;
        _localToWorld = matrix;
        traverse(transform);
        _localToWorld = saved;
        return;
    }
    convertChildren(transform, osg::Matrixd::identity(), false, matrix);
}

void BVHPageNodeOSG::_NodeVisitor::apply(osg::Camera& camera)
{
    // Cameras that render before or after the main scene draw separate images, such as textures or
    // overlays, and are not part of the scene's geometry.
    if (camera.getRenderOrder() != osg::Camera::NESTED_RENDER) return;
    apply(static_cast<osg::Transform&>(camera));
}

unsigned BVHPageNodeOSG::_NodeVisitor::readMissingChildren(osg::Group& node,
                                                           const std::vector<std::string>& names,
                                                           const osgDB::Options* databaseOptions,
                                                           const std::string& databasePath,
                                                           const std::vector<bool>& wanted)
{
    unsigned pushed = 0;
    osg::ref_ptr<const osgDB::Options> options;
    for (unsigned i = 0; i < names.size(); ++i) {
        if (i < node.getNumChildren() && node.getChild(i)) continue;
        osg::ref_ptr<osg::Node> child;
        if (wanted[i]) {
            // Made at the first file that needs a read, so a node with nothing to read clones no
            // options.
            if (!options) options = childOptions(databaseOptions, databasePath);
            const std::string key = readKey(names[i], options.get());
            if (std::find(_readPath->begin(), _readPath->end(), key) != _readPath->end()) {
                ZT_LOG(ZT_GENERAL, ZT_ALERT,
                       "'" << names[i] << "' is already being read above '" << node.getName()
                           << "': left empty");
            } else {
                child = osgDB::readRefNodeFile(names[i], options.get());
                if (child) {
                    // Pushed only after a successful read; the returned count must match the keys
                    // on the path, because the caller pops that many.
                    _readPath->push_back(key);
                    ++pushed;
                }
            }
        }
        // An empty group fills the slot of a skipped or failed file. Child i has to stay paired
        // with file i and, in an LOD, with range i; a gap would move later children to the wrong
        // index.
        if (!child) child = new osg::Group;
        if (i < node.getNumChildren())
            node.setChild(i, child.get());
        else
            node.addChild(child.get());
    }
    return pushed;
}

void BVHPageNodeOSG::_NodeVisitor::apply(osg::ProxyNode& proxy)
{
    std::vector<std::string> names(proxy.getNumFileNames());
    for (unsigned i = 0; i < names.size(); ++i) names[i] = proxy.getFileName(i);
    const unsigned pushed =
        readMissingChildren(proxy, names, dynamic_cast<const osgDB::Options*>(proxy.getDatabaseOptions()),
                            proxy.getDatabasePath(), std::vector<bool>(names.size(), true));
    apply(static_cast<osg::Group&>(proxy));
    // Nodes below have already popped their own keys, so the last `pushed` entries are this
    // proxy's. The pop must wait until the traversal is over, or a file naming itself would go
    // unnoticed.
    _readPath->resize(_readPath->size() - pushed);
}

void BVHPageNodeOSG::_NodeVisitor::apply(osg::PagedLOD& pagedLOD)
{
    const osgDB::Options* databaseOptions =
        dynamic_cast<const osgDB::Options*>(pagedLOD.getDatabaseOptions());
    const unsigned numFiles = pagedLOD.getNumFileNames();

    if (_flatten) {
        std::vector<std::string> names(numFiles);
        std::vector<bool> wanted(numFiles);
        for (unsigned i = 0; i < numFiles; ++i) {
            names[i] = pagedLOD.getFileName(i);
            // A plain osg::NodeVisitor reports distance 0 to the eye point, so only levels whose
            // range starts at 0 are worth reading.
            wanted[i] = pagedLOD.getMinRange(i) <= 0;
        }
        const unsigned pushed =
            readMissingChildren(pagedLOD, names, databaseOptions, pagedLOD.getDatabasePath(), wanted);
        apply(static_cast<osg::Group&>(pagedLOD));
        _readPath->resize(_readPath->size() - pushed);
        return;
    }

    FileNames names;
    // Slots below getNumChildren() are already in memory and left to the traversal at the end.
    // With one child loaded and three files, only files 1 and 2 are considered.
    for (unsigned i = pagedLOD.getNumChildren(); i < numFiles; ++i) {
        if (pagedLOD.getMinRange(i) > 0) continue;
        names.push_back(pagedLOD.getFileName(i));
    }
    if (!names.empty()) {
        const osg::BoundingSphere& bound = pagedLOD.getBound();
        const ZTBoundingSphere sphere(ZTVec3<double>(bound.center().x(), bound.center().y(),
                                                     bound.center().z()),
                                      bound.radius());
        ZTSharedPtr<BVHPageNodeOSG> pageNode(new BVHPageNodeOSG(
            names, sphere, childOptions(databaseOptions, pagedLOD.getDatabasePath())));
        bool keepStructure = false;
        if (pagedLOD.getUserValue(KEEP_STRUCTURE, keepStructure)) pageNode->setKeepStructure(keepStructure);
        osg::Matrixd toLocal;
        osg::BoundingBoxd box;
        // All three must hold: a missing value or an invalid box leaves the page node with no
        // content box.
        if (pagedLOD.getUserValue(CONTENT_FRAME, toLocal) && pagedLOD.getUserValue(CONTENT_BOX, box) && box.valid())
            pageNode->setContentBox({toZT(toLocal), ZTVec3<double>(box.xMin(), box.yMin(), box.zMin()),
                                     ZTVec3<double>(box.xMax(), box.yMax(), box.zMax())});
        if (isIdentity(_localToWorld)) {
            addNode(pageNode);
        } else {
            ZTSharedPtr<BVHTransform> transform(new BVHTransform);
            if (transform->setToWorldTransform(toZT(_localToWorld))) {
                // The child goes in first, as addNode() drops a node whose bounding sphere is
                // empty.
                transform->addChild(pageNode);
                addNode(transform.get());
            }
        }
    }
    apply(static_cast<osg::Group&>(pagedLOD));
}

ZTSharedPtr<BVHNode> BVHPageNodeOSG::_NodeVisitor::getNode(const osg::Matrixd& matrix)
{
    if (_geometryBuilder && !_geometryBuilder->isEmpty()) {
        ZTSharedPtr<const BVHStaticNode> root = _geometryBuilder->buildSubtree();
        ZTSharedPtr<BVHStaticData> data(_geometryBuilder->getStaticData());
        data->trim();
        if (root) _nodeVector.push_back(new BVHStaticGeometry(root, data));
    }
    // Ends the collecting: the visitor can take no more triangles after this.
    _geometryBuilder = nullptr;

    // Vertices go through `matrix` first, then out of the centred frame. In the calls made here at
    // least one of the two is the identity.
    const osg::Matrixd m = matrix * _frame;
    if (_nodeVector.empty()) return nullptr;
    if (isIdentity(m)) {
        // A single node is returned as it is, without a group around it.
        if (_nodeVector.size() == 1) return _nodeVector.front();
        ZTSharedPtr<BVHGroup> group(new BVHGroup);
        for (const ZTSharedPtr<BVHNode>& node : _nodeVector) group->addChild(node);
        return group.get();
    }
    ZTSharedPtr<BVHTransform> transform(new BVHTransform);
    // A matrix that is refused loses the whole sub-tree, not just its placement.
    if (!transform->setToWorldTransform(toZT(m))) return nullptr;
    for (const ZTSharedPtr<BVHNode>& node : _nodeVector) transform->addChild(node);
    return transform.get();
}

} // namespace zentor

#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>

#include <zentor/scene/tgdb/ZTTileDetailsCallback.hxx>

#include <cfloat>
#include <cstdint>
#include <mutex>
#include <new>

#include <osg/Group>
#include <osg/PagedLOD>
#include <osg/Uniform>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>
#include <zentor/scene/tgdb/SceneryNumbers.hxx>
#include <zentor/scene/tgdb/ZTTileGeometryBin.hxx>
#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/Orthophoto.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

namespace {

std::mutex g_hooksMutex;
ZTReaderWriterBQX::Hooks& hooks()
{
    static ZTReaderWriterBQX::Hooks h;
    return h;
}

bool endsWithNoCase(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           osgDB::convertToLowerCase(text.substr(text.size() - tail.size())) == tail;
}

// A name that is a decimal number of 32 bits: an optional sign, then
// digits only.
bool parseTileIndexName(const std::string& name, int32_t& index)
{
    std::size_t i = (!name.empty() && (name[0] == '+' || name[0] == '-')) ? 1 : 0;
    if (i == name.size()) return false;
    const bool negative = name[0] == '-';
    int64_t value = 0;
    for (; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + (name[i] - '0');
        if (value > int64_t(INT32_MAX) + (negative ? 1 : 0)) return false;
    }
    index = static_cast<int32_t>(negative ? -value : value);
    return true;
}

bool tileFileExists(const std::string& fileName)
{
    return ZTPath(fileName).exists() || ZTPath(fileName + ".gz").exists();
}

} // namespace

osg::Quat tileOrientation(double lon, double lat)
{
    const osg::Quat h = localFrameRotation(lon, lat);
    return osg::Quat(h.w(), h.z(), -h.y(), -h.x());
}

bool groundQueriesOnly(const ZTReaderWriterOptions* options)
{
    const ZTMaterialLib* matlib = options ? options->getMaterialLib() : nullptr;
    return matlib && matlib->use() == ZTMaterialUse::GroundQueries;
}

void ZTReaderWriterBQX::setHooks(const Hooks& h)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    hooks() = h;
}

ZTReaderWriterBQX::Hooks ZTReaderWriterBQX::getHooks()
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return hooks();
}

osg::ref_ptr<osg::MatrixTransform> ZTLoadBQX(const std::string& fileName,
                                             const ZTReaderWriterOptions* options)
{
    // A tile that is not there is no tile; read_bin throws for the rest.
    if (!tileFileExists(fileName)) return nullptr;
    ZTBinObject tile;
    if (!tile.read_bin(ZTPath(fileName))) return nullptr;

    bool useVBOs = false;
    ZTSharedPtr<ZTMaterialLib> matlib;
    double rough = 9000, expiry = 180;
    bool orthophotos = false;
    if (options) {
        useVBOs = options->getPluginStringData(pluginkeys::USE_VBOS) == "ON";
        matlib = options->getMaterialLib();
        if (ZTPropertyNode* root = options->getPropertyRoot()) {
            rough = root->getDoubleValue("/sim/rendering/static-lod/rough", 9000);
            expiry = root->getDoubleValue("/sim/rendering/plod-minimum-expiry-time-secs", 180);
            orthophotos = root->getBoolValue("/sim/rendering/photoscenery/enabled", false);
        }
    }

    const ZTVec3<double> centre = tile.get_gbs_center();
    const ZTGeod geod = ZTGeodesy::cartToGeod(centre);
    const osg::Quat q = tileOrientation(geod.getLongitudeRad(), geod.getLatitudeRad());
    const osg::Quat toLocal = q.inverse();
    osg::ref_ptr<ZTMaterialCache> matcache;
    if (matlib) matcache = matlib->generateMatCacheAtGeod(geod, options);

    std::vector<ZTVec3<double>>& nodes = tile.edit_wgs84_nodes();
    osg::ref_ptr<Orthophoto> orthophoto;
    if (orthophotos) {
        // A tile named by its index finds its own orthophoto; an airport's
        // comes from the tiles its vertices lie in.
        int32_t index = 0;
        OrthophotoManager* manager = OrthophotoManager::instance();
        orthophoto = parseTileIndexName(osgDB::getSimpleFileName(osgDB::getNameLessExtension(fileName)), index)
                         ? manager->getOrthophoto(index)
                         : manager->getOrthophoto(nodes, centre);
        // A composite too large to build has no texture: the tile goes without.
        if (orthophoto && !orthophoto->getTexture()) orthophoto = nullptr;
    }
    std::vector<ZTVec2<float>> orthoCoords;
    orthoCoords.reserve(nodes.size());
    for (ZTVec3<double>& n : nodes) {
        orthoCoords.push_back(orthophoto ? orthophoto->getBounds().getTexCoord(ZTGeodesy::cartToGeod(n + centre))
                                         : ZTVec2<float>(0, 0));
        const osg::Vec3d v = toLocal * osg::Vec3d(n.x(), n.y(), n.z());
        n = ZTVec3<double>(v.x(), v.y(), v.z());
    }
    tile.set_orthophoto_texcoords(std::move(orthoCoords));
    // Nothing that reads the tile for ground queries only looks at normals,
    // texture coordinates or colours: the surface keeps the positions of
    // the same triangles. A hook that builds the surface or the details is
    // handed the whole tile and surface.
    const ZTReaderWriterBQX::Hooks h = ZTReaderWriterBQX::getHooks();
    const bool positionsOnly = !h.surface && !h.details && groundQueriesOnly(options) &&
                               ZTTileGeometryBin::groundGeometryExact(tile);
    // Then only the point groups' lights read the normals; the surface looks
    // at them for triangles with one that is not finite, which a normal
    // read from a file never is (its bytes give a unit vector or none),
    // turned or not.
    if (!positionsOnly || !tile.get_pt_vertices().empty()) {
        std::vector<ZTVec3<float>>& normals = tile.edit_normals();
        const osg::Quat toLocalF(static_cast<float>(toLocal.x()), static_cast<float>(toLocal.y()),
                                 static_cast<float>(toLocal.z()), static_cast<float>(toLocal.w()));
        for (ZTVec3<float>& n : normals) {
            const osg::Vec3f v = toLocalF * osg::Vec3f(n.x(), n.y(), n.z());
            n = ZTVec3<float>(v.x(), v.y(), v.z());
        }
    }

    osg::ref_ptr<osg::Node> surface;
    // What the tile builds, charged to the STG read it belongs to, if any.
    int64_t built = tile.get_build_bytes();
    if (h.surface) {
        surface = h.surface(tile, options, useVBOs);
    } else if (positionsOnly) {
        osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
        if (!bin->insertGroundGeometry(tile, matcache.get())) return nullptr;
        built += static_cast<int64_t>(bin->groundTriangles()) * ZTTileGeometryBin::GROUND_TRIANGLE_BYTES;
        if (built > ZTTileBudget::tileLimit()) {
            bin = nullptr;
            ZTTileBudget::refuse(fileName, built);
        }
        surface = bin->makeGroundGeometry(matcache.get());
    } else {
        osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
        try {
            if (!bin->insertSurfaceGeometry(tile, matcache.get())) return nullptr;
        } catch (const ZTTileBudget::Spent& spent) {
            bin = nullptr;
            ZTTileBudget::refuse(fileName, spent.bytes);
        }
        built += static_cast<int64_t>(bin->mergedVertices()) * ZTTileGeometryBin::MERGED_VERTEX_BYTES;
        surface = bin->makeSurfaceGeometry(matcache.get(), useVBOs);
    }

    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->setName(fileName);
    transform->setMatrix(osg::Matrixd::rotate(q) *
                         osg::Matrixd::translate(centre.x(), centre.y(), centre.z()));
    if (surface) {
        osg::StateSet* state = surface->getOrCreateStateSet();
        osg::ref_ptr<osg::Uniform> available = new osg::Uniform("orthophotoAvailable", false);
        state->addUniform(available.get(), osg::StateAttribute::ON);
        if (orthophoto) {
            // The surface carries the orthophoto coordinates as texture unit 2.
            state->setTextureAttributeAndModes(15, orthophoto->getTexture(), osg::StateAttribute::ON);
            available->set(true);
            ZT_LOG(ZT_OSG, ZT_DEBUG, "Applying satellite orthophoto to terrain object with path " << fileName);
        }
        osg::ref_ptr<osg::Group> terrain = new osg::Group;
        terrain->setName("BQXTerrainGroup");
        terrain->addChild(surface.get());
        transform->addChild(terrain.get());

        osg::ref_ptr<osgDB::ReadFileCallback> details;
        if (h.details) {
            details = h.details(tile, options, fileName, osg::Vec3d(centre.x(), centre.y(), centre.z()),
                                surface.get());
        } else {
            osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;
            callback->insertPtGeometry(tile, matcache.get());
            callback->options = ZTReaderWriterOptions::createFrom(options);
            callback->fileName = fileName;
            callback->tileCentre = osg::Vec3d(centre.x(), centre.y(), centre.z());
            callback->surfaceNode = surface;
            details = callback;
        }
        if (details) {
            osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
            lod->setCenterMode(osg::LOD::USE_BOUNDING_SPHERE_CENTER);
            lod->setName("pagedObjectLOD");
            osg::ref_ptr<osgDB::Options> detailOptions = new osgDB::Options;
            detailOptions->setObjectCacheHint(osgDB::Options::CACHE_ALL);
            detailOptions->setReadFileCallback(details.get());
            lod->setDatabaseOptions(detailOptions.get());
            const unsigned index = lod->getNumChildren();
            lod->setMinimumExpiryTime(index, expiry);
            lod->setFileName(index, "Dummy filename for random objects callback");
            lod->setRange(index, 0, static_cast<float>(2 * rough + TILE_RADIUS_M));
            transform->addChild(lod.get());
        }
    }
    transform->setNodeMask(nodemask::TERRAIN_SURFACE);
    ZTTileBudget::charge(built);
    return transform;
}

ZTReaderWriterBQX::ZTReaderWriterBQX() { supportsExtension("bqx", "Zentor bqx database format"); }

const char* ZTReaderWriterBQX::className() const { return "BQX Database reader"; }

bool ZTReaderWriterBQX::acceptsExtension(const std::string& extension) const
{
    if (osgDB::convertToLowerCase(extension) == "gz") return true;
    return osgDB::ReaderWriter::acceptsExtension(extension);
}

osgDB::ReaderWriter::ReadResult ZTReaderWriterBQX::readNode(const std::string& fileName,
                                                            const Options* options) const
{
    // Of the compressed files only tiles are ours.
    if (endsWithNoCase(fileName, ".gz") && !endsWithNoCase(fileName, ".bqx.gz"))
        return ReadResult::FILE_NOT_HANDLED;
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;

    const auto* ztOptions = dynamic_cast<const ZTReaderWriterOptions*>(options);
    ErrorReportContext context("bqx", fileName);
    const ZTThreadFlagGuard threadFlag;
    try {
        osg::ref_ptr<osg::MatrixTransform> node = ZTLoadBQX(fileName, ztOptions);
        if (!node) return ReadResult::FILE_NOT_HANDLED;
        return ReadResult(node.get(), ReadResult::FILE_LOADED);
    } catch (const zt_exception& e) {
        reportRefusal(Error::BadData, Failure::LoadingBQX,
                      "Failed to load BQX file:" + e.getFormattedMessage(), e.getLocation());
        // The reason travels with the result, so that whoever reads the tile
        // ("Failed to load 3D model:...") says what is wrong with it.
        return ReadResult(e.getFormattedMessage());
    } catch (const std::bad_alloc&) {
        alertOutOfMemory(fileName);
        reportFailure(Error::OutOfMemory, Failure::LoadingBQX, "Out of memory loading BQX:" + fileName,
                      zt_location(fileName, -1, -1));
    }
    return ReadResult::ERROR_IN_READING_FILE;
}

// ---- registration ----------------------------------------------------------

namespace {

// The reader of terrain tiles, known to osgDB from start-up until exit, and the
// model registry's load chain for its extension.
// A tile's bounding volumes hang on its groups.
using BQXCallback = ModelRegistryCallback<DefaultProcessPolicy, NoCachePolicy, NoOptimizePolicy,
                                          NoSubstitutePolicy, BuildGroupBVHPolicy>;
const osgDB::RegisterReaderWriterProxy<ZTReaderWriterBQX> g_readerWriter;
const ModelRegistryCallbackProxy<BQXCallback> g_bqxCallbackProxy("bqx");

} // namespace

} // namespace zentor

// The reader of binary terrain tiles (.bqx, usually as .bqx.gz).
//
// ZTLoadBQX reads the tile, turns its vertices and normals into the tile's
// local frame (x north, y west, z up, origin at the tile's centre) and puts
// the surface under a transform placed at the centre. The surface is one
// EffectGeode per material (ZTTileGeometryBin), with the effects of the
// options' material library at the tile's location and, when
// "/sim/rendering/photoscenery/enabled" is set, the orthophoto registered
// with OrthophotoManager on texture unit 15 (uniform "orthophotoAvailable");
// the tile's deferred details come from the tile-contents modules through
// ZTReaderWriterBQX::Hooks.
//
// Threads: tiles load on the database pager threads, several at once, each
// from its own file into its own nodes. The hooks are process-wide under a
// mutex: setHooks may be called from any thread, and a load works with a
// copy, so a hook runs without the lock held.
#pragma once

#include <functional>
#include <string>

#include <osg/MatrixTransform>
#include <osg/Quat>
#include <osgDB/Callbacks>
#include <osgDB/ReaderWriter>

class ZTBinObject;

namespace zentor {

class ZTReaderWriterOptions;

// The rotation from the tile's local frame to the earth-centred axes at a
// geodetic position (radians): the north-east-down frame turned 180° about
// its x axis.
osg::Quat tileOrientation(double lon, double lat);

// Whether a read with these options is made for ground queries only: its
// material library was built for them (ZTMaterialUse::GroundQueries). Such
// a read builds only what ground queries see (the surface's positions and
// triangles, no random surface lights); the bounding-volume tree made of it
// is the one the full scene gives.
bool groundQueriesOnly(const ZTReaderWriterOptions* options);

// The tile's node, or null when the file does not exist or yields no node.
// Throws zt_exception for a malformed tile.
osg::ref_ptr<osg::MatrixTransform> ZTLoadBQX(const std::string& fileName,
                                             const ZTReaderWriterOptions* options);

class ZTReaderWriterBQX : public osgDB::ReaderWriter {
public:
    struct Hooks {
        // When set, builds the surface in place of the geometry bin (vertices
        // in the local frame, orthophoto coordinates filled); null for none.
        std::function<osg::ref_ptr<osg::Node>(ZTBinObject& tile, const ZTReaderWriterOptions* options,
                                              bool useVBOs)>
            surface;
        // The read-file callback that builds the tile's random details and
        // lights, or null for none.
        std::function<osg::ref_ptr<osgDB::ReadFileCallback>(
            ZTBinObject& tile, const ZTReaderWriterOptions* options, const std::string& fileName,
            const osg::Vec3d& centre, osg::Node* surface)>
            details;
    };
    static void setHooks(const Hooks& hooks);
    static Hooks getHooks();

    ZTReaderWriterBQX();
    const char* className() const override;
    // "bqx" and "gz" (of any case); of the ".gz" files readNode takes only
    // "*.bqx.gz".
    bool acceptsExtension(const std::string& extension) const override;
    ReadResult readNode(const std::string& fileName, const Options* options) const override;
};

} // namespace zentor

// Arbitrary bytes loaded as a binary terrain tile through its reader, with
// the bundled material library and orthophotos on, then its deferred details
// built once (corpus: tests/data/bqx and data/Scenery/Terrain/*/*/*.bqx.gz
// unpacked). Nothing may crash: a bad tile is a failure report.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <osg/Image>
#include <osg/PagedLOD>
#include <osg/Texture2D>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>
#include <zentor/scene/util/Orthophoto.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

struct Setup {
    Setup()
    {
        ztlog().setLogLevels(ZT_ALL, ZT_MANDATORY_INFO);
        zentor::setFailureReportCallback([](int, int, const std::string&, const zt_location&) {});
        ZTModelLib::setPropertyRoot(root.get());
        lib->load(ZTPath(ZT_DATA_DIR), ZTPath(std::string(ZT_DATA_DIR) + "/Materials/default/materials.xml"),
                  root.get());
        root->setBoolValue("/sim/rendering/photoscenery/enabled", true);
        options->setPropertyRoot(root.get());
        options->setMaterialLib(lib.get());

        // One registered orthophoto, of the bundled tile, for the lookups.
        const ZTBucket bucket = ZTBucket::fromIndex(3088960);
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
        photo = new zentor::Orthophoto(new osg::Texture2D(image.get()), zentor::OrthophotoBounds::fromBucket(bucket));
        zentor::OrthophotoManager::instance()->registerOrthophoto(bucket.gen_index(), photo);

        char name[] = "/tmp/zt-fuzz-bqx-XXXXXX";
        dir = mkdtemp(name) ? name : "/tmp";
    }

    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    osg::ref_ptr<zentor::Orthophoto> photo;
    std::string dir;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    // Named by a tile index the first time, by letters the second: both
    // orthophoto lookups run.
    for (const char* name : {"/3088960.bqx", "/tile.bqx"}) {
        const std::string path = setup.dir + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);

        zentor::ZTReaderWriterBQX reader;
        osgDB::ReaderWriter::ReadResult r = reader.readNode(path, setup.options.get());
        std::remove(path.c_str());
        osg::Group* tile = r.getNode() ? r.getNode()->asGroup() : nullptr;
        if (!tile || tile->getNumChildren() < 2) continue;
        auto* lod = dynamic_cast<osg::PagedLOD*>(tile->getChild(1));
        auto* lodOptions = lod ? dynamic_cast<osgDB::Options*>(lod->getDatabaseOptions()) : nullptr;
        if (osgDB::ReadFileCallback* details = lodOptions ? lodOptions->getReadFileCallback() : nullptr)
            details->readNode(lod->getFileName(0), lodOptions);
    }
    return 0;
}

// Every reader and load chain of the scene archive is registered in a
// program linked like ovviewer and ovelev: each reader registers itself in
// its own file, so one dropped from the link would vanish silently.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <osgDB/Registry>

#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/ReaderWriterGLTF.hxx>
#include <zentor/scene/model/ReaderWriterXML.hxx>
#include <zentor/scene/model/ZTZipArchive.hxx>
#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>
#include <zentor/scene/tgdb/ReaderWriterSTG.hxx>
#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>

using namespace zentor;

namespace {

template <class T>
bool is(osgDB::ReaderWriter* rw)
{
    return dynamic_cast<T*>(rw) != nullptr;
}

struct ReaderCase {
    const char* extension;
    std::function<bool(osgDB::ReaderWriter*)> isOurs;
};

} // namespace

TEST(Registrations, EachOfOurExtensionsIsReadByOurReader)
{
    const ReaderCase cases[] = {
        {"xml", is<ZTReaderWriterXML>},  {"gltf", is<ReaderWriterGLTF>},
        {"glb", is<ReaderWriterGLTF>},   {"zpt", is<ReaderWriterZPT>},
        {"stg", is<ReaderWriterSTG>},    {"bqx", is<ZTReaderWriterBQX>},
        {"zip", is<ZTReaderWriterZip>},
    };
    for (const ReaderCase& c : cases) {
        osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension(c.extension);
        ASSERT_NE(rw, nullptr) << c.extension;
        EXPECT_TRUE(c.isOurs(rw)) << c.extension << ": " << rw->className();
    }
}

TEST(Registrations, EachLoadedFormatHasItsOwnLoadChain)
{
    for (const char* extension : {"xml", "gltf", "glb", "zpt", "stg", "bqx", "ac", "ive", "obj", "osgb", "osgt"}) {
        osgDB::ReadFileCallback* callback = ModelRegistry::instance()->getNodeCallback(extension);
        ASSERT_NE(callback, nullptr) << extension;
        EXPECT_NE(callback, ModelRegistry::instance()->getDefaultCallback()) << extension;
    }
}

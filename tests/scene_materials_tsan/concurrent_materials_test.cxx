// Eight threads make material caches with atlases at two places whose
// landclass materials share their first textures, and ask for the effect of
// two materials that share one derived effect; an atlas is built while other
// loads read its textures.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <osg/Image>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <support/log_recorder.hxx>
#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Atlas.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

TEST(ConcurrentMaterials, OneAtlasAndTechniquesBuiltOnce)
{
    zttest::TempDir dir("zt-materials-tsan");
    // The twins use one texture, so they come to share a derived effect. "Field" appears in both
    // regions with the same texture but another friction factor: the position (15, 15) lies inside
    // the second region's area from 10 to 20, while (0, 0) lies outside it.
    const std::string file = dir.write("materials.xml", R"(<?xml version="1.0"?>
<PropertyList>
  <region>
    <material><name>Field</name><texture>Terrain/grass.png</texture><friction-factor>0.1</friction-factor></material>
    <material><name>TwinA</name><texture>Terrain/sand.png</texture></material>
    <material><name>TwinB</name><texture>Terrain/sand.png</texture></material>
  </region>
  <region>
    <area><lon1>10</lon1><lon2>20</lon2><lat1>10</lat1><lat2>20</lat2></area>
    <material><name>Field</name><texture>Terrain/grass.png</texture><friction-factor>0.2</friction-factor></material>
  </region>
  <landclass-mapping>
    <map><landclass>1</landclass><material-name>Field</material-name></map>
  </landclass-mapping>
</PropertyList>
)");
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTModelLib::setPropertyRoot(root.get());
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    lib->load(ZTPath(ZT_DATA_DIR), ZTPath(file), root.get());
    ZTMaterial* twinA = lib->findAtLonLat("TwinA", 0, 0);
    ZTMaterial* twinB = lib->findAtLonLat("TwinB", 0, 0);
    ASSERT_TRUE(twinA && twinB);
    // This is a plain pointer to an effect the material holds, so the library has to outlive every
    // use of it, including those in the threads.
    zentor::Effect* shared = twinA->get_texture_sets()[0].effect.get();
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(twinB->get_texture_sets()[0].effect.get(), shared);
    ASSERT_NE(lib->findAtLonLat("Field", 0, 0), lib->findAtLonLat("Field", 15, 15));

    // The atlas reads only what the material names: no standard layers here,
    // so little is scaled under the sanitizer.
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(dir / "no-such-data");
    options->setPropertyRoot(root.get());
    // The setting belongs to a global instance. It is switched on before any thread starts and off
    // again only after all have joined, so no thread sees it change.
    ZTRenderFeatures::instance()->setVPBActive(true);

    zttest::LogRecorder log;
    // Both vectors get their full size up front, and each thread writes only the element with its
    // own index. No lock is needed, since nothing is resized while the threads run.
    std::vector<osg::ref_ptr<ZTMaterialCache>> caches(8);
    std::vector<zentor::Effect*> effects(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread counts itself in and waits until all eight are there. Without this the
            // first could finish before the last is started, and the calls would hardly overlap.
            ++ready;
            while (ready.load() < 8) std::this_thread::yield();
            // Even threads ask at (0, 0) and odd ones at (15, 15), so the two places are requested
            // side by side. The next line splits the threads over the twins in the same way, so
            // all eight reach one shared effect.
            caches[t] = lib->generateMatCache(t % 2 ? 15.0f : 0.0f, t % 2 ? 15.0f : 0.0f, options.get(), true);
            effects[t] = (t % 2 ? twinB : twinA)->get_one_effect(0);
        });
    for (auto& thread : threads) thread.join();
    ZTRenderFeatures::instance()->setVPBActive(false);

    int generated = 0;
    for (const auto& e : log.entries())
        if (e.message.compare(0, 17, "Generating atlas ") == 0) ++generated;
    EXPECT_EQ(generated, 1);
    for (int t = 0; t < 8; ++t) {
        ASSERT_NE(caches[t]->getAtlas(), nullptr);
        EXPECT_EQ(caches[t]->getAtlas(), caches[0]->getAtlas());
        EXPECT_EQ(effects[t], shared);
        // The atlas is common to both places but the materials are not: thread 0 must see friction
        // 0.1 and thread 1 must see 0.2.
        EXPECT_EQ(caches[t]->findByLandclass(1)->get_friction_factor(), t % 2 ? 0.2 : 0.1);
    }
    EXPECT_TRUE(shared->isRealized());
    // Realised once: the techniques of terrain-default (GLSL and the
    // fixed-function fallback), not a second set.
    EXPECT_EQ(shared->techniques.size(), 2u);
    ZTModelLib::setPropertyRoot(nullptr);
}

// An atlas scales its layers while other loads (models using the same
// terrain texture) read that texture's image from the object cache: the
// atlas works on copies, so the shared image is only ever read.
TEST(ConcurrentMaterials, AtlasLayersLeaveSharedImagesToOtherLoads)
{
    const zttest::TempDir scratch("zt-atlas-tsan");
    const std::string dir = scratch.path();
    const std::string texture = dir + "/Textures/Fixture/shared.png";
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(16, 16, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // The 768 bytes follow a pattern that wraps at 256, so byte 40 holds 280 - 256 = 24.
    // Neighbouring bytes differ, which lets the readers notice changed pixels, and PNG is
    // lossless, so the same values come back from the file.
    for (unsigned int i = 0; i < image->getTotalSizeInBytes(); ++i) image->data()[i] = (unsigned char)(i * 7);
    osgDB::makeDirectory(dir + "/Textures/Fixture");
    ASSERT_TRUE(osgDB::writeImageFile(*image, texture));
    const std::string file = dir + "/materials.xml";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the library loads the file.
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<PropertyList><region><material><name>Shared</name>"
                           "<texture>Fixture/shared.png</texture></material></region></PropertyList>\n";
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    lib->load(ZTPath(dir), ZTPath(file), root.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(dir);
    // Caching is essential here: it lets the loads share one image object. With separate copies, a
    // write by the atlas could not show up in the readers.
    options->setObjectCacheHint(osgDB::Options::CACHE_ALL);

    std::atomic<bool> built{false};
    std::atomic<int> ready{0}, wrong{0};
    osg::ref_ptr<zentor::Atlas> atlas;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        ++ready;
        while (ready.load() < 4) std::this_thread::yield();
        atlas = new zentor::Atlas(options.get());
        atlas->addMaterial(1, false, false, lib->findAtLonLat("Shared", 0, 0));
        // Set last, so the readers keep going for the whole build. The main thread looks at the
        // atlas only after joining.
        built = true;
    });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < 4) std::this_thread::yield();
            // The check comes at the end, so each reader loads the image at least once even if the
            // atlas is finished early. The continue below also jumps to that check, so a failed
            // read cannot keep the loop going after the build.
            do {
                osg::ref_ptr<osg::Image> read = osgDB::readRefImageFile(texture, options.get());
                if (!read || read->s() != 16 || read->t() != 16) {
                    ++wrong;
                    continue;
                }
                for (unsigned int i = 0; i < read->getTotalSizeInBytes(); ++i)
                    if (read->data()[i] != (unsigned char)(i * 7)) ++wrong;
            } while (!built.load());
        });
    for (auto& thread : threads) thread.join();
    // The object cache belongs to the process-wide registry, so it is emptied here to keep the
    // image from outliving this test.
    osgDB::Registry::instance()->clearObjectCache();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_TRUE(atlas.valid());
    // The atlas holds its layer at the atlas size, while the readers above insisted on 16 by 16
    // for the shared source.
    EXPECT_EQ(atlas->getTextureArray()->getImage(8)->s(), zentor::Atlas::LAYER_SIZE);
}

// Effect geodes: the effect and its one-shot initialise callback, copying,
// generated vertex attributes, the material pointer and the .osg writer.
#include <gtest/gtest.h>

#include <sstream>

#include <osg/Geometry>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osgUtil/UpdateVisitor>

#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/EffectParameters.hxx>
#include <zentor/scene/material/UniformFactory.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/CopyOp.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <support/log_recorder.hxx>

#include "effect_trees.hxx"

using namespace zentor;

namespace {

// Follows the nested chain and returns its length, 0 for a node without an update callback.
// Repeated setEffect calls make this chain longer, so looking at the first callback alone would
// not show a second one.
int updateCallbackCount(osg::Node* node)
{
    int n = 0;
    for (osg::Callback* c = node->getUpdateCallback(); c; c = c->getNestedCallback()) ++n;
    return n;
}

// Gives the texture coordinates the same values as x and y, so that a tangent direction can be
// worked out, and leaves out normals, so that a test can see whether some were added. The pointer
// comes back unowned: the caller must put it in a ref_ptr.
osg::Geometry* triangle()
{
    osg::Geometry* g = new osg::Geometry;
    osg::Vec3Array* v = new osg::Vec3Array;
    v->push_back(osg::Vec3(0, 0, 0));
    v->push_back(osg::Vec3(1, 0, 0));
    v->push_back(osg::Vec3(0, 1, 0));
    g->setVertexArray(v);
    osg::Vec2Array* t = new osg::Vec2Array;
    t->push_back(osg::Vec2(0, 0));
    t->push_back(osg::Vec2(1, 0));
    t->push_back(osg::Vec2(0, 1));
    g->setTexCoordArray(0, t);
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    return g;
}

TEST(EffectGeode, ObjectIdentity)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    EXPECT_STREQ(geode->className(), "EffectGeode");
    EXPECT_STREQ(geode->libraryName(), "zentor");
    EXPECT_EQ(geode->getEffect(), nullptr);
    osg::ref_ptr<osg::Object> fresh = geode->cloneType();
    EXPECT_TRUE(geode->isSameKindAs(fresh.get()));
    osg::ref_ptr<osg::Geode> plain = new osg::Geode;
    EXPECT_FALSE(geode->isSameKindAs(plain.get()));
}

// Null adds nothing and takes nothing away: the chain goes 0, 1, 2 and stays at 2 after the effect
// is cleared. Setting the same effect again is not treated as a repeat.
TEST(EffectGeode, EverySetEffectAddsOneInitializeCallback)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setEffect(nullptr);
    EXPECT_EQ(updateCallbackCount(geode.get()), 0);
    auto effect = zttest::bareEffect("geode");
    geode->setEffect(effect.get());
    EXPECT_EQ(geode->getEffect(), effect.get());
    EXPECT_EQ(updateCallbackCount(geode.get()), 1);
    EXPECT_NE(dynamic_cast<Effect::InitializeCallback*>(geode->getUpdateCallback()), nullptr);
    geode->setEffect(effect.get());
    EXPECT_EQ(updateCallbackCount(geode.get()), 2);
    geode->setEffect(nullptr);
    EXPECT_EQ(geode->getEffect(), nullptr);
    EXPECT_EQ(updateCallbackCount(geode.get()), 2);
}

TEST(EffectGeode, FirstUpdateBindsTheQueuedListenersOnce)
{
    ZTSharedPtr<ZTPropertyNode> scratch = new ZTPropertyNode;
    // The factory is one shared queue. Draining it into a throwaway tree first makes the count of
    // 1 below come from this test alone.
    UniformFactoryImpl::instance().updateListeners(scratch.get());
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    root->setFloatValue("test/value", 2.5f);
    // Nothing in the update traversal names a tree, so the 2.5 can only reach the uniform through
    // this global root.
    ZTModelLib::setPropertyRoot(root.get());

    auto effect = zttest::bareEffect("geode-update");
    auto value = zttest::tree("<v><use>/test/value</use></v>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    bindParameterValue<float>(effect.get(), value->getChild("v"), u.get(),
                              static_cast<bool (osg::Uniform::*)(float)>(&osg::Uniform::set), nullptr);
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setEffect(effect.get());
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 1u);

    // The traversal runs the initialise callback, which empties the queue, brings the current
    // property value into the uniform and leaves the node without a callback, so a later traversal
    // does not repeat the work.
    osgUtil::UpdateVisitor update;
    geode->accept(update);
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 0u);
    EXPECT_EQ(geode->getUpdateCallback(), nullptr);
    float f = 0;
    u->get(f);
    EXPECT_FLOAT_EQ(f, 2.5f);
    ZTModelLib::setPropertyRoot(nullptr);
}

TEST(EffectGeode, CopySharesOrClonesTheEffectAndKeepsTheMaterial)
{
    auto effect = zttest::bareEffect("copied");
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setEffect(effect.get());
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode, definition = new ZTPropertyNode;
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    ZTMaterial* material = new ZTMaterial(options.get(), definition.get(), root.get(), nullptr, nullptr, "");
    geode->setMaterial(material);

    // The default operation shares the effect; DEEP_COPY_STATESETS is the flag that makes the
    // geode clone it, as the name "copied clone" confirms. The material is shared either way.
    osg::ref_ptr<EffectGeode> shallow = static_cast<EffectGeode*>(geode->clone(zentor::CopyOp()));
    EXPECT_EQ(shallow->getEffect(), effect.get());
    EXPECT_EQ(shallow->getMaterial(), material);
    osg::ref_ptr<EffectGeode> deep =
        static_cast<EffectGeode*>(geode->clone(zentor::CopyOp(osg::CopyOp::DEEP_COPY_STATESETS)));
    ASSERT_NE(deep->getEffect(), nullptr);
    EXPECT_NE(deep->getEffect(), effect.get());
    EXPECT_EQ(deep->getEffect()->getEffectName(), "copied clone");
    EXPECT_EQ(deep->getMaterial(), material);
    // The geodes hold the material: it goes with the last of them.
    EXPECT_EQ(ZTReferenced::referenceCount(material), 3u);
    geode = shallow = nullptr;
    EXPECT_EQ(ZTReferenced::referenceCount(material), 1u);
}

// A generator ties a kind of attribute to a vertex attribute index, and the geode fills that index
// on a geometry. Index 6 is for tangents, 7 for binormals and 8 for normals in this test.
TEST(EffectGeode, GeneratesOnlyTheAttributesTheEffectAsksFor)
{
    auto effect = zttest::bareEffect("generate");
    effect->setGenerator(Effect::TANGENT, 6);
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;

    osg::ref_ptr<osg::Geometry> withoutEffect = triangle();
    geode->generateVertexAttributes(withoutEffect.get());
    EXPECT_EQ(withoutEffect->getVertexAttribArray(6), nullptr);
    geode->generateVertexAttributes(nullptr);

    geode->setEffect(effect.get());
    osg::ref_ptr<osg::Geometry> g = triangle();
    geode->generateVertexAttributes(g.get());
    ASSERT_NE(g->getVertexAttribArray(6), nullptr);
    EXPECT_EQ(g->getVertexAttribArray(6)->getBinding(), osg::Array::BIND_PER_VERTEX);
    EXPECT_EQ(g->getVertexAttribArray(7), nullptr);
    // Working out tangents must not leave normals behind on a geometry that had none and whose
    // effect did not ask for them.
    EXPECT_EQ(g->getNormalArray(), nullptr);

    // An array already at the index stays.
    effect->setGenerator(Effect::BINORMAL, 7);
    effect->setGenerator(Effect::NORMAL, 8);
    osg::ref_ptr<osg::Geometry> h = triangle();
    osg::ref_ptr<osg::Vec4Array> own = new osg::Vec4Array(3);
    h->setVertexAttribArray(7, own.get(), osg::Array::BIND_PER_VERTEX);
    geode->generateVertexAttributes(h.get());
    EXPECT_EQ(h->getVertexAttribArray(7), own.get());
    ASSERT_NE(h->getVertexAttribArray(8), nullptr);
    // Generated normals also become the normal array, and it is the same array object as at index
    // 8, so a write through one shows in the other.
    EXPECT_EQ(h->getNormalArray(), h->getVertexAttribArray(8));
}

TEST(EffectGeode, OsgTextNamesTheEffect)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    // The text format comes from a plugin that the registry loads on demand, so a null here means
    // the plugin was not found, not that writing the geode failed.
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osg");
    ASSERT_NE(rw, nullptr);
    std::ostringstream without;
    ASSERT_TRUE(rw->writeNode(*geode, without).success());
    EXPECT_NE(without.str().find("zentor::EffectGeode"), std::string::npos);
    EXPECT_EQ(without.str().find("effect\n"), std::string::npos);

    auto effect = zttest::bareEffect("written");
    geode->setEffect(effect.get());
    std::ostringstream with;
    ASSERT_TRUE(rw->writeNode(*geode, with).success());
    EXPECT_NE(with.str().find("effect\n"), std::string::npos);
    EXPECT_NE(with.str().find("zentor::Effect"), std::string::npos);
}

TEST(EffectCullVisitor, CloneKeepsSettingsWithAnEmptyLightList)
{
    osg::ref_ptr<EffectCullVisitor> visitor = new EffectCullVisitor(true, "sky");
    osg::ref_ptr<osgUtil::CullVisitor> clone = visitor->clone();
    auto* copy = dynamic_cast<EffectCullVisitor*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->getCollectLights());
    EXPECT_EQ(copy->getEffectScheme(), "sky");
    EXPECT_TRUE(copy->getLightList().empty());
    // The clone still reports the base class name, so the dynamic_cast above is what proves its
    // derived type.
    EXPECT_STREQ(copy->className(), "CullVisitor");
}

TEST(EffectCullVisitor, CameraWithoutRendererIsLoggedAndLeftAlone)
{
    // The recorder must exist before the call to catch the alert. The expected text is two
    // sentences joined without a space, and the match depends on it.
    zttest::LogRecorder log(ZT_GENERAL);
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    installEffectCullVisitor(camera.get());
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::installEffectCullVisitor",
                        "Could not install the Effect cull visitor.Camera does not have a renderer assigned"));
    EXPECT_EQ(camera->getRenderer(), nullptr);
}

} // namespace

// The set-up the light drawing cases share: an off-screen view whose
// camera culls through the effect cull visitor, and reader options that
// find the data tree's effects and shaders.
#pragma once

#include <gtest/gtest.h>

#include <support/gl_offscreen.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zttest {

class LightGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.valid()) << gl.error();
        root = new ZTPropertyNode;
        ZTModelLib::setPropertyRoot(root.get());
        options = new zentor::ZTReaderWriterOptions;
        options->getDatabasePathList().push_back(ZT_DATA_DIR);
        options->setPropertyRoot(root.get());
        zentor::installEffectCullVisitor(gl.camera());
    }
    void TearDown() override { ZTModelLib::setPropertyRoot(nullptr); }

    GLOffscreen gl;
    ZTSharedPtr<ZTPropertyNode> root;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options;
};

} // namespace zttest

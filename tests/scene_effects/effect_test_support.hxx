// A graphics context without a window or GL, for tests of per-context
// validation: operations queue up and run when the test asks.
#pragma once

#include <osg/GraphicsContext>
#include <osg/RenderInfo>
#include <osg/State>

#include <zentor/props/props.hxx>

namespace zttest {

class FakeContext : public osg::GraphicsContext {
public:
    explicit FakeContext(unsigned contextId)
    {
        osg::State* state = new osg::State;
        state->setContextID(contextId);
        state->setGraphicsContext(this);
        setState(state);
    }
    // No GL objects to discard on close.
    ~FakeContext() override { setState(nullptr); }
    bool valid() const override { return true; }
    bool realizeImplementation() override { return true; }
    bool isRealizedImplementation() const override { return true; }
    void closeImplementation() override {}
    bool makeCurrentImplementation() override { return true; }
    bool makeContextCurrentImplementation(osg::GraphicsContext*) override { return true; }
    bool releaseContextImplementation() override { return true; }
    void bindPBufferToTextureImplementation(GLenum) override {}
    void swapBuffersImplementation() override {}

    std::size_t queued() const { return _operations.size(); }
    osg::RenderInfo renderInfo() { return osg::RenderInfo(getState(), nullptr); }
};

// A property tree from property-list XML text.
ZTPropertyNode* readTree(const std::string& xml);

} // namespace zttest

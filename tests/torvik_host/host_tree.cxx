// Host property accessors over one process-wide tree, as a simulator that
// embeds the model defines them.

#include "host_tree.hxx"

#include <gtest/gtest.h>

#include <zentor/props/props.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

#include <FDM/Torvik/HostProperties.hxx>

ZTPropertyNode* testHostRoot()
{
    static const ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    return root.get();
}

namespace {

// Every test starts on an empty host tree, as a simulator starts on its own:
// a model loaded by an earlier test must leave no nodes for the next to read.
class FreshHostTree : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { testHostRoot()->removeAllChildren(); }
};

const bool freshHostTreeInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHostTree);
    return true;
}();

} // namespace

ZTPropertyNode* globalGetNode(const char* path, bool create)
{
    return testHostRoot()->getNode(path, create);
}

ZTPropertyNode* globalGetIndexedNode(const char* path, int index, bool create)
{
    return testHostRoot()->getNode(path, index, create);
}

float globalGetValue(const char* path, float def)
{
    return testHostRoot()->getFloatValue(path, def);
}

bool globalSetBool(const char* path, bool value) { return testHostRoot()->setBoolValue(path, value); }
bool globalSetDouble(const char* path, double value) { return testHostRoot()->setDoubleValue(path, value); }
bool globalSetFloat(const char* path, float value) { return testHostRoot()->setFloatValue(path, value); }
bool globalSetString(const char* path, const char* text)
{
    return testHostRoot()->setStringValue(path, text);
}

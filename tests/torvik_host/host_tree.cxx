// Host property accessors over one process-wide tree, as a simulator that
// embeds the model defines them.

#include "host_tree.hxx"

#include <zentor/props/props.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

#include <FDM/Torvik/HostProperties.hxx>

ZTPropertyNode* testHostRoot()
{
    static const ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    return root.get();
}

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

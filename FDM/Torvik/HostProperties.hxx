// The host property accessors: the only way the model reaches its host's
// property tree. A host that embeds the model defines them over its tree; the
// stand-alone programs link StandaloneHost.cxx (library torvik_standalone_host),
// whose versions hold no tree: no node, reads 0, writes nothing.
#pragma once

class ZTPropertyNode;

ZTPropertyNode* globalGetNode(const char* path, bool create = false);
ZTPropertyNode* globalGetIndexedNode(const char* path, int index, bool create = false);
float globalGetValue(const char* path, float def = 0);
bool globalSetBool(const char* path, bool value);
bool globalSetDouble(const char* path, double value);
bool globalSetFloat(const char* path, float value);
bool globalSetString(const char* path, const char* text);

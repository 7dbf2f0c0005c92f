// The host property accessors of the stand-alone programs: there is no host
// tree, so every model output is skipped and every read yields 0.

#include "HostProperties.hxx"

ZTPropertyNode* globalGetNode(const char*, bool) { return nullptr; }
ZTPropertyNode* globalGetIndexedNode(const char*, int, bool) { return nullptr; }
float globalGetValue(const char*, float) { return 0; }
bool globalSetBool(const char*, bool) { return false; }
bool globalSetDouble(const char*, double) { return false; }
bool globalSetFloat(const char*, float) { return false; }
bool globalSetString(const char*, const char*) { return false; }

// The property tree of a test host.
#pragma once

class ZTPropertyNode;

ZTPropertyNode* testHostRoot();

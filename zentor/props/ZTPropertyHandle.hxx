// A property node named by a path that is looked up on first use.
//
//   ZTPropertyHandle throttle(engineNode, "controls/throttle");
//   ...                                  // the tree may gain the node later
//   double t = throttle.node()->getDoubleValue();   // throws while missing
//   if (ZTPropertyNode* n = throttle.node(false)) ...  // null while missing
//
// Once the path resolves, the handle keeps that node (and a reference to it)
// and answers at once, even if the node has since left the tree. Before that
// it holds the base node the path is relative to; without a base node the
// path is looked up from the process-wide default root.
//
// A handle is a small value: copies are independent, so resolving a copy
// leaves the original pending. One handle must not be used from two threads
// at once.
#pragma once

#include <string>

#include <zentor/props/props.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTPropertyHandle {
public:
    // Empty: names no node.
    ZTPropertyHandle() = default;
    // Pending on the default root; a null path gives an empty handle.
    explicit ZTPropertyHandle(const char* relativePath);
    explicit ZTPropertyHandle(const std::string& relativePath);
    // Pending on `base` (the default root when null); a null path names the
    // base itself.
    ZTPropertyHandle(ZTPropertyNode* base, const char* relativePath);
    ZTPropertyHandle(ZTPropertyNode* base, const std::string& relativePath);

    // The node, resolving a pending path first (creating missing nodes when
    // `create` is set). Null while the path does not resolve; the handle then
    // stays pending on the same base.
    ZTPropertyNode* node(bool create);
    // The same without creating; throws zt_exception "Unknown property:..."
    // naming the base and the path when there is no node.
    ZTPropertyNode* node();

    bool isPending() const { return _pending; }

    // The root that handles without a base node resolve against (held by
    // reference; null clears it).
    static void setDefaultRoot(ZTPropertyNode* root);

private:
    std::string _path;   // meaningful while _pending
    bool _pending = false;
    ZTSharedPtr<ZTPropertyNode> _node; // the base while pending, then the resolved node
};

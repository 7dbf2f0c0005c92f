/*
 * Turns a stored path into a property node when the node is first asked for. The constructors only
 * record path and base; node(bool) searches from the base, or from the shared default root, and
 * keeps what it finds. node() calls it without creating and turns a null result into an exception.
 * A failed lookup changes no member, so the next call tries again.
 */
#include "ZTPropertyHandle.hxx"

#include <mutex>

#include <zentor/structure/exception.hxx>

namespace {

std::mutex defaultRootMutex;
ZTSharedPtr<ZTPropertyNode> defaultRoot;

// Returns a counted reference taken under the mutex, so the root outlives the lookup even if
// another thread replaces it meanwhile.
ZTSharedPtr<ZTPropertyNode> currentDefaultRoot()
{
    std::lock_guard<std::mutex> lock(defaultRootMutex);
    return defaultRoot;
}

} // namespace

ZTPropertyHandle::ZTPropertyHandle(const char* relativePath)
    : ZTPropertyHandle(nullptr, relativePath)
{
}

ZTPropertyHandle::ZTPropertyHandle(const std::string& relativePath)
    : ZTPropertyHandle(nullptr, relativePath)
{
}

ZTPropertyHandle::ZTPropertyHandle(ZTPropertyNode* base, const char* relativePath)
    : _path(relativePath ? relativePath : ""), _pending(relativePath != nullptr), _node(base)
{
}

ZTPropertyHandle::ZTPropertyHandle(ZTPropertyNode* base, const std::string& relativePath)
    : _path(relativePath), _pending(true), _node(base)
{
}

void ZTPropertyHandle::setDefaultRoot(ZTPropertyNode* root)
{
    std::lock_guard<std::mutex> lock(defaultRootMutex);
    defaultRoot = root;
}

ZTPropertyNode* ZTPropertyHandle::node(bool create)
{
    if (!_pending) return _node.get();
    ZTSharedPtr<ZTPropertyNode> from = _node ? _node : currentDefaultRoot();
    if (!from) return nullptr;
    ZTPropertyNode* found = from->getNode(_path, create);
    if (found) {
        // _node now changes meaning from base to result, so _pending must change with it.
        _node = found;
        _pending = false;
        _path.clear();
    }
    return found;
}

ZTPropertyNode* ZTPropertyHandle::node()
{
    if (ZTPropertyNode* found = node(false)) return found;
    std::string message = "Unknown property:";
    if (_node) {
        message += _node->getPath(true); // "/a/b", indices shown only when not 0
        if (_pending) message += "/" + _path;
    } else if (_pending) {
        message += _path;
    }
    throw zt_exception(message, std::string(), zt_location(), true);
}

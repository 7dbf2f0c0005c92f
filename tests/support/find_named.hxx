// The first node of a type whose name starts with a prefix, depth first.
#pragma once

#include <string>

#include <osg/Group>

namespace zttest {

template <typename T>
T* findNamed(osg::Node* node, const std::string& prefix)
{
    if (!node) return nullptr;
    if (node->getName().rfind(prefix, 0) == 0)
        if (auto* t = dynamic_cast<T*>(node)) return t;
    if (osg::Group* g = node->asGroup())
        for (unsigned i = 0; i < g->getNumChildren(); ++i)
            if (T* found = findNamed<T>(g->getChild(i), prefix)) return found;
    return nullptr;
}

} // namespace zttest

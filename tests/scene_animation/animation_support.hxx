// Animation elements from XML text and small named scene graphs.
#pragma once

#include <string>

#include <osg/Geode>
#include <osg/Group>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/model/animation.hxx>

namespace zttest {

// The element read from "<PropertyList>" + body + "</PropertyList>".
inline ZTSharedPtr<ZTPropertyNode> element(const std::string& body)
{
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + body + "</PropertyList>";
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode);
    readProperties(text.data(), int(text.size()), node.get());
    return node;
}

inline osg::Group* namedGroup(const std::string& name)
{
    osg::Group* g = new osg::Group;
    g->setName(name);
    return g;
}

// Applies one element to the model with the given property root.
struct Animator {
    ZTSharedPtr<ZTPropertyNode> props{new ZTPropertyNode};
    ZTAnimationData data;
    explicit Animator(osg::Node* model, const std::string& file = "model.xml")
    {
        data.node = model;
        data.modelRoot = props.get();
        data.path = file;
    }
    bool animate(const std::string& body)
    {
        ZTSharedPtr<ZTPropertyNode> config = element(body);
        data.configNode = config.get();
        const bool result = ZTAnimation::animate(data);
        ++data.index;
        return result;
    }
};

// The names of a group's children, joined by commas.
inline std::string childNames(const osg::Group* group)
{
    std::string out;
    for (unsigned i = 0; i < group->getNumChildren(); ++i) {
        if (i) out += ",";
        out += group->getChild(i)->getName();
    }
    return out;
}

} // namespace zttest

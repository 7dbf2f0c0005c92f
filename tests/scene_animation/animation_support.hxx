// Animation elements from XML text and small named scene graphs.
#pragma once

#include <string>

#include <osg/Geode>
#include <osg/Geometry>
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

// A geode named `name` drawing one line from a to b (with GL_TRIANGLES a
// triangle on them instead).
inline osg::Geode* lineObject(const std::string& name, const osg::Vec3& a, const osg::Vec3& b,
                              GLenum mode = GL_LINES)
{
    osg::Geode* geode = new osg::Geode;
    geode->setName(name);
    osg::Geometry* geometry = new osg::Geometry;
    osg::Vec3Array* vertices = new osg::Vec3Array;
    vertices->push_back(a);
    vertices->push_back(b);
    if (mode == GL_TRIANGLES) vertices->push_back(a + osg::Vec3(0, 1, 0));
    geometry->setVertexArray(vertices);
    geometry->addPrimitiveSet(new osg::DrawArrays(mode, 0, GLsizei(vertices->size())));
    geode->addDrawable(geometry);
    return geode;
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

// Fuzzed animation elements (a property list of "animation" children) on a
// small model with a door, its axis line, a lamp, a slider and a fan; every
// element is applied as the model loader applies it, its exception caught.
// Then one update and the matrices of every transform. The bundled data
// tree is the data root, for the textures and effects an element names.
#include <cstddef>
#include <cstdint>
#include <string>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgUtil/UpdateVisitor>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/model/animation.hxx>
#include <zentor/structure/exception.hxx>

#include "animate_elements.hxx"
#include "data_tree.hxx"

namespace {

osg::Group* named(const char* name)
{
    osg::Group* g = new osg::Group;
    g->setName(name);
    osg::Geode* geode = new osg::Geode;
    osg::Geometry* geometry = new osg::Geometry;
    osg::Vec3Array* v = new osg::Vec3Array;
    v->push_back(osg::Vec3(1, 0, 0));
    v->push_back(osg::Vec3(3, 0, 0));
    v->push_back(osg::Vec3(3, 1, 0));
    geometry->setVertexArray(v);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, 2));
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    geode->addDrawable(geometry);
    g->addChild(geode);
    return g;
}

struct Matrices : osg::NodeVisitor {
    Matrices() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Transform& t) override
    {
        osg::Matrix m;
        t.computeLocalToWorldMatrix(m, this);
        t.computeWorldToLocalMatrix(m, this);
        traverse(t);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ZTSharedPtr<ZTPropertyNode> globals = fuzzing::useDataTree();
    static osg::ref_ptr<zentor::ZTReaderWriterOptions> options = fuzzing::dataTreeOptions(globals.get());
    ZTSharedPtr<ZTPropertyNode> elements(new ZTPropertyNode);
    try {
        readProperties(reinterpret_cast<const char*>(data), int(size), elements.get());
    } catch (const zt_exception&) {
        return 0;
    }
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (const char* n : {"door", "door-axis", "lamp", "slider", "slider-axis", "fan"})
        root->addChild(named(n));
    ZTSharedPtr<ZTPropertyNode> props(new ZTPropertyNode);
    fuzzing::animateElements(*elements, root.get(), props.get(), "fuzz.xml", options.get());
    osgUtil::UpdateVisitor update;
    root->accept(update);
    Matrices matrices;
    root->accept(matrices);
    root->getBound();
    return 0;
}

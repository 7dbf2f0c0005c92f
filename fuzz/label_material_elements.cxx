// Fuzzed text labels, label formats and material, shader and PBR animation
// elements (a property list of "format", "text" and "animation" children).
// Every format the label check accepts is applied to extreme values and must
// give at most 254 characters; every label is built and updated with its
// property set; every animation is applied to a small model of named
// objects with materials and vertex colours, its exception caught; then
// one update traversal with lighting colours. The bundled data tree is the
// data root, for the fonts, textures, effects and shaders an element names.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/model/ZTText.hxx>
#include <zentor/scene/model/animation.hxx>
#include <zentor/scene/util/ZTUpdateVisitor.hxx>
#include <zentor/structure/exception.hxx>

#include "animate_elements.hxx"
#include "data_tree.hxx"

namespace {

osg::Group* named(const char* name, bool withMaterial)
{
    osg::Group* g = new osg::Group;
    g->setName(name);
    osg::Geode* geode = new osg::Geode;
    osg::Geometry* geometry = new osg::Geometry;
    osg::Vec3Array* v = new osg::Vec3Array;
    v->push_back(osg::Vec3(0, 0, 0));
    v->push_back(osg::Vec3(1, 0, 0));
    v->push_back(osg::Vec3(1, 1, 0));
    geometry->setVertexArray(v);
    osg::Vec4Array* c = new osg::Vec4Array;
    c->push_back(osg::Vec4(0.2f, 0.4f, 0.6f, 1));
    geometry->setColorArray(c, osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    geode->addDrawable(geometry);
    if (withMaterial) {
        osg::Material* m = new osg::Material;
        m->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
        geode->getOrCreateStateSet()->setAttribute(m);
    }
    g->addChild(geode);
    return g;
}

void checkFormat(const std::string& format)
{
    const double numbers[] = {0.0, -1.0, 1e308, -1e308, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 5e-324};
    if (ZTText::isValidFormat(format, true))
        for (double n : numbers)
            if (ZTText::formatNumber(format, n).size() > 254) std::abort();
    if (ZTText::isValidFormat(format, false))
        for (const std::string& s : {std::string(), std::string(300, 'x'), std::string("%s%n")})
            if (ZTText::formatString(format, s).size() > 254) std::abort();
    // Whatever the file gives, the label's format is one the check accepts.
    for (bool numeric : {true, false})
        if (!ZTText::isValidFormat(ZTText::labelFormat(format, numeric), numeric)) std::abort();
}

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
    for (const auto& format : elements->getChildren("format")) checkFormat(format->getStringValue());

    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(named("panel", true));
    root->addChild(named("glass", false));
    root->addChild(named("chrome", true));
    ZTSharedPtr<ZTPropertyNode> props(new ZTPropertyNode);
    for (const auto& text : elements->getChildren("text")) {
        osg::ref_ptr<osg::Node> label = ZTText::appendText(text.get(), props.get(), options.get());
        if (!label) continue;
        if (const ZTPropertyNode* property = text->getChild("property")) {
            try {
                if (ZTPropertyNode* value = props->getNode(property->getStringValue(), true))
                    value->setStringValue(text->getStringValue("value", "-2.7"));
            } catch (const zt_exception&) {
            }
        }
        root->addChild(label.get());
    }
    fuzzing::animateElements(*elements, root.get(), props.get(), "fuzz.xml", options.get());
    zentor::ZTUpdateVisitor update;
    update.setLight(osg::Vec4f(1, 0.9f, 0.8f, 1), osg::Vec3f(0.1f, 0.1f, 0.1f));
    root->accept(update);
    root->accept(update);
    root->getBound();
    return 0;
}

/*
 * Turns texel functions and short XML fragments into the objects that the texture tests check. A
 * test can write a generated image to a directory, get options that search it, and hand these to
 * buildUnit, which wraps the fragment in a property tree and runs the registered builder on a bare
 * effect and pass. A builder error comes back in the result, so that a test can check its message,
 * while a failed write or an unregistered builder throws std::runtime_error.
 */
#include "texture_test_support.hxx"

#include <stdexcept>

#include <osgDB/WriteFile>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>

namespace zttest {

osg::ref_ptr<osg::Image> makeImage(int w, int h, GLenum format,
                                   const std::function<unsigned char(int x, int y, int c)>& texel)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Packing 1 leaves no padding between rows: a GL_RGB row 3 texels wide takes 9 bytes, where
    // packing 4 would make it 12.
    image->allocateImage(w, h, 1, format, GL_UNSIGNED_BYTE, 1);
    const int n = int(osg::Image::computeNumComponents(format));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c) image->data(x, y)[c] = texel(x, y, c);
    return image;
}

std::string writeImage(const std::string& dir, const std::string& name, const osg::Image* image)
{
    const std::string path = dir + "/" + name;
    if (!osgDB::writeImageFile(*image, path)) throw std::runtime_error("cannot write " + path);
    return path;
}

osg::ref_ptr<zentor::ZTReaderWriterOptions> optionsFor(const std::string& dir)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(dir);
    return options;
}

BuiltUnit buildUnit(const std::string& elements, const zentor::ZTReaderWriterOptions* options,
                    const std::string& parameters)
{
    const std::string xml = "<PropertyList><parameters>" + parameters + "</parameters><texture-unit>" +
                            elements + "</texture-unit></PropertyList>";
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    readProperties(xml.data(), int(xml.size()), root.get(), 0, true);
    BuiltUnit built;
    built.effect = new zentor::Effect;
    built.effect->root = root;
    built.effect->parametersProp = root->getNode("parameters");
    built.pass = new zentor::Pass;
    built.pass->setName("p0");
    zentor::PassAttributeBuilder* builder = zentor::PassAttributeBuilder::find("texture-unit");
    if (!builder) throw std::runtime_error("no texture-unit builder");
    // Only a BuilderException becomes part of the result; an exception of another type goes on to
    // the calling test.
    try {
        builder->buildAttribute(built.effect.get(), built.pass.get(), root->getNode("texture-unit"), options);
    } catch (const zentor::effect::BuilderException& e) {
        built.failed = true;
        built.error = e.getMessage();
    }
    return built;
}

} // namespace zttest

// Shared by the texture tests: images written into a scratch directory,
// reader options that search it, and texture-unit elements built as an
// effect's pass builder builds them.
#pragma once

#include <functional>
#include <string>

#include <osg/Image>
#include <osg/ref_ptr>

#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zttest {

// A w x h unsigned-byte image of the format whose component c of texel
// (x, y) is texel(x, y, c).
osg::ref_ptr<osg::Image> makeImage(int w, int h, GLenum format,
                                   const std::function<unsigned char(int x, int y, int c)>& texel);
// Writes the image as dir/name (format by extension); the path.
std::string writeImage(const std::string& dir, const std::string& name, const osg::Image* image);

// Options whose database path is the directory.
osg::ref_ptr<zentor::ZTReaderWriterOptions> optionsFor(const std::string& dir);

struct BuiltUnit {
    osg::ref_ptr<zentor::Effect> effect;
    osg::ref_ptr<zentor::Pass> pass;
    bool failed = false; // a BuilderException left the builder
    std::string error;   // with this message
};

// Builds "<texture-unit>" + elements + "</texture-unit>" of an effect with
// the parameters (XML children of "parameters") through the registered
// "texture-unit" builder.
BuiltUnit buildUnit(const std::string& elements, const zentor::ZTReaderWriterOptions* options = nullptr,
                    const std::string& parameters = "");

} // namespace zttest

/*
 * Assembles the options that accompany a scene load, starting from what sceneReaderOptions returns
 * and adding values the loading plug-ins read as strings. Numbers therefore pass through text
 * first. The texture limit is read from the GL context current at the time of the call, so the
 * result depends on when and on which thread the options are built.
 */
#include "ReaderOptions.hxx"

#include <sstream>

#include <GL/glx.h>
#include <osg/GL>

#include <zentor/props/props.hxx>
#include <zentor/scene/model/SceneStartup.hxx>

namespace ovviewer {

namespace {

// Default stream formatting keeps six significant digits: 9000 gives "9000", 1234567 gives
// "1.23457e+06".
std::string numberText(float value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

std::string maxTextureSizeText()
{
    GLint size = 0;
    // GL may only be queried with a current context; without one, size stays 0 and selects the
    // fallback below.
    if (glXGetCurrentContext()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size == 0 ? std::string("8192") : std::to_string(size);
}

osg::ref_ptr<zentor::ZTReaderWriterOptions> createReaderWriterOptions(const ZTPath& dataRoot,
                                                                      const ZTPath& sceneryPath,
                                                                      ZTMaterialLib* materialLib,
                                                                      ZTPropertyNode* props)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
        zentor::sceneReaderOptions(dataRoot.local8BitStr(), sceneryPath, materialLib, props);
    // Scenery tiles keep their terrain and their objects in these
    // sub-directories of every scenery directory.
    options->setScenerySuffixes({"Terrain", "Objects"});
    options->setPluginStringData(zentor::pluginkeys::MAXTEXTURESIZE, maxTextureSizeText());
    const float rough = props ? props->getFloatValue("/sim/rendering/static-lod/rough", 9000) : 9000;
    const float detailed = props ? props->getFloatValue("/sim/rendering/static-lod/detailed", 1500) : 1500;
    options->setPluginStringData(zentor::pluginkeys::LOD_RANGE_ROUGH, numberText(rough));
    options->setPluginStringData(zentor::pluginkeys::LOD_RANGE_DETAILED, numberText(detailed));
    return options;
}

} // namespace ovviewer

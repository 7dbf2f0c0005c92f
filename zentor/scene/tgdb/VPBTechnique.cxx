#include <zentor/scene/tgdb/VPBTechnique.hxx>

#include <mutex>

#include <osg/Group>

#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

VPBTechnique::VPBTechnique() = default;

VPBTechnique::VPBTechnique(const ZTReaderWriterOptions* options, const std::string& fileName)
    : _options(options ? ZTReaderWriterOptions::createFrom(options) : nullptr), _fileName(fileName)
{
}

VPBTechnique::VPBTechnique(const VPBTechnique& other, const osg::CopyOp& copyop)
    : osgTerrain::TerrainTechnique(other, copyop), _options(other._options),
      _fileName(other._fileName)
{
}

VPBTechnique::~VPBTechnique() = default;

namespace {

std::mutex g_constraintMutex;

osg::Group& constraintGroup()
{
    static osg::ref_ptr<osg::Group> group = new osg::Group;
    return *group;
}

} // namespace

void VPBTechnique::addConstraintModel(osg::Node* node)
{
    if (!node) return;
    std::lock_guard<std::mutex> lock(g_constraintMutex);
    constraintGroup().addChild(node);
}

void VPBTechnique::removeConstraintModel(osg::Node* node)
{
    std::lock_guard<std::mutex> lock(g_constraintMutex);
    constraintGroup().removeChild(node);
}

unsigned VPBTechnique::getNumConstraintModels()
{
    std::lock_guard<std::mutex> lock(g_constraintMutex);
    return constraintGroup().getNumChildren();
}

} // namespace zentor

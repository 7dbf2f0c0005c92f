#include <zentor/scene/tgdb/VPBTechnique.hxx>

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

} // namespace zentor

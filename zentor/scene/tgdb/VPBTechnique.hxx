// The terrain technique of VirtualPlanetBuilder tiles.
//
// For now it only keeps the reader options and the file name of the tile
// database that made it, and builds no geometry of its own: the tiles of a
// terrain that has it as prototype stay without technique work.
#pragma once

#include <string>

#include <osg/Node>
#include <osg/ref_ptr>
#include <osgTerrain/TerrainTechnique>

class ZTReaderWriterOptions;

namespace zentor {

class VPBTechnique : public osgTerrain::TerrainTechnique {
public:
    VPBTechnique();
    // Keeps a copy of the options (none when null) and the name.
    VPBTechnique(const ZTReaderWriterOptions* options, const std::string& fileName);
    VPBTechnique(const VPBTechnique& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(zentor, VPBTechnique);

    const ZTReaderWriterOptions* getOptions() const { return _options.get(); }

    // The process-wide group of models that constrain the terrain's
    // elevation (STG terrain entries while VirtualPlanetBuilder terrain is
    // on); guarded by a static mutex.
    static void addConstraintModel(osg::Node* node);
    static void removeConstraintModel(osg::Node* node);
    static unsigned getNumConstraintModels();
    const std::string& getFileName() const { return _fileName; }

protected:
    ~VPBTechnique() override;

private:
    osg::ref_ptr<ZTReaderWriterOptions> _options;
    std::string _fileName;
};

} // namespace zentor

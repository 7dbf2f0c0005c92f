// Instanced objects of a scenery tile: one model drawn many times with one
// instanced draw per model drawable.
//
// The scenery index reader makes one bin per OBJECT_INSTANCED entry from the
// model file name, the effect, the index file's path and the instance list
// file's path; createObjectInstances loads the model once and hangs the
// instances on every drawable of it as per-instance vertex attributes
// (6 positions, 7 rotation and scale, 10 colours, divisor 1).
//
//   ObjectInstanceBin bin("tower.ac", "default", stgPath, listPath);
//   osg::ref_ptr<osg::Node> node = createObjectInstances(bin, osg::Matrix::identity(), options);
//
// Instance list files hold one instance per line (see ObjectInstanceBin).
#pragma once

#include <set>
#include <string>
#include <vector>

#include <osg/Array>
#include <osg/Drawable>
#include <osg/Matrix>
#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include <zentor/misc/ZTPath.hxx>

namespace zentor {
class ZTReaderWriterOptions;
}

namespace osg {
class Geode;
}

namespace zentor {

class EffectGeode;

// The instances of one model. A list line holds 3, 4, 6 or 7 numbers for a
// plain effect (x y z [r1 r2 r3] [scale]) and 7, 8, 10 or 11 for a coloured
// one (x y z [r1 r2 r3] [scale] red green blue alpha); anything else, or a
// token that is not a number, makes the line a bad line, which is logged
// (terrain class, warning) and skipped.
class ObjectInstanceBin {
public:
    struct ObjectInstance {
        osg::Vec4f position;                        // x, y, z, 0
        osg::Vec4f rotation{0, 0, 0, 0};            // r1, r2, r3, 0
        float scale = 1.0f;
        osg::Vec4f color{0, 0, 0, 0};               // red, green, blue, alpha
    };

    // An effect name "default" becomes "Effects/object-instancing". With a
    // list file path, reads the list; a file that cannot be opened is logged
    // (terrain class, alert) and leaves the bin empty. Never throws.
    ObjectInstanceBin(const std::string& modelFileName, const std::string& effect, const ZTPath& stgPath,
                      const ZTPath& listPath = ZTPath());

    void insert(const ObjectInstance& instance) { _instances.push_back(instance); }
    void insert(const osg::Vec3f& position, const osg::Vec3f& rotation, float scale, const osg::Vec4f& color);

    std::size_t getNumInstances() const { return _instances.size(); }
    const ObjectInstance& getInstance(std::size_t index) const { return _instances.at(index); }
    const std::string& getModelFileName() const { return _modelFileName; }
    const std::string& getEffect() const { return _effect; }
    // The scenery index file that named the bin.
    const ZTPath& getPath() const { return _stgPath; }
    // Whether the instances carry a colour (the effect is one of the
    // coloured instancing effects).
    bool isColored() const;

    static const char* const DEFAULT_EFFECT;  // "Effects/object-instancing"
    static const char* const COLORED_EFFECT;  // "Effects/object-instancing-colored"

private:
    void readListFile(const ZTPath& listPath);

    ZTPath _stgPath;
    std::string _modelFileName;
    std::string _effect;
    std::vector<ObjectInstance> _instances;
    std::set<std::string> _coloredEffects;
};

// Hangs the instance arrays on the geometries below every effect geode and
// makes them per-instance; every other node is only traversed. All
// geometries share the same arrays.
class InstancingVisitor : public osg::NodeVisitor {
public:
    InstancingVisitor(osg::Vec3Array* positions, osg::Vec4Array* rotationsAndScales, osg::Vec4Array* colors);

    void apply(osg::Geode& geode) override;

    const std::set<osg::ref_ptr<osg::Drawable>>& getDrawables() const { return _drawables; }
    const std::set<osg::ref_ptr<EffectGeode>>& getEffectGeodes() const { return _geodes; }

private:
    osg::ref_ptr<osg::Vec3Array> _positions;
    osg::ref_ptr<osg::Vec4Array> _rotationsAndScales;
    osg::ref_ptr<osg::Vec4Array> _colors;
    std::set<osg::ref_ptr<osg::Drawable>> _drawables;
    std::set<osg::ref_ptr<EffectGeode>> _geodes;
};

// The box of all instances: the positions of vertex attribute array 6,
// widened on every side by the model's own diagonal times the largest scale
// of array 7 (at least 1).
class ObjectInstanceBoundingBoxCallback : public osg::Drawable::ComputeBoundingBoxCallback {
public:
    ObjectInstanceBoundingBoxCallback() = default;
    ObjectInstanceBoundingBoxCallback(const ObjectInstanceBoundingBoxCallback& other, const osg::CopyOp& copyop)
        : osg::Drawable::ComputeBoundingBoxCallback(other, copyop)
    {
    }
    META_Object(zentor, ObjectInstanceBoundingBoxCallback);

    osg::BoundingBox computeBound(const osg::Drawable& drawable) const override;
};

// Options for loading an instanced model: a copy of the options whose
// database path list holds the scenery folder of the index file's directory
// (the directory with "../../.." appended, when it is not empty), the plug-in
// string "Zentor::KADREL_ROOT" when set and "Zentor::OV_ROOT"; a model-data
// callback is replaced by its clone.
osg::ref_ptr<ZTReaderWriterOptions> createModelOptions(const std::string& directory,
                                                       const ZTReaderWriterOptions* options);

// The bin's model, loaded without the object cache and prepared for
// instancing under `transform` (positions are multiplied by it), or null
// when the bin has no instances or the model does not load (both logged,
// terrain class, alert).
osg::ref_ptr<osg::Node> createObjectInstances(const ObjectInstanceBin& bin, const osg::Matrix& transform,
                                              osg::ref_ptr<ZTReaderWriterOptions> options);

} // namespace zentor

// The random-object models of a terrain material: its "object-group"
// entries, each a visibility range and a list of objects, and every object
// the model files it scatters with its coverage, spacing and heading mode.
// Models load on first use, once per object, and are shared by every tile
// that places them.
//
//   ZTSharedPtr<ZTMatModelGroup> group = new ZTMatModelGroup(groupNode, 9000.0f);
//   ZTMatModel* object = group->object_at(0);
//   osg::ref_ptr<osg::Node> model = object->pick_model(propRoot, &mtState);
//
// Threads: tiles of several database pager threads place the same objects
// at once. An object's models load once, under the object's own mutex, and
// are never replaced; load_models, model_count and pick_model may be called
// from any thread (each caller brings its own generator state). The rest is
// set at construction and only read afterwards.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <osg/Node>
#include <osg/ref_ptr>

#include <zentor/math/ZTRandom.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTMatModel : public ZTReferenced {
public:
    enum HeadingType { HEADING_FIXED = 0, HEADING_BILLBOARD = 1, HEADING_RANDOM = 2, HEADING_MASK = 3 };

    ZTMatModel(const ZTPropertyNode* node, double range_m);
    ~ZTMatModel();

    ZTMatModel(const ZTMatModel&) = delete;
    ZTMatModel& operator=(const ZTMatModel&) = delete;

    // Loads every path once; a file that does not load leaves an empty node
    // in its slot ("Failed to load object ", class input, alert).
    void load_models(ZTPropertyNode* prop_root);
    std::size_t model_count(ZTPropertyNode* prop_root);
    // A model drawn at random (loading them first).
    osg::ref_ptr<osg::Node> pick_model(ZTPropertyNode* prop_root, ZTMtState* state);

    // How an object's model file is read: the model library's loadModel,
    // which sets itself here when the program starts (this folder sits below
    // the model loaders). Null loads nothing: every path fails to load.
    using ModelLoader = osg::ref_ptr<osg::Node> (*)(const std::string& path, ZTPropertyNode* prop_root);
    static void setModelLoader(ModelLoader loader);

    double coverage_area() const { return _coverage_m2; }
    double spacing() const { return _spacing_m; }
    double visible_range() const { return _range_m; }
    HeadingType heading_mode() const { return _heading_type; }
    const std::vector<std::string>& paths() const { return _paths; }

    // Twice the range for 10% of the draws, 1.5 times for 30%, else the range.
    double jittered_range(ZTMtState* state) const;
    // The same with the random number given.
    double jittered_range_for(double r) const;

private:
    std::vector<std::string> _paths;
    std::vector<osg::ref_ptr<osg::Node>> _models;
    bool _models_loaded = false;
    double _coverage_m2;
    double _spacing_m;
    double _range_m;
    HeadingType _heading_type = HEADING_FIXED;
    std::mutex _loadMutex;
};

class ZTMatModelGroup : public ZTReferenced {
public:
    // Reads "range-m" (default range_m) and every "object" child with a
    // "path" ("No path supplied for object" otherwise, class input, alert).
    ZTMatModelGroup(const ZTPropertyNode* node, float range_m);
    ~ZTMatModelGroup();

    double visible_range() const { return _range_m; }
    std::size_t object_count() const { return _objects.size(); }
    // No range check: stay below object_count.
    ZTMatModel* object_at(int index) const { return _objects[index].get(); }

private:
    double _range_m;
    std::vector<ZTSharedPtr<ZTMatModel>> _objects;
};

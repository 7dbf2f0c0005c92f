/*
 * Builds random-object descriptions from property nodes and loads their model files when they are
 * first needed. A group reads its range and passes it to each object; an object copies its
 * settings from the node at construction. Counting or picking models goes through load_models
 * first, which fetches files through a loader function registered for the whole program. That
 * loader has to be set before the first load, because an object loads only once.
 */
#include <zentor/scene/material/matmodel.hxx>

#include <atomic>

#include <osg/AlphaFunc>
#include <osg/StateSet>

#include <zentor/debug/logstream.hxx>

namespace {
// Atomic because pager threads read it while loading. Its null start value is set before any
// run-time initialiser runs, so another file's static initialiser may already register a loader.
std::atomic<ZTMatModel::ModelLoader> modelLoader{nullptr};
} // namespace

void ZTMatModel::setModelLoader(ModelLoader loader)
{
    modelLoader.store(loader);
}

ZTMatModel::ZTMatModel(const ZTPropertyNode* node, double range_m)
    : _coverage_m2(node->getDoubleValue("coverage-m2", 1000000)),
      _spacing_m(node->getDoubleValue("spacing-m", 20)),
      _range_m(range_m)
{
    // A coverage of 500 becomes 1000; exactly 1000 is kept.
    if (_coverage_m2 < 1000) {
        ZT_LOG(ZT_INPUT, ZT_ALERT,
               "Random object coverage " << _coverage_m2 << " is too small, forcing, to 1000");
        _coverage_m2 = 1000;
    }
    for (const auto& path : node->getChildren("path")) _paths.push_back(path->getStringValue());

    // The comparison is case-sensitive: "Random" counts as unknown and ends up fixed.
    const std::string headingType = node->getStringValue("heading-type", "fixed");
    if (headingType == "fixed") _heading_type = HEADING_FIXED;
    else if (headingType == "billboard") _heading_type = HEADING_BILLBOARD;
    else if (headingType == "random") _heading_type = HEADING_RANDOM;
    else if (headingType == "mask") _heading_type = HEADING_MASK;
    else {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "Unknown heading type: " << headingType << "; using 'fixed' instead.");
        _heading_type = HEADING_FIXED;
    }
}

ZTMatModel::~ZTMatModel() = default;

void ZTMatModel::load_models(ZTPropertyNode* prop_root)
{
    std::lock_guard<std::mutex> lock(_loadMutex);
    // Tested under the mutex, so a thread that waited for another's load sees the finished list
    // and returns. After that _models no longer changes, which lets the callers read it without
    // the lock.
    if (_models_loaded) return;
    for (const std::string& path : _paths) {
        const ModelLoader load = modelLoader.load();
        osg::ref_ptr<osg::Node> entity = load ? load(path, prop_root) : nullptr;
        if (entity) {
            if (_heading_type == HEADING_BILLBOARD) {
                osg::StateSet* stateSet = entity->getOrCreateStateSet();
                // Discards fragments with alpha of 0.01 or less, and OVERRIDE carries this over
                // the settings of state sets further down the model.
                stateSet->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.01f),
                                               osg::StateAttribute::OVERRIDE);
                stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
            }
            // The model is shared by every tile that places it, on several
            // pager threads: its bounds are computed now, once, rather than
            // lazily by whichever tile asks first.
            entity->getBound();
            _models.push_back(entity);
        } else {
            ZT_LOG(ZT_INPUT, ZT_ALERT, "Failed to load object " << path);
            // One entry per path, always.
            _models.push_back(new osg::Node);
        }
    }
    // Set even when paths failed, so a missing file is reported once and not tried again.
    _models_loaded = true;
}

std::size_t ZTMatModel::model_count(ZTPropertyNode* prop_root)
{
    load_models(prop_root);
    return _models.size();
}

osg::ref_ptr<osg::Node> ZTMatModel::pick_model(ZTPropertyNode* prop_root, ZTMtState* state)
{
    load_models(prop_root);
    // Null only for an object without paths; a path that failed yields its empty node instead.
    if (_models.empty()) return nullptr;
    const double r = ztMtRandom(state);
    // With 4 models, 0.6 gives 2.4 and so index 2, while 1.0 gives 4, which the next check lowers
    // to 3.
    std::size_t index = static_cast<std::size_t>(r * static_cast<int>(_models.size()));
    // ztMtRandom may give 1.0 itself.
    if (index >= _models.size()) index = _models.size() - 1;
    return _models[index];
}

// For a range of 9000, a draw of 0.05 gives 18000, 0.25 gives 13500, and 0.4 or more gives 9000.
double ZTMatModel::jittered_range_for(double r) const
{
    if (r < 0.1) return 2.0 * _range_m;
    if (r < 0.4) return 1.5 * _range_m;
    return _range_m;
}

double ZTMatModel::jittered_range(ZTMtState* state) const { return jittered_range_for(ztMtRandom(state)); }

ZTMatModelGroup::ZTMatModelGroup(const ZTPropertyNode* node, float range_m)
    : _range_m(node->getDoubleValue("range-m", range_m))
{
    for (const auto& object : node->getChildren("object")) {
        // Skipped objects take no index: if the second of three children has no path, the third
        // becomes object 1.
        if (object->hasChild("path")) {
            _objects.push_back(new ZTMatModel(object.get(), _range_m));
        } else {
            ZT_LOG(ZT_INPUT, ZT_ALERT, "No path supplied for object");
        }
    }
}

ZTMatModelGroup::~ZTMatModelGroup() = default;

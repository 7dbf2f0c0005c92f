/*
 * Draws many copies of one model by hardware instancing. A bin collects position, rotation, scale
 * and colour for each copy, from a list file or from insert(). createObjectInstances() loads the
 * model once, packs the instances into shared arrays and sends InstancingVisitor through the model
 * to attach them to its geometries. The bin's effect decides whether colours take part, both in
 * how list lines are read and in whether a colour array exists. The bounding box callback later
 * reads the same arrays back from each geometry, so attribute numbers and packing must agree
 * between them.
 */
#include <zentor/scene/tgdb/ObjectInstanceBin.hxx>

#include <algorithm>
#include <cmath>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/VertexAttribDivisor>
#include <osgDB/ReadFile>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/ObjectListLines.hxx>
#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

// The visitor binds the arrays and divisors to these numbers and the bounding box callback looks
// them up again, so a change here must also suit the shaders of the effects.
constexpr unsigned POSITION_ATTRIBUTE = 6;
constexpr unsigned ROTATION_SCALE_ATTRIBUTE = 7;
constexpr unsigned COLOR_ATTRIBUTE = 10;

std::string lowerExtension(const std::string& fileName) { return ZTPath(fileName).lowerExtension(); }

} // namespace

const char* const ObjectInstanceBin::DEFAULT_EFFECT = "Effects/object-instancing";
const char* const ObjectInstanceBin::COLORED_EFFECT = "Effects/object-instancing-colored";

ObjectInstanceBin::ObjectInstanceBin(const std::string& modelFileName, const std::string& effect,
                                     const ZTPath& stgPath, const ZTPath& listPath)
    : _stgPath(stgPath), _modelFileName(modelFileName), _effect(effect == "default" ? DEFAULT_EFFECT : effect),
      _coloredEffects{COLORED_EFFECT}
{
    // A null path is the way to get an empty bin that is filled through insert(). The effect and
    // the set of coloured effects are already initialised here, which readListFile() needs to
    // choose the line format.
    if (listPath.isNull()) return;
    try {
        readListFile(listPath);
    } catch (const std::exception& e) {
        // Pager threads must not see a failure of one list: keep what was read.
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Error reading " << listPath << ": " << e.what());
    }
}

void ObjectInstanceBin::insert(const osg::Vec3f& position, const osg::Vec3f& rotation, float scale,
                               const osg::Vec4f& color)
{
    ObjectInstance instance;
    // The fourth components are padding; createObjectInstances() drops them and puts the scale in
    // the rotation's place instead.
    instance.position = osg::Vec4f(position, 0.0f);
    instance.rotation = osg::Vec4f(rotation, 0.0f);
    instance.scale = scale;
    instance.color = color;
    _instances.push_back(instance);
}

bool ObjectInstanceBin::isColored() const { return _coloredEffects.count(_effect) != 0; }

void ObjectInstanceBin::readListFile(const ZTPath& listPath)
{
    // The effect is fixed by now, so one lookup serves the whole file. It must be known beforehand
    // because seven numbers are position, rotation and scale without colours, but position and
    // colour with them.
    const bool colored = isColored();
    std::vector<double> n;
    const bool opened = forEachObjectListLine(listPath, [&](const std::string& line) {
        const bool clean = parseObjectListNumbers(line, n);
        auto f = [&n](std::size_t i) { return static_cast<float>(n[i]); };
        // The size test keeps a short line from being indexed past its end; such a line is then
        // rejected by the switch below.
        const osg::Vec3f position = n.size() >= 3 ? osg::Vec3f(f(0), f(1), f(2)) : osg::Vec3f();
        osg::Vec3f rotation;
        float scale = 1.0f;
        osg::Vec4f color;
        bool good = clean;
        if (good && !colored) {
            switch (n.size()) {
            case 3: break;
            case 4: scale = f(3); break;
            case 6: rotation.set(f(3), f(4), f(5)); break;
            case 7: rotation.set(f(3), f(4), f(5)); scale = f(6); break;
            default: good = false;
            }
        } else if (good) {
            // The colour is always the last four numbers, wherever the optional parts end: with 8
            // numbers c is 4, after position and scale; with 11 it is 7. The guard keeps the
            // unsigned subtraction from wrapping on short lines.
            const std::size_t c = n.size() >= 4 ? n.size() - 4 : 0;
            switch (n.size()) {
            case 7: break;
            case 8: scale = f(3); break;
            case 10: rotation.set(f(3), f(4), f(5)); break;
            case 11: rotation.set(f(3), f(4), f(5)); scale = f(6); break;
            default: good = false;
            }
            if (good) color.set(f(c), f(c + 1), f(c + 2), f(c + 3));
        }
        if (!good) {
            ZT_LOG(ZT_TERRAIN, ZT_WARN,
                   "Error parsing instanced object entry in: " << listPath << " line: \"" << line << "\"");
            // This leaves only the lambda, so just the one line is skipped.
            return;
        }
        insert(position, rotation, scale, color);
    });
    if (!opened) ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to open " << listPath);
}

// --- instancing ----------------------------------------------------------------------

InstancingVisitor::InstancingVisitor(osg::Vec3Array* positions, osg::Vec4Array* rotationsAndScales,
                                     osg::Vec4Array* colors)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _positions(positions), _rotationsAndScales(rotationsAndScales),
      _colors(colors)
{
}

void InstancingVisitor::apply(osg::Geode& geode)
{
    // Only effect geodes are instanced; a plain geode is left as it is and merely traversed.
    if (EffectGeode* effectGeode = dynamic_cast<EffectGeode*>(&geode)) {
        const unsigned instances = _positions ? _positions->size() : 0u;
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            osg::Drawable* drawable = geode.getDrawable(i);
            // Recorded before the geometry test, so drawables of other kinds also count towards
            // the warning in createObjectInstances().
            _drawables.insert(drawable);
            osg::Geometry* geometry = drawable->asGeometry();
            if (!geometry) continue;
            // The instance arrays advance per copy and not per vertex, so they are drawn from
            // buffer objects and not compiled into a display list.
            geometry->setUseDisplayList(false);
            geometry->setUseVertexBufferObjects(true);
            geometry->setDataVariance(osg::Object::STATIC);
            // The vertex array describes one copy at the model's origin. Without this callback the
            // geometry would be culled by that small box although its copies lie elsewhere.
            geometry->setComputeBoundingBoxCallback(new ObjectInstanceBoundingBoxCallback);
            // The arrays hold one element per instance despite the per-vertex binding; the
            // divisors set on the geode's state set below make them advance once per copy.
            geometry->setVertexAttribArray(POSITION_ATTRIBUTE, _positions.get(), osg::Array::BIND_PER_VERTEX);
            geometry->setVertexAttribArray(ROTATION_SCALE_ATTRIBUTE, _rotationsAndScales.get(),
                                           osg::Array::BIND_PER_VERTEX);
            if (_colors) geometry->setVertexAttribArray(COLOR_ATTRIBUTE, _colors.get(), osg::Array::BIND_PER_VERTEX);
            for (unsigned p = 0; p < geometry->getNumPrimitiveSets(); ++p)
                geometry->getPrimitiveSet(p)->setNumInstances(static_cast<int>(instances));
            // A bound computed before the arrays were attached would be stale, so it is discarded
            // last.
            geometry->dirtyBound();
        }
        _geodes.insert(effectGeode);
        osg::StateSet* ss = geode.getOrCreateStateSet();
        ss->setAttributeAndModes(new osg::VertexAttribDivisor(POSITION_ATTRIBUTE, 1));
        ss->setAttributeAndModes(new osg::VertexAttribDivisor(ROTATION_SCALE_ATTRIBUTE, 1));
        if (_colors) ss->setAttributeAndModes(new osg::VertexAttribDivisor(COLOR_ATTRIBUTE, 1));
    }
    traverse(geode);
}

osg::BoundingBox ObjectInstanceBoundingBoxCallback::computeBound(const osg::Drawable& drawable) const
{
    osg::BoundingBox own;
    osg::BoundingBox box;
    const osg::Geometry* geometry = drawable.asGeometry();
    if (!geometry) return box;

    if (const auto* v = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray()))
        for (const osg::Vec3f& p : *v) own.expandBy(p);
    else if (const auto* vd = dynamic_cast<const osg::Vec3dArray*>(geometry->getVertexArray()))
        for (const osg::Vec3d& p : *vd) own.expandBy(p);
    // This is the full diagonal of one copy: extents of 2, 3 and 6 give 2 * sqrt(0.25 * 49) = 7.
    // It is used in place of the extents because each copy may be rotated differently. A model
    // without vertices gives 0.
    const float d = own.valid() ? 2.0f * std::sqrt(0.25f * ((own.xMax() - own.xMin()) * (own.xMax() - own.xMin()) +
                                                            (own.yMax() - own.yMin()) * (own.yMax() - own.yMin()) +
                                                            (own.zMax() - own.zMin()) * (own.zMax() - own.zMin())))
                                : 0.0f;

    if (const auto* positions = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexAttribArray(POSITION_ATTRIBUTE)))
        for (const osg::Vec3f& p : *positions) box.expandBy(p);
    // Starting at 1 means that scales below 1 never shrink the margin. The largest scale serves
    // for all copies: with scales 0.5 and 1.5 and a diagonal of 7, the box of positions grows by
    // 10.5 on each side.
    float s = 1.0f;
    if (const auto* rs = dynamic_cast<const osg::Vec4Array*>(geometry->getVertexAttribArray(ROTATION_SCALE_ATTRIBUTE)))
        for (const osg::Vec4f& r : *rs) s = std::max(s, r.w());

    const float grow = s * d;
    box.xMin() -= grow;
    box.yMin() -= grow;
    box.zMin() -= grow;
    box.xMax() += grow;
    box.yMax() += grow;
    box.zMax() += grow;
    return box;
}

// --- loading ---------------------------------------------------------------------------

osg::ref_ptr<ZTReaderWriterOptions> createModelOptions(const std::string& directory,
                                                       const ZTReaderWriterOptions* options)
{
    osg::ref_ptr<ZTReaderWriterOptions> copy = ZTReaderWriterOptions::createFrom(options);
    // The inherited search paths are dropped so that the order below is the whole order: scenery
    // root first, then KADREL_ROOT when set, then OV_ROOT.
    copy->getDatabasePathList().clear();
    if (!directory.empty()) {
        ZTPath scenery(directory);
        // Three steps up lead from the directory to the root that model names are relative to:
        // from "a/b/c/d" to "a".
        scenery.append("..");
        scenery.append("..");
        scenery.append("..");
        copy->getDatabasePathList().push_back(scenery.utf8Str());
    }
    const std::string kadrelRoot = options ? options->getPluginStringData("Zentor::KADREL_ROOT") : std::string();
    if (!kadrelRoot.empty()) copy->getDatabasePathList().push_back(kadrelRoot);
    copy->getDatabasePathList().push_back(options ? options->getPluginStringData("Zentor::OV_ROOT")
                                                  : copy->getPluginStringData("Zentor::OV_ROOT"));
    // The model data is cloned so that this load does not share the object held by the caller's
    // options.
    if (options && options->getModelData()) copy->setModelData(options->getModelData()->clone());
    return copy;
}

osg::ref_ptr<osg::Node> createObjectInstances(const ObjectInstanceBin& bin, const osg::Matrix& transform,
                                              osg::ref_ptr<ZTReaderWriterOptions> options)
{
    const std::string extension = lowerExtension(bin.getModelFileName());
    osg::ref_ptr<ZTReaderWriterOptions> loadOptions = createModelOptions(bin.getPath().dir(), options.get());
    options = nullptr;
    loadOptions->setMakeEffects(extension == "ac");
    loadOptions->setDefaultEffect(bin.getEffect());
    // The visitor changes the loaded nodes in place. A model shared through the cache would show
    // these instances wherever else it is used.
    loadOptions->setObjectCacheHint(osgDB::Options::CACHE_NONE);

    // Tested before the load, so an empty bin costs no file access. Callers must expect null here
    // and after a failed load.
    if (bin.getNumInstances() == 0) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, bin.getPath() << " has zero instances.");
        return nullptr;
    }

    osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(bin.getModelFileName(), loadOptions.get());
    if (!model) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, bin.getPath() << ": Failed to load '" << bin.getModelFileName() << "'");
        return nullptr;
    }
    if (extension == "ac") model->setNodeMask(nodemask::SCENERY_MODEL);
    if (extension == "xml")
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               bin.getPath() << ": Models "
                             << "defined using XML files ('" << bin.getModelFileName()
                             << "' are not supported for instancing. Instances may not be rendered "
                             << "correctly");

    osg::ref_ptr<osg::Vec3Array> positions = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> rotations = new osg::Vec4Array;
    // A null colour array is what switches colours off: the visitor then sets neither attribute 10
    // nor its divisor.
    osg::ref_ptr<osg::Vec4Array> colors = bin.isColored() ? new osg::Vec4Array : nullptr;
    positions->reserve(bin.getNumInstances());
    rotations->reserve(bin.getNumInstances());
    for (std::size_t i = 0; i < bin.getNumInstances(); ++i) {
        const ObjectInstanceBin::ObjectInstance& instance = bin.getInstance(i);
        const osg::Vec3f p(instance.position.x(), instance.position.y(), instance.position.z());
        // Only the position goes through the transform, as a row vector: a translation by (10, 0,
        // 0) takes (1, 2, 3) to (11, 2, 3). Rotation and scale are passed on as stored, the scale
        // in the w that the bounding box callback reads.
        positions->push_back(p * transform);
        rotations->push_back(osg::Vec4f(instance.rotation.x(), instance.rotation.y(), instance.rotation.z(),
                                        instance.scale));
        if (colors) colors->push_back(instance.color);
    }

    InstancingVisitor visitor(positions.get(), rotations.get(), colors.get());
    // The arrays must be complete by now, since the visitor takes the instance count from the size
    // of the position array.
    model->accept(visitor);
    if (visitor.getDrawables().size() > 1)
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               bin.getPath() << ": Model '" << bin.getModelFileName() << "' has more than one drawable. "
                             << "It is highly recommended that models used for instancing have "
                             << "only one drawable/object.");
    return model;
}

} // namespace zentor

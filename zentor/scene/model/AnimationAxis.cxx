// Axes and centres of animations: given as numbers in the element, or drawn
// as a one-line object in the model (hidden once it has served, its line
// cached for the other animations of the model).
#include <zentor/scene/model/animation.hxx>

#include <cfloat>
#include <cmath>

#include <osg/Geode>
#include <osg/TemplatePrimitiveFunctor>
#include <osg/Transform>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// Hands each line of a drawable to the collector; other primitives give nothing.
struct LineFunctor {
    LineCollector* collector = nullptr;
    // The functor template has calls for points, lines, triangles and quads, so the empty
    // overloads must exist for it to compile.
    void operator()(const osg::Vec3&, bool) {}
    void operator()(const osg::Vec3& a, const osg::Vec3& b, bool) { collector->addLine(a, b); }
    void operator()(const osg::Vec3&, const osg::Vec3&, const osg::Vec3&, bool) {}
    void operator()(const osg::Vec3&, const osg::Vec3&, const osg::Vec3&, const osg::Vec3&, bool)
    {
    }
};

// Scales the axis to length 1. An axis of zero or almost zero length stays as it is, since
// dividing by that length could give NaN or infinite components.
void normalizeAxis(osg::Vec3d& axis)
{
    const double length = axis.length();
    if (length > 8 * DBL_MIN) axis /= length;
}

void reportAxisFailure(const std::string& details, const std::string& log, const std::string& name,
                       const std::string& path)
{
    zentor::reportFailure(zentor::Error::Misconfigured, zentor::Failure::XMLModelLoad,
                          details + name, ZTPath(path));
    ZT_LOG(ZT_IO, ZT_DEV_ALERT, log << name << " in file: " << path);
}

} // namespace

// All children are traversed, so a line below a switch or a level of detail node is found even
// while that branch is not shown.
LineCollector::LineCollector(bool orderByXyz, bool swap)
    : osg::NodeVisitor(osg::NodeVisitor::NODE_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN),
      _orderByXyz(orderByXyz), _swap(swap)
{
}

void LineCollector::apply(osg::Transform& transform)
{
    // The transform adds its own matrix to those gathered above it; putting the old one back keeps
    // it from leaking into siblings. When no matrix can be computed the subtree is skipped.
    const osg::Matrixd saved = _matrix;
    if (transform.computeLocalToWorldMatrix(_matrix, this)) traverse(transform);
    _matrix = saved;
}

void LineCollector::apply(osg::Geode& geode)
{
    osg::TemplatePrimitiveFunctor<LineFunctor> functor;
    functor.collector = this;
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
        if (osg::Drawable* drawable = geode.getDrawable(i)) drawable->accept(functor);
}

void LineCollector::addLine(const osg::Vec3f& a, const osg::Vec3f& b)
{
    // Segments are stored with the gathered matrix applied. The xyz order below compares the
    // untransformed vertices, the x order the transformed ones.
    const osg::Vec3f ta = a * _matrix;
    const osg::Vec3f tb = b * _matrix;
    bool greater;
    if (_orderByXyz) {
        // A difference of at most 1e-5 counts as a tie and passes the choice to the next
        // coordinate: (1, 0, 0) and (1, 2, 0) tie in x, so the second is the greater by its y.
        if (std::fabs(b.x() - a.x()) > 1e-5f)
            greater = a.x() > b.x();
        else if (std::fabs(b.y() - a.y()) > 1e-5f)
            greater = a.y() > b.y();
        else
            greater = a.z() > b.z();
    } else {
        greater = ta.x() > tb.x();
    }
    // From the greater vertex to the other one; with swap the other way.
    const osg::Vec3f& high = greater ? ta : tb;
    const osg::Vec3f& low = greater ? tb : ta;
    // With an identity matrix, (0, 0, 0) and (1, 0, 0) give start (1, 0, 0) and direction (-1, 0,
    // 0); with swap, start (0, 0, 0) and direction (1, 0, 0).
    const osg::Vec3f& start = _swap ? low : high;
    const osg::Vec3f& end = _swap ? high : low;
    _segments.push_back({start, end - start});
}

// Returns the line held in the cache of data, or null with center and axis untouched, so that the
// caller can fall back to numbers. The axis keeps the length of the line.
const ZTLineSegment* ZTAnimation::setCenterAndAxisFromObject(osg::Node* node, osg::Vec3d& center,
                                                             osg::Vec3d& axis,
                                                             ZTAnimationData& data,
                                                             const std::string& axisName) const
{
    const ZTPropertyNode* axisNode = config()->getNode(axisName);
    const bool isExplicit = axisNode != nullptr;
    // Without an axis element the name is derived: "Prop" and "axis" give "Prop-axis". An axis
    // element without an object name gives an empty one, which ends the search.
    const std::string objectName =
        isExplicit ? axisNode->getStringValue("object-name", "")
                   : config()->getStringValue("object-name", "") + "-" + axisName;
    if (objectName.empty()) return nullptr;

    // A cached line keeps the direction it got when first read; the order and swap elements below
    // are not consulted again.
    const ZTLineSegment* segment = data.findLineSegment(objectName);
    if (!segment) {
        if (!node) return nullptr;
        FindGroupVisitor find(objectName);
        node->accept(find);
        osg::Group* object = find.getGroup();
        if (!object) {
            // A derived name is just a try, so its absence is silent; a name the element gives
            // itself must exist and is reported.
            if (isExplicit)
                reportAxisFailure("Could not find object for axis animation:",
                                  "Could not find at least one of the following objects for axis "
                                  "animation: ",
                                  objectName, data.path);
            return nullptr;
        }
        bool orderByXyz;
        // The presence of these elements counts, not their value, and xyz wins over x. With
        // neither, the loader options decide, and options of another type mean the x order.
        if (axisNode && axisNode->hasChild("order-by-xyz"))
            orderByXyz = true;
        else if (axisNode && axisNode->hasChild("order-by-x"))
            orderByXyz = false;
        else {
            const auto* options = dynamic_cast<const zentor::ZTReaderWriterOptions*>(data.options);
            orderByXyz = options && options->getAxisVertexOrderXYZ();
        }
        const bool swap = axisNode && axisNode->hasChild("swap-axis-direction");

        // Visitors do not enter a node whose mask is 0, so the object is unmasked before the
        // search. If no line is found it stays visible.
        object->setNodeMask(0xffffffffu);
        LineCollector collector(orderByXyz, swap);
        object->accept(collector);
        if (collector.getLineSegments().empty()) {
            reportAxisFailure("Could not find valid line segment for axis animation:",
                              "Could not find a valid line segment for animation:  ", objectName,
                              data.path);
            return nullptr;
        }
        // The first line found is the axis and further ones are ignored. It is copied into the
        // cache because the collector ends with this block.
        const LineCollector::Segment& first = collector.getLineSegments().front();
        data.lineSegments[objectName] =
            ZTLineSegment{osg::Vec3d(first.start), osg::Vec3d(first.direction)};
        segment = data.findLineSegment(objectName);
        object->setNodeMask(0);
    }
    center = segment->start + segment->direction / 2;
    axis = segment->direction;
    return segment;
}

void ZTAnimation::readRotationCenterAndAxis(osg::Node* node, osg::Vec3d& center, osg::Vec3d& axis,
                                            ZTAnimationData& data, const std::string& centerName,
                                            const std::string& axisName) const
{
    // Sources in order: a line object, two points, a plain direction. With a line object the
    // centre element is not read.
    center = osg::Vec3d();
    if (setCenterAndAxisFromObject(node, center, axis, data, axisName)) {
        normalizeAxis(axis);
        return;
    }
    // Points (0, 0, 0) and (0, 0, 2) give centre (0, 0, 1) and axis (0, 0, 2), which becomes (0,
    // 0, 1) when normalized.
    if (config()->hasValue(axisName + "/x1-m")) {
        const osg::Vec3d p1 = readVec3(axisName, "1-m");
        const osg::Vec3d p2 = readVec3(axisName, "2-m");
        center = (p1 + p2) / 2;
        axis = p2 - p1;
    } else {
        axis = readVec3(axisName, "");
    }
    normalizeAxis(axis);
    // The centre found so far is the default for each coordinate, so an element giving just x
    // keeps the y and z of the midpoint.
    center = readVec3(centerName, "-m", center);
}

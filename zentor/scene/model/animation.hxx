// Model animations: every "animation" element of a model file becomes
// transforms, switches, callbacks and state in the model's scene graph, driven
// by the property tree.
//
//   ZTAnimationData data;                 // filled once per model by the loader
//   data.node = modelRoot; data.modelRoot = props; data.path = file;
//   for (each animation element e, index i) {
//       data.configNode = e; data.index = i;
//       ZTAnimation::animate(data);       // false for an unknown "type"
//   }
//
// An animation object lives only inside animate(): it finds the named
// objects below data.node, wraps the matching children of each parent group
// into one animation group (createAnimationGroup) and leaves that group, with
// its callbacks, in the scene graph.
//
// Threads: animate() runs on whichever thread loads the model (the main
// thread for files opened directly, a database pager thread for paged
// content), for several models at once; what animations share across models
// (the normalize state set) is made once under a lock. The callbacks they
// install run in the traversals of the frame: update callbacks on the
// update thread, cull-time transforms on the cull threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <osg/Group>
#include <osg/Matrixd>
#include <osg/NodeVisitor>
#include <osg/StateSet>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osgDB/Options>

#include <zentor/props/condition.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/ZTExpression.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

// One straight line: a start point and the direction to its end point.
struct ZTLineSegment {
    osg::Vec3d start;
    osg::Vec3d direction;
};

// What the model loader hands to the animation factory for each element.
class ZTAnimationData {
public:
    osg::Node* node = nullptr;              // the model's root group
    ZTPropertyNode* configNode = nullptr;   // the current animation element
    ZTPropertyNode* modelRoot = nullptr;    // property paths resolve against this
    const osgDB::Options* options = nullptr;
    std::string path;                       // the model file, for failure reports
    std::int32_t index = 0;                 // position among the animation elements
    // Axis lines taken from named objects, shared by all animations of the model.
    std::map<std::string, ZTLineSegment> lineSegments;

    // The cached segment of that object name, or null.
    const ZTLineSegment* findLineSegment(const std::string& name) const;
};

class ZTAnimation : public osg::NodeVisitor {
public:
    explicit ZTAnimation(ZTAnimationData& data);
    // Reports the objects never found.
    ~ZTAnimation() override;

    // The factory: builds the animation of the element's "type" and applies it
    // to data.node. False for a type it does not know.
    static bool animate(ZTAnimationData& data);

    // Applies the animation to the model below node.
    void apply(osg::Node* node);
    virtual void apply(osg::ref_ptr<osg::Node>& node) { apply(node.get()); }
    void apply(osg::Group& group) override;
    using osg::NodeVisitor::apply;

    // Marks the animation as found and sets or clears the node's hot bit.
    virtual void install(osg::Node& node);
    // Makes the node carrying the animation, adds it to parent and returns it;
    // null leaves the objects where they are.
    virtual osg::Group* createAnimationGroup(osg::Group& parent);

    // The element's "condition", read anew; null when absent.
    ZTSharedPtr<ZTCondition> getCondition() const;
    std::string getName() const { return _name; }

    // The shared state set with GL_NORMALIZE on.
    static osg::StateSet* getNormalizeStateSet();

    // The element's child `name` as a simplified expression: its first child
    // read as an expression, or its own number; null for none or a constant 0.
    ZTSharedPtr<ZTExpression<double>> readOptionalValue(const char* name) const;
    // prefix/x<suffix>, prefix/y<suffix>, prefix/z<suffix> of the element.
    osg::Vec3d readVec3(const std::string& prefix, const std::string& suffix,
                        const osg::Vec3d& defaults = osg::Vec3d()) const;

    // The centre and unit axis: from an axis object, else from the element's
    // two points or direction, then the centre elements.
    void readRotationCenterAndAxis(osg::Node* node, osg::Vec3d& center, osg::Vec3d& axis,
                                   ZTAnimationData& data, const std::string& centerName,
                                   const std::string& axisName) const;
    // The line of the axis object (named by axisName/object-name, else
    // <first object-name>-<axisName>): centre at its midpoint, axis its
    // unnormalised direction. Null when there is none.
    const ZTLineSegment* setCenterAndAxisFromObject(osg::Node* node, osg::Vec3d& center,
                                                    osg::Vec3d& axis, ZTAnimationData& data,
                                                    const std::string& axisName) const;

    // Replaces the drawables of every geode by deep copies sharing textures.
    // A geode that other parents hold too (the glTF reader shares a mesh's
    // geodes among the nodes that name it) is first replaced, under the
    // parent it was reached from, by a copy of its own.
    class DrawableCloneVisitor : public osg::NodeVisitor {
    public:
        DrawableCloneVisitor();
        void apply(osg::Geode& geode) override;
        using osg::NodeVisitor::apply;
    };

protected:
    const ZTPropertyNode* config() const { return _configNode.get(); }
    ZTPropertyNode* modelRoot() const { return _modelRoot; }
    ZTAnimationData& data() const { return *_data; }

private:
    void installMatching(osg::Group& group, const std::vector<std::string>& names);
    bool isInstalled(const osg::Node* node) const;

    ZTAnimationData* _data;
    std::vector<std::string> _objectNames;
    bool _found = false;
    std::string _name;
    ZTSharedPtr<ZTPropertyNode> _configNode;
    ZTPropertyNode* _modelRoot;
    std::vector<osg::ref_ptr<osg::Node>> _installedNodes;
    bool _enableHot = true;
};

// A plain group named after the animation.
class ZTGroupAnimation : public ZTAnimation {
public:
    using ZTAnimation::ZTAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;
};

// Finds the first group of a name (its children are not searched).
class FindGroupVisitor : public osg::NodeVisitor {
public:
    explicit FindGroupVisitor(const std::string& name);
    void apply(osg::Group& group) override;
    using osg::NodeVisitor::apply;
    osg::Group* getGroup() const { return _group; }

private:
    std::string _name;
    osg::Group* _group = nullptr;
};

// Collects the lines below a node in its own coordinates (transforms at or
// below the visited node apply), each running from the greater vertex (by x,
// or by x, y, z with orderByXyz) to the other one, or back with swap.
class LineCollector : public osg::NodeVisitor {
public:
    struct Segment {
        osg::Vec3f start;
        osg::Vec3f direction;
    };
    LineCollector(bool orderByXyz, bool swap);
    void apply(osg::Transform& transform) override;
    void apply(osg::Geode& geode) override;
    using osg::NodeVisitor::apply;
    void addLine(const osg::Vec3f& a, const osg::Vec3f& b);
    const std::vector<Segment>& getLineSegments() const { return _segments; }

private:
    osg::Matrixd _matrix;
    std::vector<Segment> _segments;
    bool _orderByXyz;
    bool _swap;
};

// ---------------------------------------------------------------------------
// Value readers

// A number, or a range to draw it from ("random" child with "min" and "max").
struct ZTPersonalityValue {
    double value;
    double min;
    double max;
    ZTPersonalityValue(const ZTPropertyNode* configNode, const std::string& name, double def);
    explicit ZTPersonalityValue(double v = 0) : value(v), min(v), max(v) {}
};

// (operand × scale) + offset, both redrawn from their ranges at each evaluation.
ZTPersonalityScaleOffsetExpression* ztMakePersonalityScaleOffset(ZTExpression<double>* operand,
                                                                 const ZTPersonalityValue& scale,
                                                                 const ZTPersonalityValue& offset);
ZTPersonalityScaleOffsetExpression* ztMakePersonalityScaleOffset(
    ZTExpression<double>* operand, const ZTPropertyNode* configNode, const std::string& scaleName,
    const std::string& offsetName, double scaleDefault, double offsetDefault);

// The value of an animation element: "expression", else "property" (or the
// constant "starting-position"<suffix>) through "interpolation", or factor,
// "offset"<suffix> (or personality) and the clip "min"<suffix>/"max"<suffix>
// with the given defaults. Null for an unreadable expression.
ZTExpression<double>* ztReadAnimationValue(const ZTPropertyNode* configNode,
                                           ZTPropertyNode* modelRoot, const char* suffix,
                                           double defaultMin, double defaultMax);
// (input × factor) + offset, leaving out a factor of 1 and an offset of 0.
ZTExpression<double>* ztReadFactorOffset(const ZTPropertyNode* configNode,
                                         ZTExpression<double>* input,
                                         const std::string& factorName,
                                         const std::string& offsetName);
// (input + offset) × factor, likewise.
ZTExpression<double>* ztReadOffsetFactor(const ZTPropertyNode* configNode,
                                         ZTExpression<double>* input,
                                         const std::string& factorName,
                                         const std::string& offsetName);
osg::Vec3d ztReadVec3(const ZTPropertyNode* configNode, const std::string& prefix,
                      const std::string& suffix, const osg::Vec3d& defaults = osg::Vec3d());

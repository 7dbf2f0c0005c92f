// How animations read their driving values: expression trees of doubles from
// a property, a starting position or a full expression, shaped by factor and
// offset (or a per-instance random personality), a table and a clip.
#include <zentor/scene/model/animation.hxx>

#include <cfloat>

#include <zentor/math/ZTRandom.hxx>
#include <zentor/structure/ZTInterpTable.hxx>

using ExpressionPtr = ZTSharedPtr<ZTExpression<double>>;

namespace {

// Hands the expression to the caller without deleting it.
ZTExpression<double>* handOver(ExpressionPtr& e)
{
    // A plain get() would leave the caller with a dangling pointer whenever the local smart
    // pointer held the last reference.
    return e ? zentor::expression::detail::unowned(e) : nullptr;
}

} // namespace

// An absent element leaves value, min and max all at the default.
ZTPersonalityValue::ZTPersonalityValue(const ZTPropertyNode* configNode, const std::string& name,
                                       double def)
    : value(def), min(def), max(def)
{
    const ZTPropertyNode* node = configNode ? configNode->getNode(name) : nullptr;
    if (!node) return;
    // A random child gives a range: min 2 and max 4 with a draw of 0.25 give 2 + 0.25 * 2 = 2.5. A
    // missing bound falls back to 0 or 1, not to def.
    if (const ZTPropertyNode* random = node->getChild("random")) {
        min = random->getDoubleValue("min", 0.0);
        max = random->getDoubleValue("max", 1.0);
        value = min + ztRandom() * (max - min);
        return;
    }
    // A plain number is a range of zero width, so users of min and max need no separate case for
    // it.
    value = min = max = configNode->getDoubleValue(name, def);
}

ZTPersonalityScaleOffsetExpression* ztMakePersonalityScaleOffset(ZTExpression<double>* operand,
                                                                 const ZTPersonalityValue& scale,
                                                                 const ZTPersonalityValue& offset)
{
    // The ranges are passed on, not the values already drawn, so the expression has what it needs
    // to draw its own.
    return new ZTPersonalityScaleOffsetExpression(operand, scale.min, scale.max, offset.min,
                                                  offset.max);
}

ZTPersonalityScaleOffsetExpression* ztMakePersonalityScaleOffset(
    ZTExpression<double>* operand, const ZTPropertyNode* configNode, const std::string& scaleName,
    const std::string& offsetName, double scaleDefault, double offsetDefault)
{
    const ZTPersonalityValue scale(configNode, scaleName, scaleDefault);
    const ZTPersonalityValue offset(configNode, offsetName, offsetDefault);
    return ztMakePersonalityScaleOffset(operand, scale, offset);
}

// Multiplies first, then adds: input 10 with factor 2 and offset 5 gives 25. The result may be the
// input itself when both terms are neutral.
ZTExpression<double>* ztReadFactorOffset(const ZTPropertyNode* configNode,
                                         ZTExpression<double>* input,
                                         const std::string& factorName,
                                         const std::string& offsetName)
{
    ExpressionPtr value(input);
    const double factor = configNode->getDoubleValue(factorName, 1.0);
    // A neutral factor or offset adds no node, which keeps the tree evaluated for the value short.
    if (!(factor == 1.0)) value = new ZTScaleExpression<double>(value.get(), factor);
    const double offset = configNode->getDoubleValue(offsetName, 0.0);
    if (!(offset == 0.0)) value = new ZTBiasExpression<double>(value.get(), offset);
    return handOver(value);
}

// Adds first, then multiplies: input 10 with offset 5 and factor 2 gives 30, where
// ztReadFactorOffset gives 25. The two are not interchangeable.
ZTExpression<double>* ztReadOffsetFactor(const ZTPropertyNode* configNode,
                                         ZTExpression<double>* input,
                                         const std::string& factorName,
                                         const std::string& offsetName)
{
    ExpressionPtr value(input);
    const double offset = configNode->getDoubleValue(offsetName, 0.0);
    if (!(offset == 0.0)) value = new ZTBiasExpression<double>(value.get(), offset);
    const double factor = configNode->getDoubleValue(factorName, 1.0);
    if (!(factor == 1.0)) value = new ZTScaleExpression<double>(value.get(), factor);
    return handOver(value);
}

// Builds the tree from the inside out: source, then table or factor and offset, then clip. Returns
// null without an element or for an empty expression, so callers must check.
ZTExpression<double>* ztReadAnimationValue(const ZTPropertyNode* configNode,
                                           ZTPropertyNode* modelRoot, const char* suffix,
                                           double defaultMin, double defaultMax)
{
    if (!configNode) return nullptr;
    const std::string unit = suffix ? suffix : "";
    // A full expression replaces everything else: property, factor, offset, table and clip
    // elements beside it are not read.
    if (const ZTPropertyNode* expression = configNode->getChild("expression")) {
        const ZTPropertyNode* first = expression->getChild(0);
        if (!first) return nullptr;
        return ZTReadExpression<double>(modelRoot, first);
    }

    ExpressionPtr value;
    // A named property wins over the starting position and is created in the model's tree if it
    // does not exist yet, so the expression has a node to read from the start.
    const std::string property = configNode->getStringValue("property", "");
    if (!property.empty())
        value = new ZTPropertyExpression<double>(modelRoot ? modelRoot->getNode(property, true)
                                                           : nullptr);
    else
        value = new ZTConstExpression<double>(
            configNode->getDoubleValue("starting-position" + unit, 0.0));

    // A table ends the chain: factor, offset, min and max are not applied to its output.
    if (const ZTPropertyNode* interpolation = configNode->getChild("interpolation")) {
        ZTSharedPtr<ZTInterpTable> table(new ZTInterpTable(interpolation));
        value = new ZTInterpTableExpression<double>(value.get(), table.get(), 0);
        return handOver(value);
    }

    // The suffix goes on the starting position, offset, min and max but not on the factor: with
    // "-m" the names read are "offset-m" and plain "factor".
    const std::string offsetName = "offset" + unit;
    if (configNode->getBoolValue("use-personality", false))
        value = ztMakePersonalityScaleOffset(value.get(), configNode, "factor", offsetName, 1.0,
                                             0.0);
    else
        value = ztReadFactorOffset(configNode, value.get(), "factor", offsetName);

    // The clip comes last, so the bounds apply to the shaped value: 10 with factor 2 and offset 5
    // is 25, and a max of 20 makes it 20. Bounds at the limits of double add no clip.
    const double min = configNode->getDoubleValue("min" + unit, defaultMin);
    const double max = configNode->getDoubleValue("max" + unit, defaultMax);
    if (min > -DBL_MAX || max < DBL_MAX)
        value = new ZTClipExpression<double>(value.get(), min, max);
    return handOver(value);
}

// Prefix "axis" and suffix "1-m" read "axis/x1-m", "axis/y1-m" and "axis/z1-m". Each missing
// coordinate takes its own default.
osg::Vec3d ztReadVec3(const ZTPropertyNode* configNode, const std::string& prefix,
                      const std::string& suffix, const osg::Vec3d& defaults)
{
    return osg::Vec3d(configNode->getDoubleValue(prefix + "/x" + suffix, defaults.x()),
                      configNode->getDoubleValue(prefix + "/y" + suffix, defaults.y()),
                      configNode->getDoubleValue(prefix + "/z" + suffix, defaults.z()));
}

osg::Vec3d ZTAnimation::readVec3(const std::string& prefix, const std::string& suffix,
                                 const osg::Vec3d& defaults) const
{
    return ztReadVec3(config(), prefix, suffix, defaults);
}

// Returns an empty pointer when the element is absent, gives no expression or is constantly zero,
// so one test tells the caller that there is nothing to apply.
ZTSharedPtr<ZTExpression<double>> ZTAnimation::readOptionalValue(const char* name) const
{
    const ZTPropertyNode* child = config()->getChild(name);
    if (!child) return {};
    ExpressionPtr value;
    // An element with children holds an expression, of which the first child is read; one without
    // children holds a plain number.
    if (child->childCount() > 0) {
        const ZTPropertyNode* first = child->getChild(0);
        value = ZTReadExpression<double>(modelRoot(), first);
    } else {
        value = new ZTConstExpression<double>(child->getDoubleValue(0.0));
    }
    if (!value) return {};
    // Simplifying comes before the test so that a tree which folds to a constant is recognised. A
    // value that can change is kept even if it is zero now.
    value = value->simplify();
    if (!value || (value->isConst() && value->getValue() == 0.0)) return {};
    return value;
}

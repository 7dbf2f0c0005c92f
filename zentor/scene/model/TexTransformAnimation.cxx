// Texture transform animations: translation, rotation and trapezoid warp
// steps on the texture matrix of unit 0.
#include <zentor/scene/model/AnimationClasses.hxx>

#include <cfloat>

#include <osg/TexMat>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/scene/util/ZTVgu.hxx>

namespace {


osg::Vec3d normalised(osg::Vec3d v)
{
    const double length = v.length();
    // A vector too short to divide by becomes zero. For a translation this means that the step
    // leaves the matrix as it is, whatever its value.
    if (length <= DBL_MIN) return osg::Vec3d();
    return v / length;
}

// Bias, step, offset, factor, clip: the offset goes before the factor.
ZTDoubleExpressionPtr readTexValue(const ZTPropertyNode* config, ZTPropertyNode* root,
                                   const std::string& suffix)
{
    ZTDoubleExpressionPtr value;
    const std::string property = config->getStringValue("property", "");
    if (!property.empty())
        value = new ZTPropertyExpression<double>(root ? root->getNode(property, true) : nullptr);
    else
        value = new ZTConstExpression<double>(0.0);
    // With a table, its output goes through bias and step only; factor, offset and the limits are
    // read just for the case without one.
    const ZTPropertyNode* interpolation = config->getChild("interpolation");
    if (interpolation) {
        ZTSharedPtr<ZTInterpTable> table(new ZTInterpTable(interpolation));
        value = new ZTInterpTableExpression<double>(value.get(), table.get(), 0);
    }
    const double bias = config->getDoubleValue("bias", 0.0);
    if (!(bias == 0.0)) value = new ZTBiasExpression<double>(value.get(), bias);
    // The step works on the biased value, so the bias shifts where the steps fall. Swapping the
    // two would move the result itself instead.
    value = new ZTStepExpression<double>(value.get(), config->getDoubleValue("step", 0.0),
                                         config->getDoubleValue("scroll", 0.0));
    if (!interpolation) {
        // With offset 1 and factor 2 an input of 3 becomes (3 + 1) * 2 = 8, not 7. The offset name
        // carries the suffix, as in "offset-deg", while the factor name does not.
        value = ztReadOffsetFactor(config, value.get(), "factor", "offset" + suffix);
        const std::string minName = "min" + suffix, maxName = "max" + suffix;
        // One limit is enough to clip; the absent one is opened to the end of the double range.
        if (config->hasChild(minName) || config->hasChild(maxName))
            value = new ZTClipExpression<double>(value.get(),
                                                 config->getDoubleValue(minName, -DBL_MAX),
                                                 config->getDoubleValue(maxName, DBL_MAX));
    }
    return value->simplify();
}

} // namespace

void ZTTexTransformAnimation::Translation::transform(osg::Matrix& matrix)
{
    osg::Matrixd m;
    m.setTrans(_axis * value);
    // OSG multiplies row vectors from the left, so a matrix put in front acts on the coordinates
    // first. In a list of steps the last one therefore reaches the texture coordinates before the
    // earlier ones.
    matrix.preMult(m);
}

void ZTTexTransformAnimation::Rotation::transform(osg::Matrix& matrix)
{
    // The value is held in degrees and converted here: 90 becomes PI / 2.
    matrix.preMult(ztRotationAbout(_center, _axis, value * zentor::PI / 180));
}

void ZTTexTransformAnimation::Trapezoid::transform(osg::Matrix& matrix)
{
    const float p = float(value);
    // Corners as x, y pairs in the order (0,0), (1,0), (0,1), (1,1) of the unit square. A value of
    // 0 gives the square itself and so no warp.
    float q[8];
    switch (_side) {
    // Only the edge at x = 1 changes: with p = 0.5 it runs from y = -0.5 to 1.5 instead of 0 to 1.
    // The other cases stretch one edge in the same way.
    case RIGHT: {
        const float c[8] = {0, 0, 1, -p, 0, 1, 1, 1 + p};
        std::copy(c, c + 8, q);
        break;
    }
    // This is the edge at y = 1; the default case takes the one at y = 0.
    case BOTTOM: {
        const float c[8] = {0, 0, 1, 0, -p, 1, 1 + p, 1};
        std::copy(c, c + 8, q);
        break;
    }
    case LEFT: {
        const float c[8] = {0, -p, 1, 0, 0, 1 + p, 1, 1};
        std::copy(c, c + 8, q);
        break;
    }
    default: {
        const float c[8] = {-p, 0, 1 + p, 0, 0, 1, 1, 1};
        std::copy(c, c + 8, q);
        break;
    }
    }
    float m[9];
    // At a value of -0.5 both ends of the moved edge meet in one point. When no warp can be
    // computed for the corners, this step is left out and the matrix from the others stays.
    if (vguComputeQuadToSquare(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], m) != VGU_NO_ERROR)
        return;
    // The 3x3 perspective matrix is spread over the x, y and w rows and columns. The third row and
    // column are those of the identity, so the third texture coordinate passes through.
    matrix.preMult(osg::Matrixd(m[0], m[1], 0, m[2], m[3], m[4], 0, m[5], 0, 0, 1, 0, m[6], m[7],
                                0, m[8]));
}

ZTTexTransformAnimation::UpdateCallback::UpdateCallback(ZTCondition* condition,
                                                        osg::Uniform* uniform)
    : _condition(condition), _uniform(uniform)
{
    setName("ZTTexTransformAnimation::UpdateCallback");
}

void ZTTexTransformAnimation::UpdateCallback::appendTransform(const ZTSharedPtr<Transform>& step,
                                                              const ZTDoubleExpressionPtr& value)
{
    // The order of the calls is the order in which the matrices are combined, so it changes the
    // result.
    _steps.emplace_back(step, value);
}

void ZTTexTransformAnimation::UpdateCallback::operator()(osg::StateAttribute* attribute,
                                                         osg::NodeVisitor*)
{
    // A false condition freezes the values but not the work below: the matrix is built again from
    // the last ones, or from the starting positions if the condition has not held yet.
    if (!_condition || _condition->test())
        for (auto& step : _steps) step.first->value = step.second->getValue();
    // Starts from the identity on each update, so the values are absolute positions and nothing
    // adds up from frame to frame.
    osg::Matrix matrix;
    for (auto& step : _steps) step.first->transform(matrix);
    if (auto* texMat = dynamic_cast<osg::TexMat*>(attribute)) texMat->setMatrix(matrix);
    // The uniform gets the same matrix as the texture attribute, so shaders and fixed-function
    // texturing agree.
    if (_uniform) _uniform->set(osg::Matrixf(matrix));
}

void ZTTexTransformAnimation::appendStep(UpdateCallback& callback, const std::string& type,
                                         const ZTPropertyNode* c) const
{
    // Held from the start: reading the value may throw (a bad property path
    // or table).
    ZTSharedPtr<Transform> step;
    std::string suffix;
    if (type == "textranslate") {
        step = new Translation(normalised(ztReadVec3(c, "axis", "")));
        step->value = c->getDoubleValue("starting-position", 0.0);
    } else if (type == "texrotate") {
        step = new Rotation(normalised(ztReadVec3(c, "axis", "")), ztReadVec3(c, "center", ""));
        step->value = c->getDoubleValue("starting-position-deg", 0.0);
        // Makes readTexValue look for "offset-deg", "min-deg" and "max-deg"; the other types use
        // the plain names.
        suffix = "-deg";
    } else {
        const std::string side = c->getStringValue("side", "");
        // Any other text, including none, selects the top.
        step = new Trapezoid(side == "right"    ? Trapezoid::RIGHT
                             : side == "bottom" ? Trapezoid::BOTTOM
                             : side == "left"   ? Trapezoid::LEFT
                                                : Trapezoid::TOP);
        step->value = c->getDoubleValue("starting-position", 0.0);
    }
    const ZTDoubleExpressionPtr value = readTexValue(c, modelRoot(), suffix);
    callback.appendTransform(step, value);
}

osg::Group* ZTTexTransformAnimation::createAnimationGroup(osg::Group& parent)
{
    // Held until the parent takes them: a step that throws (a bad condition
    // or table) leaves nothing behind.
    osg::ref_ptr<osg::Group> group = new osg::Group;
    osg::StateSet* stateSet = group->getOrCreateStateSet();
    stateSet->setDataVariance(osg::Object::STATIC);
    osg::Uniform* uniform = stateSet->getOrCreateUniform("ov_TextureMatrix", osg::Uniform::FLOAT_MAT4);
    // Identity until the first update writes a real matrix.
    uniform->set(osg::Matrixf());
    osg::ref_ptr<osg::TexMat> texMat = new osg::TexMat;
    osg::ref_ptr<UpdateCallback> callback = new UpdateCallback(getCondition().get(), uniform);

    const std::string type = config()->getStringValue("type", "");
    if (type == "textranslate" || type == "texrotate" || type == "textrapezoid") {
        appendStep(*callback, type, config());
    } else if (type == "texmultiple") {
        // Each child carries its own axis, property and limits, but all steps share the one
        // condition of the outer element. An unknown subtype is skipped and the others still
        // apply.
        for (const auto& transform : config()->getChildren("transform")) {
            const std::string subtype = transform->getStringValue("subtype", "");
            if (subtype == "textranslate" || subtype == "texrotate" || subtype == "textrapezoid")
                appendStep(*callback, subtype, transform.get());
            else
                ZT_LOG(ZT_IO, ZT_DEV_ALERT,
                       "Ignoring unknown texture transform subtype in file: " << data().path);
        }
    } else {
        // The callback then has no steps and yields the identity, and the group is still returned,
        // so the objects remain in the model untransformed.
        ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Ignoring unknown texture transform type in file: " << data().path);
    }
    texMat->setUpdateCallback(callback.get());
    stateSet->setTextureAttribute(0, texMat.get());
    parent.addChild(group.get());
    // The parent holds a reference by now, so the group outlives the local pointer that is
    // released on return.
    return group.get();
}

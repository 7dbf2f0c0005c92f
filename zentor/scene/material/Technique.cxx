/*
 * Decides per graphics context whether a technique can be drawn, and sends drawables through its
 * passes. checkValid moves a context's status from unevaluated to pending and queues an operation;
 * on the graphics thread that operation calls evaluateInContext, which runs the predicate with the
 * context id bound and stores valid or invalid. The statuses are atomics in reference-counted
 * entries, while a shared mutex guards only the list holding them. The expressions further down
 * are the predicate's leaves: they query OpenGL, so they must run where the context is current.
 */
#include <zentor/scene/material/Technique.hxx>

#include <cmath>
#include <limits>
#include <mutex>

#include <osg/DisplaySettings>
#include <osg/GLExtensions>
#include <osg/GraphicsContext>
#include <osg/GraphicsThread>
#include <osg/State>
#include <osgDB/Output>
#include <osgUtil/CullVisitor>

#include <zentor/props/props.hxx>

namespace zentor {

namespace {

// Runs once on a context's graphics thread and stores the technique's
// validity there. Keeps the technique alive until it has run.
class ValidateOperation : public osg::GraphicsOperation {
public:
    // The false is osg's keep flag: the queue drops the operation after one run, so a later
    // evaluation needs a new operation.
    explicit ValidateOperation(Technique* technique)
        : osg::GraphicsOperation(validateOperationName(), false), _technique(technique)
    {
    }
    void release() override {}
    using osg::GraphicsOperation::operator();
    void operator()(osg::GraphicsContext* gc) override { _technique->evaluateInContext(gc); }

    static const std::string& validateOperationName()
    {
        // A function-local static is built on first use, so the name is ready for the base class
        // initialiser whatever the order of static initialisation.
        static const std::string name("ValidateOperation");
        return name;
    }

private:
    osg::ref_ptr<Technique> _technique;
};

// A bare read-only check; a later compare-and-exchange settles the race.
int loadStatus(const Technique::ContextInfo& info)
{
    return info.status.load();
}

void resetStatus(Technique::ContextInfo& info)
{
    int s = info.status.load();
    info.status.compare_exchange_strong(s, Technique::StatusUnevaluated);
}

} // namespace

Technique::ContextInfo::~ContextInfo() = default;

Technique::Technique(bool alwaysValid) : _alwaysValid(alwaysValid)
{
    // Making entries for the expected contexts up front lets contextInfo answer under the shared
    // lock; only an id beyond this number has to grow the list.
    const unsigned n = osg::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts();
    _contextInfos.reserve(n);
    for (unsigned i = 0; i < n; ++i) _contextInfos.push_back(new ContextInfo);
}

Technique::Technique(const Technique& rhs, const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop),
      _alwaysValid(rhs._alwaysValid),
      _shadowingStateSet(copyop(rhs._shadowingStateSet.get())),
      _predicate(rhs._predicate),
      _contextIdLocation(rhs._contextIdLocation),
      _scheme(rhs._scheme)
{
    {
        std::shared_lock<std::shared_mutex> lock(rhs._contextInfosMutex);
        _contextInfos.reserve(rhs._contextInfos.size());
        for (const auto& info : rhs._contextInfos) _contextInfos.push_back(new ContextInfo(*info));
    }
    // The copy operation decides whether a pass is shared or cloned. It returns a plain state set
    // pointer, so the cast relies on a cloned pass being a Pass again.
    for (const auto& pass : rhs.passes) passes.push_back(static_cast<Pass*>(copyop(pass.get())));
}

Technique::~Technique() = default;

// Tries the shared lock first, as the entry nearly always exists. A shared lock cannot be
// upgraded, so it is released before the exclusive one is taken; another thread may grow the list
// in between, which is why the loop tests the size again. The reference is copied while the lock
// is held, so the caller's entry outlives a resize.
osg::ref_ptr<Technique::ContextInfo> Technique::contextInfo(unsigned int id) const
{
    {
        std::shared_lock<std::shared_mutex> lock(_contextInfosMutex);
        if (id < _contextInfos.size()) return _contextInfos[id];
    }
    std::unique_lock<std::shared_mutex> lock(_contextInfosMutex);
    while (_contextInfos.size() <= id) _contextInfos.push_back(new ContextInfo);
    return _contextInfos[id];
}

std::size_t Technique::getNumContextInfos() const
{
    std::shared_lock<std::shared_mutex> lock(_contextInfosMutex);
    return _contextInfos.size();
}

// Meant to be called again and again, for instance once per frame: a settled or pending status
// returns at once, and only an unevaluated one goes on to queue work. It never waits for the
// result, so the first call on a context normally answers pending and a later one gives the
// verdict.
int Technique::checkValid(osg::RenderInfo& renderInfo)
{
    if (_alwaysValid) return StatusValid;
    // Nothing to evaluate: invalid everywhere, and nothing is queued.
    if (!_predicate) return StatusInvalid;
    osg::State* state = renderInfo.getState();
    if (!state) return StatusUnevaluated;
    osg::ref_ptr<ContextInfo> info = contextInfo(state->getContextID());
    int s = loadStatus(*info);
    if (s != StatusUnevaluated) return s;
    int expected = StatusUnevaluated;
    // Of several threads that saw the unevaluated status, one wins this exchange and queues the
    // operation. The others report whatever the status has become, so a single evaluation is
    // queued.
    if (!info->status.compare_exchange_strong(expected, StatusPending)) return info->status.load();
    osg::ref_ptr<ValidateOperation> op = new ValidateOperation(this);
    osg::GraphicsContext* gc = state->getGraphicsContext();
    if (!gc) {
        // No context to run on: leave it for a later frame.
        expected = StatusPending;
        // Without this step the status would stay pending with no operation queued to settle it.
        // The exchange, unlike a plain store, leaves alone a status that another thread has
        // changed meanwhile.
        info->status.compare_exchange_strong(expected, StatusUnevaluated);
        return StatusUnevaluated;
    }
    // With a graphics thread the operation goes to that thread's queue. Otherwise it goes to the
    // context's own queue, which is worked off by whichever thread runs the context's operations.
    // Either queue takes its own reference, so the local one may end here.
    if (gc->getGraphicsThread())
        gc->getGraphicsThread()->add(op.get());
    else
        gc->add(op.get());
    return StatusPending;
}

// Remembers the status it started from, evaluates without holding a lock, then stores the result
// only if that status still stands. Without a predicate the result is invalid.
void Technique::evaluateInContext(osg::GraphicsContext* gc)
{
    if (!gc || !gc->getState()) return;
    const unsigned id = gc->getState()->getContextID();
    osg::ref_ptr<ContextInfo> info = contextInfo(id);
    int old = info->status.load();
    // Reset since the evaluation was queued: its result would be stale.
    if (old == StatusUnevaluated) return;
    // The binding has a single slot, for the context id, so a predicate can use no other variable.
    // The range test keeps a location of -1, meaning none was set, from indexing outside the slot.
    expression::FixedLengthBinding<1> binding;
    if (_contextIdLocation >= 0 && _contextIdLocation < 1)
        binding.getBindings()[_contextIdLocation] = expression::TypedValue(static_cast<int>(id));
    int result = StatusInvalid;
    if (_predicate) {
        bool valid = false;
        try {
            _predicate->eval(valid, &binding);
        } catch (...) {
            // A predicate that cannot be evaluated here (a variable outside
            // the binding, a malformed operand list) makes the technique
            // invalid on this context; the graphics thread goes on.
            valid = false;
        }
        result = valid ? StatusValid : StatusInvalid;
    }
    // If the status was put back to unevaluated while the predicate ran, it no longer equals old
    // and the result is dropped; the next checkValid then queues a new evaluation.
    info->status.compare_exchange_strong(old, result);
}

int Technique::currentValidity(osg::RenderInfo& renderInfo)
{
    if (_alwaysValid) return StatusValid;
    osg::State* state = renderInfo.getState();
    return state ? currentValidity(state->getContextID()) : StatusUnevaluated;
}

// An id beyond the list adds an entry for it, so even this query may take the exclusive lock; the
// new entry answers unevaluated.
int Technique::currentValidity(unsigned int contextId)
{
    if (_alwaysValid) return StatusValid;
    return loadStatus(*contextInfo(contextId));
}

void Technique::resetValidity()
{
    // The shared lock is enough: the list itself does not change, and the statuses are atomic.
    std::shared_lock<std::shared_mutex> lock(_contextInfosMutex);
    for (const auto& info : _contextInfos) resetStatus(*info);
}

void Technique::releaseGLObjects(osg::State* state) const
{
    if (_shadowingStateSet) _shadowingStateSet->releaseGLObjects(state);
    for (const auto& pass : passes) pass->releaseGLObjects(state);
    if (state) {
        resetStatus(*contextInfo(state->getContextID()));
    } else {
        std::shared_lock<std::shared_mutex> lock(_contextInfosMutex);
        for (const auto& info : _contextInfos) resetStatus(*info);
    }
}

// Shrinking drops the entries of the highest ids and their statuses; growing adds unevaluated
// ones. With 4 entries and a maxSize of 2, contexts 2 and 3 start again from unevaluated when next
// looked up. The lock is exclusive because the list changes.
void Technique::resizeGLObjectBuffers(unsigned int maxSize)
{
    if (_shadowingStateSet) _shadowingStateSet->resizeGLObjectBuffers(maxSize);
    for (const auto& pass : passes) pass->resizeGLObjectBuffers(maxSize);
    std::unique_lock<std::shared_mutex> lock(_contextInfosMutex);
    if (_contextInfos.size() > maxSize) _contextInfos.resize(maxSize);
    while (_contextInfos.size() < maxSize) _contextInfos.push_back(new ContextInfo);
}

// Works in two steps: the first culls each drawable and notes its depth once, the second adds the
// survivors under every pass, so more passes cost no further culling tests. The caller repeats the
// call from the returned position until it equals end: 300 drawables take three calls, of 128, 128
// and 44.
Technique::DrawableList::const_iterator Technique::cullDrawables(DrawableList::const_iterator first,
                                                                 DrawableList::const_iterator end,
                                                                 osgUtil::CullVisitor* cv, bool cullingActive)
{
    constexpr int batch = 128;
    // Marks a drawable to be left out. The same constant is stored and compared, so the exact
    // floating-point test is reliable.
    constexpr float culledMark = std::numeric_limits<float>::max();
    osg::ref_ptr<osg::RefMatrix> matrix = cv->getModelViewMatrix();
    const bool computeNearFar = cv->getComputeNearFarMode() != osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR;
    float depth[batch];
    osg::Drawable* drawables[batch];
    int count = 0;
    DrawableList::const_iterator it = first;
    for (; it != end && count < batch; ++it, ++count) {
        osg::Drawable* drawable = (*it)->asDrawable();
        drawables[count] = drawable;
        if (!drawable) {
            depth[count] = culledMark;
            continue;
        }
        const osg::BoundingBox& bb = drawable->getBoundingBox();
        auto* callback = dynamic_cast<osg::DrawableCullCallback*>(drawable->getCullCallback());
        // The tests run in this order: the drawable's own cull callback, the view volume, then the
        // near and far update. The last one changes the visitor's near and far range, so it must
        // not be reached by drawables already culled.
        if (callback && callback->cull(cv, drawable, &cv->getRenderInfo())) {
            depth[count] = culledMark;
        } else if (cullingActive && cv->isCulled(bb)) {
            depth[count] = culledMark;
        } else if (computeNearFar && bb.valid() && !cv->updateCalculatedNearFar(*matrix, *drawable, false)) {
            depth[count] = culledMark;
        } else {
            float d = bb.valid() ? cv->getDistanceFromEyePoint(bb.center(), false) : 0.0f;
            // NaN compares unequal to everything, the mark included, so without this test such a
            // drawable would be added with a NaN depth and upset sorting by depth.
            depth[count] = std::isnan(d) ? culledMark : d;
        }
    }
    // A drawable's own state set refines each pass, as under a plain geode:
    // a text label keeps its glyph program and texturing, and a pass keeps
    // what it marks OVERRIDE.
    for (const auto& pass : passes) {
        cv->pushStateSet(pass.get());
        for (int i = 0; i < count; ++i) {
            if (depth[i] == culledMark) continue;
            osg::StateSet* own = drawables[i]->getStateSet();
            // The own state set goes on after the pass and comes off before the next drawable, so
            // it affects this one alone. Each push needs its pop under the same condition.
            if (own) cv->pushStateSet(own);
            cv->addDrawableAndDepth(drawables[i], matrix.get(), depth[i]);
            if (own) cv->popStateSet();
        }
        cv->popStateSet();
    }
    return it;
}

void Technique::setPredicate(ZTExpression<bool>* predicate, const expression::BindingLayout& layout)
{
    _predicate = predicate;
    expression::BindingLayout::Entry entry;
    if (layout.findBinding("__contextId", entry)) _contextIdLocation = entry.index;
}

namespace {

VariableExpression<int>* contextIdVariable(expression::BindingLayout& layout)
{
    return new VariableExpression<int>(layout.addBinding("__contextId", expression::INT));
}

} // namespace

// Builds "glVersion <= actual version, or every named extension present". With 2.0 and two
// extensions, a context of version 3.3 passes by its version, and one of version 1.5 passes only
// if it has both. An empty list must leave out the second branch, so the version test then stands
// alone.
void Technique::setGLRequirementsPredicate(float glVersion, const std::vector<std::string>& extensions)
{
    expression::BindingLayout layout;
    int location = layout.addBinding("__contextId", expression::INT);
    ZTSharedPtr<ZTExpression<bool>> versionTest(
        new LessEqualExpression<float>(new ZTConstExpression<float>(glVersion), new GLVersionExpression));
    if (extensions.empty()) {
        setPredicate(versionTest.get(), layout);
        return;
    }
    auto* all = new AndExpression;
    for (const std::string& name : extensions) {
        auto* ext = new ExtensionSupportedExpression(name);
        // Each extension test gets its own variable node, but all read the same location, which
        // evaluateInContext fills with the context id.
        ext->addOperand(new VariableExpression<int>(location));
        all->addOperand(ext);
    }
    ZTSharedPtr<ZTExpression<bool>> either(new OrExpression);
    static_cast<OrExpression*>(either.get())->addOperand(versionTest.get());
    static_cast<OrExpression*>(either.get())->addOperand(all);
    setPredicate(either.get(), layout);
}

// --- Predicate expressions ----------------------------------------------------

void GLVersionExpression::eval(float& value, const expression::Binding*) const
{
    // Reads the version of the context current on the calling thread, which is why this expression
    // takes no context id operand.
    value = osg::getGLVersionNumber();
}

void ExtensionSupportedExpression::eval(bool& value, const expression::Binding* b) const
{
    int id = 0;
    // Operand 0 must be the context id variable; the readers below and setGLRequirementsPredicate
    // add it right after making the expression.
    operandAt(0)->eval(id, b);
    value = osg::isGLExtensionSupported(static_cast<unsigned>(id), _extensionName.c_str());
}

void GLSLSupportedExpression::eval(bool& value, const expression::Binding* b) const
{
    value = false;
    int id = 0;
    operandAt(0)->eval(id, b);
    // The true asks osg to create the context's extension record if there is none yet. Filling it
    // queries OpenGL, so the context must be current.
    const osg::GLExtensions* ext = osg::GLExtensions::Get(static_cast<unsigned>(id), true);
    if (ext) value = ext->isGlslSupported;
}

void GLShaderLanguageExpression::eval(float& value, const expression::Binding* b) const
{
    // Stays 0 when the context has no GLSL support, so a test for a minimum language version fails
    // instead of reading an unset value.
    value = 0.0f;
    int id = 0;
    operandAt(0)->eval(id, b);
    const osg::GLExtensions* ext = osg::GLExtensions::Get(static_cast<unsigned>(id), true);
    if (ext && ext->isGlslSupported) value = ext->glslLanguageVersion;
}

Expression* readGLVersionPredicate(const ZTPropertyNode*, expression::Parser*)
{
    return new GLVersionExpression;
}

Expression* readExtensionSupportedPredicate(const ZTPropertyNode* node, expression::Parser* parser)
{
    const auto type = node->getType();
    // A node with no declared type is accepted as text; any other type, such as a number, is
    // refused while parsing, before an expression is made.
    if (type != props::STRING && type != props::UNSPECIFIED)
        throw expression::ParseError("extension-supported expression has wrong type");
    auto* e = new ExtensionSupportedExpression(node->getStringValue());
    e->addOperand(contextIdVariable(parser->getBindingLayout()));
    return e;
}

Expression* readGLSLSupportedPredicate(const ZTPropertyNode*, expression::Parser* parser)
{
    auto* e = new GLSLSupportedExpression;
    e->addOperand(contextIdVariable(parser->getBindingLayout()));
    return e;
}

Expression* readShaderLanguagePredicate(const ZTPropertyNode*, expression::Parser* parser)
{
    auto* e = new GLShaderLanguageExpression;
    e->addOperand(contextIdVariable(parser->getBindingLayout()));
    return e;
}

bool writeTechniqueText(const osg::Object& obj, osgDB::Output& fw)
{
    // The cast is unchecked, so obj must be a Technique.
    const Technique& tniq = static_cast<const Technique&>(obj);
    fw.indent() << "alwaysValid " << (tniq.getAlwaysValid() ? "TRUE" : "FALSE") << "\n";
    if (tniq.getShadowingStateSet()) {
        fw.indent() << "shadowingStateSet\n";
        fw.writeObject(*tniq.getShadowingStateSet());
    }
    // The count precedes the passes, so a reader of the text knows how many objects follow.
    fw.indent() << "num_passes " << tniq.passes.size() << "\n";
    for (const auto& pass : tniq.passes) fw.writeObject(*pass);
    return true;
}

} // namespace zentor

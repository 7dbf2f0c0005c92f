// One way of drawing an effect: its passes, the scheme it belongs to and a
// predicate that says, per graphics context, whether it can run there.
//
// Validity is worked out lazily per context: the first checkValid from a
// cull thread queues a "ValidateOperation" on the context's graphics thread
// and answers "pending"; the operation stores valid or invalid. Statuses
// change only by compare-and-exchange, so resets win over evaluations that
// started before them.
//
//   int status = technique->checkValid(renderInfo);
//   if (status == Technique::StatusValid) ...
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include <osg/Object>
#include <osg/RenderInfo>
#include <osg/StateSet>
#include <osg/ref_ptr>

#include <zentor/scene/material/Pass.hxx>
#include <zentor/structure/ExpressionParser.hxx>
#include <zentor/structure/ZTExpression.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace osg {
class GraphicsContext;
class Drawable;
}
namespace osgDB {
class Output;
}
namespace osgUtil {
class CullVisitor;
}

namespace zentor {

class Technique : public osg::Object {
public:
    enum Status { StatusUnevaluated = 0, StatusPending = 1, StatusInvalid = 2, StatusValid = 3 };

    // The validity of the technique in one graphics context.
    class ContextInfo : public osg::Referenced {
    public:
        ContextInfo() = default;
        ContextInfo(const ContextInfo& rhs) : osg::Referenced(), status(rhs.status.load()) {}
        ContextInfo& operator=(const ContextInfo&) = delete;
        std::atomic<int> status{StatusUnevaluated};

    protected:
        ~ContextInfo() override;
    };

    using PassList = std::vector<osg::ref_ptr<Pass>>;
    using DrawableList = std::vector<osg::ref_ptr<osg::Node>>; // a geode's children

    explicit Technique(bool alwaysValid = false);
    Technique(const Technique& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new Technique(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new Technique(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const Technique*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "zentor"; }
    const char* className() const override { return "Technique"; }

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(osg::State* state = nullptr) const override;

    // The status in the render info's context; from StatusUnevaluated it
    // queues one validation on that context and answers StatusPending. A
    // technique neither always valid nor given a predicate is invalid at once.
    virtual int checkValid(osg::RenderInfo& renderInfo);
    // Evaluates the predicate for the context (on its graphics thread, with
    // the context current) and stores the result unless a reset came between.
    virtual void evaluateInContext(osg::GraphicsContext* gc);
    // Culls up to 128 drawables of [first, end) through every pass, each
    // drawable's own state set (when it has one) over the pass; returns the
    // position after the last one handled.
    virtual DrawableList::const_iterator cullDrawables(DrawableList::const_iterator first,
                                                       DrawableList::const_iterator end,
                                                       osgUtil::CullVisitor* cv, bool cullingActive);

    // The status without starting anything (StatusValid when always valid).
    int currentValidity(osg::RenderInfo& renderInfo);
    int currentValidity(unsigned int contextId);
    // Every context back to StatusUnevaluated.
    void resetValidity();

    // Installs the predicate; the location of "__contextId" in the layout
    // becomes the one its value is bound to.
    void setPredicate(ZTExpression<bool>* predicate, const expression::BindingLayout& layout);
    ZTExpression<bool>* getPredicate() const { return _predicate.get(); }
    int getContextIdLocation() const { return _contextIdLocation; }
    // A predicate of a minimum GL version, or all of the extensions.
    void setGLRequirementsPredicate(float glVersion, const std::vector<std::string>& extensions);

    bool getAlwaysValid() const { return _alwaysValid; }
    void setAlwaysValid(bool valid) { _alwaysValid = valid; }
    const std::string& getScheme() const { return _scheme; }
    void setScheme(const std::string& scheme) { _scheme = scheme; }
    osg::StateSet* getShadowingStateSet() { return _shadowingStateSet.get(); }
    const osg::StateSet* getShadowingStateSet() const { return _shadowingStateSet.get(); }
    void setShadowingStateSet(osg::StateSet* ss) { _shadowingStateSet = ss; }

    // The number of context entries (grows for context ids beyond it).
    std::size_t getNumContextInfos() const;

    PassList passes;

protected:
    ~Technique() override;

    // The entry of a context id, grown on demand; the reference keeps it
    // alive while a concurrent resize drops it.
    osg::ref_ptr<ContextInfo> contextInfo(unsigned int id) const;

private:
    // The per-context entries. Cull, draw and update threads look entries
    // up concurrently; growing or resizing the list takes the lock
    // exclusively, lookups share it.
    mutable std::vector<osg::ref_ptr<ContextInfo>> _contextInfos;
    mutable std::shared_mutex _contextInfosMutex;
    bool _alwaysValid;
    osg::ref_ptr<osg::StateSet> _shadowingStateSet;
    ZTSharedPtr<ZTExpression<bool>> _predicate;
    int _contextIdLocation = -1;
    std::string _scheme;
};

// The predicate elements that query the graphics context.
class GLVersionExpression : public ZTExpression<float> {
public:
    void eval(float& value, const expression::Binding*) const override;
    bool isConst() const override { return false; }
};

class ExtensionSupportedExpression : public GeneralNaryExpression<bool, int> {
public:
    ExtensionSupportedExpression() = default;
    explicit ExtensionSupportedExpression(const std::string& extension) : _extensionName(extension) {}
    const std::string& getExtensionName() const { return _extensionName; }
    void setExtensionName(const std::string& name) { _extensionName = name; }
    void eval(bool& value, const expression::Binding* b) const override;
    bool isConst() const override { return false; }

private:
    std::string _extensionName;
};

class GLSLSupportedExpression : public GeneralNaryExpression<bool, int> {
public:
    void eval(bool& value, const expression::Binding* b) const override;
    bool isConst() const override { return false; }
};

class GLShaderLanguageExpression : public GeneralNaryExpression<float, int> {
public:
    void eval(float& value, const expression::Binding* b) const override;
    bool isConst() const override { return false; }
};

// Readers of "glversion", "extension-supported", "glsl-supported" and
// "shader-language".
Expression* readGLVersionPredicate(const ZTPropertyNode* node, expression::Parser* parser);
Expression* readExtensionSupportedPredicate(const ZTPropertyNode* node, expression::Parser* parser);
Expression* readGLSLSupportedPredicate(const ZTPropertyNode* node, expression::Parser* parser);
Expression* readShaderLanguagePredicate(const ZTPropertyNode* node, expression::Parser* parser);

// The .osg text of a technique: "alwaysValid", the shadowing state set when
// there is one, "num_passes" and the passes.
bool writeTechniqueText(const osg::Object& obj, osgDB::Output& fw);

} // namespace zentor

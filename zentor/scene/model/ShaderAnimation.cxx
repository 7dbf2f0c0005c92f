// "shader" animations: the chrome state set and its lighting callback.
#include <zentor/scene/model/ZTShaderAnimation.hxx>

#include <map>

#include <OpenThreads/Mutex>
#include <OpenThreads/ScopedLock>
#include <osg/Image>
#include <osg/observer_ptr>
#include <osg/StateAttributeCallback>
#include <osg/TexEnvCombine>
#include <osg/TexGen>

#include <zentor/scene/material/ModelEffects.hxx>
#include <zentor/scene/util/ZTUpdateVisitor.hxx>

namespace {

// The combiner's constant colour from the update visitor's lighting: 0.4 of
// the sun's diffuse colour plus the ambient colour.
class ChromeLightingCallback : public osg::StateAttributeCallback {
public:
    ChromeLightingCallback() = default;
    // osg::Object and osg::Callback are virtual bases, so this class must pass rhs to them itself;
    // otherwise they would be default-constructed and their data lost in the copy.
    ChromeLightingCallback(const ChromeLightingCallback& rhs, const osg::CopyOp& copyop)
        : osg::Object(rhs, copyop), osg::Callback(rhs, copyop), osg::StateAttributeCallback(rhs, copyop)
    {
    }
    META_Object(zentor, ChromeLightingCallback);

    // With another kind of visitor or attribute the constant colour stays as it was. Example:
    // diffuse red 1.0 and ambient red 0.2 give 0.4 * 1.0 + 0.2 = 0.6.
    void operator()(osg::StateAttribute* attribute, osg::NodeVisitor* nv) override
    {
        auto* visitor = dynamic_cast<zentor::ZTUpdateVisitor*>(nv);
        auto* combine = dynamic_cast<osg::TexEnvCombine*>(attribute);
        if (!visitor || !combine) return;
        const osg::Vec4f& a = visitor->getLightDiffuse();
        const osg::Vec3f& b = visitor->getLightAmbient();
        combine->setConstantColor(osg::Vec4f(0.4f * a.r() + b.x(), 0.4f * a.g() + b.y(),
                                             0.4f * a.b() + b.z(), 1.0f));
    }
};

// The state sets by reflection texture. The cache holds none of them: a
// state set lives as long as the models that use it, and its entry goes at
// a later lookup. A live state set holds its texture, so the address of a
// live entry's key always names that texture.
using ChromeMap = std::map<const osg::Texture2D*, osg::observer_ptr<osg::StateSet>>;

OpenThreads::Mutex& chromeMutex()
{
    static OpenThreads::Mutex mutex;
    return mutex;
}

// Use the returned map only while holding chromeMutex(), as both callers do.
ChromeMap& chromeMap()
{
    static ChromeMap map;
    return map;
}

// Unit 0 multiplies the reflection by the light colour; unit 1 then mixes that result with the
// base texture by the base's alpha. At base alpha 0.25 the colour is 0.25 base + 0.75 lit
// reflection.
osg::ref_ptr<osg::StateSet> makeChromeStateSet(osg::Texture2D* reflection)
{
    osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet;

    osg::ref_ptr<osg::Image> white = new osg::Image;
    white->allocateImage(1, 1, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 1);
    // One pixel of luminance 255 and alpha 0: the base has no weight in the mix, so the reflection
    // shows in full unless a model's own texture replaces it on unit 0.
    white->data()[0] = 255;
    white->data()[1] = 0;
    osg::ref_ptr<osg::Texture2D> base = new osg::Texture2D(white.get());
    base->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    base->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    stateSet->setTextureAttributeAndModes(0, base.get(), osg::StateAttribute::ON);

    osg::ref_ptr<osg::TexEnvCombine> lit = new osg::TexEnvCombine;
    lit->setCombine_RGB(osg::TexEnvCombine::MODULATE);
    lit->setSource0_RGB(osg::TexEnvCombine::CONSTANT);
    lit->setOperand0_RGB(osg::TexEnvCombine::SRC_COLOR);
    // Unit 0 samples the texture bound to unit 1 here, which leaves TEXTURE0 free for the mix in
    // the next stage.
    lit->setSource1_RGB(osg::TexEnvCombine::TEXTURE1);
    lit->setOperand1_RGB(osg::TexEnvCombine::SRC_COLOR);
    // The callback rewrites the colour during update traversals, so OSG must treat the attribute
    // as changing.
    lit->setDataVariance(osg::Object::DYNAMIC);
    lit->setUpdateCallback(new ChromeLightingCallback);

    osg::ref_ptr<osg::TexEnvCombine> blend = new osg::TexEnvCombine;
    blend->setCombine_RGB(osg::TexEnvCombine::INTERPOLATE);
    blend->setSource0_RGB(osg::TexEnvCombine::TEXTURE0);
    blend->setOperand0_RGB(osg::TexEnvCombine::SRC_COLOR);
    blend->setSource1_RGB(osg::TexEnvCombine::PREVIOUS);
    blend->setOperand1_RGB(osg::TexEnvCombine::SRC_COLOR);
    blend->setSource2_RGB(osg::TexEnvCombine::TEXTURE0);
    blend->setOperand2_RGB(osg::TexEnvCombine::SRC_ALPHA);
    // The output alpha comes from the reflection. Taking it from the base would give 0 with the
    // white pixel above, and blended chrome would vanish.
    blend->setCombine_Alpha(osg::TexEnvCombine::REPLACE);
    blend->setSource0_Alpha(osg::TexEnvCombine::TEXTURE1);
    blend->setOperand0_Alpha(osg::TexEnvCombine::SRC_ALPHA);

    if (reflection) stateSet->setTextureAttributeAndModes(1, reflection, osg::StateAttribute::ON);
    osg::ref_ptr<osg::TexGen> texGen = new osg::TexGen;
    // Coordinates come from the normal and view direction, so the geometry needs no texture
    // coordinates for unit 1.
    texGen->setMode(osg::TexGen::SPHERE_MAP);
    stateSet->setTextureAttributeAndModes(1, texGen.get(), osg::StateAttribute::ON);

    stateSet->setTextureAttribute(0, lit.get());
    stateSet->setTextureAttribute(1, blend.get());
    return stateSet;
}

} // namespace

osg::ref_ptr<osg::StateSet> ZTShaderAnimation::getChromeStateSet(osg::Texture2D* texture)
{
    // Held through lookup and build, so two threads asking for the same texture get one state set
    // instead of building two.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(chromeMutex());
    ChromeMap& map = chromeMap();
    osg::ref_ptr<osg::StateSet> stateSet;
    for (auto it = map.begin(); it != map.end();) {
        osg::ref_ptr<osg::StateSet> live;
        // A dead entry must go before its key is compared: the old texture may be freed and its
        // address reused by a new one. The loop therefore sweeps the whole map and doesn't stop at
        // a match.
        if (!it->second.lock(live)) {
            it = map.erase(it);
            continue;
        }
        if (it->first == texture) stateSet = live;
        ++it;
    }
    if (!stateSet) {
        stateSet = makeChromeStateSet(texture);
        // The map only observes the new state set; the returned reference is what keeps it alive,
        // so the caller has to store it.
        map[texture] = stateSet;
    }
    return stateSet;
}

std::size_t ZTShaderAnimation::chromeCacheSize()
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(chromeMutex());
    std::size_t live = 0;
    for (const auto& entry : chromeMap()) {
        osg::ref_ptr<osg::StateSet> stateSet;
        // A successful lock adds 1. Dead entries are skipped but not erased, so three entries with
        // one dead give 2.
        live += entry.second.lock(stateSet);
    }
    return live;
}

ZTShaderAnimation::ZTShaderAnimation(ZTAnimationData& data) : ZTAnimation(data)
{
    if (const ZTPropertyNode* texture = config()->getChild("texture"))
        _effectTexture =
            zentor::loadTexture2DFromFile(true, texture->getStringValue(), data.options, true, true);
}

ZTShaderAnimation::~ZTShaderAnimation() = default;

osg::Group* ZTShaderAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("shader animation");
    // The parent's reference keeps the group alive after the local one ends, which makes the raw
    // pointer returned below valid.
    parent.addChild(group.get());
    // Other shader names get a plain group with no state set. For chrome, the group takes its own
    // reference before the temporary one is released.
    if (config()->getStringValue("shader", "") == "chrome")
        group->setStateSet(getChromeStateSet(_effectTexture.get()).get());
    return group.get();
}

#include <zentor/scene/material/EffectBuilder.hxx>

#include <mutex>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace effect {

BuilderException::BuilderException() : zt_exception(std::string()) {}
BuilderException::BuilderException(const std::string& message, const std::string& origin)
    : zt_exception(message, origin)
{
}
BuilderException::BuilderException(const char* message, const char* origin)
    : zt_exception(message ? message : "", origin)
{
}
BuilderException::~BuilderException() = default;

} // namespace effect

void throwMissingAttr(const std::string& name)
{
    throw effect::BuilderException("findAttr: could not find attribute " + name);
}

void throwEmptyAttrProperty()
{
    throw effect::BuilderException("findAttr: empty property");
}

std::string attrPropertyName(const ZTPropertyNode* prop)
{
    return prop->getStringValue();
}

namespace {

// The node at a "use" path under the effect's parameters, or null.
const ZTPropertyNode* parameterAt(const Effect* effect, const ZTPropertyNode* use)
{
    return effect->parametersProp->getNode(use->getStringValue());
}

} // namespace

const ZTPropertyNode* resolveEffectNode(const Effect* effect, const ZTPropertyNode* node)
{
    if (!node || node->nChildren() == 0) return node;
    const ZTPropertyNode* use = node->getChild("use");
    if (!use || !effect || !effect->parametersProp) return node;
    return parameterAt(effect, use);
}

const ZTPropertyNode* resolveEffectChild(const Effect* effect, const ZTPropertyNode* node, const char* name)
{
    if (!node) return nullptr;
    return resolveEffectNode(effect, node->getChild(name));
}

std::string resolveGlobalPropertyPath(const ZTPropertyNode* node, const ZTReaderWriterOptions* options)
{
    if (!node) return {};
    const ZTPropertyNode* use = node->getChild("use");
    if (!use) return {};
    std::string text = use->getStringValue();
    if (!text.empty() && text[0] == '/') return text;
    const ZTPropertyNode* root = options ? options->getPropertyRoot() : nullptr;
    if (!root) throw effect::BuilderException("No property root to use with relative name " + text);
    return root->getPath(true) + "/" + text;
}

bool isActiveAttribute(const Effect* effect, const ZTPropertyNode* prop)
{
    const ZTPropertyNode* active = prop ? prop->getChild("active") : nullptr;
    if (!active) return true;
    if (active->nChildren() > 0) {
        const ZTPropertyNode* use = active->getChild("use");
        if (use && effect && effect->parametersProp) {
            active = parameterAt(effect, use);
            if (!active) return true;
        }
    }
    return active->getBoolValue();
}

PassAttributeBuilder::~PassAttributeBuilder() = default;

PassAttributeBuilder::BuilderMap& PassAttributeBuilder::builderMap()
{
    // A function-local static: created once, whichever static initialiser
    // or thread asks first, and destroyed at exit.
    static BuilderMap map;
    return map;
}

PassAttributeBuilder* PassAttributeBuilder::find(const std::string& name)
{
    const BuilderMap& map = builderMap();
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.get();
}

bool PassAttributeBuilder::registerPassAttributeBuilder(const std::string& name, PassAttributeBuilder* builder)
{
    ZTSharedPtr<PassAttributeBuilder> held(builder); // released when not inserted
    // Registration runs in static initialisers; the lock only guards
    // against builders registered later from threads.
    static std::mutex registerMutex;
    std::lock_guard<std::mutex> lock(registerMutex);
    return builderMap().emplace(name, held).second;
}

// --- Name tables ---------------------------------------------------------------

const AttrNameTable<GLenum> alphaFuncNames = {
    {"never", 0x0200}, {"less", 0x0201},     {"equal", 0x0202},  {"lequal", 0x0203},
    {"greater", 0x0204}, {"notequal", 0x0205}, {"gequal", 0x0206}, {"always", 0x0207}};

const AttrNameTable<GLenum> depthFuncNames = {
    {"never", 0x0200}, {"less", 0x0201},     {"equal", 0x0202},  {"lequal", 0x0203},
    {"greater", 0x0204}, {"notequal", 0x0205}, {"gequal", 0x0206}, {"always", 0x0207}};

const AttrNameTable<GLenum> stencilFuncNames = {
    {"never", 0x0200},   {"less", 0x0201},      {"equal", 0x0202},
    {"less-or-equal", 0x0203}, {"greater", 0x0204}, {"not-equal", 0x0205},
    {"greater-or-equal", 0x0206}, {"always", 0x0207}};

const AttrNameTable<GLenum> stencilOpNames = {
    {"keep", 0x1E00},     {"zero", 0x0000},     {"replace", 0x1E01},       {"increase", 0x1E02},
    {"decrease", 0x1E03}, {"invert", 0x150A},   {"increase-wrap", 0x8507}, {"decrease-wrap", 0x8508}};

const AttrNameTable<GLenum> blendFactorNames = {
    {"dst-alpha", 0x0304},
    {"dst-color", 0x0306},
    {"one", 0x0001},
    {"one-minus-dst-alpha", 0x0305},
    {"one-minus-dst-color", 0x0307},
    {"one-minus-src-alpha", 0x0303},
    {"one-minus-src-color", 0x0301},
    {"src-alpha", 0x0302},
    {"src-alpha-saturate", 0x0308},
    {"src-color", 0x0300},
    {"constant-color", 0x8001},
    {"one-minus-constant-color", 0x8002},
    {"constant-alpha", 0x8003},
    {"one-minus-constant-alpha", 0x8004},
    {"zero", 0x0000}};

const AttrNameTable<GLenum> materialColorModeNames = {
    {"ambient", 0x1200}, {"ambient-and-diffuse", 0x1602}, {"diffuse", 0x1201},
    {"emissive", 0x1600}, {"specular", 0x1202},           {"off", 0x1603}};

const AttrNameTable<GLenum> polygonModeNames = {{"fill", 0x1B02}, {"line", 0x1B01}, {"point", 0x1B00}};

const AttrNameTable<int> renderingHintNames = {{"default", 0}, {"opaque", 1}, {"transparent", 2}};

const AttrNameTable<GLenum> uniformTypeNames = {
    {"bool", 0x8B56},          {"int", 0x1404},
    {"float", 0x1406},         {"float-vec3", 0x8B51},
    {"float-vec4", 0x8B52},    {"sampler-1d", 0x8B5D},
    {"sampler-1d-shadow", 0x8B61}, {"sampler-2d", 0x8B5E},
    {"sampler-2d-shadow", 0x8B62}, {"sampler-3d", 0x8B5F},
    {"sampler-cube", 0x8B60},  {"image-1d", 0x904C},
    {"image-2d", 0x904D},      {"image-3d", 0x904E}};

const AttrNameTable<GLenum> geometryInputTypeNames = {
    {"points", 0}, {"lines", 1}, {"lines-adjacency", 0x000A}, {"triangles", 4}, {"triangles-adjacency", 0x000C}};

const AttrNameTable<GLenum> geometryOutputTypeNames = {{"points", 0}, {"line-strip", 3}, {"triangle-strip", 5}};

const AttrNameTable<GLenum> texEnvModeNames = {
    {"add", 0x0104}, {"blend", 0x0BE2}, {"decal", 0x2101}, {"modulate", 0x2100}, {"replace", 0x1E01}};

const AttrNameTable<int> texGenCoordNames = {{"s", 0}, {"t", 1}, {"r", 2}, {"q", 3}};

const AttrNameTable<GLenum> texGenModeNames = {{"object-linear", 0x2401}, {"eye-linear", 0x2400},
                                               {"sphere-map", 0x2402},    {"normal-map", 0x8511},
                                               {"reflection-map", 0x8512}};

const AttrNameTable<GLenum> wrapModeNames = {{"clamp", 0x2900},  {"clamp-to-border", 0x812D},
                                             {"clamp-to-edge", 0x812F}, {"mirror", 0x8370},
                                             {"repeat", 0x2901}};

const AttrNameTable<GLenum> combineFunctionNames = {
    {"replace", 0x1E01},  {"modulate", 0x2100}, {"add", 0x0104},       {"add-signed", 0x8574},
    {"interpolate", 0x8575}, {"subtract", 0x84E7}, {"dot3-rgb", 0x86AE}, {"dot3-rgba", 0x86AF}};

const AttrNameTable<GLenum> combineOperandNames = {
    {"src-color", 0x0300}, {"one-minus-src-color", 0x0301}, {"src-alpha", 0x0302}, {"one-minus-src-alpha", 0x0303}};

const AttrNameTable<GLenum> combineSourceNames = {
    {"constant", 0x8576}, {"primary_color", 0x8577}, {"previous", 0x8578}, {"texture", 0x1702},
    {"texture0", 0x84C0}, {"texture1", 0x84C1},      {"texture2", 0x84C2}, {"texture3", 0x84C3},
    {"texture4", 0x84C4}, {"texture5", 0x84C5},      {"texture6", 0x84C6}, {"texture7", 0x84C7}};

} // namespace zentor

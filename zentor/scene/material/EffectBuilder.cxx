/*
 * Resolves the values written in effect elements and finds the builder for each element name. A
 * builder typically asks isActiveAttribute first, fetches a child through resolveEffectChild,
 * which follows "use" into the effect's parameters, and passes the node to findAttr, which looks
 * its text up in one of the name tables below or throws BuilderException. The registry is a
 * function-local static and can be filled by static initialisers in any order. The tables are
 * ordinary namespace-scope objects, so static initialisers elsewhere must not look names up in
 * them.
 */
#include <zentor/scene/material/EffectBuilder.hxx>

#include <osg/Material>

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
// A null message becomes an empty one, because a std::string must not be built from a null
// pointer.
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

// Lives here because the findAttr templates sit in a header that only forward-declares the
// property node and so cannot read its value there.
std::string attrPropertyName(const ZTPropertyNode* prop)
{
    return prop->getStringValue();
}

namespace {

// The node at a "use" path under the effect's parameters, or null.
const ZTPropertyNode* parameterAt(const Effect* effect, const ZTPropertyNode* use)
{
    // Dereferences parametersProp unchecked: callers must have tested both the effect and its
    // parameters.
    return effect->parametersProp->getNode(use->getStringValue());
}

} // namespace

// A "use" of "depth/function" yields the node parameters/depth/function. Only one step is taken:
// if that node has a "use" child of its own, it is not followed. A null result means the parameter
// is missing, which callers must tell apart from a node without a value.
const ZTPropertyNode* resolveEffectNode(const Effect* effect, const ZTPropertyNode* node)
{
    if (!node || node->nChildren() == 0) return node;
    const ZTPropertyNode* use = node->getChild("use");
    if (!use || !effect || !effect->parametersProp) return node;
    return parameterAt(effect, use);
}

// Accepts a null node so that lookups can be chained. A null result given to findAttr becomes its
// "empty property" exception, so optional children have to be tested first.
const ZTPropertyNode* resolveEffectChild(const Effect* effect, const ZTPropertyNode* node, const char* name)
{
    if (!node) return nullptr;
    return resolveEffectNode(effect, node->getChild(name));
}

// With a property root at "/model", the text "gear/pos" becomes "/model/gear/pos". An empty result
// tells the caller that there is no reference at all, which is different from one that cannot be
// resolved: that throws.
std::string resolveGlobalPropertyPath(const ZTPropertyNode* node, const ZTReaderWriterOptions* options)
{
    if (!node) return {};
    const ZTPropertyNode* use = node->getChild("use");
    if (!use) return {};
    std::string text = use->getStringValue();
    // Tested before the root is fetched, so absolute paths work without options or a property
    // root.
    if (!text.empty() && text[0] == '/') return text;
    const ZTPropertyNode* root = options ? options->getPropertyRoot() : nullptr;
    if (!root) throw effect::BuilderException("No property root to use with relative name " + text);
    return root->getPath(true) + "/" + text;
}

// A null element counts as active. If "active" refers to the parameter "fog/on" and that holds
// false, the element is skipped.
bool isActiveAttribute(const Effect* effect, const ZTPropertyNode* prop)
{
    const ZTPropertyNode* active = prop ? prop->getChild("active") : nullptr;
    if (!active) return true;
    if (active->nChildren() > 0) {
        const ZTPropertyNode* use = active->getChild("use");
        // Without parameters to refer to, the "active" node is kept and its own boolean value is
        // read below.
        if (use && effect && effect->parametersProp) {
            active = parameterAt(effect, use);
            // A missing parameter must not switch the element off, and the read below needs a
            // node.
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

// The registry keeps ownership: the pointer is borrowed and must not be deleted. Names match
// exactly, including case.
PassAttributeBuilder* PassAttributeBuilder::find(const std::string& name)
{
    const BuilderMap& map = builderMap();
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.get();
}

bool PassAttributeBuilder::registerPassAttributeBuilder(const std::string& name, PassAttributeBuilder* builder)
{
    ZTSharedPtr<PassAttributeBuilder> held(builder); // released when not inserted
    // No lock: registration is static only (see the header).
    return builderMap().emplace(name, held).second;
}

// --- Name tables ---------------------------------------------------------------

const AttrNameTable<GLenum> alphaFuncNames = {
    {"never", GL_NEVER},     {"less", GL_LESS},         {"equal", GL_EQUAL},   {"lequal", GL_LEQUAL},
    {"greater", GL_GREATER}, {"notequal", GL_NOTEQUAL}, {"gequal", GL_GEQUAL}, {"always", GL_ALWAYS}};

// Being const, a table is visible to other files only through its extern declaration in the
// header, so a new table needs one there too.
const AttrNameTable<GLenum> depthFuncNames = {
    {"never", GL_NEVER},     {"less", GL_LESS},         {"equal", GL_EQUAL},   {"lequal", GL_LEQUAL},
    {"greater", GL_GREATER}, {"notequal", GL_NOTEQUAL}, {"gequal", GL_GEQUAL}, {"always", GL_ALWAYS}};

// Spelled with hyphens, unlike the depth and alpha tables: "lequal" is not found here, nor
// "less-or-equal" there.
const AttrNameTable<GLenum> stencilFuncNames = {
    {"never", GL_NEVER},           {"less", GL_LESS},       {"equal", GL_EQUAL},
    {"less-or-equal", GL_LEQUAL},  {"greater", GL_GREATER}, {"not-equal", GL_NOTEQUAL},
    {"greater-or-equal", GL_GEQUAL}, {"always", GL_ALWAYS}};

// The plain forms stop at the limits and the wrap forms go round: in an 8-bit stencil buffer, 255
// stays 255 under "increase" and becomes 0 under "increase-wrap".
const AttrNameTable<GLenum> stencilOpNames = {
    {"keep", GL_KEEP},     {"zero", GL_ZERO},     {"replace", GL_REPLACE},           {"increase", GL_INCR},
    {"decrease", GL_DECR}, {"invert", GL_INVERT}, {"increase-wrap", GL_INCR_WRAP}, {"decrease-wrap", GL_DECR_WRAP}};

// Values must be unique as well as names. A second spelling for GL_ZERO would be dropped when the
// table is made, and findAttr would throw for it. The constant factors read the blend colour,
// which is separate state.
const AttrNameTable<GLenum> blendFactorNames = {
    {"dst-alpha", GL_DST_ALPHA},
    {"dst-color", GL_DST_COLOR},
    {"one", GL_ONE},
    {"one-minus-dst-alpha", GL_ONE_MINUS_DST_ALPHA},
    {"one-minus-dst-color", GL_ONE_MINUS_DST_COLOR},
    {"one-minus-src-alpha", GL_ONE_MINUS_SRC_ALPHA},
    {"one-minus-src-color", GL_ONE_MINUS_SRC_COLOR},
    {"src-alpha", GL_SRC_ALPHA},
    {"src-alpha-saturate", GL_SRC_ALPHA_SATURATE},
    {"src-color", GL_SRC_COLOR},
    {"constant-color", GL_CONSTANT_COLOR},
    {"one-minus-constant-color", GL_ONE_MINUS_CONSTANT_COLOR},
    {"constant-alpha", GL_CONSTANT_ALPHA},
    {"one-minus-constant-alpha", GL_ONE_MINUS_CONSTANT_ALPHA},
    {"zero", GL_ZERO}};

// "off" is the scene graph's own mode, the value after GL_AMBIENT_AND_DIFFUSE.
const AttrNameTable<GLenum> materialColorModeNames = {
    {"ambient", GL_AMBIENT},   {"ambient-and-diffuse", GL_AMBIENT_AND_DIFFUSE}, {"diffuse", GL_DIFFUSE},
    {"emissive", GL_EMISSION}, {"specular", GL_SPECULAR},                       {"off", osg::Material::OFF}};

const AttrNameTable<GLenum> polygonModeNames = {{"fill", GL_FILL}, {"line", GL_LINE}, {"point", GL_POINT}};

// The numbers are those of osg::StateSet's rendering hints DEFAULT_BIN, OPAQUE_BIN and
// TRANSPARENT_BIN, hence int and not GLenum.
const AttrNameTable<int> renderingHintNames = {{"default", 0}, {"opaque", 1}, {"transparent", 2}};

// Names carry the base type: "float-vec3" is found, "vec3" is not.
const AttrNameTable<GLenum> uniformTypeNames = {
    {"bool", GL_BOOL},
    {"int", GL_INT},
    {"float", GL_FLOAT},
    {"float-vec3", GL_FLOAT_VEC3},
    {"float-vec4", GL_FLOAT_VEC4},
    {"sampler-1d", GL_SAMPLER_1D},
    {"sampler-1d-shadow", GL_SAMPLER_1D_SHADOW},
    {"sampler-2d", GL_SAMPLER_2D},
    {"sampler-2d-shadow", GL_SAMPLER_2D_SHADOW},
    {"sampler-3d", GL_SAMPLER_3D},
    {"sampler-cube", GL_SAMPLER_CUBE},
    {"image-1d", GL_IMAGE_1D},
    {"image-2d", GL_IMAGE_2D},
    {"image-3d", GL_IMAGE_3D}};

// These are the five primitive types OpenGL accepts as geometry shader input. Strips and fans
// arrive there as separate lines or triangles, so they have no row.
const AttrNameTable<GLenum> geometryInputTypeNames = {{"points", GL_POINTS},
                                                      {"lines", GL_LINES},
                                                      {"lines-adjacency", GL_LINES_ADJACENCY},
                                                      {"triangles", GL_TRIANGLES},
                                                      {"triangles-adjacency", GL_TRIANGLES_ADJACENCY}};

// A geometry shader can emit only these three types; separate triangles are written as strips of
// three vertices.
const AttrNameTable<GLenum> geometryOutputTypeNames = {
    {"points", GL_POINTS}, {"line-strip", GL_LINE_STRIP}, {"triangle-strip", GL_TRIANGLE_STRIP}};

const AttrNameTable<GLenum> texEnvModeNames = {
    {"add", GL_ADD}, {"blend", GL_BLEND}, {"decal", GL_DECAL}, {"modulate", GL_MODULATE}, {"replace", GL_REPLACE}};

// The values number the texture coordinates in s, t, r, q order, as osg::TexGen does.
const AttrNameTable<int> texGenCoordNames = {{"s", 0}, {"t", 1}, {"r", 2}, {"q", 3}};

const AttrNameTable<GLenum> texGenModeNames = {{"object-linear", GL_OBJECT_LINEAR}, {"eye-linear", GL_EYE_LINEAR},
                                               {"sphere-map", GL_SPHERE_MAP},       {"normal-map", GL_NORMAL_MAP},
                                               {"reflection-map", GL_REFLECTION_MAP}};

// "clamp" is the legacy mode, which can blend the border colour in at the edge under linear
// filtering; "clamp-to-edge" does not.
const AttrNameTable<GLenum> wrapModeNames = {{"clamp", GL_CLAMP},
                                             {"clamp-to-border", GL_CLAMP_TO_BORDER},
                                             {"clamp-to-edge", GL_CLAMP_TO_EDGE},
                                             {"mirror", GL_MIRRORED_REPEAT},
                                             {"repeat", GL_REPEAT}};

// "dot3-rgb" leaves alpha to the alpha combiner, while "dot3-rgba" writes the dot product to alpha
// too.
const AttrNameTable<GLenum> combineFunctionNames = {
    {"replace", GL_REPLACE},         {"modulate", GL_MODULATE}, {"add", GL_ADD},
    {"add-signed", GL_ADD_SIGNED},   {"interpolate", GL_INTERPOLATE}, {"subtract", GL_SUBTRACT},
    {"dot3-rgb", GL_DOT3_RGB},       {"dot3-rgba", GL_DOT3_RGBA}};

// OpenGL takes the two colour operands for the RGB combiner only; the alpha combiner accepts just
// the alpha ones. The table does not make that distinction.
const AttrNameTable<GLenum> combineOperandNames = {{"src-color", GL_SRC_COLOR},
                                                   {"one-minus-src-color", GL_ONE_MINUS_SRC_COLOR},
                                                   {"src-alpha", GL_SRC_ALPHA},
                                                   {"one-minus-src-alpha", GL_ONE_MINUS_SRC_ALPHA}};

// "primary_color" has an underscore where other tables use hyphens, and files must match it.
// "texture" means the unit's own texture, while "texture0" to "texture7" name a fixed unit
// whichever unit is being set up.
const AttrNameTable<GLenum> combineSourceNames = {
    {"constant", GL_CONSTANT}, {"primary_color", GL_PRIMARY_COLOR}, {"previous", GL_PREVIOUS},
    {"texture", GL_TEXTURE},   {"texture0", GL_TEXTURE0},           {"texture1", GL_TEXTURE1},
    {"texture2", GL_TEXTURE2}, {"texture3", GL_TEXTURE3},           {"texture4", GL_TEXTURE4},
    {"texture5", GL_TEXTURE5}, {"texture6", GL_TEXTURE6},           {"texture7", GL_TEXTURE7}};

} // namespace zentor

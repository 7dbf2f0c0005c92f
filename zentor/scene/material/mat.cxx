/*
 * Turns a material definition from the property tree into texture sets, object masks, figures for
 * lights, buildings and trees, ground physics, and one effect per texture set. The constructor
 * runs init(), read_properties() and, for drawing, buildEffectProperties() in that order, as each
 * needs what the one before has filled in. They share _status: reading appends the sets, the
 * effect step gives each its effect, and the getters pick a set by index. Techniques are built
 * later, at the first request for an effect and under _lock. Effects point back to the material
 * through user data, which the destructor clears.
 */
#include <zentor/scene/material/mat.hxx>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

#include <osg/Image>
#include <osgDB/ReadFile>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/math/ZTVec4.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/util/ZTDataFiles.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

namespace {


double cosDegrees(float degrees) { return std::cos(degrees * zentor::PI / 180.0); }

bool hasDdsExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "Textures/v1.2/grass" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    // The cast matters: std::tolower is undefined for negative values, which a plain char can have
    // for non-ASCII names.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "dds";
}

// A material's definition, read through the names of its children: a
// definition names a few of the hundred properties a material has, and a
// getter whose path starts with a name no child has gives its default at
// once, as the walk down the definition would.
class Definition {
public:
    // Takes the names once, so children added to the node afterwards would not be noticed. The
    // node is not owned and must outlive this object.
    explicit Definition(const ZTPropertyNode* node) : _node(node)
    {
        for (int i = 0, count = node->childCount(); i < count; ++i) {
            const ZTPropertyNode* child = node->getChild(i);
            // Children of one name mostly come together (glyphs, textures).
            if (child && (_names.empty() || _names.back() != child->getName()) && !has(child->getName()))
                _names.push_back(child->getName());
        }
    }

    // Whether a child may lie at the path: false only for a relative path
    // whose first name no child has.
    bool mayHave(const char* path) const
    {
        // Cuts the path at the first slash or bracket: "light-edge-color/r" gives
        // "light-edge-color" and "texture[2]" gives "texture". An absolute path gives an empty
        // name, which, like "." and "..", goes on to the real lookup.
        const std::string_view first(path, std::strcspn(path, "/["));
        return first.empty() || first[0] == '.' || has(first);
    }

    bool getBool(const char* path, bool fallback) const
    {
        return mayHave(path) ? _node->getBoolValue(path, fallback) : fallback;
    }
    int getInt(const char* path, int fallback) const
    {
        return mayHave(path) ? _node->getIntValue(path, fallback) : fallback;
    }
    float getFloat(const char* path, float fallback) const
    {
        return mayHave(path) ? _node->getFloatValue(path, fallback) : fallback;
    }
    double getDouble(const char* path, double fallback) const
    {
        return mayHave(path) ? _node->getDoubleValue(path, fallback) : fallback;
    }
    std::string getString(const char* path, const char* fallback = "") const
    {
        return mayHave(path) ? _node->getStringValue(path, fallback) : std::string(fallback);
    }
    PropertyList getChildren(const char* name) const
    {
        return mayHave(name) ? _node->getChildren(name) : PropertyList();
    }

private:
    bool has(std::string_view name) const
    {
        // A linear search is enough for the few names a definition has, and comparing with a view
        // needs no temporary string.
        for (const std::string& known : _names)
            if (known.size() == name.size() && std::string_view(known) == name) return true;
        return false;
    }

    const ZTPropertyNode* _node;
    std::vector<std::string> _names; // each once, in the order of the children
};

// Each component falls back by itself: an "ambient" element with only r = 0.5 and the fallback
// 0.2, 0.2, 0.2, 1 gives 0.5, 0.2, 0.2, 1. The early return spares building four paths for a
// colour the definition does not have.
osg::Vec4f readColour(const Definition& props, const char* name, const osg::Vec4f& fallback)
{
    if (!props.mayHave(name)) return fallback;
    const std::string base = name;
    return osg::Vec4f(static_cast<float>(props.getDouble((base + "/r").c_str(), fallback.r())),
                      static_cast<float>(props.getDouble((base + "/g").c_str(), fallback.g())),
                      static_cast<float>(props.getDouble((base + "/b").c_str(), fallback.b())),
                      static_cast<float>(props.getDouble((base + "/a").c_str(), fallback.a())));
}

ZTVec4<double> toVec4d(const osg::Vec4f& c) { return ZTVec4<double>(c.r(), c.g(), c.b(), c.a()); }

bool imageIsValid(const osg::Image* image)
{
    return image && image->data() && image->s() > 0 && image->t() > 0 && image->r() > 0;
}

} // namespace

ZTMaterialGlyph::ZTMaterialGlyph(const ZTPropertyNode* node)
    : _left(node->getDoubleValue("left", 0.0)), _right(node->getDoubleValue("right", 1.0))
{
}

ZTMaterial::_internal_state::_internal_state(zentor::Effect* e, bool realized,
                                             const zentor::ZTReaderWriterOptions* o)
    : effect(e), effect_realized(realized), options(o)
{
}

ZTMaterial::_internal_state::_internal_state(zentor::Effect* e, const std::string& texture, bool realized,
                                             const zentor::ZTReaderWriterOptions* o)
    : effect(e), effect_realized(realized), options(o)
{
    // A lone texture gets index 0, which buildEffectProperties() turns into "texture[0]" of the
    // effect.
    texture_paths.emplace_back(texture, 0);
}

// Remembers failures as well: an empty result is stored like any other, so a file that cannot be
// found is searched for once per lookup table.
const std::string& ZTMaterialFileLookups::find(const std::string& name)
{
    const auto known = _found.find(name);
    if (known != _found.end()) return known->second;
    return _found.emplace(name, ZTDataFiles::findDataFile(name, _options.get())).first->second;
}

// The temporary reference to the converted options lasts until the delegated constructor has
// finished, and that one takes its own reference for the time it works with them.
ZTMaterial::ZTMaterial(const osgDB::Options* options, const ZTPropertyNode* props, ZTPropertyNode* prop_root,
                       std::shared_ptr<AreaList> area, ZTCondition* condition, const std::string& region,
                       ZTMaterialUse use, ZTMaterialFileLookups* lookups)
    : ZTMaterial(osg::ref_ptr<zentor::ZTReaderWriterOptions>(zentor::ZTReaderWriterOptions::createFrom(options)).get(), props,
                 prop_root, std::move(area), condition, region, use, lookups)
{
}

// A null area list becomes an empty one, which valid() takes as no restriction by place, so _areas
// can be used without a null test.
ZTMaterial::ZTMaterial(const zentor::ZTReaderWriterOptions* options, const ZTPropertyNode* props,
                       ZTPropertyNode* prop_root, std::shared_ptr<AreaList> area, ZTCondition* condition,
                       const std::string& region, ZTMaterialUse use, ZTMaterialFileLookups* lookups)
    : _region(region), _condition(condition), _areas(area ? std::move(area) : std::make_shared<AreaList>())
{
    // The options must outlive the texture sets that refer to them.
    osg::ref_ptr<const zentor::ZTReaderWriterOptions> keep(options);
    init();
    read_properties(options, props, prop_root, use, lookups);
    // Must come before the effects are built, because each effect receives this object as its user
    // data.
    _user_data = new ZTMaterialUserData(this);
    // For other uses the texture sets exist without effects, and the effect getters then return
    // null.
    if (use == ZTMaterialUse::Drawing) buildEffectProperties(options);
}

ZTMaterial::~ZTMaterial()
{
    // Geodes may outlive the material: their effects' user data must not
    // point to it any more.
    if (_user_data) _user_data->clearMaterial();
}

void ZTMaterial::init()
{
    _status.clear();
    // Set before the definition is read, because read_properties() replaces it only if there is an
    // "effect" child.
    _effect = "Effects/terrain-default";
}

// With a lookup table, the table's own options decide where to search and the options passed here
// are not used.
std::string ZTMaterial::find_data_file(const std::string& name, const zentor::ZTReaderWriterOptions* options,
                                       ZTMaterialFileLookups* lookups)
{
    return lookups ? lookups->find(name) : ZTDataFiles::findDataFile(name, options);
}

// Reports a file that is not found and returns an empty path, leaving it to the caller to skip the
// entry or keep it.
std::string ZTMaterial::resolve_texture(const std::string& value, const zentor::ZTReaderWriterOptions* options,
                                        ZTMaterialFileLookups* lookups) const
{
    const std::string fullPath = find_data_file("Textures/" + value, options, lookups);
    if (fullPath.empty())
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Cannot find texture \"" << value << "\" in Textures folders.");
    return fullPath;
}

void ZTMaterial::read_properties(const zentor::ZTReaderWriterOptions* options, const ZTPropertyNode* props,
                                 ZTPropertyNode* prop_root, ZTMaterialUse use, ZTMaterialFileLookups* lookups)
{
    const Definition def(props);
    // One distance serves as the default for the building range, the tree range and the object
    // groups.
    const float roughRange =
        prop_root ? prop_root->getFloatValue("/sim/rendering/static-lod/rough", 9000.0f) : 9000.0f;

    // One flag per "texture" element and per texture set with members, telling whether its first
    // texture is a DDS file. It is filled even if the file is not found, so that mask number w
    // below meets the texture with the same number in the definition.
    std::vector<bool> dds;
    const PropertyList textures = def.getChildren("texture");
    for (const auto& node : textures) {
        std::string tname = node->getStringValue();
        if (tname.empty()) tname = "unknown.rgb";
        const std::string fullPath = resolve_texture(tname, options, lookups);
        dds.push_back(hasDdsExtension("Textures/" + tname));
        if (!fullPath.empty()) _status.emplace_back(nullptr, fullPath, false, options);
    }

    const PropertyList textureSets = def.getChildren("texture-set");
    for (const auto& set : textureSets) {
        _internal_state st(nullptr, false, options);
        PropertyList members = set->getChildren("texture");
        // Sorting by index makes the first member the one with the lowest index, whose format
        // stands for the whole set. Members with equal indices keep their order.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a->getIndex() < b->getIndex(); });
        for (std::size_t j = 0; j < members.size(); ++j) {
            std::string tname = members[j]->getStringValue();
            if (tname.empty()) tname = "unknown.rgb";
            const std::string fullPath = resolve_texture(tname, options, lookups);
            if (j == 0) dds.push_back(hasDdsExtension("Textures/" + tname));
            // The member's own index is passed on, not the loop counter: members 0 and 2 stay 0
            // and 2 in the effect. A member whose file was not found is kept with an empty path.
            st.add_texture(fullPath, members[j]->getIndex());
        }
        if (!st.texture_paths.empty()) _status.push_back(st);
    }

    if (textures.empty() && textureSets.empty())
        _status.emplace_back(nullptr, std::string("Textures/Terrain/unknown.rgb"), true, options);

    const PropertyList masks = def.getChildren("object-mask");
    for (std::size_t w = 0; w < masks.size(); ++w) {
        const std::string omname = masks[w]->getStringValue();
        if (omname.empty()) continue;
        const std::string fullMaskPath = resolve_texture(omname, options, lookups);
        // The path is resolved first for every use, so a missing mask is reported even where no
        // images are loaded.
        if (fullMaskPath.empty() || use != ZTMaterialUse::Drawing) continue;
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(fullMaskPath, options);
        if (!imageIsValid(image.get())) continue;
        // DDS images start at the top row, most others at the bottom. A mask is turned over only
        // if its format differs from its texture's: a .png mask with a .dds texture is flipped,
        // two .png files are left alone.
        if (w < dds.size() && dds[w] != hasDdsExtension("Textures/" + omname)) {
            ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Flipping object mask" << omname);
            // The loaded image may come from OSG's cache and be shared with others, so a private
            // copy is flipped.
            image = new osg::Image(*image, osg::CopyOp::DEEP_COPY_ALL);
            image->flipVertical();
        }
        osg::ref_ptr<osg::Texture2D> mask = new osg::Texture2D(image.get());
        // Nearest filtering keeps the mask's exact values; blending neighbouring texels would
        // invent values the image does not contain.
        mask->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
        mask->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
        mask->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
        mask->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
        mask->setDataVariance(osg::Object::STATIC);
        _masks.push_back(mask);
    }

    _xsize = def.getDouble("xsize", 0.0);
    _ysize = def.getDouble("ysize", 0.0);
    _wrapu = def.getBool("wrapu", true);
    _wrapv = def.getBool("wrapv", true);
    _mipmap = def.getBool("mipmap", true);
    _light_coverage = def.getDouble("light-coverage", 0.0);
    _light_edge_spacing_m = def.getDouble("light-edge-spacing-m", 0.0);
    _light_edge_size_cm = def.getDouble("light-edge-size-cm", 40.0);
    _light_edge_height_m = def.getDouble("light-edge-height-m", 5.0);
    _light_edge_intensity_cd = def.getDouble("light-edge-intensity-cd", 50.0);
    _light_edge_angle_horizontal_deg = def.getDouble("light-edge-angle-horizontal-deg", 360.0);
    _light_edge_angle_vertical_deg = def.getDouble("light-edge-angle-vertical-deg", 360.0);
    _light_edge_colour = readColour(def, "light-edge-color", osg::Vec4f(1, 1, 1, 1));
    _light_edge_offset = def.getBool("light-edge-offset", true);
    _line_feature_tex_x0 = def.getDouble("line-feature-tex-x0", 0.0);
    _line_feature_tex_x1 = def.getDouble("line-feature-tex-x1", 0.0);
    _line_feature_offset_m = def.getDouble("line-feature-offset-m", 1.0);

    _building_coverage = def.getDouble("building-coverage", 0.0);
    _building_spacing = def.getDouble("building-spacing-m", 5.0);
    // Unlike resolve_texture(), this looks the value up as written, so a definition has to include
    // the "Textures/" folder in it. A file that is not found is reported and leaves the path
    // empty.
    auto buildingTexture = [&](const char* name, const char* fallback) {
        const std::string value = def.getString(name, fallback);
        const std::string fullPath = find_data_file(value, options, lookups);
        if (fullPath.empty()) ZT_LOG(ZT_GENERAL, ZT_ALERT, "Cannot find texture \"" << value);
        return fullPath;
    };
    _building_texture = buildingTexture("building-texture", "Textures/Buildings/buildings.png");
    _building_lightmap = buildingTexture("building-lightmap", "Textures/Buildings/buildings-lightmap.png");
    _building_normalmap = buildingTexture("building-normalmap", "Textures/Buildings/buildings-normalmap.png");
    _building_reflectionmap =
        buildingTexture("building-reflectionmap", "Textures/Buildings/buildings-reflectionmap.png");
    // The default ratios add up to 1: 0.8 + 0.15 + 0.05. Values from the definition are taken over
    // as they are.
    _building_small_ratio = def.getDouble("building-small-ratio", 0.8);
    _building_medium_ratio = def.getDouble("building-medium-ratio", 0.15);
    _building_large_ratio = def.getDouble("building-large-ratio", 0.05);
    _building_small_pitch = def.getDouble("building-small-pitch", 0.8);
    _building_medium_pitch = def.getDouble("building-medium-pitch", 0.2);
    _building_large_pitch = def.getDouble("building-large-pitch", 0.1);
    _building_small_min_floors = def.getInt("building-small-min-floors", 1);
    _building_small_max_floors = def.getInt("building-small-max-floors", 3);
    _building_medium_min_floors = def.getInt("building-medium-min-floors", 3);
    _building_medium_max_floors = def.getInt("building-medium-max-floors", 8);
    _building_large_min_floors = def.getInt("building-large-min-floors", 5);
    _building_large_max_floors = def.getInt("building-large-max-floors", 20);
    _building_small_min_width = def.getFloat("building-small-min-width-m", 15.0f);
    _building_small_max_width = def.getFloat("building-small-max-width-m", 60.0f);
    _building_small_min_depth = def.getFloat("building-small-min-depth-m", 10.0f);
    _building_small_max_depth = def.getFloat("building-small-max-depth-m", 20.0f);
    _building_medium_min_width = def.getFloat("building-medium-min-width-m", 25.0f);
    _building_medium_max_width = def.getFloat("building-medium-max-width-m", 50.0f);
    _building_medium_min_depth = def.getFloat("building-medium-min-depth-m", 20.0f);
    _building_medium_max_depth = def.getFloat("building-medium-max-depth-m", 50.0f);
    _building_large_min_width = def.getFloat("building-large-min-width-m", 50.0f);
    _building_large_max_width = def.getFloat("building-large-max-width-m", 75.0f);
    _building_large_min_depth = def.getFloat("building-large-min-depth-m", 50.0f);
    _building_large_max_depth = def.getFloat("building-large-max-depth-m", 75.0f);
    _building_range = def.getDouble("building-range-m", roughRange);

    struct Limit {
        const char* name;
        double value, limit;
    };
    // Going over a limit is reported and nothing more; the value stays as read. The limit itself
    // is still allowed: 3 floors for small buildings pass in silence, 4 are reported.
    const Limit limits[] = {
        {"building-small-max-floors", double(_building_small_max_floors), 3},
        {"building-medium-max-floors", double(_building_medium_max_floors), 8},
        {"building-large-max-floors", double(_building_large_max_floors), 22},
        {"building-small-max-width-m", _building_small_max_width, 192},
        {"building-small-max-depth-m", _building_small_max_depth, 192},
        {"building-medium-max-width-m", _building_medium_max_width, 80},
        {"building-medium-max-depth-m", _building_medium_max_depth, 80},
    };
    for (const Limit& l : limits)
        if (l.value > l.limit)
            ZT_LOG(ZT_GENERAL, ZT_ALERT,
                   l.name << " exceeds maximum (" << l.limit << "). Texture will be stretched to fit.");

    // Slope limits are kept as cosines, which shrink as the slope grows: 20 degrees gives about
    // 0.940 and 30 degrees about 0.866. The limit for maximum density is therefore the larger
    // number, and comparisons run the other way round than with angles.
    _cos_object_max_density_slope_angle = cosDegrees(def.getFloat("object-max-density-angle-deg", 20.0f));
    _cos_object_zero_density_slope_angle =
        cosDegrees(def.getFloat("object-zero-density-angle-deg", 30.0f));
    _wood_coverage = def.getDouble("wood-coverage", 0.0);
    _is_plantation = def.getBool("plantation", false);
    _tree_effect = def.getString("tree-effect", "Effects/tree");
    _tree_height = def.getDouble("tree-height-m", 0.0);
    _tree_width = def.getDouble("tree-width-m", 0.0);
    _tree_range = def.getDouble("tree-range-m", roughRange);
    _tree_varieties = def.getInt("tree-varieties", 1);
    _cos_tree_max_density_slope_angle = cosDegrees(def.getFloat("tree-max-density-angle-deg", 30.0f));
    _cos_tree_zero_density_slope_angle = cosDegrees(def.getFloat("tree-zero-density-angle-deg", 45.0f));
    // An absent or empty name leaves _tree_texture untouched and reports nothing.
    if (props->hasChild("tree-texture")) {
        const std::string treeTexture = def.getString("tree-texture");
        if (!treeTexture.empty()) _tree_texture = resolve_texture(treeTexture, options, lookups);
    }

    const std::string solidProperty = def.getString("solid/property", "");
    // A named property takes precedence over the fixed "solid" value and is created if it does not
    // exist yet. Without a property root there is nothing to follow, so the fixed value is read.
    if (!solidProperty.empty() && prop_root) {
        set_solid_property(prop_root->getNode(solidProperty.c_str(), true));
    } else {
        _solid = def.getBool("solid", _solid);
    }
    // This value and the next three use the member's present value as default, so what the
    // definition leaves out stays unchanged.
    _frictionFactor = def.getDouble("friction-factor", _frictionFactor);
    _rollingFriction = def.getDouble("rolling-friction", _rollingFriction);
    _bumpiness = def.getDouble("bumpiness", _bumpiness);
    _loadResistance = def.getDouble("load-resistance", _loadResistance);

    _ambient = readColour(def, "ambient", osg::Vec4f(0.2f, 0.2f, 0.2f, 1.0f));
    _diffuse = readColour(def, "diffuse", osg::Vec4f(0.8f, 0.8f, 0.8f, 1.0f));
    _specular = readColour(def, "specular", osg::Vec4f(0, 0, 0, 1.0f));
    _emission = readColour(def, "emissive", osg::Vec4f(0, 0, 0, 1.0f));
    _shininess = def.getDouble("shininess", 1.0);

    if (props->hasChild("effect")) _effect = def.getString("effect");

    for (const auto& group : def.getChildren("object-group"))
        _object_groups.push_back(new ZTMatModelGroup(group.get(), roughRange));

    // A glyph has a few children: they are found in one pass and read as
    // the getters of "left", "right" and "name" would read them, in that
    // order (a library may sign sixty glyphs a material).
    for (const auto& glyph : def.getChildren("glyph")) {
        const ZTPropertyNode* name = nullptr;
        const ZTPropertyNode* left = nullptr;
        const ZTPropertyNode* right = nullptr;
        for (int i = 0, count = glyph->childCount(); i < count; ++i) {
            const ZTPropertyNode* child = glyph->getChild(i);
            // A getter without an index means child 0, so further children of the same name are
            // passed over.
            if (!child || child->getIndex() != 0) continue;
            const std::string_view childName = child->getName();
            if (childName == "name") name = child;
            else if (childName == "left") left = child;
            else if (childName == "right") right = child;
        }
        const double leftValue = left ? left->getDoubleValue(0.0) : 0.0;
        // A "right" child that is present but holds no value gives 0, while an absent one gives 1.
        const double rightValue = right ? right->getDoubleValue(0.0) : 1.0;
        // A repeated name replaces the earlier glyph, and a glyph without a name is stored under
        // the empty string.
        _glyphs[name ? name->getStringValue() : std::string()] = new ZTMaterialGlyph(leftValue, rightValue);
    }

    if (const ZTPropertyNode* parameters = props->getChild("parameters"))
        _parameters = const_cast<ZTPropertyNode*>(parameters);
    else
        _parameters = new ZTPropertyNode;
}

// Builds the part common to all sets once and then copies it for each set, adding that set's
// textures.
void ZTMaterial::buildEffectProperties(const zentor::ZTReaderWriterOptions* options)
{
    ZTSharedPtr<ZTPropertyNode> propRoot = new ZTPropertyNode;
    propRoot->setStringValue("inherits-from", _effect);
    ZTPropertyNode* paramProp = propRoot->getChild("parameters", 0, true);
    copyProperties(_parameters.get(), paramProp);
    ZTPropertyNode* materialProp = paramProp->getChild("material", 0, true);
    // Written after the definition's parameters were copied, so the material's own colours win
    // over parameters of the same name.
    materialProp->getChild("ambient", 0, true)->setValue(toVec4d(_ambient));
    materialProp->getChild("diffuse", 0, true)->setValue(toVec4d(_diffuse));
    materialProp->getChild("specular", 0, true)->setValue(toVec4d(_specular));
    materialProp->getChild("emissive", 0, true)->setValue(toVec4d(_emission));
    materialProp->getChild("shininess", 0, true)->setFloatValue(static_cast<float>(_shininess));
    // One colour with alpha below 1 is enough to make the whole material transparent. OSG draws
    // DepthSortedBin from back to front, and the number 10 places it after the default opaque bin
    // 0, which blending needs.
    if (_ambient.a() < 1.0f || _diffuse.a() < 1.0f || _specular.a() < 1.0f || _emission.a() < 1.0f) {
        paramProp->getChild("transparent", 0, true)->setBoolValue(true);
        ZTPropertyNode* binProp = paramProp->getChild("render-bin", 0, true);
        binProp->getChild("bin-number", 0, true)->setIntValue(10);
        binProp->getChild("bin-name", 0, true)->setStringValue("DepthSortedBin");
    }

    for (_internal_state& set : _status) {
        ZTSharedPtr<ZTPropertyNode> effectProp = new ZTPropertyNode;
        // Every set needs a tree of its own; in a shared one, the textures of one set would still
        // be there for the next.
        copyProperties(propRoot.get(), effectProp.get());
        ZTPropertyNode* effectParamProp = effectProp->getChild("parameters", 0);
        for (const auto& [path, index] : set.texture_paths) {
            ZTPropertyNode* texProp = effectParamProp->getChild("texture", index, true);
            texProp->getChild("image", 0, true)->setStringValue(path);
            texProp->getChild("filter", 0, true)->setStringValue(_mipmap ? "linear-mipmap-linear" : "nearest");
            texProp->getChild("wrap-s", 0, true)->setStringValue(_wrapu ? "repeat" : "clamp-to-edge");
            texProp->getChild("wrap-t", 0, true)->setStringValue(_wrapv ? "repeat" : "clamp-to-edge");
        }
        effectParamProp->getChild("xsize", 0, true)->setDoubleValue(_xsize);
        effectParamProp->getChild("ysize", 0, true)->setDoubleValue(_ysize);
        effectParamProp->getChild("scale", 0, true)->setValue(ZTVec3<double>(_xsize, _ysize, 0.0));
        effectParamProp->getChild("light-coverage", 0, true)->setDoubleValue(_light_coverage);

        // The techniques are not needed yet: realized_effect() builds them at the first request. A
        // null effect is accepted and leaves the set without one.
        set.effect = zentor::makeEffectFromProperties(effectProp.get(), false, options);
        if (set.effect.valid()) set.effect->setUserData(_user_data.get());
    }
}

// The position must lie in at least one area, and an empty list means everywhere. The condition is
// tested last, after the place has passed; without a condition the material is valid.
bool ZTMaterial::valid(float lon, float lat) const
{
    ZT_LOG(ZT_TERRAIN, ZT_BULK, "Checking materials for location (" << lon << "," << lat << ")");
    if (!_areas->empty()) {
        bool inside = false;
        for (const ZTRect<float>& a : *_areas) {
            ZT_LOG(ZT_TERRAIN, ZT_BULK,
                   "Checking area (" << a.x() << "," << a.y() << ") width:" << a.width()
                                     << " height:" << a.height());
            if (a.contains(lon, lat)) {
                inside = true;
                break;
            }
        }
        if (!inside) return false;
    }
    return _condition ? _condition->test() : true;
}

std::size_t ZTMaterial::set_index(int i) const
{
    // Wraps any index into the list, which must not be empty, since the remainder would divide by
    // zero. With 3 sets, 4 gives 1. Negative values become huge unsigned ones first, so they stay
    // in range without counting from the end: -1 gives 0 with 3 sets and 3 with 4 sets.
    return static_cast<std::size_t>(static_cast<uint64_t>(static_cast<int64_t>(i)) % _status.size());
}

std::size_t ZTMaterial::get_num_textures(int i) const
{
    if (_status.empty()) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "No material available.");
        return 0;
    }
    return _status[set_index(i)].texture_paths.size();
}

std::string ZTMaterial::get_one_texture(int i, int n) const
{
    if (_status.empty()) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "No material available.");
        return std::string();
    }
    std::string result;
    // The search goes by the texture's own index, not its place in the list. If two entries share
    // an index the last one wins; if none has it, the result is empty.
    for (const auto& [path, index] : _status[set_index(i)].texture_paths)
        if (index == n) result = path;
    return result;
}

osg::Texture2D* ZTMaterial::get_one_object_mask(int i) const
{
    if (_status.empty()) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "No mask available.");
        return nullptr;
    }
    // The mask is chosen with the same wrapped index as the texture set, so the same i serves for
    // both. A set beyond the last mask gives null. The material keeps ownership of the result.
    const std::size_t k = set_index(i);
    return k < _masks.size() ? _masks[k].get() : nullptr;
}

// Must be called with _lock held and k within _status, as both callers do: it changes the set
// without protection of its own.
zentor::Effect* ZTMaterial::realized_effect(std::size_t k)
{
    _internal_state& set = _status[k];
    if (!set.effect_realized && set.effect.valid()) {
        // An effect that cannot be built (a shader file missing from the
        // data root, a bad parameter) leaves the set without one, reported
        // here once: the tile being built keeps its geometry and its ground
        // material, drawn without the effect.
        bool failed = false;
        std::string failure;
        // Exceptions of other kinds pass through to the caller. The set is then not marked as
        // realized, so the next request tries again.
        try {
            set.effect->buildTechniques(set.options.get());
        } catch (const zt_throwable& e) {
            failed = true;
            failure = e.getFormattedMessage();
        } catch (const char* text) {
            failed = true;
            failure = text ? text : "";
        }
        // Marked after a failure too, so neither the build nor its report is repeated for this
        // set.
        set.effect_realized = true;
        if (failed) {
            // The report needs the effect's file path, so it has to come before the effect is
            // released.
            zentor::reportFailure(zentor::Error::Misconfigured, zentor::Failure::ShaderEffect,
                                  "Failed to build technique:" + failure + " (material " + get_first_name() + ")",
                                  set.effect->getFilePath());
            set.effect = nullptr;
        }
    }
    return set.effect.get();
}

zentor::Effect* ZTMaterial::get_one_effect(int i)
{
    // Two threads may ask for the same set at once; the lock lets one build the techniques while
    // the other waits for the finished effect.
    std::lock_guard<std::mutex> lock(_lock);
    if (_status.empty()) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "No effect available.");
        return nullptr;
    }
    return realized_effect(set_index(i));
}

zentor::Effect* ZTMaterial::get_effect()
{
    std::lock_guard<std::mutex> lock(_lock);
    // Returns null without the warning that get_one_effect() logs. Otherwise it gives the same
    // effect as index 0.
    if (_status.empty()) return nullptr;
    return realized_effect(0);
}

ZTMaterialGlyph* ZTMaterial::find_glyph(const std::string& name) const
{
    auto it = _glyphs.find(name);
    // The glyph still belongs to the material, so the pointer must not be used after the material
    // is gone.
    return it == _glyphs.end() ? nullptr : it->second.get();
}

// One terrain material: a "material" definition of the material library
// file. It holds the textures of a kind of surface (texture sets, each drawn
// by its own effect), object masks, random object groups, vegetation,
// buildings, lights, line features, sign glyphs, the colours handed to the
// shaders and the ground properties a BVH hit reports (it is a BVHMaterial).
// It also knows where it applies: its region's areas and condition.
//
//   ZTMaterial* grass = lib->find("Grass", geod);
//   std::string tex = grass->get_one_texture(0, 0);
//   zentor::Effect* effect = grass->get_one_effect(0); // techniques built once
//
// Everything is read by the constructor (under the library's lock) and only
// read afterwards, except the texture sets' effects, which are realised on
// first use under the material's own lock. A material built for ground
// queries (ZTMaterialUse, MaterialUse.hxx) has no effects and no masks.
//
// Threads: the tiles of several database pager threads use one material at
// once; every getter may be called from any thread. The user data that
// leads from a geode back to its material is cleared atomically when the
// material dies, so a geode outliving it finds none.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <osg/Referenced>
#include <osg/Texture2D>
#include <osg/Vec4f>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/math/ZTRect.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/MaterialUse.hxx>
#include <zentor/scene/material/matmodel.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTMaterial;

namespace zentor {
class ZTReaderWriterOptions;
class Effect;
}

using AreaList = std::vector<ZTRect<float>>;

// One sign glyph: its left and right values.
class ZTMaterialGlyph : public ZTReferenced {
public:
    explicit ZTMaterialGlyph(const ZTPropertyNode* node);
    ZTMaterialGlyph(double left, double right) : _left(left), _right(right) {}
    double get_left() const { return _left; }
    double get_right() const { return _right; }
    double get_width() const { return _right - _left; }

private:
    double _left, _right;
};

// The user data of a material's effects: the way back from a drawn geode to
// its material. It does not keep the material alive; the material clears
// the pointer when it dies, so a geode that outlives its material finds none.
class ZTMaterialUserData : public osg::Referenced {
public:
    explicit ZTMaterialUserData(ZTMaterial* material) : _material(material) {}
    ZTMaterial* getMaterial() const { return _material.load(std::memory_order_acquire); }
    void clearMaterial() { _material.store(nullptr, std::memory_order_release); }

private:
    std::atomic<ZTMaterial*> _material;
};

// The data file look-ups of one material library load, for the materials it
// makes with one set of options: each name goes to ZTDataFiles::findDataFile
// once, and its answer (a path, or "" for a file not found) is given again
// for the same name. Most materials name the same building textures, their
// defaults. Files are taken not to come or go during the load. Not for use by
// two threads at once.
class ZTMaterialFileLookups {
public:
    explicit ZTMaterialFileLookups(const osgDB::Options* options) : _options(options) {}
    ZTMaterialFileLookups(const ZTMaterialFileLookups&) = delete;
    ZTMaterialFileLookups& operator=(const ZTMaterialFileLookups&) = delete;

    const std::string& find(const std::string& name);

private:
    osg::ref_ptr<const osgDB::Options> _options;
    std::unordered_map<std::string, std::string> _found;
};

class ZTMaterial : public zentor::BVHMaterial {
public:
    // One texture set: its textures (path, index) in order and its effect.
    struct _internal_state {
        _internal_state(zentor::Effect* effect, bool realized, const zentor::ZTReaderWriterOptions* options);
        _internal_state(zentor::Effect* effect, const std::string& texture, bool realized,
                        const zentor::ZTReaderWriterOptions* options);
        void add_texture(const std::string& texture, int index) { texture_paths.emplace_back(texture, index); }

        osg::ref_ptr<zentor::Effect> effect;
        std::vector<std::pair<std::string, int>> texture_paths;
        bool effect_realized;
        osg::ref_ptr<const zentor::ZTReaderWriterOptions> options;
    };

    // Copies the options (ZTReaderWriterOptions::createFrom). Data files
    // are looked for with the options, or through `lookups` when given
    // (made with options that search as these do).
    ZTMaterial(const osgDB::Options* options, const ZTPropertyNode* props, ZTPropertyNode* prop_root,
               std::shared_ptr<AreaList> area, ZTCondition* condition, const std::string& region,
               ZTMaterialUse use = ZTMaterialUse::Drawing, ZTMaterialFileLookups* lookups = nullptr);
    // Keeps the options as given.
    ZTMaterial(const zentor::ZTReaderWriterOptions* options, const ZTPropertyNode* props,
               ZTPropertyNode* prop_root, std::shared_ptr<AreaList> area, ZTCondition* condition,
               const std::string& region, ZTMaterialUse use = ZTMaterialUse::Drawing,
               ZTMaterialFileLookups* lookups = nullptr);
    ~ZTMaterial() override;

    ZTMaterial(const ZTMaterial&) = delete;
    ZTMaterial& operator=(const ZTMaterial&) = delete;

    // Valid at the location (degrees): inside one of the areas (or no
    // areas), and the condition true (or none).
    bool valid(float lon, float lat) const;

    // Set queries: the set index is taken as an unsigned 64-bit number and
    // reduced modulo the number of texture sets.
    std::size_t get_num_textures(int i) const;
    std::string get_one_texture(int i, int n) const;
    osg::Texture2D* get_one_object_mask(int i) const;
    // The set's effect with its techniques built (once); null for none.
    zentor::Effect* get_one_effect(int i);
    zentor::Effect* get_effect();
    std::size_t get_num_texture_sets() const { return _status.size(); }
    const std::vector<_internal_state>& get_texture_sets() const { return _status; }

    ZTMaterialGlyph* find_glyph(const std::string& name) const;
    const std::map<std::string, ZTSharedPtr<ZTMaterialGlyph>>& get_glyphs() const { return _glyphs; }

    double get_xsize() const { return _xsize; }
    double get_ysize() const { return _ysize; }
    bool get_wrapu() const { return _wrapu; }
    bool get_wrapv() const { return _wrapv; }
    bool get_mipmap() const { return _mipmap; }

    double get_light_coverage() const { return _light_coverage; }
    double get_light_edge_spacing_m() const { return _light_edge_spacing_m; }
    double get_light_edge_size_cm() const { return _light_edge_size_cm; }
    double get_light_edge_height_m() const { return _light_edge_height_m; }
    double get_light_edge_intensity_cd() const { return _light_edge_intensity_cd; }
    double get_light_edge_angle_horizontal_deg() const { return _light_edge_angle_horizontal_deg; }
    double get_light_edge_angle_vertical_deg() const { return _light_edge_angle_vertical_deg; }
    const osg::Vec4f& get_light_edge_colour() const { return _light_edge_colour; }
    bool get_light_edge_offset() const { return _light_edge_offset; }

    double get_line_feature_tex_x0() const { return _line_feature_tex_x0; }
    double get_line_feature_tex_x1() const { return _line_feature_tex_x1; }
    double get_line_feature_offset_m() const { return _line_feature_offset_m; }

    double get_building_coverage() const { return _building_coverage; }
    double get_building_spacing() const { return _building_spacing; }
    const std::string& get_building_texture() const { return _building_texture; }
    const std::string& get_building_lightmap() const { return _building_lightmap; }
    const std::string& get_building_normalmap() const { return _building_normalmap; }
    const std::string& get_building_reflectionmap() const { return _building_reflectionmap; }
    double get_building_small_fraction() const { return _building_small_ratio; }
    double get_building_medium_fraction() const { return _building_medium_ratio; }
    double get_building_large_fraction() const { return _building_large_ratio; }
    double get_building_small_pitch() const { return _building_small_pitch; }
    double get_building_medium_pitch() const { return _building_medium_pitch; }
    double get_building_large_pitch() const { return _building_large_pitch; }
    int get_building_small_min_floors() const { return _building_small_min_floors; }
    int get_building_small_max_floors() const { return _building_small_max_floors; }
    int get_building_medium_min_floors() const { return _building_medium_min_floors; }
    int get_building_medium_max_floors() const { return _building_medium_max_floors; }
    int get_building_large_min_floors() const { return _building_large_min_floors; }
    int get_building_large_max_floors() const { return _building_large_max_floors; }
    double get_building_small_min_width() const { return _building_small_min_width; }
    double get_building_small_max_width() const { return _building_small_max_width; }
    double get_building_small_min_depth() const { return _building_small_min_depth; }
    double get_building_small_max_depth() const { return _building_small_max_depth; }
    double get_building_medium_min_width() const { return _building_medium_min_width; }
    double get_building_medium_max_width() const { return _building_medium_max_width; }
    double get_building_medium_min_depth() const { return _building_medium_min_depth; }
    double get_building_medium_max_depth() const { return _building_medium_max_depth; }
    double get_building_large_min_width() const { return _building_large_min_width; }
    double get_building_large_max_width() const { return _building_large_max_width; }
    double get_building_large_min_depth() const { return _building_large_min_depth; }
    double get_building_large_max_depth() const { return _building_large_max_depth; }
    double get_building_range() const { return _building_range; }

    double get_cos_object_max_density_slope_angle() const { return _cos_object_max_density_slope_angle; }
    double get_cos_object_zero_density_slope_angle() const { return _cos_object_zero_density_slope_angle; }
    double get_wood_coverage() const { return _wood_coverage; }
    bool get_is_plantation() const { return _is_plantation; }
    double get_tree_range() const { return _tree_range; }
    double get_tree_height() const { return _tree_height; }
    double get_tree_width() const { return _tree_width; }
    int get_tree_varieties() const { return _tree_varieties; }
    double get_cos_tree_max_density_slope_angle() const { return _cos_tree_max_density_slope_angle; }
    double get_cos_tree_zero_density_slope_angle() const { return _cos_tree_zero_density_slope_angle; }
    const std::string& get_tree_texture() const { return _tree_texture; }
    const std::string& get_tree_effect() const { return _tree_effect; }

    const osg::Vec4f& get_ambient() const { return _ambient; }
    const osg::Vec4f& get_diffuse() const { return _diffuse; }
    const osg::Vec4f& get_specular() const { return _specular; }
    const osg::Vec4f& get_emission() const { return _emission; }
    double get_shininess() const { return _shininess; }

    const std::string& get_region_name() const { return _region; }
    const std::string& get_effect_name() const { return _effect; }
    const std::vector<std::string>& get_names() const { return _names; }
    // The first name ("" before the library named it).
    std::string get_first_name() const { return _names.empty() ? std::string() : _names.front(); }
    void add_name(const std::string& name) { _names.push_back(name); }

    const std::vector<ZTSharedPtr<ZTMatModelGroup>>& get_object_groups() const { return _object_groups; }
    std::size_t get_object_group_count() const { return _object_groups.size(); }
    ZTMatModelGroup* get_object_group(int index) const { return _object_groups[index].get(); }
    std::size_t get_num_object_masks() const { return _masks.size(); }
    const std::vector<osg::ref_ptr<osg::Texture2D>>& get_object_masks() const { return _masks; }

    const ZTCondition* get_condition() const { return _condition.get(); }
    const std::shared_ptr<AreaList>& get_areas() const { return _areas; }
    const ZTPropertyNode* get_parameters() const { return _parameters.get(); }
    ZTMaterialUserData* get_user_data() const { return _user_data.get(); }

private:
    void init();
    void read_properties(const zentor::ZTReaderWriterOptions* options, const ZTPropertyNode* props,
                         ZTPropertyNode* prop_root, ZTMaterialUse use, ZTMaterialFileLookups* lookups);
    void buildEffectProperties(const zentor::ZTReaderWriterOptions* options);
    // The name on the data search; "" when not found.
    static std::string find_data_file(const std::string& name, const zentor::ZTReaderWriterOptions* options,
                                      ZTMaterialFileLookups* lookups);
    // "Textures" / value on the data search; "" when not found (logged).
    std::string resolve_texture(const std::string& value, const zentor::ZTReaderWriterOptions* options,
                                ZTMaterialFileLookups* lookups) const;
    std::size_t set_index(int i) const;
    zentor::Effect* realized_effect(std::size_t k);

    std::vector<_internal_state> _status;
    double _xsize = 0, _ysize = 0;
    bool _wrapu = true, _wrapv = true, _mipmap = true;
    double _light_coverage = 0;
    double _light_edge_spacing_m = 0, _light_edge_size_cm = 40, _light_edge_height_m = 5,
           _light_edge_intensity_cd = 50;
    double _light_edge_angle_horizontal_deg = 360, _light_edge_angle_vertical_deg = 360;
    osg::Vec4f _light_edge_colour{1, 1, 1, 1};
    bool _light_edge_offset = true;
    double _line_feature_tex_x0 = 0, _line_feature_tex_x1 = 0, _line_feature_offset_m = 1;
    double _building_coverage = 0, _building_spacing = 5;
    std::string _building_texture, _building_lightmap, _building_normalmap, _building_reflectionmap;
    double _building_small_ratio = 0.8, _building_medium_ratio = 0.15, _building_large_ratio = 0.05;
    double _building_small_pitch = 0.8, _building_medium_pitch = 0.2, _building_large_pitch = 0.1;
    int _building_small_min_floors = 1, _building_small_max_floors = 3;
    int _building_medium_min_floors = 3, _building_medium_max_floors = 8;
    int _building_large_min_floors = 5, _building_large_max_floors = 20;
    double _building_small_min_width = 15, _building_small_max_width = 60;
    double _building_small_min_depth = 10, _building_small_max_depth = 20;
    double _building_medium_min_width = 25, _building_medium_max_width = 50;
    double _building_medium_min_depth = 20, _building_medium_max_depth = 50;
    double _building_large_min_width = 50, _building_large_max_width = 75;
    double _building_large_min_depth = 50, _building_large_max_depth = 75;
    double _building_range = 9000;
    double _cos_object_max_density_slope_angle = 0, _cos_object_zero_density_slope_angle = 0;
    double _wood_coverage = 0;
    bool _is_plantation = false;
    double _tree_range = 9000, _tree_height = 0, _tree_width = 0;
    int _tree_varieties = 1;
    double _cos_tree_max_density_slope_angle = 0, _cos_tree_zero_density_slope_angle = 0;
    osg::Vec4f _ambient{0.2f, 0.2f, 0.2f, 1}, _diffuse{0.8f, 0.8f, 0.8f, 1}, _specular{0, 0, 0, 1},
        _emission{0, 0, 0, 1};
    double _shininess = 1.0;
    std::string _region;
    std::string _effect;
    std::vector<std::string> _names;
    std::vector<ZTSharedPtr<ZTMatModelGroup>> _object_groups;
    std::map<std::string, ZTSharedPtr<ZTMaterialGlyph>> _glyphs;
    std::string _tree_texture;
    std::string _tree_effect;
    std::vector<osg::ref_ptr<osg::Texture2D>> _masks;
    ZTSharedPtr<ZTCondition> _condition;
    std::shared_ptr<AreaList> _areas;
    ZTSharedPtr<ZTPropertyNode> _parameters;
    std::mutex _lock;
    osg::ref_ptr<ZTMaterialUserData> _user_data;
};

using ZTMaterialPtr = ZTSharedPtr<ZTMaterial>;

#version 130
// VirtualPlanetBuilder terrain: the colour of the landclass texel under a
// point of the tile (0 to 1 across it), mapped through its atlas index to
// its material's layer of the atlas, repeated over the tile at the
// material's texture size; water draws the atlas's water layer (0), or its
// material's own layer when `waterOfMaterial` is true. The rasters hold codes, so their texels are fetched whole, whatever filter
// the textures have. The terrain effects' main functions call it.

uniform sampler2D ov_landclass;
uniform sampler2DArray ov_atlas;
uniform sampler2D ov_waterMask;
uniform bool ov_photoScenery;
uniform float ov_tileWidth;
uniform float ov_tileHeight;
uniform vec4 ov_textureLookup1[64];
uniform vec4 ov_dimensionsArray[64];

vec4 texelAt(sampler2D raster, vec2 st)
{
    ivec2 size = textureSize(raster, 0);
    ivec2 texel = clamp(ivec2(floor(st * vec2(size))), ivec2(0), max(size - 1, ivec2(0)));
    return texelFetch(raster, texel, 0);
}

// The metres one texture repeat covers, 1000 where the material sets none.
vec2 repeatSize(int index)
{
    vec2 size = ov_dimensionsArray[index].xy;
    return vec2(size.x > 0.0 ? size.x : 1000.0, size.y > 0.0 ? size.y : 1000.0);
}

vec3 vpbTerrainColour(vec2 st, bool waterOfMaterial)
{
    int index = 0;
    bool water;
    if (ov_photoScenery) {
        // An orthophoto shows itself except where its mask says water.
        water = texelAt(ov_waterMask, st).r > 0.5;
        if (!water) return texture(ov_landclass, st).rgb;
    } else {
        vec4 raster = texelAt(ov_landclass, st);
        index = int(clamp(floor(raster.g * 255.0 + 0.5), 0.0, 63.0));
        water = raster.b > 0.5;
    }
    // An orthophoto's water has no material of its own.
    bool ownLayer = !water || (waterOfMaterial && !ov_photoScenery);
    float layer = ownLayer ? floor(ov_textureLookup1[index].x * 255.0 + 0.5) : 0.0;
    vec2 repeats = st * vec2(ov_tileWidth, ov_tileHeight) / repeatSize(index);
    return texture(ov_atlas, vec3(repeats, layer)).rgb;
}

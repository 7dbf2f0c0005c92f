#version 120
// glTF metallic-roughness surfaces, lit by one directional light from the
// viewer: dielectrics show their base colour diffusely, metals reflect it;
// smooth surfaces add a highlight; the emissive colour adds on top. Linked
// into the programs of model-pbr and model-pbr-transparent, whose main
// functions call ov_pbr_colour.
//
// Texture units: 0 base colour (times the base colour factor), 1 tangent-
// space normal map, 2 metallic-roughness (roughness in G, metalness in B,
// times their factors), 3 emissive (times the emissive factor). A slot
// without an image holds white, or the flat normal map for unit 1, so the
// factors alone decide.

uniform sampler2D ov_base_color_texture;
uniform sampler2D ov_normal_texture;
uniform sampler2D ov_metallic_roughness_texture;
uniform sampler2D ov_emissive_texture;
uniform vec4 ov_base_color_factor;
uniform float ov_metallic_factor;
uniform float ov_roughness_factor;
uniform vec3 ov_emissive_factor;
uniform bool ov_flip_vertically;

varying vec3 ov_eye_normal;
varying vec3 ov_eye_tangent;
varying vec3 ov_eye_binormal;

vec4 ov_pbr_colour()
{
    // glTF's texture origin is the top left corner of the image, the
    // loaded images' the bottom left.
    vec2 uv = gl_TexCoord[0].st;
    if (ov_flip_vertically) uv.t = 1.0 - uv.t;

    vec4 base = texture2D(ov_base_color_texture, uv) * ov_base_color_factor;
    vec4 mr = texture2D(ov_metallic_roughness_texture, uv);
    float metallic = clamp(mr.b * ov_metallic_factor, 0.0, 1.0);
    float roughness = clamp(mr.g * ov_roughness_factor, 0.04, 1.0);
    vec3 emissive = texture2D(ov_emissive_texture, uv).rgb * ov_emissive_factor;

    // The normal map's green axis points up the image, against the
    // direction in which the document's texture coordinate t grows, along
    // which the generated binormal points. Without texture coordinates the
    // tangent frame is zero and the geometric normal stays.
    vec3 m = texture2D(ov_normal_texture, uv).xyz * 2.0 - 1.0;
    vec3 n = normalize(ov_eye_normal);
    vec3 perturbed = ov_eye_tangent * m.x - ov_eye_binormal * m.y + n * m.z;
    if (dot(perturbed, perturbed) > 1e-8) n = normalize(perturbed);
    if (!gl_FrontFacing) n = -n;

    // The light shines along the view axis.
    float lambert = max(n.z, 0.0);
    float highlight = pow(lambert, 2.0 / (roughness * roughness)) * (1.0 - roughness);
    vec3 diffuse = base.rgb * (1.0 - metallic);
    vec3 specular = mix(vec3(0.04), base.rgb, metallic);
    vec3 lit = (diffuse + specular) * (0.3 + 0.7 * lambert) + specular * highlight;
    return vec4(lit + emissive, base.a);
}

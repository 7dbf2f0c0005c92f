#version 120
// glTF metallic-roughness surfaces, lit by one directional light from the
// viewer: dielectrics show their base colour diffusely, metals reflect it;
// smooth surfaces add a highlight; the emissive factor adds on top.

uniform vec4 ov_base_color_factor;
uniform float ov_metallic_factor;
uniform float ov_roughness_factor;
uniform vec3 ov_emissive_factor;
uniform float ov_alpha_cutoff;
uniform bool ov_flip_vertically;

varying vec3 ov_eye_position;
varying vec3 ov_eye_normal;
varying vec3 ov_eye_tangent;
varying vec3 ov_eye_binormal;
varying vec4 ov_vertex_color;

void main()
{
    vec4 base = ov_base_color_factor;
    vec3 n = normalize(ov_eye_normal);
    if (!gl_FrontFacing) n = -n;
    // The light shines along the view axis.
    float lambert = max(n.z, 0.0);
    float roughness = clamp(ov_roughness_factor, 0.04, 1.0);
    float highlight = pow(lambert, 2.0 / (roughness * roughness)) * (1.0 - roughness);
    vec3 diffuse = base.rgb * (1.0 - ov_metallic_factor);
    vec3 specular = mix(vec3(0.04), base.rgb, ov_metallic_factor);
    vec3 lit = (diffuse + specular) * (0.3 + 0.7 * lambert) + specular * highlight;
    gl_FragColor = vec4(lit + ov_emissive_factor, base.a);
}

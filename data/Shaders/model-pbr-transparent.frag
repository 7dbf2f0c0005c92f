#version 120
// glTF surfaces with alphaMode "MASK" or "BLEND": model-pbr's colour, with
// fragments below the alpha cut-off discarded (the cut-off is -1 for BLEND).

uniform vec4 ov_base_color_factor;
uniform float ov_metallic_factor;
uniform float ov_roughness_factor;
uniform vec3 ov_emissive_factor;
uniform float ov_alpha_cutoff;

varying vec3 ov_eye_normal;

void main()
{
    vec4 base = ov_base_color_factor;
    if (base.a < ov_alpha_cutoff) discard;
    vec3 n = normalize(ov_eye_normal);
    if (!gl_FrontFacing) n = -n;
    float lambert = max(n.z, 0.0);
    float roughness = clamp(ov_roughness_factor, 0.04, 1.0);
    float highlight = pow(lambert, 2.0 / (roughness * roughness)) * (1.0 - roughness);
    vec3 diffuse = base.rgb * (1.0 - ov_metallic_factor);
    vec3 specular = mix(vec3(0.04), base.rgb, ov_metallic_factor);
    vec3 lit = (diffuse + specular) * (0.3 + 0.7 * lambert) + specular * highlight;
    gl_FragColor = vec4(lit + ov_emissive_factor, base.a);
}

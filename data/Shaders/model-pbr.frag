#version 120
// Opaque glTF metallic-roughness surfaces (the colour is model-pbr-surface's).

vec4 ov_pbr_colour();

void main()
{
    gl_FragColor = ov_pbr_colour();
}

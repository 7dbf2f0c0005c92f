#version 120
// glTF surfaces with alphaMode "MASK" or "BLEND": model-pbr's colour, with
// fragments below the alpha cut-off discarded (the cut-off is -1 for BLEND).

uniform float ov_alpha_cutoff;

vec4 ov_pbr_colour();

void main()
{
    vec4 colour = ov_pbr_colour();
    if (colour.a < ov_alpha_cutoff) discard;
    gl_FragColor = colour;
}

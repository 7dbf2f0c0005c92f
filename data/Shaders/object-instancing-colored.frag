#version 120
// Coloured instanced objects: the texture of unit 0 times the material's
// diffuse colour times the instance's colour, unlit.

uniform sampler2D ov_texture;
uniform vec4 ov_diffuse;

void main()
{
    gl_FragColor = texture2D(ov_texture, gl_TexCoord[0].st) * ov_diffuse * gl_Color;
}

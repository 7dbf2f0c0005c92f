#version 120
// Model-default effect: the texture of unit 0 (white without one) times the
// material's diffuse colour, unlit.

uniform sampler2D ov_texture;
uniform vec4 ov_diffuse;

void main()
{
    gl_FragColor = texture2D(ov_texture, gl_TexCoord[0].st) * ov_diffuse;
}

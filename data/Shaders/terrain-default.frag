#version 120
// Terrain-default effect: the material's first texture, unlit.

uniform sampler2D ov_texture;

void main()
{
    gl_FragColor = texture2D(ov_texture, gl_TexCoord[0].st);
}

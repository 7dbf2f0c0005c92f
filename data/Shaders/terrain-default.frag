#version 120
// Terrain-default effect: texture 0 times the material's diffuse colour.

uniform sampler2D ov_texture;
uniform vec4 ov_diffuse;

void main()
{
    gl_FragColor = texture2D(ov_texture, gl_TexCoord[0].st) * ov_diffuse;
}

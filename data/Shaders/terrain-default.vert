#version 120
// Terrain-default effect: positions and the texture coordinates of unit 0,
// which the tile builders compute in repeats of the material's texture size
// (ov_xsize by ov_ysize metres).

uniform float ov_xsize;
uniform float ov_ysize;

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}

#version 130
// VirtualPlanetBuilder terrain: positions and the tile's local texture
// coordinates (0 to 1 across the tile) of unit 0.

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}

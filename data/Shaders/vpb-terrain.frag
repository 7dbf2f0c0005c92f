#version 130
// VirtualPlanetBuilder terrain, unlit: each fragment shows its landclass's
// atlas texture (vpb-terrain-atlas.frag), water the atlas's water layer.

vec3 vpbTerrainColour(vec2 st, bool waterOfMaterial);

void main()
{
    gl_FragColor = vec4(vpbTerrainColour(gl_TexCoord[0].st, false), 1.0);
}

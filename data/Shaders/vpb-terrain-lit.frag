#version 130
// VirtualPlanetBuilder terrain lit by the sun: the landclass's atlas colour
// (vpb-terrain-atlas.frag; water in its material's own texture, the sea's
// waves or a lake's ripples) times the light of a low sun in the
// west-north-west, 25 degrees up, and of the sky; seen from the south, the
// slopes facing west shine and those facing east lie in shade, so that the
// relief shows; level ground keeps the texture's own colour. The normal and
// the local up come in earth-centred coordinates (terrain-lit.vert).

in vec3 worldNormal;
in vec3 worldUp;

vec3 vpbTerrainColour(vec2 st, bool waterOfMaterial);

void main()
{
    const float sunUp = 0.4226, sunAcross = 0.9063;  // sin and cos of 25 degrees
    const float sky = 0.3, direct = 0.85;
    vec3 up = normalize(worldUp);
    vec3 east = normalize(cross(vec3(0.0, 0.0, 1.0), up));
    vec3 north = cross(up, east);
    vec3 toSun = up * sunUp + (north * 0.3420 - east * 0.9397) * sunAcross;  // 20 degrees north of west
    float light = (sky + direct * max(dot(normalize(worldNormal), toSun), 0.0)) / (sky + direct * sunUp);
    gl_FragColor = vec4(vpbTerrainColour(gl_TexCoord[0].st, true) * light, 1.0);
}

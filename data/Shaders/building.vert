#version 120
// Building effect: the unit block of a building cell placed, sized, rotated
// and roofed per instance.
//
// The unit block: x from 0 to -1 along the depth, y from -0.5 to 0.5 along
// the width, z from -1 to 0 a skirt below the ground and 0 to 1 the walls;
// every roof vertex lies at z = 1. Its colour tags the parts: red the walls
// across the width (and the skirt), alpha the walls along the depth, green a
// roof vertex, blue one on the upper edge of the roof (the ridge and the top).
//
// Per instance:
//   instancePosition  the corner at x = 0, y = 0 of the block, metres
//   instanceSize      depth, width, height of the walls, metres
//   instanceLooks     pack(rotation, cell A x, cell A y), pitch height,
//                     pack(gain of the width, gain of the floors, cell B x)
//   instanceRoof      pack(cell B y, gain of the depth, roof width factor),
//                     roof depth factor, 0
// where pack(a, b, c) = 128 (a + 129 b + 16641 c), each of a, b, c in [0, 1].

attribute vec3 instancePosition;
attribute vec3 instanceSize;
attribute vec3 instanceLooks;
attribute vec3 instanceRoof;

varying vec2 atlasCoord;
varying float shade;

const float skirtDepth = 3.0;

vec3 unpackUnitValues(float value)
{
    float c = floor((value + 0.5) / 16641.0);
    float rest = value - c * 16641.0;
    float b = floor((rest + 0.5) / 129.0);
    float a = rest - b * 129.0;
    return vec3(a, b, c) / 128.0;
}

void main()
{
    vec3 looks = unpackUnitValues(instanceLooks.x);
    vec3 gains = unpackUnitValues(instanceLooks.z);
    vec3 roof = unpackUnitValues(instanceRoof.x);
    float rotation = looks.x;
    vec2 cellA = looks.yz;
    vec2 cellB = vec2(gains.z, roof.x);
    float gainWidth = gains.x;
    float gainFloors = gains.y;
    float gainDepth = roof.y;
    float roofWidthFactor = roof.z;
    float roofDepthFactor = instanceRoof.y;
    float pitchHeight = instanceLooks.y;

    vec3 unit = gl_Vertex.xyz;
    bool ridge = gl_Color.b > 0.5;
    // The upper roof edge draws in towards the middle of the block.
    if (ridge) {
        unit.x = (unit.x + 0.5) * roofDepthFactor - 0.5;
        unit.y = unit.y * roofWidthFactor;
    }
    vec3 local = vec3(unit.x * instanceSize.x, unit.y * instanceSize.y, 0.0);
    if (unit.z <= 0.0)
        local.z = unit.z * skirtDepth;
    else
        local.z = unit.z * instanceSize.z + (ridge ? pitchHeight : 0.0);

    float angle = rotation * 6.2831853;
    float c = cos(angle), s = sin(angle);
    mat2 turn = mat2(c, s, -s, c);
    local.xy = turn * local.xy;
    vec4 world = vec4(instancePosition + local, 1.0);
    gl_Position = gl_ModelViewProjectionMatrix * world;

    vec2 tc = gl_MultiTexCoord0.st;
    if (gl_Color.g > 0.5) {
        // roofs: the roof band of the atlas, right of the walls
        atlasCoord = vec2(1.0 + 0.25 * tc.x, 0.25 * tc.y);
    } else if (gl_Color.a > 0.5) {
        atlasCoord = cellB + tc * vec2(gainDepth, gainFloors);
    } else {
        atlasCoord = cellA + tc * vec2(gainWidth, gainFloors);
    }
    // Faces turned to the sky get the full colour, walls less.
    shade = mix(0.65, 1.0, max(gl_Normal.z, 0.0));
}

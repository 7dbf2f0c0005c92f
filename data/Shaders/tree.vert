#version 120
// Instanced trees: two crossed unit quads (x = 0 and y = 0, z from 0 to 1)
// scaled by the tree's width and height and moved to its position; a third
// quad, marked by the colour's red component, lies on the ground as shadow.

attribute vec3 instancePosition;  // attribute 6, per instance
attribute vec3 instanceNormal;    // attribute 7, per instance; (0, 0, 0) when absent

varying vec2 treeTexCoord;
varying float brightness;
varying float shadow;

void main()
{
    float width = gl_Normal.x;
    float height = gl_Normal.y;
    float varieties = max(floor(gl_Normal.z), 1.0);

    // The same variety for a tree in every frame.
    float pick = fract(sin(dot(instancePosition.xy, vec2(12.9898, 78.233))) * 43758.5453);
    float variety = min(floor(pick * varieties), varieties - 1.0);

    shadow = gl_Color.r > 0.5 && gl_Color.a < 0.5 ? 1.0 : 0.0;
    vec3 local;
    if (shadow > 0.5)
        local = vec3((gl_Vertex.z - 0.5) * width, gl_Vertex.y * width, 0.05);
    else
        local = vec3(gl_Vertex.x * width, gl_Vertex.y * width, gl_Vertex.z * height);

    vec3 n = instanceNormal;
    n = dot(n, n) > 1e-6 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    brightness = 0.75 + 0.25 * n.z;

    treeTexCoord = vec2((gl_MultiTexCoord0.s + variety) / varieties, gl_MultiTexCoord0.t);
    gl_Position = gl_ModelViewProjectionMatrix * vec4(instancePosition + local, 1.0);
}

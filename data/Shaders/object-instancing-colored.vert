#version 120
// Coloured instanced objects: placed as by object-instancing.vert, with the
// instance's colour (attribute 10) passed on as the vertex colour.

attribute vec3 instancePosition;
attribute vec4 instanceRotationScale;
attribute vec4 instanceColor;

mat3 instanceRotation(vec3 hprDegrees);

void main()
{
    vec3 local = instanceRotation(instanceRotationScale.xyz) * (gl_Vertex.xyz * instanceRotationScale.w);
    gl_Position = gl_ModelViewProjectionMatrix * vec4(local + instancePosition, 1.0);
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_FrontColor = instanceColor;
}

#version 120
// Instanced objects: the model turned and scaled by attribute 7 (heading,
// pitch, roll in degrees, scale; see instancing.vert) and moved to the
// instance's position, attribute 6.

attribute vec3 instancePosition;
attribute vec4 instanceRotationScale;

mat3 instanceRotation(vec3 hprDegrees);

void main()
{
    vec3 local = instanceRotation(instanceRotationScale.xyz) * (gl_Vertex.xyz * instanceRotationScale.w);
    gl_Position = gl_ModelViewProjectionMatrix * vec4(local + instancePosition, 1.0);
    gl_TexCoord[0] = gl_MultiTexCoord0;
}

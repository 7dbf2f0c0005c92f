#version 120
// Terrain-lit effect: the normal and the local up, both in earth-centred
// coordinates (the view matrix's inverse takes eye coordinates there).

uniform mat4 osg_ViewMatrixInverse;

varying vec3 worldNormal;
varying vec3 worldUp;

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    mat3 toWorld = mat3(osg_ViewMatrixInverse);
    worldNormal = toWorld * (gl_NormalMatrix * gl_Normal);
    worldUp = (osg_ViewMatrixInverse * (gl_ModelViewMatrix * gl_Vertex)).xyz;
}

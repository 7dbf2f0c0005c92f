#version 120
// glTF metallic-roughness surfaces: eye-space position, normal and tangent
// frame for the fragment shader.

attribute vec3 tangent;
attribute vec3 binormal;

varying vec3 ov_eye_position;
varying vec3 ov_eye_normal;
varying vec3 ov_eye_tangent;
varying vec3 ov_eye_binormal;
varying vec4 ov_vertex_color;

void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    ov_eye_position = eye.xyz;
    ov_eye_normal = normalize(gl_NormalMatrix * gl_Normal);
    ov_eye_tangent = gl_NormalMatrix * tangent;
    ov_eye_binormal = gl_NormalMatrix * binormal;
    ov_vertex_color = gl_Color;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_ProjectionMatrix * eye;
}

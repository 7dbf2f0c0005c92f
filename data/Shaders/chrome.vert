#version 120
// Chrome: sphere-map coordinates from the reflected view direction.

varying vec2 ov_sphere_coord;

void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    vec3 u = normalize(eye.xyz);
    vec3 n = normalize(gl_NormalMatrix * gl_Normal);
    vec3 r = reflect(u, n);
    float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));
    ov_sphere_coord = vec2(r.x / m + 0.5, r.y / m + 0.5);
    gl_Position = gl_ProjectionMatrix * eye;
}

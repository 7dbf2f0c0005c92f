#version 120
// Chrome: the environment texture along the reflection.

uniform sampler2D ov_chrome_texture;

varying vec2 ov_sphere_coord;

void main()
{
    gl_FragColor = texture2D(ov_chrome_texture, ov_sphere_coord);
}

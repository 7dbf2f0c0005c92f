#version 120
// Surface lights: the light's colour; a triangle fades towards its far
// corners through the interpolated alpha.

void main()
{
    gl_FragColor = gl_Color;
}

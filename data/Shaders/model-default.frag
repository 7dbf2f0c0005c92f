#version 120
// Model-default effect: the material's diffuse colour, unlit.

uniform vec4 ov_diffuse;

void main()
{
    gl_FragColor = ov_diffuse;
}

#version 120
// Model-default effect: positions only; the colour comes from the material.

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}

#version 120
// Scenery point lights: the light's colour.

varying vec4 lightColor;

void main()
{
    if (lightColor.a <= 0.01)
        discard;
    gl_FragColor = lightColor;
}

#version 120
// Terrain-lit effect: texture 0 times the material's diffuse colour, times
// the light of a sun in the south-west 35 degrees up and of the sky, which
// keeps the slopes facing away from the sun visible; level ground keeps the
// texture's own colour.

uniform sampler2D ov_texture;
uniform vec4 ov_diffuse;

varying vec3 worldNormal;
varying vec3 worldUp;

void main()
{
    vec3 up = normalize(worldUp);
    vec3 east = normalize(cross(vec3(0.0, 0.0, 1.0), up));
    vec3 north = cross(up, east);
    const float sky = 0.3, direct = 0.85, sunUp = 0.5736;  // sin(35 degrees)
    vec3 sun = normalize(-0.5792 * east - 0.5792 * north + sunUp * up);
    vec3 n = normalize(worldNormal);
    float light = (sky + direct * max(dot(n, sun), 0.0)) / (sky + direct * sunUp);
    vec4 colour = texture2D(ov_texture, gl_TexCoord[0].st) * ov_diffuse;
    gl_FragColor = vec4(colour.rgb * light, colour.a);
}

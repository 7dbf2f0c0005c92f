#version 120
// Building effect: the atlas cell of the face, shaded by its facing.

uniform sampler2D ov_texture;

varying vec2 atlasCoord;
varying float shade;

void main()
{
    vec4 colour = texture2D(ov_texture, atlasCoord);
    gl_FragColor = vec4(colour.rgb * shade, 1.0);
}

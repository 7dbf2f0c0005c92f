#version 120
// Instanced trees: the tree texture, cut out where it is transparent.

uniform sampler2D ov_texture;

varying vec2 treeTexCoord;
varying float brightness;
varying float shadow;

void main()
{
    vec4 texel = texture2D(ov_texture, treeTexCoord);
    if (texel.a < 0.5)
        discard;
    if (shadow > 0.5)
        gl_FragColor = vec4(0.0, 0.0, 0.0, 0.35);
    else
        gl_FragColor = vec4(texel.rgb * brightness, 1.0);
}

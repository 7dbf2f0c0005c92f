#version 120
// Surface lights: one light per vertex in its own colour. The point size
// follows the point parameters: size / sqrt(c + l d + q d^2) at eye
// distance d, kept between the minimum and maximum size.

void main()
{
    vec4 eyePosition = gl_ModelViewMatrix * gl_Vertex;
    float d = length(eyePosition.xyz);
    float attenuation = gl_Point.distanceConstantAttenuation
                      + gl_Point.distanceLinearAttenuation * d
                      + gl_Point.distanceQuadraticAttenuation * d * d;
    gl_PointSize = clamp(gl_Point.size / sqrt(max(attenuation, 1e-6)), gl_Point.sizeMin, gl_Point.sizeMax);
    gl_Position = gl_ProjectionMatrix * eyePosition;
    gl_FrontColor = gl_Color;
    gl_BackColor = gl_Color;
}

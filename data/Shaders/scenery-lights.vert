#version 120
// Scenery point lights: the point size from the effect's point parameters
// (size, distance attenuation, minimum and maximum), faded outside the beam
// of a directional light and, for a light with an on-period, blinking.

attribute vec3 lightParams;     // attribute 6: size, intensity, on-period
attribute vec4 shaderParams;    // attribute 7: (-1, 0, 0, 0) when none
attribute vec3 lightDirection;  // attribute 10: (0, 0, 0) when omnidirectional
attribute vec2 lightAngles;     // attribute 11: horizontal, vertical beam in degrees

uniform float osg_SimulationTime;

varying vec4 lightColor;

void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    float d = length(eye.xyz);
    float attenuation = gl_Point.distanceConstantAttenuation + gl_Point.distanceLinearAttenuation * d +
                        gl_Point.distanceQuadraticAttenuation * d * d;
    float size = gl_Point.size / sqrt(max(attenuation, 1e-6));

    float visible = 1.0;
    if (dot(lightDirection, lightDirection) > 1e-12 && min(lightAngles.x, lightAngles.y) < 360.0) {
        vec3 towards = normalize(gl_NormalMatrix * lightDirection);
        float cosHalf = cos(radians(min(lightAngles.x, lightAngles.y)) * 0.5);
        visible = smoothstep(cosHalf - 0.05, cosHalf, dot(towards, normalize(-eye.xyz)));
    }
    if (lightParams.z > 0.0 && mod(osg_SimulationTime, lightParams.z) > 0.5 * lightParams.z)
        visible = 0.0;

    gl_PointSize = visible > 0.0 ? clamp(size, gl_Point.sizeMin, gl_Point.sizeMax) : 0.0;
    lightColor = vec4(gl_Color.rgb, gl_Color.a * visible);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}

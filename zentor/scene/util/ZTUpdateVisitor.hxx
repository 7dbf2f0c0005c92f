#pragma once

#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osgUtil/UpdateVisitor>

namespace zentor {

// The update traversal of the scene: carries what scenery and model state
// follows each frame (lighting colours, fog, visibility, sun angle).
class ZTUpdateVisitor : public osgUtil::UpdateVisitor {
public:
    ZTUpdateVisitor() = default;

    // The sun's diffuse colour (RGBA) and the scene's ambient colour (RGB).
    const osg::Vec4f& getLightDiffuse() const { return _lightDiffuse; }
    const osg::Vec3f& getLightAmbient() const { return _lightAmbient; }
    void setLight(const osg::Vec4f& diffuse, const osg::Vec3f& ambient)
    {
        _lightDiffuse = diffuse;
        _lightAmbient = ambient;
    }

    // Visibility in metres.
    double getVisibility() const { return _visibility; }
    void setVisibility(double metres) { _visibility = metres; }

    // Exponential-squared fog densities of runway, taxiway and other
    // ground lights, and the fog colour.
    double getRunwayFogExp2Density() const { return _runwayFogExp2Density; }
    double getTaxiFogExp2Density() const { return _taxiFogExp2Density; }
    double getGroundLightsFogExp2Density() const { return _groundLightsFogExp2Density; }
    const osg::Vec4f& getFogColor() const { return _fogColor; }
    void setFog(double runwayDensity, double taxiDensity, double groundDensity,
                const osg::Vec4f& colour)
    {
        _runwayFogExp2Density = runwayDensity;
        _taxiFogExp2Density = taxiDensity;
        _groundLightsFogExp2Density = groundDensity;
        _fogColor = colour;
    }

    // The sun's angle from the zenith in degrees (90 at the horizon).
    double getSunAngleDeg() const { return _sunAngleDeg; }
    void setSunAngleDeg(double degrees) { _sunAngleDeg = degrees; }

private:
    osg::Vec4f _lightDiffuse{1, 1, 1, 1};
    osg::Vec3f _lightAmbient{0, 0, 0};
    double _visibility = 10000;
    double _runwayFogExp2Density = 0;
    double _taxiFogExp2Density = 0;
    double _groundLightsFogExp2Density = 0;
    osg::Vec4f _fogColor{1, 1, 1, 1};
    double _sunAngleDeg = 0;
};

} // namespace zentor

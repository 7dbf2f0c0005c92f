// Point lights of the scenery, and the one effect geode that draws a bin.
//
//   LightBin bin(ZTPath(listFile));             // or insert() lights one by one
//   osg::ref_ptr<EffectGeode> lights = createLights(bin, osg::Matrixd::identity(), options);
//
// All lights of a bin are points of one geometry drawn with one call; the
// per-light values travel as vertex attributes 6 (size, intensity, on
// period), 7 (shader parameters), 10 (direction) and 11 (horizontal and
// vertical beam angles). The light effect's point sizes come from the bin's
// average size and intensity.
#pragma once

#include <string>
#include <vector>

#include <osg/Matrixd>
#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include <zentor/misc/ZTPath.hxx>

namespace osgDB {
class Options;
}

namespace zentor {

class EffectGeode;

class LightBin {
public:
    struct Light {
        osg::Vec3f position;
        osg::Vec4f color;
        double size = 0.0;
        double intensity = 0.0;
        int onPeriod = 0;
        osg::Vec3f direction{0.0f, 0.0f, 0.0f};  // none: omnidirectional
        double horizontalAngle = 360.0;
        double verticalAngle = 360.0;
        osg::Vec4f shaderParams{-1.0f, 0.0f, 0.0f, 0.0f};  // (-1, 0, 0, 0): none given
    };

    LightBin() = default;
    // An empty bin that then takes the lights of the light list file at the
    // path (plain or gzip; the name with ".gz" added or removed is tried
    // too). Problems are logged, never thrown: an unopenable file leaves the
    // bin empty, a read fault keeps the lights read before it.
    explicit LightBin(const ZTPath& path);

    void insert(const Light& light);
    void insert(const osg::Vec3f& position, double size, double intensity, int onPeriod,
                const osg::Vec4f& color, const osg::Vec3f& direction, double horizontalAngle,
                double verticalAngle, const osg::Vec4f& shaderParams);
    void insert(const osg::Vec3f& position, double size, double intensity, int onPeriod,
                const osg::Vec4f& color, const osg::Vec3f& direction, double horizontalAngle,
                double verticalAngle);
    void insert(const osg::Vec3f& position, double size, double intensity, int onPeriod,
                const osg::Vec4f& color, const osg::Vec4f& shaderParams);
    void insert(const osg::Vec3f& position, double size, double intensity, int onPeriod,
                const osg::Vec4f& color);

    int getNumLights() const { return static_cast<int>(_lights.size()); }
    const Light& getLight(int i) const { return _lights[static_cast<std::size_t>(i)]; }
    // The averages over the lights; 0 for a bin without lights.
    double getAverageSize() const { return _lights.empty() ? 0.0 : _sizeSum / _lights.size(); }
    double getAverageIntensity() const { return _lights.empty() ? 0.0 : _intensitySum / _lights.size(); }

private:
    std::vector<Light> _lights;
    double _sizeSum = 0.0;
    double _intensitySum = 0.0;
};

// Reads one light list line (already cut at "#"): true with the light for
// 10, 14, 15 or 19 numbers; false for any other count and for a line with a
// token that is not a number.
bool parseLightLine(const std::string& line, LightBin::Light& light);

// A new effect geode (node mask 0x5780) drawing the bin's lights as points,
// each position multiplied by transform (row vector times matrix); without
// lights it holds no drawable. The options may be null or plain
// osgDB::Options; the effect is "Effects/scenery-lights" with the bin's
// size parameters.
osg::ref_ptr<EffectGeode> createLights(const LightBin& bin, const osg::Matrixd& transform,
                                       const osgDB::Options* options);

} // namespace zentor

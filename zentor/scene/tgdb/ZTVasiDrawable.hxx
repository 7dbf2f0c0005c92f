// The lights of one VASI or PAPI unit, drawn as points in immediate mode.
// Each light shows red to an eye below its glide path and white above it,
// with a narrow blend between, computed from the eye position every frame.
//
//   osg::ref_ptr<ZTVasiDrawable> papi = new ZTVasiDrawable(red, white);
//   papi->addLight(position, facing, up, 3.5f);   // glide angle in degrees
//
// Point size and every other rendering state come from the state set or
// effect of the caller.
#pragma once

#include <vector>

#include <osg/Drawable>
#include <osg/Vec3f>
#include <osg/Vec4f>

class ZTVasiDrawable : public osg::Drawable {
public:
    struct VasiLight {
        osg::Vec3f position;
        osg::Vec3f normal;     // the direction of the glide path
        osg::Vec3f horizontal; // unit(up x normal), zero when degenerate
        osg::Vec3f up;         // unit(normal x horizontal), zero when degenerate
    };

    ZTVasiDrawable(const osg::Vec4f& red, const osg::Vec4f& white);
    // Copies the lights and colours; the drawable's own state set, name
    // and callbacks are not copied.
    ZTVasiDrawable(const ZTVasiDrawable& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override;
    osg::Object* clone(const osg::CopyOp& copyop) const override;
    bool isSameKindAs(const osg::Object* obj) const override;
    const char* libraryName() const override { return "Zentor"; }
    const char* className() const override { return "ZTVasiDrawable"; }

    // A light facing along normal (horizontal part taken) whose beam is
    // tilted up by the glide angle towards up.
    void addLight(const osg::Vec3f& position, const osg::Vec3f& normal, const osg::Vec3f& up,
                  float glideAngleDeg);
    // A light whose beam is the normal as given.
    void addLight(const osg::Vec3f& position, const osg::Vec3f& normal, const osg::Vec3f& up);

    // The colour seen at an angle (degrees) above the beam.
    osg::Vec4f colorForAngle(float angleDeg) const;

    const std::vector<VasiLight>& getLights() const { return _lights; }
    const osg::Vec4f& getRed() const { return _red; }
    const osg::Vec4f& getWhite() const { return _white; }

    osg::BoundingBox computeBoundingBox() const override;
    void drawImplementation(osg::RenderInfo& renderInfo) const override;

protected:
    ~ZTVasiDrawable() override;

private:
    std::vector<VasiLight> _lights;
    osg::Vec4f _red;
    osg::Vec4f _white;
};

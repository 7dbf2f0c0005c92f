// A bounding-box callback for drawables: the drawable's own box, grown by an
// offset on every side when it is valid; an invalid box stays as it is.
//
//   drawable->setComputeBoundingBoxCallback(new ZTEnlargeBoundingBox(1.0f));
#pragma once

#include <osg/Drawable>

class ZTEnlargeBoundingBox : public osg::Drawable::ComputeBoundingBoxCallback {
public:
    explicit ZTEnlargeBoundingBox(float offset = 0.0f) : _offset(offset) {}
    ZTEnlargeBoundingBox(const ZTEnlargeBoundingBox& other, const osg::CopyOp& copyop)
        : osg::Drawable::ComputeBoundingBoxCallback(other, copyop), _offset(other._offset)
    {
    }
    META_Object(osg, ZTEnlargeBoundingBox);

    osg::BoundingBox computeBound(const osg::Drawable& drawable) const override;

    float getOffset() const { return _offset; }

private:
    float _offset;
};

/*
 * Widens a drawable's valid box by the offset on every side: with offset 1, an extent of 0 to 2
 * becomes -1 to 3.
 */
#include <zentor/scene/util/ZTEnlargeBoundingBox.hxx>

osg::BoundingBox ZTEnlargeBoundingBox::computeBound(const osg::Drawable& drawable) const
{
    osg::BoundingBox box = drawable.computeBoundingBox();
    if (!box.valid()) return box;
    const osg::Vec3 grow(_offset, _offset, _offset);
    return osg::BoundingBox(box._min - grow, box._max + grow);
}

/*
 * Builds the placement matrix from a quaternion of half angles, longitude / 2 and -(90 degrees +
 * latitude) / 2, and the earth-centred position.
 */
#include <zentor/scene/util/GeodeticFrame.hxx>

#include <zentor/math/ZTGeodesy.hxx>

#include <osg/Quat>

#include <cmath>

namespace zentor {

osg::Matrixd makeGeodeticFrame(const ZTGeod& position)
{
    const double a = position.getLongitudeRad() / 2;
    const double t = -osg::PI_4 - position.getLatitudeRad() / 2;
    const osg::Quat ned(-std::sin(a) * std::sin(t), std::cos(a) * std::sin(t),
                        std::cos(t) * std::sin(a), std::cos(t) * std::cos(a));
    osg::Matrixd matrix(ned);
    // Pre-multiplied, so the half turn acts on model coordinates before the frame's own rotation.
    matrix.preMultRotate(osg::Quat(0, 1, 0, 0));
    const ZTVec3<double> cart = ZTGeodesy::geodToCart(position);
    matrix.setTrans(cart.x(), cart.y(), cart.z());
    return matrix;
}

} // namespace zentor

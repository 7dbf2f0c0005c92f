#pragma once

#include <zentor/math/ZTGeod.hxx>

#include <osg/Matrixd>

namespace zentor {

// The matrix that places a model at a geodetic position: the local
// north-east-down frame turned half a turn about its y axis, so that the
// model's x axis points south, y east and z up, with its origin at the
// position's earth-centred point.
osg::Matrixd makeGeodeticFrame(const ZTGeod& position);

} // namespace zentor

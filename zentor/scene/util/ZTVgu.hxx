// Projective warps between quadrilaterals and the unit square, by the
// formulas of the OpenVG 1.1 utility library. Matrices are nine floats in
// VGU order (sx, shy, w0, shx, sy, w1, tx, ty, w2): a point (x, y) maps to
// (sx·x + shx·y + tx, shy·x + sy·y + ty) divided by w0·x + w1·y + w2.
#pragma once

enum ZTVguErrorCode {
    VGU_NO_ERROR = 0,
    VGU_BAD_WARP_ERROR = 0xF004,
};

// The warp taking the unit square's corners (0, 0), (1, 0), (0, 1), (1, 1)
// to (dx0, dy0) … (dx3, dy3). VGU_BAD_WARP_ERROR (matrix untouched) when the
// quadrilateral is degenerate.
ZTVguErrorCode vguComputeSquareToQuad(float dx0, float dy0, float dx1, float dy1, float dx2,
                                      float dy2, float dx3, float dy3, float* matrix);

// The warp taking (sx0, sy0) … (sx3, sy3) to the unit square's corners.
ZTVguErrorCode vguComputeQuadToSquare(float sx0, float sy0, float sx1, float sy1, float sx2,
                                      float sy2, float sx3, float sy3, float* matrix);

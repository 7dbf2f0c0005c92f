#include <zentor/scene/util/ZTVgu.hxx>

#include <cfloat>
#include <cmath>

namespace {

// Determinants this small count as zero: the warp would blow up beyond what
// single precision carries.
constexpr double kDegenerate = FLT_EPSILON;

} // namespace

ZTVguErrorCode vguComputeSquareToQuad(float dx0, float dy0, float dx1, float dy1, float dx2,
                                      float dy2, float dx3, float dy3, float* matrix)
{
    const double diffx1 = double(dx1) - dx3, diffy1 = double(dy1) - dy3;
    const double diffx2 = double(dx2) - dx3, diffy2 = double(dy2) - dy3;
    const double det = diffx1 * diffy2 - diffx2 * diffy1;
    if (!(std::fabs(det) > kDegenerate)) return VGU_BAD_WARP_ERROR;
    const double sumx = double(dx0) - dx1 + dx3 - dx2;
    const double sumy = double(dy0) - dy1 + dy3 - dy2;
    double m[9];
    if (sumx == 0 && sumy == 0) {  // affine
        const double a[9] = {double(dx1) - dx0, double(dy1) - dy0, 0, double(dx3) - dx1,
                             double(dy3) - dy1, 0, dx0, dy0, 1};
        for (int i = 0; i < 9; ++i) m[i] = a[i];
    } else {
        const double g = (sumx * diffy2 - diffx2 * sumy) / det;
        const double h = (diffx1 * sumy - sumx * diffy1) / det;
        const double a[9] = {dx1 - dx0 + g * dx1, dy1 - dy0 + g * dy1, g,
                             dx2 - dx0 + h * dx2, dy2 - dy0 + h * dy2, h,
                             dx0, dy0, 1};
        for (int i = 0; i < 9; ++i) m[i] = a[i];
    }
    for (int i = 0; i < 9; ++i) matrix[i] = float(m[i]);
    return VGU_NO_ERROR;
}

ZTVguErrorCode vguComputeQuadToSquare(float sx0, float sy0, float sx1, float sy1, float sx2,
                                      float sy2, float sx3, float sy3, float* matrix)
{
    float q[9];
    if (vguComputeSquareToQuad(sx0, sy0, sx1, sy1, sx2, sy2, sx3, sy3, q) != VGU_NO_ERROR)
        return VGU_BAD_WARP_ERROR;
    // The inverse of the 3×3 matrix whose columns are (q0 q1 q2), (q3 q4 q5),
    // (q6 q7 q8), by its adjugate; laid out the same way.
    const double a = q[0], b = q[3], c = q[6];
    const double d = q[1], e = q[4], f = q[7];
    const double g = q[2], h = q[5], i = q[8];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (!(std::fabs(det) > kDegenerate)) return VGU_BAD_WARP_ERROR;
    const double D = -(b * i - c * h), E = a * i - c * g, F = -(a * h - b * g);
    const double G = b * f - c * e, H = -(a * f - c * d), I = a * e - b * d;
    // Row-major inverse: [A D G; B E H; C F I] / det.
    const double inv[3][3] = {{A / det, D / det, G / det},
                              {B / det, E / det, H / det},
                              {C / det, F / det, I / det}};
    const double out[9] = {inv[0][0], inv[1][0], inv[2][0], inv[0][1], inv[1][1],
                           inv[2][1], inv[0][2], inv[1][2], inv[2][2]};
    for (int k = 0; k < 9; ++k) matrix[k] = float(out[k]);
    return VGU_NO_ERROR;
}

// A 4 x 4 matrix of doubles acting on row vectors: a point p maps to p * M,
// so the fourth row holds the translation and A * B applies A first, then B
// (the scene graph's convention). A point is transformed with the
// translation, a vector without it.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

#include <zentor/math/ZTVec3.hxx>

class ZTMatrix4d {
public:
    // The identity.
    ZTMatrix4d()
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) _m[i][j] = i == j ? 1.0 : 0.0;
    }
    ZTMatrix4d(double m00, double m01, double m02, double m03, double m10, double m11, double m12,
               double m13, double m20, double m21, double m22, double m23, double m30, double m31,
               double m32, double m33)
        : _m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}}
    {
    }

    static ZTMatrix4d identity() { return ZTMatrix4d(); }
    static ZTMatrix4d translate(const ZTVec3<double>& t)
    {
        ZTMatrix4d m;
        for (int j = 0; j < 3; ++j) m._m[3][j] = t[j];
        return m;
    }
    // The rotation by `angle` radians about a unit axis, counter-clockwise
    // seen from the axis' tip.
    static ZTMatrix4d rotate(double angle, const ZTVec3<double>& axis)
    {
        const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
        const double x = axis.x(), y = axis.y(), z = axis.z();
        // Rows are the images of the unit axes.
        return ZTMatrix4d(c + k * x * x, k * x * y + s * z, k * x * z - s * y, 0,  //
                          k * x * y - s * z, c + k * y * y, k * y * z + s * x, 0,  //
                          k * x * z + s * y, k * y * z - s * x, c + k * z * z, 0,  //
                          0, 0, 0, 1);
    }

    double operator()(int row, int col) const { return _m[row][col]; }
    double& operator()(int row, int col) { return _m[row][col]; }

    bool isIdentity() const { return *this == ZTMatrix4d(); }

    ZTVec3<double> xformPt(const ZTVec3<double>& p) const
    {
        ZTVec3<double> r;
        for (int j = 0; j < 3; ++j)
            r[j] = p.x() * _m[0][j] + p.y() * _m[1][j] + p.z() * _m[2][j] + _m[3][j];
        const double w = p.x() * _m[0][3] + p.y() * _m[1][3] + p.z() * _m[2][3] + _m[3][3];
        return w == 1.0 ? r : r / w;
    }
    ZTVec3<double> xformVec(const ZTVec3<double>& v) const
    {
        ZTVec3<double> r;
        for (int j = 0; j < 3; ++j) r[j] = v.x() * _m[0][j] + v.y() * _m[1][j] + v.z() * _m[2][j];
        return r;
    }
    // The largest length of the images of the three unit axes, as vectors.
    double axisScale() const
    {
        double best = 0;
        for (int i = 0; i < 3; ++i)
            best = std::max(best, std::sqrt(_m[i][0] * _m[i][0] + _m[i][1] * _m[i][1] + _m[i][2] * _m[i][2]));
        return best;
    }

    // Gauss-Jordan elimination with partial pivoting. False, with `inverse`
    // untouched, when a pivot is not above the smallest normal double: the
    // matrix is singular (or nearly so) and has no usable inverse.
    bool invert(ZTMatrix4d& inverse) const
    {
        double a[4][4], b[4][4];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                a[i][j] = _m[i][j];
                b[i][j] = i == j ? 1.0 : 0.0;
            }
        for (int col = 0; col < 4; ++col) {
            int pivot = col;
            for (int row = col + 1; row < 4; ++row)
                if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
            if (!(std::fabs(a[pivot][col]) > 2.2250738585072014e-308)) return false;
            if (pivot != col) {
                std::swap(a[pivot], a[col]);
                std::swap(b[pivot], b[col]);
            }
            const double scale = 1.0 / a[col][col];
            for (int j = 0; j < 4; ++j) {
                a[col][j] *= scale;
                b[col][j] *= scale;
            }
            for (int row = 0; row < 4; ++row) {
                if (row == col) continue;
                const double f = a[row][col];
                if (f == 0.0) continue;
                for (int j = 0; j < 4; ++j) {
                    a[row][j] -= f * a[col][j];
                    b[row][j] -= f * b[col][j];
                }
            }
        }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) inverse._m[i][j] = b[i][j];
        return true;
    }

    friend ZTMatrix4d operator*(const ZTMatrix4d& a, const ZTMatrix4d& b)
    {
        ZTMatrix4d r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += a._m[i][k] * b._m[k][j];
                r._m[i][j] = s;
            }
        return r;
    }
    friend bool operator==(const ZTMatrix4d& a, const ZTMatrix4d& b)
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (a._m[i][j] != b._m[i][j]) return false;
        return true;
    }
    friend bool operator!=(const ZTMatrix4d& a, const ZTMatrix4d& b) { return !(a == b); }

private:
    double _m[4][4];
};

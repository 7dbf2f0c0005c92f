#!/usr/bin/env python3
"""Reference field values for the magnetic variation tests.

Computes the WMM2020 field independently of the library's recursion: the
Schmidt semi-normalised Legendre functions come from their closed form (a sum
over k with factorials), and the field is minus the numerical gradient of the
scalar potential. Geodetic to geocentric conversion uses the textbook formulas.

usage: wmm_reference.py WMM2020.COF
prints: lat_deg lon_deg height_km day_number X Y Z declination_deg
"""
import math
import sys

A = 6378.137
F = 1 / 298.257223563
B = A * (1 - F)
REF = 6371.2


def read_cof(path):
    g = [[0.0] * 13 for _ in range(13)]
    h = [[0.0] * 13 for _ in range(13)]
    gd = [[0.0] * 13 for _ in range(13)]
    hd = [[0.0] * 13 for _ in range(13)]
    for line in open(path):
        parts = line.split()
        if len(parts) == 6:
            n, m = int(parts[0]), int(parts[1])
            g[n][m], h[n][m], gd[n][m], hd[n][m] = map(float, parts[2:])
    return g, h, gd, hd


def schmidt(n, m, x):
    """Schmidt semi-normalised P_n^m(x), without the Condon-Shortley phase."""
    total = 0.0
    for k in range((n - m) // 2 + 1):
        total += ((-1) ** k * math.factorial(2 * n - 2 * k)
                  / (math.factorial(k) * math.factorial(n - k) * math.factorial(n - m - 2 * k))
                  * x ** (n - m - 2 * k))
    p = total / 2 ** n * (1 - x * x) ** (m / 2)
    if m > 0:
        p *= math.sqrt(2 * math.factorial(n - m) / math.factorial(n + m))
    return p


def potential(coef, r, theta, phi):
    g, h = coef
    v = 0.0
    for n in range(1, 13):
        for m in range(n + 1):
            v += ((REF / r) ** (n + 1) * (g[n][m] * math.cos(m * phi) + h[n][m] * math.sin(m * phi))
                  * schmidt(n, m, math.cos(theta)))
    return REF * v


def field(coef, lat, lon, height):
    e2 = 1 - (B / A) ** 2
    nu = A / math.sqrt(1 - e2 * math.sin(lat) ** 2)
    x = (nu + height) * math.cos(lat)
    z = (nu * (1 - e2) + height) * math.sin(lat)
    r = math.hypot(x, z)
    theta = math.atan2(x, z)
    d = 1e-6
    br = -(potential(coef, r + d, theta, lon) - potential(coef, r - d, theta, lon)) / (2 * d)
    bt = -(potential(coef, r, theta + d, lon) - potential(coef, r, theta - d, lon)) / (2 * d) / r
    bp = -(potential(coef, r, theta, lon + d) - potential(coef, r, theta, lon - d)) / (2 * d) / (r * math.sin(theta))
    psi = theta - (math.pi / 2 - lat)
    X = -bt * math.cos(psi) - br * math.sin(psi)
    Y = bp
    Z = bt * math.sin(psi) - br * math.cos(psi)
    return X, Y, Z


def main():
    g, h, gd, hd = read_cof(sys.argv[1])
    epoch = 2458850
    cases = [(80, 0, 0, 2458850), (0, 120, 0, 2458850), (-80, 240, 0, 2458850),
             (45, -75, 10, 2459580), (-33.9, 18.4, 0.5, 2460310), (51.5, -0.1, 100, 2459945)]
    for lat, lon, height, day in cases:
        t = (day - epoch) / 365.25
        gt = [[g[n][m] + t * gd[n][m] for m in range(13)] for n in range(13)]
        ht = [[h[n][m] + t * hd[n][m] for m in range(13)] for n in range(13)]
        X, Y, Z = field((gt, ht), math.radians(lat), math.radians(lon), height)
        print(f"{{{lat}, {lon}, {height}, {day}, {X:.2f}, {Y:.2f}, {Z:.2f}, {math.degrees(math.atan2(Y, X)):.4f}}},")


main()

#include <tests/tools/mkscenery/showcase.hxx>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include <tests/tools/mkscenery/scenery_writer.hxx>

namespace mkscenery {

namespace {

using Point = AcModel::Point;

// The patch: its centre lies 250 m south of the tile's centre, which the
// viewer's home view looks at from the south (the terrain there is about
// 300 m high, so the line of sight meets it south of the centre).
constexpr double LON0 = -89.875;
constexpr double LAT0 = 40.0625 - 250.0 / 111034.0;
constexpr double HALF_EAST = 2400, HALF_NORTH = 2190;  // metres
constexpr double CELL = 30;                            // grid spacing, metres
constexpr int COLUMNS = static_cast<int>(2 * HALF_EAST / CELL);
constexpr int ROWS = static_cast<int>(2 * HALF_NORTH / CELL);

constexpr double BASE_M = 205;       // the plain, and the airport
constexpr double AIRPORT_M = BASE_M;
constexpr double VILLAGE_M = BASE_M + 6;
constexpr double VILLAGE_UP_M = 0.3;  // the village's surface above the terrain
constexpr double PAVED_UP_M = 0.4;   // the airport's surfaces above the terrain
constexpr double ROAD_UP_M = 0.8;

// Metres per degree at the patch's latitude (WGS84).
const double M_PER_DEG_LAT =
    111132.954 - 559.822 * std::cos(2 * LAT0 * M_PI / 180) + 1.175 * std::cos(4 * LAT0 * M_PI / 180);
const double M_PER_DEG_LON = 111412.84 * std::cos(LAT0 * M_PI / 180) - 93.5 * std::cos(3 * LAT0 * M_PI / 180);

double lonOf(double east) { return LON0 + east / M_PER_DEG_LON; }
double latOf(double north) { return LAT0 + north / M_PER_DEG_LAT; }

double gauss(double e, double n, double ce, double cn, double re, double rn)
{
    const double x = (e - ce) / re, y = (n - cn) / rn;
    return std::exp(-(x * x + y * y));
}

double smoothstep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

// 1 inside the rectangle, falling to 0 within `blend` metres outside it.
double inRect(double e, double n, double e0, double e1, double n0, double n1, double blend)
{
    const double de = std::max({e0 - e, 0.0, e - e1}), dn = std::max({n0 - n, 0.0, n - n1});
    return smoothstep(1 - std::hypot(de, dn) / blend);
}

// The airport: everything it paves lies in this rectangle, flat at
// AIRPORT_M.
constexpr double AIRPORT_W = -1950, AIRPORT_E = 900, AIRPORT_S = -1650, AIRPORT_N = -1000;
// The runway 09/27.
constexpr double RUNWAY_N = -1350, RUNWAY_W = -1500, RUNWAY_E = 400, RUNWAY_HALF_WIDTH = 22.5;
// The parallel taxiway and its three links to the runway.
constexpr double TAXIWAY_N = -1200, TAXIWAY_HALF_WIDTH = 10;
const double TAXI_LINKS[] = {-1450, -550, 350};
// The apron, north of the taxiway.
constexpr double APRON_W = -800, APRON_E = -300, APRON_S = -1190, APRON_N = -1090;
// The village: an ellipse around this centre.
constexpr double VILLAGE_E = 1000, VILLAGE_N = -350, VILLAGE_RE = 650, VILLAGE_RN = 420;
// The lake's basin in the valley.
constexpr double LAKE_E = -500, LAKE_N = 250, LAKE_RE = 700, LAKE_RN = 380;

// The village's outline: its radius (in units of the ellipse) towards an
// angle, and how far a point lies inside it (0 on the outline, 1 at the
// centre, negative outside).
double villageRadius(double angle)
{
    return 1 + 0.12 * std::sin(angle * 5 + 0.7);
}

double villageness(double e, double n)
{
    const double x = (e - VILLAGE_E) / VILLAGE_RE, y = (n - VILLAGE_N) / VILLAGE_RN;
    return 1 - std::sqrt(x * x + y * y) / villageRadius(std::atan2(y, x));
}

double rawHeight(double e, double n)
{
    double h = BASE_M;
    h += 420 * std::exp(-std::pow((n - 1400) / 430, 2)) * (0.7 + 0.3 * std::sin(e / 650 + 0.8));  // ridge
    h += 300 * gauss(e, n, -900, 1450, 430, 430);                                                // hill top
    h += 210 * gauss(e, n, 1700, 900, 520, 520);
    h += 240 * gauss(e, n, 1800, -1300, 560, 560);
    h += 190 * gauss(e, n, -2050, -300, 520, 520);
    h -= 55 * gauss(e, n, LAKE_E, LAKE_N, LAKE_RE, LAKE_RN);  // the lake's basin
    h += 8 * std::sin(e / 137 + n / 211) * std::cos(n / 173 - e / 293) + 4 * std::sin(e / 61 - n / 83);
    return h;
}

constexpr double LAKE_M = 188.0;  // the lake's surface

// The terrain's height, the lake not yet filled.
double terrainHeight(double e, double n)
{
    double h = rawHeight(e, n);
    const double airport = inRect(e, n, AIRPORT_W, AIRPORT_E, AIRPORT_S, AIRPORT_N, 300);
    h += (AIRPORT_M - h) * airport;
    // The village stands on level ground.
    const double village = smoothstep((villageness(e, n) + 0.45) / 0.3);
    h += (VILLAGE_M - h) * village * (1 - airport);
    return h;
}

bool inLake(double e, double n)
{
    return terrainHeight(e, n) < LAKE_M && gauss(e, n, LAKE_E, LAKE_N, LAKE_RE, LAKE_RN) > 0.1;
}

// The height of the terrain's surface, water filled in.
double groundHeight(double e, double n)
{
    return inLake(e, n) ? LAKE_M : terrainHeight(e, n);
}

// The terrain grid: heights per vertex, and the height of its triangulated
// surface anywhere on the patch (what lists and lights stand on).
struct Grid {
    std::vector<double> heights;  // (COLUMNS + 1) x (ROWS + 1), row by row

    Grid()
    {
        for (int j = 0; j <= ROWS; ++j)
            for (int i = 0; i <= COLUMNS; ++i) heights.push_back(groundHeight(east(i), north(j)));
    }
    static double east(int i) { return -HALF_EAST + i * CELL; }
    static double north(int j) { return -HALF_NORTH + j * CELL; }
    double at(int i, int j) const { return heights[static_cast<std::size_t>(j * (COLUMNS + 1) + i)]; }

    // The cell (i, j) is split into (00, 10, 11) and (00, 11, 01).
    double surface(double e, double n) const
    {
        const double x = (e + HALF_EAST) / CELL, y = (n + HALF_NORTH) / CELL;
        const int i = std::clamp(static_cast<int>(std::floor(x)), 0, COLUMNS - 1);
        const int j = std::clamp(static_cast<int>(std::floor(y)), 0, ROWS - 1);
        const double u = x - i, v = y - j;
        const double h00 = at(i, j), h10 = at(i + 1, j), h01 = at(i, j + 1), h11 = at(i + 1, j + 1);
        if (u >= v) return h00 + u * (h10 - h00) + v * (h11 - h10);
        return h00 + u * (h11 - h01) + v * (h01 - h00);
    }
};

// The earth-centred normal of a slope given in east, north and up parts.
ZTVec3<float> normalAt(double e, double n, double dEast, double dNorth, double dUp)
{
    const double lon = lonOf(e) * M_PI / 180, lat = latOf(n) * M_PI / 180;
    const ZTVec3<double> east(-std::sin(lon), std::cos(lon), 0);
    const ZTVec3<double> northward(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat));
    const ZTVec3<double> up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const ZTVec3<double> v = normalize(dEast * east + dNorth * northward + dUp * up);
    return ZTVec3<float>(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

ZTVec3<float> upNormal(double e, double n)
{
    return normalAt(e, n, 0, 0, 1);
}

// A local frame as the scenery's lists use it: x south, y east, z up, at a
// position on the patch; `local` turns a patch point into its coordinates.
struct ListFrame {
    double e, n, elevation;
    ZTVec3<double> origin, south, east, up;

    ListFrame(double e_, double n_, double elevation_) : e(e_), n(n_), elevation(elevation_)
    {
        const double lon = lonOf(e) * M_PI / 180, lat = latOf(n) * M_PI / 180;
        origin = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lonOf(e), latOf(n), elevation));
        south = ZTVec3<double>(std::sin(lat) * std::cos(lon), std::sin(lat) * std::sin(lon), -std::cos(lat));
        east = ZTVec3<double>(-std::sin(lon), std::cos(lon), 0);
        up = ZTVec3<double>(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    }
    ZTVec3<double> local(double pe, double pn, double h) const
    {
        const ZTVec3<double> p = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lonOf(pe), latOf(pn), h)) - origin;
        return ZTVec3<double>(dot(p, south), dot(p, east), dot(p, up));
    }
    // The STG line's position words: longitude, latitude, elevation.
    std::string position() const
    {
        std::ostringstream out;
        out.precision(9);
        out << lonOf(e) << " " << latOf(n) << " " << elevation;
        return out.str();
    }
};

std::string fixed(double value, int decimals = 2)
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << value;
    return out.str();
}

std::string degrees(double lonOrLat)
{
    return fixed(lonOrLat, 7);
}

// The wind turbines stand on the ridge in clearings of meadow, which reach
// farther north than south: seen from the south, the rotors stand in front
// of the ground behind them.
const std::pair<double, double> TURBINES[] = {{-1900, 1380}, {-200, 1400}, {600, 1430}, {1450, 1400}};

bool nearTurbine(double e, double n)
{
    for (const auto& [te, tn] : TURBINES)
        if (std::hypot((e - te) / 260, (n - tn - 120) / 360) < 1) return true;
    return false;
}

// The land class of a triangle, from its centre.
std::string landClass(double e, double n)
{
    if (inLake(e, n)) return "Reservoir";
    if (inRect(e, n, AIRPORT_W + 60, AIRPORT_E - 60, AIRPORT_S + 60, AIRPORT_N - 20, 1) > 0.5) return "AirportGrass";

    const double h = rawHeight(e, n);
    const double forest = 0.9 * smoothstep((h - 285) / 90) + 0.55 * std::sin(e / 430 + 1.1) * std::cos(n / 370 - 0.6) +
                          0.25 * std::sin(e / 157 - n / 190);
    const bool nearShore = terrainHeight(e, n) < LAKE_M + 4;
    const bool nearAirport = inRect(e, n, AIRPORT_W, AIRPORT_E, AIRPORT_S, AIRPORT_N, 150) > 0;
    if (forest > 0.45 && !nearShore && !nearAirport && villageness(e, n) < -0.25 && !nearTurbine(e, n)) return "Forest";
    if (std::sin(e / 520 + 0.3) * std::cos(n / 480 - 1.2) > 0.15 && h < 260) return "Cropland";
    return "Meadow";
}

using Line = std::vector<std::pair<double, double>>;

// A strip along a polyline, `halfWidth` each side, `up` metres above the
// ground, with texture coordinates across (0 to 1) and along (one repeat
// every `repeat` metres).
void addStrip(Lists& lists, ZTBinObject& tile, const std::string& material, const Grid& grid, const Line& line,
              double halfWidth, double up, double repeat, double step)
{
    Line samples;
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        const double de = line[k + 1].first - line[k].first, dn = line[k + 1].second - line[k].second;
        const int parts = std::max(1, static_cast<int>(std::ceil(std::hypot(de, dn) / step)));
        for (int p = 0; p < parts; ++p)
            samples.push_back({line[k].first + de * p / parts, line[k].second + dn * p / parts});
    }
    samples.push_back(line.back());

    int_list vertices;
    std::vector<ZTVec2<float>> coords;
    double along = 0;
    int32_t previousLeft = -1, previousRight = -1;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const auto& a = samples[k > 0 ? k - 1 : k];
        const auto& b = samples[k + 1 < samples.size() ? k + 1 : k];
        const double de = b.first - a.first, dn = b.second - a.second, len = std::hypot(de, dn);
        const double le = -dn / len * halfWidth, ln = de / len * halfWidth;  // to the left
        if (k > 0) along += std::hypot(samples[k].first - samples[k - 1].first, samples[k].second - samples[k - 1].second);
        const double e = samples[k].first, n = samples[k].second;
        const int32_t left = lists.add(lonOf(e + le), latOf(n + ln), grid.surface(e + le, n + ln) + up, upNormal(e, n));
        const int32_t right = lists.add(lonOf(e - le), latOf(n - ln), grid.surface(e - le, n - ln) + up, upNormal(e, n));
        const float t = static_cast<float>(along / repeat);
        if (previousLeft >= 0) {
            const float t0 = coords.empty() ? 0.0f : coords.back().y();
            for (const auto& [v, uv] : std::vector<std::pair<int32_t, ZTVec2<float>>>{
                     {previousLeft, {0, t0}}, {previousRight, {1, t0}}, {right, {1, t}},
                     {previousLeft, {0, t0}}, {right, {1, t}}, {left, {0, t}}}) {
                vertices.push_back(v);
                coords.push_back(uv);
            }
        }
        previousLeft = left;
        previousRight = right;
    }
    ZTBinTriangleGroup g;
    g.material = material;
    g.vertices = vertices;
    g.normals = vertices;
    g.texcoords[0] = lists.texcoordsOf(coords);
    tile.add_triangle_group(g);
}

// The roads of the patch, east and north in metres. The first two run along
// the village's main streets.
const std::vector<Line> ROADS = {
    // from the apron north-east to the village and on to the east
    {{-550, -1090}, {-550, -980}, {150, -720}, {480, -420}, {650, -350}, {1700, -350}, {2400, -300}},
    // from the village north along the lake's east shore, over the ridge
    {{1000, -350}, {1000, -110}, {800, 150}, {560, 640}, {250, 1050}, {60, 1500}, {-60, 2190}},
    // along the lake's south shore to the west
    {{-2400, -420}, {-1500, -330}, {-700, -300}, {150, -720}},
};

// The village's side streets: a grid around its two main streets, each
// street as far as the village reaches.
std::vector<Line> villageStreets()
{
    std::vector<Line> streets;
    auto clipped = [&](double e0, double n0, double e1, double n1) {
        Line street;
        for (int k = 0; k <= 100; ++k) {
            const double e = e0 + (e1 - e0) * k / 100, n = n0 + (n1 - n0) * k / 100;
            if (villageness(e, n) > 0.06) {
                if (street.size() < 2) street.push_back({e, n});
                else street.back() = {e, n};
            }
        }
        if (street.size() == 2) streets.push_back(street);
    };
    for (double dn : {-180.0, -90.0, 90.0, 180.0})
        clipped(VILLAGE_E - VILLAGE_RE * 1.2, VILLAGE_N + dn, VILLAGE_E + VILLAGE_RE * 1.2, VILLAGE_N + dn);
    for (double de : {-440.0, -330.0, -220.0, -110.0, 110.0, 220.0, 330.0, 440.0})
        clipped(VILLAGE_E + de, VILLAGE_N - VILLAGE_RN * 1.2, VILLAGE_E + de, VILLAGE_N + VILLAGE_RN * 1.2);
    return streets;
}

void writeTerrain(const std::string& dir, const ZTBucket& bucket, const Grid& grid)
{
    Lists lists;
    for (int j = 0; j <= ROWS; ++j)
        for (int i = 0; i <= COLUMNS; ++i) {
            const double e = Grid::east(i), n = Grid::north(j);
            const double dx = (grid.at(std::min(i + 1, COLUMNS), j) - grid.at(std::max(i - 1, 0), j)) /
                              ((std::min(i + 1, COLUMNS) - std::max(i - 1, 0)) * CELL);
            const double dy = (grid.at(i, std::min(j + 1, ROWS)) - grid.at(i, std::max(j - 1, 0))) /
                              ((std::min(j + 1, ROWS) - std::max(j - 1, 0)) * CELL);
            lists.add(lonOf(e), latOf(n), grid.at(i, j), normalAt(e, n, -dx, -dy, 1));
        }

    std::vector<std::pair<std::string, int_list>> classes;
    auto listOf = [&](const std::string& name) -> int_list& {
        for (auto& c : classes)
            if (c.first == name) return c.second;
        classes.push_back({name, {}});
        return classes.back().second;
    };
    for (int j = 0; j < ROWS; ++j)
        for (int i = 0; i < COLUMNS; ++i) {
            const int32_t v00 = j * (COLUMNS + 1) + i, v10 = v00 + 1, v01 = v00 + COLUMNS + 1, v11 = v01 + 1;
            const double e = Grid::east(i), n = Grid::north(j);
            int_list& lower = listOf(landClass(e + CELL * 2 / 3, n + CELL / 3));
            lower.insert(lower.end(), {v00, v10, v11});
            int_list& upper = listOf(landClass(e + CELL / 3, n + CELL * 2 / 3));
            upper.insert(upper.end(), {v00, v11, v01});
        }
    // One texture coordinate per grid vertex, shared by the cells around it.
    int_list all(lists.nodes.size());
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int32_t>(k);
    lists.texcoordsFor(bucket, all);
    ZTBinObject tile;
    for (const auto& [name, vertices] : classes) {
        ZTBinTriangleGroup g;
        g.material = name;
        g.vertices = g.normals = g.texcoords[0] = vertices;
        tile.add_triangle_group(g);
    }
    for (const auto& road : ROADS) addStrip(lists, tile, "Road", grid, road, 4, ROAD_UP_M, 40, CELL);
    for (const auto& street : villageStreets()) addStrip(lists, tile, "Road", grid, street, 3, ROAD_UP_M, 40, CELL);

    // The village: a fan over its level ground, its outline smoother than
    // the grid's; the houses stand on it from the building list.
    {
        constexpr int SIDES = 36;
        int_list fan = {lists.add(lonOf(VILLAGE_E), latOf(VILLAGE_N), VILLAGE_M + VILLAGE_UP_M, upNormal(VILLAGE_E, VILLAGE_N))};
        for (int k = 0; k <= SIDES; ++k) {
            const double a = 2 * M_PI * k / SIDES, r = villageRadius(a);
            const double e = VILLAGE_E + r * VILLAGE_RE * std::cos(a), n = VILLAGE_N + r * VILLAGE_RN * std::sin(a);
            fan.push_back(lists.add(lonOf(e), latOf(n), VILLAGE_M + VILLAGE_UP_M, upNormal(e, n)));
        }
        pushGroup(tile.fans(), triangles(lists, bucket, "Village", fan));
    }

    // The village's lamps along its streets: steady ground lights.
    ZTBinPointGroup lamps;
    lamps.material = "StreetLamps";
    for (int k = 0; k < 48; ++k) {
        const double a = 2 * M_PI * k / 48;
        for (double r : {0.45, 0.8}) {
            const double e = VILLAGE_E + r * VILLAGE_RE * std::cos(a), n = VILLAGE_N + r * VILLAGE_RN * std::sin(a);
            const int32_t v = lists.add(lonOf(e), latOf(n), grid.surface(e, n) + 6, upNormal(e, n));
            lamps.vertices.push_back(v);
            lamps.normals.push_back(v);
        }
    }
    tile.add_point_group(lamps);

    lists.store(tile, ZTGeod::fromDegM(LON0, LAT0, BASE_M));
    writeTile(tile, dir + "/" + bucket.index_string() + ".bqx.gz");
}

// A quadrilateral of one material with texture coordinates across and along.
void addQuad(Lists& lists, int_list& vertices, std::vector<ZTVec2<float>>& coords, double w, double e,
             double s, double n, double h, bool alongEast, double repeat)
{
    const double length = alongEast ? e - w : n - s;
    const float t = static_cast<float>(length / repeat);
    const int32_t sw = lists.add(lonOf(w), latOf(s), h, upNormal(w, s));
    const int32_t se = lists.add(lonOf(e), latOf(s), h, upNormal(e, s));
    const int32_t ne = lists.add(lonOf(e), latOf(n), h, upNormal(e, n));
    const int32_t nw = lists.add(lonOf(w), latOf(n), h, upNormal(w, n));
    // s runs across, t along the strip (from the west or the south end).
    const ZTVec2<float> tsw(0, 0), tne(1, t);
    const ZTVec2<float> tse = alongEast ? ZTVec2<float>(0, t) : ZTVec2<float>(1, 0);
    const ZTVec2<float> tnw = alongEast ? ZTVec2<float>(1, 0) : ZTVec2<float>(0, t);
    for (const auto& [v, uv] : std::vector<std::pair<int32_t, ZTVec2<float>>>{
             {sw, tsw}, {se, tse}, {ne, tne}, {sw, tsw}, {ne, tne}, {nw, tnw}}) {
        vertices.push_back(v);
        coords.push_back(uv);
    }
}

void pointGroup(ZTBinObject& tile, Lists& lists, const std::string& material,
                const std::vector<std::pair<double, double>>& positions, double up, double dEast = 0,
                double dNorth = 0, double dUp = 1)
{
    ZTBinPointGroup g;
    g.material = material;
    for (const auto& [e, n] : positions) {
        const int32_t v = lists.add(lonOf(e), latOf(n), up, normalAt(e, n, dEast, dNorth, dUp));
        g.vertices.push_back(v);
        g.normals.push_back(v);
    }
    tile.add_point_group(g);
}

void writeAirport(const std::string& dir, const Grid& grid)
{
    Lists lists;
    ZTBinObject tile;
    const double paved = AIRPORT_M + PAVED_UP_M, lights = AIRPORT_M + 0.8;
    auto group = [&](const std::string& material, const std::function<void(int_list&, std::vector<ZTVec2<float>>&)>& fill) {
        int_list vertices;
        std::vector<ZTVec2<float>> coords;
        fill(vertices, coords);
        ZTBinTriangleGroup g;
        g.material = material;
        g.vertices = vertices;
        g.normals = vertices;
        g.texcoords[0] = lists.texcoordsOf(coords);
        tile.add_triangle_group(g);
    };
    // The runway's texture spans its whole length once.
    group("Runway", [&](int_list& v, std::vector<ZTVec2<float>>& c) {
        addQuad(lists, v, c, RUNWAY_W, RUNWAY_E, RUNWAY_N - RUNWAY_HALF_WIDTH, RUNWAY_N + RUNWAY_HALF_WIDTH, paved,
                true, RUNWAY_E - RUNWAY_W);
    });
    group("Taxiway", [&](int_list& v, std::vector<ZTVec2<float>>& c) {
        addQuad(lists, v, c, TAXI_LINKS[0] - TAXIWAY_HALF_WIDTH, TAXI_LINKS[2] + TAXIWAY_HALF_WIDTH,
                TAXIWAY_N - TAXIWAY_HALF_WIDTH, TAXIWAY_N + TAXIWAY_HALF_WIDTH, paved + 0.05, true, 60);
        for (double x : TAXI_LINKS)
            addQuad(lists, v, c, x - TAXIWAY_HALF_WIDTH, x + TAXIWAY_HALF_WIDTH, RUNWAY_N + RUNWAY_HALF_WIDTH,
                    TAXIWAY_N - TAXIWAY_HALF_WIDTH, paved + 0.05, false, 60);
        addQuad(lists, v, c, -560, -540, TAXIWAY_N + TAXIWAY_HALF_WIDTH, APRON_S, paved + 0.05, false, 60);
    });
    group("Apron", [&](int_list& v, std::vector<ZTVec2<float>>& c) {
        addQuad(lists, v, c, APRON_W, APRON_E, APRON_S, APRON_N, paved + 0.1, true, 100);
    });

    // Lights. Runway edges every 60 m, shining up and along the runway.
    std::vector<std::pair<double, double>> edges, threshold, ends, taxiCentre, taxiEdges, approach, odals, papi;
    for (double e = RUNWAY_W; e <= RUNWAY_E + 0.1; e += 60)
        for (double side : {-1.0, 1.0}) edges.push_back({e, RUNWAY_N + side * (RUNWAY_HALF_WIDTH + 1.5)});
    for (double n = RUNWAY_N - RUNWAY_HALF_WIDTH; n <= RUNWAY_N + RUNWAY_HALF_WIDTH + 0.1; n += 4.5) {
        threshold.push_back({RUNWAY_W - 1.5, n});
        ends.push_back({RUNWAY_E + 1.5, n});
    }
    for (double e = TAXI_LINKS[0]; e <= TAXI_LINKS[2] + 0.1; e += 30) taxiCentre.push_back({e, TAXIWAY_N});
    for (double e = TAXI_LINKS[0]; e <= TAXI_LINKS[2] + 0.1; e += 60)
        for (double side : {-1.0, 1.0}) taxiEdges.push_back({e, TAXIWAY_N + side * (TAXIWAY_HALF_WIDTH + 1)});
    // The approach from the west: sequenced flashers every 30 m for 600 m,
    // omnidirectional lights beyond them, a PAPI left of the touchdown zone.
    for (double d = 30; d <= 600.1; d += 30) approach.push_back({RUNWAY_W - d, RUNWAY_N});
    for (double d = 630; d <= 840.1; d += 30) odals.push_back({RUNWAY_W - d, RUNWAY_N});
    for (int k = 0; k < 4; ++k) papi.push_back({RUNWAY_W + 300, RUNWAY_N + RUNWAY_HALF_WIDTH + 15 + 9 * k});

    pointGroup(tile, lists, "RWY_WHITE_LIGHTS", edges, lights, 0, 0, 1);
    pointGroup(tile, lists, "RWY_GREEN_LIGHTS", threshold, lights, -1, 0, 0.1);
    pointGroup(tile, lists, "RWY_RED_LIGHTS", ends, lights, 1, 0, 0.1);
    pointGroup(tile, lists, "RWY_GREEN_TAXIWAY_LIGHTS", taxiCentre, lights);
    pointGroup(tile, lists, "RWY_BLUE_TAXIWAY_LIGHTS", taxiEdges, lights);
    // The approach lights stand on the ground west of the runway.
    ZTBinPointGroup sequenced, omni;
    sequenced.material = "RWY_SEQUENCED_LIGHTS";
    omni.material = "RWY_ODAL_LIGHTS";
    for (auto [list, g] : {std::pair{&approach, &sequenced}, std::pair{&odals, &omni}})
        for (const auto& [e, n] : *list) {
            const int32_t v = lists.add(lonOf(e), latOf(n), grid.surface(e, n) + 1.5, normalAt(e, n, -1, 0, 0.05));
            g->vertices.push_back(v);
            g->normals.push_back(v);
        }
    tile.add_point_group(sequenced);
    tile.add_point_group(omni);
    pointGroup(tile, lists, "RWY_VASI_LIGHTS", papi, lights, -1, 0, 0);

    lists.store(tile, ZTGeod::fromDegM(lonOf((AIRPORT_W + AIRPORT_E) / 2), latOf(RUNWAY_N), AIRPORT_M));
    writeTile(tile, dir + "/ZTSC.bqx.gz");
}

// The models (AC3D, +y up; placed with +x to the south).
std::string windTurbineAc()
{
    AcModel m;
    const int white = m.material("white", 0.93, 0.93, 0.91);
    const int grey = m.material("grey", 0.7, 0.72, 0.74);
    m.object("tower");
    m.prism(white, Point(0, 0, 0), 3.5, 2.2, 128, 12);
    m.object("nacelle");
    m.box(grey, Point(-11, 126, -2.6), Point(5, 132, 2.6));
    // The rotor faces south, 100 m blades, turning about the hub's axis.
    m.object("rotor");
    m.box(white, Point(5, 127, -2), Point(9, 133, 2));
    for (int k = 0; k < 3; ++k) {
        const double a = M_PI / 2 + 2 * M_PI * k / 3, c = std::cos(a), s = std::sin(a);
        auto at = [&](double r, double across) {
            return Point(8, 130 + r * s - across * c, r * c + across * s);
        };
        m.polygon(white, {at(2, -3.5), at(2, 3.5), at(35, 3.0), at(100, 1.2), at(100, -0.8), at(35, -2.0)});
    }
    m.object("rotor-axis");
    m.line(Point(9, 130, 0), Point(5, 130, 0));
    return m.text();
}

std::string windTurbineXml()
{
    return "<?xml version=\"1.0\"?>\n"
           "<!-- A wind turbine of the showcase: its rotor turns at 12.5 revolutions a\n"
           "     minute with the simulation clock (once in 4.8 s) about the line of the\n"
           "     object rotor-axis. -->\n"
           "<PropertyList>\n"
           "  <path>wind-turbine.ac</path>\n"
           "  <animation>\n"
           "    <type>spin</type>\n"
           "    <name>rotor-spin</name>\n"
           "    <object-name>rotor</object-name>\n"
           "    <starting-position-deg>12.5</starting-position-deg>\n"
           "  </animation>\n"
           "</PropertyList>\n";
}

std::string controlTowerAc()
{
    AcModel m;
    const int concrete = m.material("concrete", 0.82, 0.8, 0.76);
    const int glass = m.material("glass", 0.15, 0.3, 0.38);
    const int roof = m.material("roof", 0.35, 0.35, 0.38);
    m.object("shaft");
    m.box(concrete, Point(-3.5, 0, -3.5), Point(3.5, 30, 3.5));
    m.object("cab");
    m.prism(glass, Point(0, 30, 0), 6.5, 7.5, 5, 8);
    m.object("roof");
    m.prism(roof, Point(0, 35, 0), 8, 6, 1.2, 8);
    return m.text();
}

std::string waterTowerAc()
{
    AcModel m;
    const int column = m.material("column", 0.75, 0.76, 0.78);
    const int tank = m.material("tank", 0.55, 0.75, 0.85);
    m.object("column");
    m.prism(column, Point(0, 0, 0), 3, 2.5, 32, 10);
    m.object("tank");
    m.prism(tank, Point(0, 32, 0), 6, 10, 6, 16);
    m.prism(tank, Point(0, 38, 0), 10, 3, 4, 16);
    return m.text();
}

std::string barnAc()
{
    AcModel m;
    const int red = m.material("red", 0.62, 0.16, 0.12);
    const int roof = m.material("roof", 0.3, 0.3, 0.32);
    m.object("walls");
    m.box(red, Point(-7, 0, -14), Point(7, 7, 14));
    m.object("roof");
    m.polygon(roof, {Point(-7.5, 7, -14.5), Point(-7.5, 7, 14.5), Point(0, 12, 14.5), Point(0, 12, -14.5)});
    m.polygon(roof, {Point(7.5, 7, 14.5), Point(7.5, 7, -14.5), Point(0, 12, -14.5), Point(0, 12, 14.5)});
    m.polygon(red, {Point(-7, 7, 14), Point(7, 7, 14), Point(0, 12, 14)});
    m.polygon(red, {Point(7, 7, -14), Point(-7, 7, -14), Point(0, 12, -14)});
    return m.text();
}

std::string siloAc()
{
    AcModel m;
    const int steel = m.material("steel", 0.78, 0.8, 0.82);
    m.object("silo");
    m.prism(steel, Point(0, 0, 0), 3.5, 3.5, 16, 12);
    m.prism(steel, Point(0, 16, 0), 3.5, 0.8, 2.5, 12);
    return m.text();
}

void writeModels(const std::string& scenery, const std::string& objects)
{
    const std::string models = scenery + "/Models/Showcase";
    writeText(models + "/wind-turbine.ac", windTurbineAc());
    writeText(models + "/wind-turbine.xml", windTurbineXml());
    writeText(models + "/control-tower.ac", controlTowerAc());
    writeText(models + "/barn.ac", barnAc());
    writeText(models + "/silo.ac", siloAc());
    writeText(objects + "/water-tower.ac", waterTowerAc());
}

// The farms stand in the fields.
const std::pair<double, double> FARMS[] = {{-1250, -640}, {1750, 250}, {-1800, 700}};

void writeObjects(const std::string& objects, const ZTBucket& bucket, const Grid& grid)
{
    std::ostringstream stg;
    stg << "# The showcase tile: models, buildings, trees, lights and signs.\n";
    auto at = [](double e, double n) { return degrees(lonOf(e)) + " " + degrees(latOf(n)); };
    for (const auto& [e, n] : TURBINES)
        stg << "OBJECT_SHARED_AGL Models/Showcase/wind-turbine.xml " << at(e, n) << " 0 0\n";
    stg << "OBJECT_SHARED_AGL Models/Showcase/control-tower.ac " << at(-220, -1075) << " 0 0\n";
    stg << "OBJECT_STATIC_AGL water-tower.ac " << at(VILLAGE_E + 275, VILLAGE_N + 135) << " 0 0\n";
    for (const auto& [e, n] : FARMS) {
        stg << "OBJECT_SHARED_AGL Models/Showcase/barn.ac " << at(e, n) << " 0 20\n";
        stg << "OBJECT_SHARED_AGL Models/hut.ac " << at(e + 35, n - 10) << " 0 110\n";
    }

    // Silos beside the first farm, instanced.
    {
        const ListFrame frame(FARMS[0].first + 30, FARMS[0].second + 25, grid.surface(FARMS[0].first + 30, FARMS[0].second + 25));
        std::ostringstream list;
        list << "# Silos of the farm west of the village: x y z (south, east, up)\n";
        for (int k = 0; k < 4; ++k) {
            const ZTVec3<double> p = frame.local(frame.e + 9 * k, frame.n, grid.surface(frame.e + 9 * k, frame.n));
            list << fixed(p.x()) << " " << fixed(p.y()) << " " << fixed(p.z()) << "\n";
        }
        writeText(objects + "/silos.txt", list.str());
        stg << "OBJECT_INSTANCED Models/Showcase/silo.ac silos.txt default " << frame.position() << "\n";
    }

    // Buildings: the airport's hangars and terminal, the village's houses.
    {
        const ListFrame frame(-500, -1040, AIRPORT_M);
        std::ostringstream list;
        list << "# Buildings of the airport ZTSC and the village:\n"
                "# x y z rotation type width depth height pitch roof-shape roof-orientation floors tex-A tex-B\n";
        auto building = [&](double e, double n, double rotation, int type, double w, double d, double h,
                            double pitch, int shape, int floors) {
            const ZTVec3<double> p = frame.local(e, n, grid.surface(e, n));
            list << fixed(p.x()) << " " << fixed(p.y()) << " " << fixed(p.z()) << " " << rotation << " " << type << " "
                 << w << " " << d << " " << h << " " << pitch << " " << shape << " 0 " << floors << " 1 2\n";
        };
        building(-760, -1045, 0, 2, 60, 40, 14, 0, 0, 3);
        building(-680, -1045, 0, 2, 60, 40, 14, 0, 0, 3);
        building(-450, -1050, 0, 2, 90, 28, 12, 0, 0, 3);
        // The village's houses line its streets, 14 m back, their sizes
        // drawn from the material (type and position only).
        auto house = [&](double e, double n, double rotation, int type) {
            const ZTVec3<double> p = frame.local(e, n, grid.surface(e, n));
            list << fixed(p.x()) << " " << fixed(p.y()) << " " << fixed(p.z()) << " " << rotation << " " << type << "\n";
        };
        std::vector<Line> streets = villageStreets();
        streets.push_back({{VILLAGE_E - VILLAGE_RE * 1.2, VILLAGE_N}, {VILLAGE_E + VILLAGE_RE * 1.2, VILLAGE_N}});
        streets.push_back({{VILLAGE_E, VILLAGE_N - VILLAGE_RN * 1.2}, {VILLAGE_E, VILLAGE_N + VILLAGE_RN * 1.2}});
        auto nearCrossing = [&](double e, double n, bool eastWest) {
            for (const Line& other : streets) {
                const bool otherEastWest = other[0].second == other[1].second;
                if (otherEastWest == eastWest) continue;
                if (eastWest ? std::abs(e - other[0].first) < 18 : std::abs(n - other[0].second) < 18) return true;
            }
            return false;
        };
        int count = 0;
        for (const Line& street : streets) {
            const bool eastWest = street[0].second == street[1].second;
            const double length = std::hypot(street[1].first - street[0].first, street[1].second - street[0].second);
            for (double s = 8; s < length; s += 23)
                for (double side : {-14.0, 14.0}) {
                    const double e = street[0].first + (eastWest ? s : side);
                    const double n = street[0].second + (eastWest ? side : s);
                    if (villageness(e, n) < 0.1 || nearCrossing(e, n, eastWest)) continue;
                    const bool centre = villageness(e, n) > 0.75;
                    house(e, n, eastWest ? 0 : 90, centre && count % 3 == 0 ? 1 : 0);
                    ++count;
                }
        }
        writeText(objects + "/buildings.txt", list.str());
        stg << "BUILDING_LIST buildings.txt Village " << frame.position() << "\n";
    }

    // Trees: an avenue along the road from the airport to the village.
    {
        const ListFrame frame(150, -720, grid.surface(150, -720));
        std::ostringstream list;
        list << "# Trees along the road from the airport to the village: x y z (south, east, up)\n";
        const auto& road = ROADS[0];
        for (std::size_t k = 1; k + 3 < road.size(); ++k) {
            const double de = road[k + 1].first - road[k].first, dn = road[k + 1].second - road[k].second;
            const double len = std::hypot(de, dn);
            for (double s = 10; s < len; s += 22)
                for (double side : {-11.0, 11.0}) {
                    const double e = road[k].first + de * s / len - dn / len * side;
                    const double n = road[k].second + dn * s / len + de / len * side;
                    const ZTVec3<double> p = frame.local(e, n, grid.surface(e, n));
                    list << fixed(p.x()) << " " << fixed(p.y()) << " " << fixed(p.z()) << "\n";
                }
        }
        writeText(objects + "/trees.txt", list.str());
        stg << "TREE_LIST trees.txt Forest " << frame.position() << "\n";
    }

    // Street lights along the village's main street, 9 m up.
    {
        const ListFrame frame(VILLAGE_E, VILLAGE_N, grid.surface(VILLAGE_E, VILLAGE_N));
        std::ostringstream list;
        list << "# Street lights of the village: x y z size intensity on-period red green blue alpha\n";
        for (double e = VILLAGE_E - 500; e <= VILLAGE_E + 500; e += 50) {
            const double n = VILLAGE_N;
            const ZTVec3<double> p = frame.local(e, n, grid.surface(e, n) + 9);
            list << fixed(p.x()) << " " << fixed(p.y()) << " " << fixed(p.z()) << " 3.0 2000.0 0 1.0 0.85 0.55 1.0\n";
        }
        writeText(objects + "/street-lights.txt", list.str());
        stg << "LIGHT_LIST street-lights.txt " << frame.position() << "\n";
    }

    // The airport's beacon on the tower, its signs at the runway's holding
    // points.
    stg << "OBJECT_LIGHT beacon " << at(-220, -1075) << " " << fixed(AIRPORT_M + 40)
        << " 4.0 5000.0 1 0.2 1.0 0.3 1.0 0.0 0.0 1.0 360.0 360.0 0.0 0.0 0.0 0.0\n";
    stg << "OBJECT_SIGN {@L}ZTSC " << at(-1450 + 16, TAXIWAY_N - 40) << " " << fixed(AIRPORT_M) << " 90 2\n";
    stg << "OBJECT_SIGN_AGL {@R}09-27 " << at(-550 + 16, TAXIWAY_N - 40) << " 0 90 2\n";
    writeText(objects + "/" + bucket.index_string() + ".stg", stg.str());
}

} // namespace

void writeShowcase(const std::string& scenery)
{
    const ZTBucket bucket(LON0, 40.0625);
    const std::string base = bucket.base_path();
    const std::string terrain = scenery + "/Terrain/" + base;
    const std::string objects = scenery + "/Objects/" + base;
    const Grid grid;
    writeTerrain(terrain, bucket, grid);
    writeAirport(terrain, grid);
    writeText(terrain + "/" + bucket.index_string() + ".stg",
              "# The showcase tile: its terrain and the airport ZTSC.\n"
              "OBJECT_BASE " + bucket.index_string() + ".bqx\n"
              "OBJECT ZTSC.bqx\n");
    writeModels(scenery, objects);
    writeObjects(objects, bucket, grid);
}

} // namespace mkscenery

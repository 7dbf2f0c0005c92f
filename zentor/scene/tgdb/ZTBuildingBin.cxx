// Building list files and building bins.
//
// A building list file holds one building per line, fields separated by white
// space, "#" starting a comment:
//
//   x y z rotation type [width depth height pitch roof-shape roof-orientation
//                        floors texture-A texture-B]
//
// Position in metres, rotation in degrees, type 1 medium, 2 large, anything
// else small. The first five fields are required; the optional ones are read
// up to the first that is missing or not a number, and it and all later ones
// are 0. A width of 0 leaves size, floors, roof and textures to the random
// builder, seeded from the position.
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTRandom.hxx>
#include <zentor/scene/tgdb/ZTListFile.hxx>

namespace zentor {

namespace {

// The seed of a position: the sum of its coordinates truncated toward zero,
// taken modulo 2^32. A sum that is not a number or lies beyond the 64-bit
// range (where the plain conversion is undefined) saturates first.
unsigned int positionSeed(const ZTVec3f& p)
{
    // Both the float type and the order of the additions are part of the result: rounding depends
    // on them, and a different seed changes every random building at that spot. The point (10.5,
    // -20.25, 3) gives -9.75, then -6.75, which is cut to -6 and returned as 4294967290. Points
    // with the same sum share a seed.
    const float sum = (p.y() + p.x()) + p.z();
    std::int64_t s = 0;
    // The bounds are 2^63 and -2^63. The upper test includes equality because 2^63 itself does not
    // fit in 64 signed bits, while -2^63 does. The saturated ends come out as the seeds 4294967295
    // and 0.
    if (std::isnan(sum)) s = 0;
    else if (sum >= 9.2233720368547758e18f) s = std::numeric_limits<std::int64_t>::max();
    else if (sum < -9.2233720368547758e18f) s = std::numeric_limits<std::int64_t>::min();
    else s = static_cast<std::int64_t>(sum);
    return static_cast<unsigned int>(static_cast<std::uint64_t>(s));
}

} // namespace

// A null material leaves the names empty and the range 0. Such a bin can still take insert, which
// never reads the material, but insertRandom and the class queries dereference it untested.
ZTBuildingBin::ZTBuildingBin(ZTMaterial* mat, bool /*useVBOs*/) : material(mat)
{
    if (!material) return;
    if (material->get_names().empty()) {
        ZT_LOG(ZT_TERRAIN, ZT_DEV_ALERT, "ZTBuildingBin: material has zero names defined");
    } else {
        materialName = material->get_names().front();
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Building material " << materialName);
    }
    textureName = material->get_building_texture();
    lightMapName = material->get_building_lightmap();
    normalMapName = material->get_building_normalmap();
    reflectionMapName = material->get_building_reflectionmap();
    range = static_cast<float>(material->get_building_range());
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Building texture " << textureName);
}

// Delegating sets the material before the list is read, which matters because lines without a
// width draw their sizes from it.
ZTBuildingBin::ZTBuildingBin(const ZTPath& path, ZTMaterial* mat, bool useVBOs) : ZTBuildingBin(mat, useVBOs)
{
    readList(path);
}

void ZTBuildingBin::readList(const ZTPath& path)
{
    std::istringstream in;
    // The classic locale keeps "." as the decimal point whatever the global locale of the process
    // is.
    in.imbue(std::locale::classic());
    const bool opened = readListFile(path, [&](const std::string& line) {
        // One stream serves every line. Reading to the end of the previous line leaves its end or
        // fail bit set, and str() does not reset it, so without clear() the next line would fail
        // to parse.
        in.clear();
        in.str(line);
        float x, y, z, r;
        int type;
        // The return leaves only the callback for this line, so the bad line adds no building.
        if (!(in >> x >> y >> z >> r >> type)) {
            ZT_LOG(ZT_TERRAIN, ZT_WARN, "Error parsing build entry in: " << path << " line: \"" << line << "\"");
            return;
        }
        float width = 0, depth = 0, height = 0, pitch = 0;
        int roofShape = 0, roofOrientation = 0, floors = 0, texA = 0, texB = 0;
        // Up to the first field that is missing or not a number; that one and
        // all after it stay 0.
        auto next = [&](auto& field) {
            // A failed extraction may still store something, such as the type's limit on overflow,
            // so the value goes through a local and the field keeps its 0. A roof shape written
            // 2.5 reads as 2, and the remaining .5 then fails as the orientation and ends the
            // chain.
            std::remove_reference_t<decltype(field)> value;
            if (!(in >> value)) return false;
            field = value;
            return true;
        };
        (void)(next(width) && next(depth) && next(height) && next(pitch) && next(roofShape) &&
               next(roofOrientation) && next(floors) && next(texA) && next(texB));

        // Wraps any angle into one turn: -90 becomes -90 + 360 = 270, stored as 0.75.
        float rot = r - 360.0f * std::floor(r / 360.0f);
        // A tiny negative angle such as -0.000001 rounds to exactly 360 after the wrap and would
        // break the [0, 1) range. The negated comparisons also send a NaN to 0.
        if (!(rot > 0.0f) || !(rot < 360.0f)) rot = 0.0f;
        rot /= 360.0f;
        // Must happen before the calls below, because insert treats an unknown type as large, not
        // small.
        if (type != MEDIUM && type != LARGE) type = SMALL;

        const ZTVec3f position(x, y, z);
        // A line with just the five required fields lands here too, since its width stayed 0. Any
        // other optional fields on a line of width 0 are ignored.
        if (width == 0.0f)
            insertRandom(position, rot, type);
        else
            insert(position, rot, type, width, depth, height, pitch, floors, roofShape, roofOrientation, texA,
                   texB);
    });
    if (!opened) ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to open " << path);
}

// W, D, H and P are width, depth, height and pitch height; F, S and O are floors, roof shape and
// roof orientation; a and b are the texture indices. Note that floors come before the roof here
// but after it in the list file.
void ZTBuildingBin::insert(const ZTVec3f& p, float rotation, int type, float W, float D, float H, float P,
                           int F, int S, int O, int a, int b)
{
    BuildingInstance building;
    building.position = p;
    building.width = W;
    building.depth = D;
    building.height = H;
    building.pitchHeight = P;
    building.rotation = rotation;

    // Where the class's cells lie in the texture atlas, and how much of it
    // the building's width, depth and floors take.
    const char* className = nullptr;
    // Only triggers the log message; the building is appended either way.
    bool outOfBounds = false;
    float* offA = building.texOffsetA;
    float* offB = building.texOffsetB;
    if (type == SMALL) {
        className = "Small";
        // Small cells count 5 m per 1/32 of width and sit in six rows of three floors, which end
        // at 18/64 = 0.28125. With W = 12, F = 2 and a = 8 the width gain is 2/32, the floor gain
        // 2/64 and the row offset 3 * 2 / 64 = 0.09375. Capping F at 3 keeps a building within its
        // row.
        building.texGainWidth = std::min(std::round(W / 5.0f) / 32.0f, 0.5f);
        building.texGainDepth = std::min(std::round(D / 5.0f) / 32.0f, 0.5f);
        building.texGainFloors = static_cast<float>(std::min(F, 3)) / 64.0f;
        offA[0] = 0.0f;
        offA[1] = static_cast<float>(3 * (a % 6)) / 64.0f;
        offB[0] = 0.0f;
        offB[1] = static_cast<float>(3 * (b % 6)) / 64.0f;
        outOfBounds = building.texGainWidth + 0.0f > 0.5f || building.texGainFloors + offA[1] > 0.28125f;
    } else if (type == MEDIUM) {
        className = "Medium";
        // Medium rows start where the small ones end, at 18/64, and hold eight floors each, in two
        // columns 0.25 wide. For a = 5 the offset is (0.25, 34/64); eight floors then reach 42/64
        // = 0.65625, exactly the limit. These fractions are exact in binary, so the tests need no
        // tolerance.
        building.texGainWidth = std::min(std::ceil(W / 10.0f) / 32.0f, 0.25f);
        building.texGainDepth = std::min(std::round(D / 10.0f) / 32.0f, 0.5f);
        building.texGainFloors = static_cast<float>(std::min(F, 8)) / 64.0f;
        offA[0] = 0.25f * static_cast<float>(a % 2);
        offA[1] = static_cast<float>(18 + 8 * (a % 3)) / 64.0f;
        offB[0] = 0.25f * static_cast<float>(b % 2);
        offB[1] = static_cast<float>(18 + 8 * (b % 3)) / 64.0f;
        const float top = building.texGainFloors + offA[1];
        outOfBounds = building.texGainWidth + offA[0] > 0.5f || top < 0.28125f || top > 0.65625f;
    } else {
        className = "Large";
        // One row of 22 floors fills the rest, from 42/64 to 1, in four columns 0.125 wide. A
        // 30-floor building is capped to 22/64, and a = 6 picks column 2, offset 0.25.
        building.texGainWidth = std::min(std::ceil(W / 20.0f) / 32.0f, 0.125f);
        building.texGainDepth = std::min(std::round(D / 20.0f) / 32.0f, 0.5f);
        building.texGainFloors = static_cast<float>(std::min(F, 22)) / 64.0f;
        offA[0] = 0.125f * static_cast<float>(a % 4);
        offA[1] = 0.65625f;
        offB[0] = 0.125f * static_cast<float>(b % 4);
        offB[1] = 0.65625f;
        const float top = building.texGainFloors + 0.65625f;
        outOfBounds = building.texGainWidth + offA[0] > 0.5f || top < 0.65625f || top > 1.0f;
    }
    if (outOfBounds)
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               className << " building texture coordinates out of bounds offset (" << offA[0] << ", " << offA[1]
                         << ") gain (" << building.texGainWidth << ", " << building.texGainFloors << ")");

    // Gabled and hipped roofs: the ridge runs along one side, the factors
    // say how far the upper roof edge reaches across the other.
    if (P > 0.0f) {
        // Shapes not listed, and orientations other than 0 and 1 in the first two groups, keep
        // both factors at their default of 1.
        switch (S) {
        case 2: case 6: case 10: case 11:
            if (O == 0) building.roofWidthFactor = 0.0f;
            else if (O == 1) building.roofDepthFactor = 0.0f;
            break;
        case 3: case 4: case 7:
            if (O == 0) {
                building.roofWidthFactor = 0.0f;
                building.roofDepthFactor = std::clamp((D - 2.0f * P) / W, 0.5f, 1.0f);
            } else if (O == 1) {
                // With W = 20 and P = 3 this is 14 / 20 = 0.7; with W = 8 it would be 0.25 and is
                // raised to 0.5.
                building.roofWidthFactor = std::clamp((W - 2.0f * P) / W, 0.5f, 1.0f);
                building.roofDepthFactor = 0.0f;
            }
            break;
        case 5: case 8: case 9:
            // Both factors are 0 whatever the orientation, so the roof closes to a point.
            building.roofWidthFactor = 0.0f;
            building.roofDepthFactor = 0.0f;
            break;
        default:
            break;
        }
    }
    buildings.push_back(building);
}

void ZTBuildingBin::insertRandom(const ZTVec3f& p, float rotation, int type)
{
    const ZTMaterial& m = *material;
    // Reseeding for each building makes its result depend on position, class and material, not on
    // how many buildings came before. The draws below are therefore an ordered sequence: adding,
    // removing or swapping one changes the buildings.
    ztSeedRandomTables(positionSeed(p));

    double W, D, H;
    int F;
    double pitchProbability;
    if (type == SMALL || type == MEDIUM) {
        const bool small = type == SMALL;
        const double minW = small ? m.get_building_small_min_width() : m.get_building_medium_min_width();
        const double maxW = small ? m.get_building_small_max_width() : m.get_building_medium_max_width();
        const double minD = small ? m.get_building_small_min_depth() : m.get_building_medium_min_depth();
        const double maxD = small ? m.get_building_small_max_depth() : m.get_building_medium_max_depth();
        const int minF = small ? m.get_building_small_min_floors() : m.get_building_medium_min_floors();
        const int maxF = small ? m.get_building_small_max_floors() : m.get_building_medium_max_floors();
        // The product of two draws favours small sizes: 0.5 and 0.4 with limits 10 and 30 give 0.2
        // * 20 + 10 = 14, where a single draw would centre on 20.
        const double r1 = ztNextRandom(), r2 = ztNextRandom();
        W = static_cast<float>(r1 * r2 * (maxW - minW) + minW);
        const double r3 = ztNextRandom(), r4 = ztNextRandom();
        D = static_cast<float>(r3 * r4 * (maxD - minD) + minD);
        // Rounds to the nearest floor count, so the two end values get half the share of the inner
        // ones: for 1 to 3 floors, a draw of 0.2 gives 1 and 0.25 already gives 2.
        F = static_cast<int>(std::floor(ztNextRandom() * (maxF - minF) + minF + 0.5));
        H = (ztNextRandom() + 2.8) * F;
        if (small) {
            D = std::min(W, D);
            pitchProbability = m.get_building_small_pitch();
        } else {
            // Medium buildings are no taller than wide.
            while (H > W && F > minF) {
                // Each pass draws a new storey height, so the number of draws used varies. With W
                // = 10, four floors of 3 m make 12, and three make 9, which ends the loop. At the
                // minimum floor count the building may stay taller than wide.
                --F;
                H = (ztNextRandom() + 2.8) * F;
            }
            pitchProbability = m.get_building_medium_pitch();
        }
    } else {
        const double minW = m.get_building_large_min_width(), maxW = m.get_building_large_max_width();
        const double minD = m.get_building_large_min_depth(), maxD = m.get_building_large_max_depth();
        const int minF = m.get_building_large_min_floors(), maxF = m.get_building_large_max_floors();
        // Large buildings use single draws, so sizes spread evenly between the limits, and neither
        // depth nor height is tied to the width.
        W = static_cast<float>(ztNextRandom() * (maxW - minW) + minW);
        D = static_cast<float>(ztNextRandom() * (maxD - minD) + minD);
        F = static_cast<int>(std::floor(ztNextRandom() * (maxF - minF) + minF + 0.5));
        H = (ztNextRandom() + 2.8) * F;
        pitchProbability = m.get_building_large_pitch();
    }

    const float P = pitchProbability > ztNextRandom() ? 3.0f : 0.0f;
    int S = 0, O = 0;
    if (P != 0.0f) {
        // These two draws happen only for pitched roofs, so the texture draws below come earlier
        // in the sequence for flat ones.
        S = static_cast<int>(ztNextRandom() * 10);
        O = static_cast<int>(std::round(static_cast<float>(ztNextRandom())));
    }
    // B is drawn before A. insert reduces both to a cell by remainder, so the range of 1000 need
    // not match the atlas.
    const int texB = static_cast<int>(ztNextRandom() * 1000);
    const int texA = static_cast<int>(ztNextRandom() * 1000);
    insert(p, rotation, type, static_cast<float>(W), static_cast<float>(D), static_cast<float>(H), P, F, S, O,
           texA, texB);
}

int ZTBuildingBin::getBuildingType(float r) const
{
    const double s = material->get_building_small_fraction();
    const double m = material->get_building_medium_fraction();
    const double l = material->get_building_large_fraction();
    // Dividing by the total means the fractions need not add up to 1. Small 2, medium 1 and large
    // 1 give limits 0.5 and 0.75, and a number equal to a limit goes to the larger class. If all
    // three are 0 the quotients are NaN, both tests fail and the result is MEDIUM.
    const double t = m + s + l;
    if (s / t > r) return SMALL;
    if (m / t + s / t <= r) return LARGE;
    return MEDIUM;
}

// These limits come from the material alone; buildings read from a list may be larger.
float ZTBuildingBin::getBuildingMaxWidth(int type) const
{
    switch (type) {
    case SMALL: return static_cast<float>(material->get_building_small_max_width());
    case MEDIUM: return static_cast<float>(material->get_building_medium_max_width());
    case LARGE: return static_cast<float>(material->get_building_large_max_width());
    default: return 0.0f;
    }
}

float ZTBuildingBin::getBuildingMaxDepth(int type) const
{
    switch (type) {
    case SMALL: return static_cast<float>(material->get_building_small_max_depth());
    case MEDIUM: return static_cast<float>(material->get_building_medium_max_depth());
    case LARGE: return static_cast<float>(material->get_building_large_max_depth());
    default: return 0.0f;
    }
}

bool ZTBuildingBin::checkMinDist(const ZTVec3f& p, float minDistSquared) const
{
    // Scans every building, height difference included, so the cost grows with the bin. Pass 100
    // for a spacing of 10 m; an empty bin accepts any position.
    for (const BuildingInstance& b : buildings) {
        const float dx = b.position.x() - p.x(), dy = b.position.y() - p.y(), dz = b.position.z() - p.z();
        if (dx * dx + dy * dy + dz * dz < minDistSquared) return false;
    }
    return true;
}

} // namespace zentor

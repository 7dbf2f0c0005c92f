// The numbers the scenery tiles share: the radius a tile is paged by, and
// the random generator of a tile's details (seed and draws in [0, 1)).
//
//   ZTMtState state;
//   ztMtInit(&state, RANDOM_DETAILS_SEED);
//   const double u = nextUnit(&state);  // never 1
#pragma once

#include <algorithm>
#include <cfloat>

#include <zentor/math/ZTRandom.hxx>

namespace zentor {

// The radius of a scenery tile as its paged LOD sees it, and the distance
// beyond the rough range at which a tile's details still show, in metres.
constexpr double TILE_RADIUS_M = 14000;

// Every random generator of a tile's details (lights, objects, buildings,
// headings, surface records) starts from this seed, so a tile read again
// after the pager dropped it gets the same details back.
constexpr unsigned RANDOM_DETAILS_SEED = 123;

// The largest double below 1.
constexpr double LARGEST_BELOW_ONE = 0.99999999999999989;
static_assert(LARGEST_BELOW_ONE == 1 - DBL_EPSILON / 2, "1 - 2^-53");

// The next number of the generator, in [0, 1): the generator itself can
// give 1, which the placements must not see.
inline double nextUnit(ZTMtState* state) { return std::min(ztMtRandom(state), LARGEST_BELOW_ONE); }

} // namespace zentor

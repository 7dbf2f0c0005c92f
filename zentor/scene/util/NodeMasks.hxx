// The node-mask bits that the scene code gives a meaning, and the masks the
// readers set on what they build. A camera's cull mask and an intersection's
// traversal mask select nodes by these bits.
//
//   lod->setNodeMask(nodemask::LIGHTS_LOD);
//   if (extension == "ac") model->setNodeMask(nodemask::SCENERY_MODEL);
#pragma once

namespace zentor {
namespace nodemask {

// --- bits ---------------------------------------------------------------------------

// Taken by terrain intersection (set or cleared by an animation's "enable-hot").
constexpr unsigned TERRAIN_HOT = 0x1;
// Shadow casters (cleared by "noshadow").
constexpr unsigned CASTS_SHADOW = 0x4;
// Carried, besides the hot bit, by the random details of terrain tiles.
constexpr unsigned RANDOM_DETAILS_BIT = 0x8;
// Pick highlight and proxy groups, seen only by traversals that include it.
constexpr unsigned PICK_HIGHLIGHT = 0x40;
// Three ever denser selections of ground lights, and the runway and taxiway
// lights (GroundLightManager chooses among them by sun angle and visibility).
constexpr unsigned GROUND_LIGHTS_LOW = 0x80;
constexpr unsigned GROUND_LIGHTS_MEDIUM = 0x100;
constexpr unsigned GROUND_LIGHTS_HIGH = 0x200;
constexpr unsigned RUNWAY_LIGHTS = 0x400;
// Set on every node by default; cleared on terrain tiles, ".ac" scenery
// models, the XML model wrappers and the particle root.
constexpr unsigned CLEARED_ON_SCENERY = 0x2000;

// --- masks ----------------------------------------------------------------------------

// The lights LOD of a terrain tile and the geode of a light list: bits 7, 8,
// 9, 10, 12 and 14.
constexpr unsigned LIGHTS_LOD = 22400;
static_assert(LIGHTS_LOD == (GROUND_LIGHTS_LOW | GROUND_LIGHTS_MEDIUM | GROUND_LIGHTS_HIGH |
                             RUNWAY_LIGHTS | 0x1000 | 0x4000),
              "the light bits and bits 12 and 14");
static_assert(LIGHTS_LOD == 0x5780, "as the light lists write it");
// The random objects, trees and buildings of a terrain tile: bits 0 and 3.
constexpr unsigned RANDOM_DETAILS_LOD = TERRAIN_HOT | RANDOM_DETAILS_BIT;
static_assert(RANDOM_DETAILS_LOD == 9, "bits 0 and 3");
// An ".ac" model placed by the scenery: every bit but bit 13.
constexpr unsigned SCENERY_MODEL = ~CLEARED_ON_SCENERY;
static_assert(SCENERY_MODEL == 0xFFFFDFFFu, "every bit but bit 13");
// A terrain surface (tile, ocean, VPB land and line features): every bit but
// the shadow bit and bit 13.
constexpr unsigned TERRAIN_SURFACE = ~(CASTS_SHADOW | CLEARED_ON_SCENERY);
static_assert(TERRAIN_SURFACE == ~0x2004u && TERRAIN_SURFACE == 0xFFFFDFFBu, "the complement of 0x2004");

} // namespace nodemask
} // namespace zentor

// The showcase scenery: one tile near 90° W, 40° N that `make run` draws.
//
// A patch of 4.8 by 4.4 km around 89.875° W, 40.06° N on the tile 1482880
// (w090n40): a ridge with a hill top and four wind turbines in the north, a
// lake in the valley below it, a village, fields, meadows and forests, and
// the airport ZTSC with its runway 09/27, taxiways, apron, lights and
// buildings on the plain in the south. The heights come from a function of
// our own. Below the scenery folder it writes:
// - Terrain/w090n40/w090n40/1482880.stg and .bqx.gz: the terrain, one
//   triangle group per land class ("Meadow", "Forest", "Cropland",
//   "Reservoir", "AirportGrass"), the village's level ground as a fan
//   ("Village"), the roads and streets ("Road") and the village's lamps as
//   a point group ("StreetLamps");
// - Terrain/.../ZTSC.bqx.gz: the airport's paved surfaces ("Runway",
//   "Taxiway", "Apron") with texture coordinates across and along them, and
//   its runway edge, threshold, end, taxiway, approach (sequenced and
//   omnidirectional) and PAPI lights;
// - Objects/.../1482880.stg with the lists and the model it names (the
//   houses of the village and the airport's buildings, an avenue of trees,
//   street lights, silos, the water tower), the airport's beacon and signs;
// - Models/Showcase/: the wind turbine (an XML wrapper whose rotor spins
//   with the simulation clock about the line rotor-axis), the control tower,
//   a barn and a silo.
// The materials live in the region "showcase" of the material library.
#pragma once

#include <string>

namespace mkscenery {

// Writes the showcase below the scenery folder `scenery`.
void writeShowcase(const std::string& scenery);

} // namespace mkscenery

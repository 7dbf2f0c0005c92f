// What terrain materials are built for.
//
// A program that draws needs every texture set's effect and the object
// masks. One that only asks about the ground under a point (ovelev) needs
// neither: its materials keep everything else (names, areas, condition,
// solidness and the other ground properties, texture paths, sizes and
// colours, with the same alerts for textures that are not found) but build
// no effect (ZTMaterial::get_one_effect and get_effect answer null) and
// read no object mask image.
#pragma once

enum class ZTMaterialUse { Drawing, GroundQueries };

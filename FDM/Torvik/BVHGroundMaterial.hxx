// The ground material a host gives the gear for a BVH hit: the hit's
// BVHMaterial (a terrain material of the host's scenery) converted to the
// model's own record. Header-only and free of scene code, so the model
// library needs nothing beyond the OSG-free core.
//
//   const zentor::BVHMaterial* hit = visitor.getMaterial();
//   torvik::GroundMaterial gm = torvik::groundMaterialOf(*hit);
//   gear->setGlobalGround(plane, vel, x, y, &gm, body);
//
// A material whose solidness follows a property is read at conversion:
// convert again for every query.
#pragma once

#include <FDM/Torvik/Ground.hxx>
#include <zentor/bvh/BVHMaterial.hxx>

namespace torvik {

inline GroundMaterial groundMaterialOf(const zentor::BVHMaterial& material)
{
    GroundMaterial gm;
    gm.solid = material.get_solid();
    gm.frictionFactor = material.get_friction_factor();
    gm.rollingFriction = material.get_rolling_friction();
    gm.bumpiness = material.get_bumpiness();
    gm.loadResistance = material.get_load_resistance();
    gm.useSolidProperty = material.is_solid_from_property();
    gm.solidProperty = gm.useSolidProperty && material.get_solid();
    return gm;
}

// The default ground for no material at all.
inline GroundMaterial groundMaterialOf(const zentor::BVHMaterial* material)
{
    return material ? groundMaterialOf(*material) : GroundMaterial();
}

} // namespace torvik

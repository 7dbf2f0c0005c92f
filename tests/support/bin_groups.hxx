// Groups of a binary tile put together by hand, for tests of the tile
// readers.
#pragma once

#include <string>

#include <zentor/io/ZTBinObject.hxx>

namespace zttest {

// Appends one group: its vertex, normal and texture index lists (units 0
// and 1), no colours or attributes.
inline void pushGroup(ZTBinGroups& groups, const std::string& material, const int_list& v, const int_list& n = {},
                      const int_list& t0 = {}, const int_list& t1 = {})
{
    groups.materials.push_back(material);
    groups.vertices.push_back(v);
    groups.normals.push_back(n);
    groups.colors.push_back({});
    tci_list t;
    t[0] = t0;
    t[1] = t1;
    groups.texcoords.push_back(t);
    groups.attributes.push_back({});
}

} // namespace zttest

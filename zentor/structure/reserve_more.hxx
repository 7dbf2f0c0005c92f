// Room for more entries in a vector that is filled piece by piece: grown at
// least twofold, so that many small pieces do not copy the list over at every
// piece (as exact reserves would).
#pragma once

#include <algorithm>
#include <cstddef>

template <typename V>
void ztReserveMore(V& list, std::size_t extra)
{
    const std::size_t needed = list.size() + extra;
    if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
}

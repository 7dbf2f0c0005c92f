// The elevation query protocol: "<id> <lon> <lat>" lines in, one
// "<id>: <elevation-m> [solid|-]" line out per query.
#pragma once

#include <iosfwd>

#include <zentor/bvh/BVHNode.hxx>
#include <zentor/bvh/BVHPager.hxx>

namespace ovelev {

// Answers queries until the input ends; 0 when it ends at a query boundary,
// 1 when a query is cut short or cannot be read (answers written so far
// stay written). The pager loads page nodes as the segments reach them and
// expires those unused for `expiry` queries.
int answerQueries(std::istream& in, std::ostream& out, std::ostream& err, zentor::BVHNode& root,
                  zentor::BVHPager& pager, unsigned expiry, bool printSolidness);

} // namespace ovelev

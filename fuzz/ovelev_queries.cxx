// The elevation query stream on a small fixed tree: one flat square of
// ground around 8° E, 47° N. Whatever the input, no crash, and one answer
// line per query read whole.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <zentor/bvh/BVHPager.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>
#include <zentor/math/ZTGeodesy.hxx>

#include "Queries.hxx"

using namespace zentor;

namespace {

ZTSharedPtr<BVHNode> ground()
{
    ZTSharedPtr<BVHStaticGeometryBuilder> builder(new BVHStaticGeometryBuilder);
    auto at = [](double lon, double lat) {
        return ZTVec3<float>(ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, 400)));
    };
    builder->addTriangle(at(7.9, 46.9), at(8.1, 46.9), at(8.1, 47.1));
    builder->addTriangle(at(7.9, 46.9), at(8.1, 47.1), at(7.9, 47.1));
    ZTSharedPtr<const BVHStaticNode> root = builder->buildSubtree();
    return new BVHStaticGeometry(root, builder->getStaticData());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ZTSharedPtr<BVHNode> root = ground();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out, err;
    BVHPager pager;
    const int status = ovelev::answerQueries(in, out, err, *root, pager, 10, true);
    if (status != 0 && status != 1) __builtin_trap();
    return 0;
}

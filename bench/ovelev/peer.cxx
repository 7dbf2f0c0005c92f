// The peer of the whole-program benchmark: the same query protocol answered
// the plain OpenSceneGraph way, reading the tile with osgDB and intersecting
// each vertical segment with osgUtil's LineSegmentIntersector.
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>

#include <osgDB/ReadFile>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <zentor/math/ZTGeodesy.hxx>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: ovelev-peer FILE < queries" << std::endl;
        return 1;
    }
    osg::ref_ptr<osg::Node> scene = osgDB::readRefNodeFile(argv[1]);
    if (!scene) return 1;
    std::string id;
    double lon, lat;
    while (std::cin >> id >> lon >> lat) {
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        const ZTVec3<double> a = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, 10000));
        const ZTVec3<double> b = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, -1000));
        osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(
            osg::Vec3d(a.x(), a.y(), a.z()), osg::Vec3d(b.x(), b.y(), b.z()));
        osgUtil::IntersectionVisitor visitor(intersector.get());
        scene->accept(visitor);
        std::cout << id << ": ";
        if (intersector->containsIntersections()) {
            const osg::Vec3d p = intersector->getFirstIntersection().getWorldIntersectPoint();
            std::cout << std::fixed << std::setprecision(3)
                      << ZTGeodesy::cartToGeod(ZTVec3<double>(p.x(), p.y(), p.z())).getElevationM();
        } else {
            std::cout << "-1000";
        }
        std::cout << "\n";
    }
    return 0;
}

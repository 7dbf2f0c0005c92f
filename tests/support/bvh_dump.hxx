// Every node and table of a bounding-volume tree as text, for telling two
// trees apart exactly: groups, transforms (their matrices), page nodes (their
// files and spheres), static geometries with their vertex and material tables
// and their nodes (boxes and split axes of the inner nodes, indices and
// material of the triangles), floating-point numbers by their bits.
//
//   EXPECT_EQ(zttest::dumpBVH(*a), zttest::dumpBVH(*b));
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineGeometry.hxx>
#include <zentor/bvh/BVHStaticData.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHStaticNode.hxx>
#include <zentor/bvh/BVHTerrainTile.hxx>
#include <zentor/bvh/BVHVisitor.hxx>
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>
#include <zentor/scene/material/mat.hxx>

namespace zttest {

// Writes a tree as indented text, one line per node or table entry, so that two trees can be
// compared as strings. Each node's accept calls back the overload for its type, which writes its
// line and then sends the visitor on to the children. The overloads share the output stream and
// the current depth, which each of them leaves as it found it.
class BVHDumper : public zentor::BVHVisitor {
public:
    std::ostringstream out;

    void apply(const zentor::BVHStaticTriangle& t, const zentor::BVHStaticData&) override
    {
        line() << "triangle " << t.getIndex(0) << " " << t.getIndex(1) << " " << t.getIndex(2) << " material "
               << t.getMaterialIndex() << "\n";
    }
    // Left comes before right, and a missing child still gets a line, so a node with only a left
    // child reads differently from one with only a right child.
    void apply(const zentor::BVHStaticBinary& b, const zentor::BVHStaticData& data) override
    {
        line() << "split " << b.getSplitAxis() << " box " << bits(b.getBoundingBox().getMin()) << " "
               << bits(b.getBoundingBox().getMax()) << "\n";
        ++_depth;
        for (const zentor::BVHStaticNode* child : {b.getLeftChild(), b.getRightChild()}) {
            if (child)
                child->accept(*this, data);
            else
                line() << "none\n";
        }
        --_depth;
    }
    void apply(zentor::BVHTerrainTile& tile) override
    {
        line() << "terrain tile " << matrix(tile.getToModelTransform()) << "\n";
        children(tile);
    }
    void apply(zentor::BVHStaticGeometry& geometry) override
    {
        // The geometry must have static data, while its root node may be null; the dump then ends
        // with the tables. Vertices and materials are written in table order, so the indices on
        // the triangle lines can be looked up by counting.
        const zentor::BVHStaticData& data = *geometry.getStaticData();
        line() << "static geometry: " << data.getNumVertices() << " vertices, " << data.getNumMaterials()
               << " materials\n";
        for (unsigned i = 0; i < data.getNumVertices(); ++i) line() << "vertex " << bits(data.getVertex(i)) << "\n";
        for (unsigned i = 0; i < data.getNumMaterials(); ++i) line() << "material " << material(data.getMaterial(i)) << "\n";
        ++_depth;
        if (const zentor::BVHStaticNode* root = geometry.getStaticNode()) root->accept(*this, data);
        --_depth;
    }
    // Written by kind only, without its points.
    void apply(zentor::BVHLineGeometry&) override { line() << "line geometry\n"; }
    void apply(zentor::BVHTransform& transform) override
    {
        line() << "transform " << matrix(transform.getToWorldTransform()) << "\n";
        children(transform);
    }
    void apply(zentor::BVHPageNode& page) override
    {
        line() << "page node";
        // File names are known only for this kind of page node; another kind goes straight on to
        // the sphere.
        if (auto* osgPage = dynamic_cast<zentor::BVHPageNodeOSG*>(&page))
            for (const std::string& name : osgPage->getFileNames()) out << " " << name;
        const ZTBoundingSphere sphere = page.getBoundingSphere();
        out << " sphere " << bits(sphere.getCenter()) << " " << bits(sphere.getRadius()) << "\n";
        // Only children already attached are written; nothing here asks for the page's files to be
        // loaded.
        children(page);
    }
    void apply(zentor::BVHGroup& group) override
    {
        line() << "group\n";
        children(group);
    }

private:
    // Writes the indentation as well, so it is called once at the start of a line; the rest of
    // that line goes to the stream it returns or to out.
    std::ostream& line() { return out << std::string(2 * _depth, ' '); }
    void children(zentor::BVHGroup& group)
    {
        ++_depth;
        for (unsigned i = 0; i < group.getNumChildren(); ++i) group.getChild(i)->accept(*this);
        --_depth;
    }
    // The bits as an integer: 1.0f gives 1065353216. Values that compare equal can still differ
    // here, as 0.0f gives 0 and -0.0f gives 2147483648. Copying the bytes avoids reading a float
    // through an integer pointer.
    static std::string bits(float f)
    {
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return std::to_string(b);
    }
    // Doubles keep all 64 bits, so the same number stored as float and as double gives different
    // text.
    static std::string bits(double d)
    {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return std::to_string(b);
    }
    // The component type picks the overload above, so single and double precision vectors both
    // keep their exact bits.
    template <typename T>
    static std::string bits(const ZTVec3<T>& v)
    {
        return bits(v.x()) + "," + bits(v.y()) + "," + bits(v.z());
    }
    static std::string matrix(const ZTMatrix4d& m)
    {
        std::string s;
        // Row by row, sixteen numbers; the comma is left out only while the string is still empty.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) s += (s.empty() ? "" : ",") + bits(m(i, j));
        return s;
    }
    // By name and solidness: trees read with two material libraries name
    // the same materials.
    static std::string material(const zentor::BVHMaterial* m)
    {
        // A null material, one of another class and one without names each get a word of their
        // own, so the dump does not fail on them. Of several names only the first is written.
        if (!m) return "none";
        const auto* material = dynamic_cast<const ZTMaterial*>(m);
        if (!material) return "other";
        return (material->get_names().empty() ? std::string("?") : material->get_names().front()) +
               (m->get_solid() ? " solid" : " not solid");
    }

    int _depth = 0;
};

// Uses a new dumper for each call, so the text starts at depth zero and holds this tree alone.
inline std::string dumpBVH(zentor::BVHNode& node)
{
    BVHDumper dumper;
    node.accept(dumper);
    return dumper.out.str();
}

} // namespace zttest

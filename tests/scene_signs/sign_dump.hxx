// The sign fixtures' material library, and the quads of one sign read back
// from the builder's group. A sign placed at the tile centre with heading 0
// has sign coordinates equal to the group's: X across the sign (front face
// at +0.1, back face at -0.1), Y along the front text, Z up.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <osg/Geometry>
#include <osg/Group>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>

namespace zttest {

// tests/data/signs/<file> over the textures of data/.
struct SignMaterials {
    // Both members are already built when this body runs: the property tree becomes the model
    // library's global root first, and then the same tree is handed to the material load. The
    // destructor sets that global root back to null, so two objects alive at once would leave the
    // survivor without a root as soon as either one goes.
    explicit SignMaterials(const std::string& file = "materials.xml")
    {
        ZTModelLib::setPropertyRoot(root.get());
        lib->load(ZTPath(ZT_DATA_DIR), ZTPath(std::string(ZT_TEST_DATA_DIR) + "/signs/" + file), root.get());
    }
    ~SignMaterials() { ZTModelLib::setPropertyRoot(nullptr); }
    // A copy's destructor would clear the global property root while the first object was still in
    // use.
    SignMaterials(const SignMaterials&) = delete;
    SignMaterials& operator=(const SignMaterials&) = delete;

    // Declared before lib, so it is created first and the library's pointer is released before
    // this one.
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
};

struct SignQuad {
    std::array<osg::Vec3, 4> v;
    std::array<osg::Vec2, 4> t;
    std::array<osg::Vec3, 4> n;
};

// One glyph or cover of a face: y0..y1 along that face's own text direction.
struct SignPiece {
    std::string material, glyph;
    double y0, y1, base, height;
    std::string name() const { return material + ":" + glyph; }
};

struct SignDump {
    std::vector<SignPiece> front, back;
    std::vector<SignQuad> caseQuads;  // in the order appended
    std::vector<SignQuad> all;        // every quad of every geometry
    // Counts only the EffectGeode children that hold at least one drawable.
    int geodes = 0;

    static std::vector<std::string> names(const std::vector<SignPiece>& face)
    {
        std::vector<std::string> out;
        for (const SignPiece& p : face) out.push_back(p.name());
        return out;
    }
};

inline const char* const signMaterialNames[] = {"BlackSign", "YellowSign", "RedSign", "FramedSign",
                                                "SpecialSign", "signcase"};

// Takes the vertices four at a time in array order, without looking at the primitive sets; one to
// three left over at the end are dropped. The casts are unchecked, so the geometry must have Vec3
// vertices, Vec2 coordinates on unit 0 and Vec3 normals, with one of each per vertex.
inline std::vector<SignQuad> quadsOf(const osg::Geometry* g)
{
    std::vector<SignQuad> out;
    const auto* v = static_cast<const osg::Vec3Array*>(g->getVertexArray());
    const auto* t = static_cast<const osg::Vec2Array*>(g->getTexCoordArray(0));
    const auto* n = static_cast<const osg::Vec3Array*>(g->getNormalArray());
    for (std::size_t i = 0; i + 3 < v->size(); i += 4) {
        SignQuad q;
        for (int k = 0; k < 4; ++k) {
            q.v[k] = (*v)[i + k];
            q.t[k] = (*t)[i + k];
            q.n[k] = (*n)[i + k];
        }
        out.push_back(q);
    }
    return out;
}

// A null node or one that is not a group gives an empty dump, so callers see zero geodes rather
// than a crash.
inline SignDump dumpSign(osg::Node* node, ZTMaterialLib* lib, const ZTGeod& at)
{
    SignDump dump;
    osg::Group* group = node ? node->asGroup() : nullptr;
    if (!group) return dump;
    for (unsigned c = 0; c < group->getNumChildren(); ++c) {
        auto* geode = dynamic_cast<zentor::EffectGeode*>(group->getChild(c));
        if (!geode || geode->getNumDrawables() == 0) continue;
        ++dump.geodes;
        ZTMaterial* material = nullptr;
        std::string materialName = "?";
        // A geode carries no material name, so the material is recognised by sharing its effect
        // object with the geode. If two names share one effect, the later in the list wins; with
        // no match the name stays "?" and no glyph is looked up.
        for (const char* name : signMaterialNames) {
            ZTMaterial* m = lib->find(name, at);
            if (m && m->get_effect() == geode->getEffect()) {
                material = m;
                materialName = name;
            }
        }
        for (const SignQuad& q : quadsOf(geode->getDrawable(0)->asGeometry())) {
            dump.all.push_back(q);
            // All four corners must lie in the face's plane; a quad reaching from x = -0.1 to 0.1
            // fails both tests and counts as part of the case.
            const bool front = std::all_of(q.v.begin(), q.v.end(), [](const osg::Vec3& p) { return std::fabs(p.x() - 0.1f) < 1e-4; });
            const bool back = std::all_of(q.v.begin(), q.v.end(), [](const osg::Vec3& p) { return std::fabs(p.x() + 0.1f) < 1e-4; });
            if (!front && !back) {
                dump.caseQuads.push_back(q);
                continue;
            }
            SignPiece piece{materialName, "?", 0, 0, 0, 0};
            // The glyph is found by its horizontal span in the texture: corner 0 must have its
            // left edge and corner 1 its right edge. A quad that fits no glyph keeps "?".
            if (material)
                for (const auto& glyph : material->get_glyphs())
                    if (std::fabs(glyph.second->get_left() - q.t[0].x()) < 1e-6 &&
                        std::fabs(glyph.second->get_right() - q.t[1].x()) < 1e-6)
                        piece.glyph = glyph.first;
            const double sign = front ? 1 : -1;  // the back face reads along -Y
            // A back quad from y = 1 to y = 0 becomes -1 to 0, so y0 is where its reader starts.
            piece.y0 = std::min(sign * q.v[0].y(), sign * q.v[1].y());
            piece.y1 = std::max(sign * q.v[0].y(), sign * q.v[1].y());
            piece.base = q.v[0].z();
            piece.height = q.v[2].z() - q.v[0].z();
            (front ? dump.front : dump.back).push_back(piece);
        }
    }
    // Pieces arrive geode by geode, so those of different materials must be sorted to stand in
    // reading order.
    for (auto* face : {&dump.front, &dump.back})
        std::sort(face->begin(), face->end(), [](const SignPiece& a, const SignPiece& b) { return a.y0 < b.y0; });
    return dump;
}

} // namespace zttest

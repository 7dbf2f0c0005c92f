/*
 * Turns airport sign definition strings into textured quads under one group placed at a central
 * position. For each sign, addSign splits the text into pieces with scanSignDefinition, and a
 * SignReader replays them in order into rows of SignElement for the front and back faces. Once
 * finish has settled the widths of the rows, they become quads in the group's coordinates. The
 * quads go into one SignGeometry per effect, shared by the signs of a builder, so signs with the
 * same effect are drawn together. Problems in a definition are logged, and the rest of the sign is
 * still built.
 */
#include <zentor/scene/tgdb/AirportSignBuilder.hxx>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Matrixd>
#include <osg/Quat>
#include <osg/StateSet>
#include <osg/Uniform>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/util/GeodeticFrame.hxx>

namespace zentor {

namespace {

// Sign coordinates: X across the sign's thickness, Y along the text, Z up.
// The front face lies at X = 0.1; glyphs and case start 0.2 m above ground.
constexpr double FACE_X = 0.1;
constexpr double BASE = 0.2;

const char* const CASE_MATERIAL = "signcase";

// The vertex, normal and texture coordinate arrays of every sign quad drawn
// through one effect, with their one GL_QUADS draw.
struct SignGeometry {
    osg::ref_ptr<EffectGeode> geode;
    osg::ref_ptr<osg::Geometry> geometry;
    osg::ref_ptr<osg::Vec3Array> vertices, normals;
    osg::ref_ptr<osg::Vec2Array> texcoords;
    // Starts with a count of zero; appendQuad keeps the count equal to the size of vertices.
    osg::ref_ptr<osg::DrawArrays> quads;

    explicit SignGeometry(Effect* effect)
        : geode(new EffectGeode), geometry(new osg::Geometry), vertices(new osg::Vec3Array),
          normals(new osg::Vec3Array), texcoords(new osg::Vec2Array), quads(new osg::DrawArrays(GL_QUADS, 0, 0))
    {
        geode->setEffect(effect);
        osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
        colours->push_back(osg::Vec4(1, 1, 1, 1));
        geometry->setVertexArray(vertices.get());
        geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        // One white serves the whole geometry, so this array keeps its single entry while the
        // others grow with each quad.
        geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
        geometry->setTexCoordArray(0, texcoords.get(), osg::Array::BIND_PER_VERTEX);
        geometry->addPrimitiveSet(quads.get());
        geometry->setUseDisplayList(false);
        geometry->setUseVertexBufferObjects(true);
        geode->addDrawable(geometry.get());
    }

    // Corners must run counter-clockwise as seen from the side the normal points to. Vertices,
    // normals and texture coordinates are bound per vertex, so each gets four entries a quad and
    // they must stay the same length.
    void appendQuad(const osg::Matrixd& m, const osg::Vec3d (&corners)[4], const osg::Vec2 (&tex)[4],
                    const osg::Vec3d& normal)
    {
        // Normals are directions: only the rotation applies.
        const osg::Vec3 n = osg::Matrixd::transform3x3(normal, m);
        for (int i = 0; i < 4; ++i) {
            vertices->push_back(corners[i] * m);
            texcoords->push_back(tex[i]);
            normals->push_back(n);
        }
        // The one draw runs from vertex 0 to the end, so three quads give a count of 12. The dirty
        // marks make OSG upload the grown arrays again and recompute the bound.
        quads->setCount(static_cast<GLsizei>(vertices->size()));
        vertices->dirty();
        normals->dirty();
        texcoords->dirty();
        quads->dirty();
        geometry->dirtyBound();
    }

    // A glyph with its left edge at x, width w and height h on the face.
    void appendGlyph(const osg::Matrixd& m, double x, double w, double h, double left, double right)
    {
        // Seen from the front, Y runs to the right, so rising x places glyphs in reading order.
        const osg::Vec3d corners[4] = {{FACE_X, x, BASE}, {FACE_X, x + w, BASE}, {FACE_X, x + w, BASE + h},
                                       {FACE_X, x, BASE + h}};
        const float l = static_cast<float>(left), r = static_cast<float>(right);
        const osg::Vec2 tex[4] = {{l, 0}, {r, 0}, {r, 1}, {l, 1}};
        appendQuad(m, corners, tex, osg::Vec3d(1, 0, 0));
    }

    // The two ends and the top of a case of half width v and height h.
    void appendCase(const osg::Matrixd& m, double v, double h)
    {
        const double top = h + BASE;
        // The lid's texture repeats with the length of the sign: v = 1.52 and h = 0.76 give t = 2.
        // The division relies on h not being zero; the heights used here are at least 0.1.
        const float t = static_cast<float>(v / h);
        const osg::Vec2 endTex[4] = {{1, 1}, {0.75f, 1}, {0.75f, 0}, {1, 0}};
        const osg::Vec2 topTex[4] = {{1, t}, {0.75f, t}, {0.75f, 0}, {1, 0}};
        const osg::Vec3d start[4] = {{-FACE_X, -v, BASE}, {FACE_X, -v, BASE}, {FACE_X, -v, top}, {-FACE_X, -v, top}};
        const osg::Vec3d lid[4] = {{-FACE_X, -v, top}, {FACE_X, -v, top}, {FACE_X, v, top}, {-FACE_X, v, top}};
        const osg::Vec3d end[4] = {{-FACE_X, v, top}, {FACE_X, v, top}, {FACE_X, v, BASE}, {-FACE_X, v, BASE}};
        appendQuad(m, start, endTex, osg::Vec3d(0, -1, 0));
        appendQuad(m, lid, topTex, osg::Vec3d(0, 0, 1));
        appendQuad(m, end, endTex, osg::Vec3d(0, 1, 0));
    }
};

// One placed glyph or cover piece.
struct SignElement {
    ZTMaterial* material;
    const ZTMaterialGlyph* glyph;
    double height;
    double width;

    // The width follows from the height by the material's proportions: h = 0.5, an xsize of 4, a
    // ysize of 1 and a glyph width of 0.125 give 0.5 * 4 / 1 * 0.125 = 0.25. A ysize below 0.001
    // counts as 1, which avoids dividing by zero. A non-zero cover replaces the computed width,
    // stretching the piece to fill a gap.
    SignElement(ZTMaterial* m, const ZTMaterialGlyph* g, double h, double cover = 0)
        : material(m), glyph(g), height(h)
    {
        const double y = m->get_ysize() >= 0.001 ? m->get_ysize() : 1.0;
        const double scale = h * m->get_xsize() / y;
        width = cover != 0 ? cover : g->get_width() * scale;
    }
};

// One side of a sign as a row from left to right. The width must stay the sum of the element
// widths, because finish pads by it and addSign centres the row with it. The pendingStop is the
// right-hand end of the open frame, held back until the frame closes.
struct SignFace {
    std::vector<SignElement> elements;
    double width = 0;
    std::optional<SignElement> pendingStop;

    void append(const SignElement& e)
    {
        elements.push_back(e);
        width += e.width;
    }
    void closeFrame()
    {
        if (pendingStop) append(*pendingStop);
        pendingStop.reset();
    }
};

// Commands on the left are drawn with the glyph named on the right. Only a whole command matches,
// so the order of the rows does not matter.
const char* const TRANSLATIONS[][2] = {{"@u", "^u"},   {"@d", "^d"},   {"@l", "^l"},   {"@lu", "^lu"},
                                       {"@ld", "^ld"}, {"@r", "^r"},   {"@ru", "^ru"}, {"@rd", "^rd"},
                                       {"r1", "^I1"},  {"r2", "^I2"},  {"r3", "^I3"}};

} // namespace

// Outside braces each character is a glyph; inside, commas separate commands. "A{@Y,B}" gives the
// glyph A, then the commands @Y and B. Misplaced braces become pieces of their own, so the caller
// can report them in their place among the others.
std::vector<SignDefinitionPiece> scanSignDefinition(const std::string& definition)
{
    std::vector<SignDefinitionPiece> pieces;
    const std::size_t n = definition.size();
    bool inGroup = false;
    std::size_t i = 0;
    while (i < n) {
        const char c = definition[i];
        if (!inGroup) {
            ++i;
            if (c == '{')
                inGroup = true;
            else if (c == '}')
                pieces.push_back({SignDefinitionPiece::UnexpectedClose, std::string()});
            else
                pieces.push_back({SignDefinitionPiece::Glyph, std::string(1, c)});
            continue;
        }
        // Where a command may begin.
        if (c == ',') {
            ++i;
            continue;
        }
        if (c == '}') {
            inGroup = false;
            ++i;
            continue;
        }
        if (c == '{') {
            pieces.push_back({SignDefinitionPiece::UnexpectedOpen, std::string()});
            ++i;
            continue;
        }
        // The first character is taken whatever it is, so a name is never empty and the scan
        // always advances.
        const std::size_t begin = i++;
        while (i < n && definition[i] != ',' && definition[i] != '}' && definition[i] != '=') ++i;
        std::string name = definition.substr(begin, i - begin);
        // A value after '=' is skipped: "{a=b,c}" gives the commands a and c.
        if (i < n && definition[i] == '=') {
            ++i;
            while (i < n && definition[i] != ',' && definition[i] != '}') ++i;
        }
        // The text ended inside a command. Unclosed goes first so that its message precedes those
        // the command itself may cause; the command still takes effect.
        if (i >= n) {
            pieces.push_back({SignDefinitionPiece::Unclosed, std::string()});
            pieces.push_back({SignDefinitionPiece::Command, std::move(name)});
            break;
        }
        pieces.push_back({SignDefinitionPiece::Command, std::move(name)});
        if (definition[i] == '}') inGroup = false;
        ++i;
    }
    return pieces;
}

// Sizes 0 to 5 index the table, and others fall back to the default size: -1 gives 0.76 with
// default 3 and 1.22 with default 4. If the default is out of range too, the height is 1.
double signHeightForSize(int size, int defaultSize)
{
    static const double heights[6] = {0.1, 0.46, 0.61, 0.76, 1.22, 0.76};
    if (size >= 0 && size <= 5) return heights[size];
    return defaultSize >= 0 && defaultSize <= 5 ? heights[defaultSize] : 1.0;
}

struct AirportSignBuilder::AirportSignBuilderPrivate {
    ZTMaterialLib* lib;
    std::map<Effect*, std::unique_ptr<SignGeometry>> geometries;
    osg::ref_ptr<osg::MatrixTransform> group;
    // Kept because each sign needs it to get from its own frame into the group's.
    osg::Matrixd groupInverse;
    // Points into geometries, which owns the object. It stays valid because entries are not
    // removed; null means the case material was not found at the centre.
    SignGeometry* caseGeometry = nullptr;
    bool caseMissingReported = false;

    // Without a library each lookup gives null, which callers treat as a missing material.
    ZTMaterial* find(const std::string& name, const ZTGeod& pos) const
    {
        return lib ? lib->find(name, pos) : nullptr;
    }

    // The first request for an effect creates its geometry and hangs the geode under the group;
    // later ones return the same object. The uniform is set once, on the group, and so applies to
    // all geodes below it.
    SignGeometry* geometryFor(Effect* effect)
    {
        std::unique_ptr<SignGeometry>& slot = geometries[effect];
        if (!slot) {
            slot = std::make_unique<SignGeometry>(effect);
            group->addChild(slot->geode.get());
            osg::StateSet* ss = group->getOrCreateStateSet();
            if (!ss->getUniform("orthophotoAvailable"))
                ss->addUniform(new osg::Uniform("orthophotoAvailable", false));
        }
        return slot.get();
    }
};

namespace {

// The reading of one definition: the state that carries from one command
// to the next, the two faces, and the messages in the order they arose.
struct SignReader {
    // A reference, so the text must outlive the reader.
    const std::string& definition;
    std::function<ZTMaterial*(const std::string&)> find;
    std::vector<std::string> messages;

    SignReader(const std::string& text, std::function<ZTMaterial*(const std::string&)> lookup, int startSize)
        : definition(text), find(std::move(lookup)), size(startSize)
    {
    }

    // A size of -1 means none given, and each scheme then uses its own default. A size set by one
    // command stays in force for later ones.
    int size;
    double height = 1.0;
    // The material the next glyph will look up; empty once that is done. Glyphs before any scheme
    // command use BlackSign at height 1, without a frame because scheme is still 0.
    std::string pendingMaterial = "BlackSign";
    ZTMaterial* material = nullptr;
    char scheme = 0;
    char lastFramed = 0;
    bool back = false;
    SignFace faces[2];

    void message(const std::string& text) { messages.push_back("OBJECT_SIGN: " + text); }
    void missingMaterial(const std::string& name)
    {
        message("missing material '" + name + "' in '" + definition + "'.");
    }

    // Only sets the state for what follows; nothing is placed yet. "@Y4" is reported and gets the
    // default height of 0.76.
    void scheme3(const char* materialName, char letter)
    {
        if (size > 3) {
            message(definition + " has wrong size. Allowed values are 1 to 3");
            size = -1;
        }
        height = signHeightForSize(size, 3);
        pendingMaterial = materialName;
        scheme = letter;
    }

    // Scheme commands change the state, while the named signs such as no-entry change it and also
    // place their own glyph. What remains goes to lastRow.
    void command(const std::string& cmd)
    {
        if (cmd == "no-entry") {
            height = signHeightForSize(size, 3);
            pendingMaterial = "RedSign";
            scheme = 'R';
            lastRow(cmd);
            return;
        }
        if (cmd == "critical" || cmd == "safety" || cmd == "hazard") {
            height = signHeightForSize(size, 3);
            pendingMaterial = "SpecialSign";
            scheme = 'S';
            lastRow(cmd);
            return;
        }
        // The glyphs that follow go to the back face; nothing switches to the front again.
        if (cmd == "@@") {
            back = true;
            return;
        }
        // "@Y2" sets size 2 and is matched as "@Y". Only key loses the digit: lastRow gets the
        // full cmd, so a glyph name ending in a digit stays whole.
        std::string key = cmd;
        if (cmd.size() == 3 && cmd[2] >= '1' && cmd[2] <= '5') {
            size = cmd[2] - '0';
            key = cmd.substr(0, 2);
        }
        if (key == "@Y") return scheme3("YellowSign", 'Y');
        if (key == "@R") return scheme3("RedSign", 'R');
        if (key == "@L") return scheme3("FramedSign", 'L');
        if (key == "@B") {
            // -1 passes without a message and gives the default size 4, which is 1.22 high.
            if (size != -1 && size != 4 && size != 5) {
                message(definition + " has wrong size. Allowed values are 4 or 5");
                size = -1;
            }
            height = signHeightForSize(size, 4);
            pendingMaterial = "BlackSign";
            scheme = 'B';
            return;
        }
        lastRow(cmd);
    }

    // Anything left is a glyph name, apart from commands starting with '@' that have no
    // translation.
    void lastRow(const std::string& cmd)
    {
        std::string name = cmd;
        for (const auto& t : TRANSLATIONS)
            if (cmd == t[0]) name = t[1];
        if (!name.empty() && name[0] == '@') {
            message("ignoring unknown command '" + cmd + "' in '" + definition + "'.");
            return;
        }
        place(name);
    }

    void place(const std::string& name)
    {
        // The lookup waits for the first glyph, so of two schemes in a row only the second is
        // looked up. Clearing the name also limits a missing material to one message per scheme
        // command.
        if (!pendingMaterial.empty()) {
            material = find(pendingMaterial);
            if (!material) missingMaterial(pendingMaterial);
            pendingMaterial.clear();
        }
        // A missing material was reported when it was looked up; its
        // glyphs are skipped until a scheme names another.
        if (!material) return;
        const ZTMaterialGlyph* glyph = material->find_glyph(name);
        // This check comes before the frame is opened, so an unsupported glyph does not start one.
        if (!glyph) {
            message("unsupported glyph '" + name + "' in '" + definition + "'.");
            return;
        }
        SignFace& face = faces[back ? 1 : 0];
        // A new scheme letter closes the open frame on this face and starts another. The stop
        // piece is stored with the material and height of its own scheme, so it still matches its
        // frame when a later scheme closes it.
        if (scheme && scheme != lastFramed) {
            face.closeFrame();
            lastFramed = scheme;
            if (const ZTMaterialGlyph* stop = material->find_glyph("stop-frame"))
                face.pendingStop.emplace(material, stop, height);
            if (const ZTMaterialGlyph* start = material->find_glyph("start-frame"))
                face.append(SignElement(material, start, height));
        }
        face.append(SignElement(material, glyph, height));
    }

    // Stop pieces, then covers that pad the narrower face to the other's width.
    void finish()
    {
        // The stop pieces add to the widths, so both frames must be closed before the widths are
        // compared.
        faces[0].closeFrame();
        faces[1].closeFrame();
        const double frontWidth = faces[0].width, backWidth = faces[1].width;
        if (frontWidth == backWidth) return;
        SignFace& narrow = faces[backWidth > frontWidth ? 0 : 1];
        // Half the difference goes on each side, which keeps the text centred: widths of 3 and 2
        // give covers of 0.5. An empty face is covered whole by its two pieces.
        const double d = std::fabs(frontWidth - backWidth) / 2;
        ZTMaterial* signcase = find(CASE_MATERIAL);
        if (!signcase) {
            missingMaterial(CASE_MATERIAL);
            return;
        }
        if (const ZTMaterialGlyph* cover1 = signcase->find_glyph("cover1")) {
            narrow.elements.insert(narrow.elements.begin(), SignElement(signcase, cover1, height, d));
            narrow.width += d;
        } else {
            message("unsupported glyph 'cover1' in '" + definition + "'.");
        }
        if (const ZTMaterialGlyph* cover2 = signcase->find_glyph("cover2"))
            narrow.append(SignElement(signcase, cover2, height, d));
        else
            message("unsupported glyph 'cover2' in '" + definition + "'.");
    }
};

} // namespace

// The case material is looked up once, at the centre, and its geometry then serves all signs of
// this builder.
AirportSignBuilder::AirportSignBuilder(ZTMaterialLib* lib, const ZTGeod& center)
    : d(new AirportSignBuilderPrivate)
{
    d->lib = lib;
    d->group = new osg::MatrixTransform(makeGeodeticFrame(center));
    d->groupInverse = osg::Matrixd::inverse(d->group->getMatrix());
    if (ZTMaterial* signcase = d->find(CASE_MATERIAL, center))
        d->caseGeometry = d->geometryFor(signcase->get_effect());
}

AirportSignBuilder::~AirportSignBuilder() = default;

void AirportSignBuilder::addSign(const ZTGeod& pos, double heading, const std::string& content, int size)
{
    // Materials are looked up at the sign's own position, which may give other results than the
    // centre.
    SignReader reader(content, [this, &pos](const std::string& name) { return d->find(name, pos); }, size);
    if (size < -1 || size > 5) {
        reader.message("Found illegal sign size value of '" + std::to_string(size) + "' for " + content + ".");
        reader.size = -1;
    }

    for (const SignDefinitionPiece& piece : scanSignDefinition(content)) {
        switch (piece.kind) {
        case SignDefinitionPiece::Glyph:
            reader.place(piece.text);
            break;
        case SignDefinitionPiece::Command:
            reader.command(piece.text);
            break;
        case SignDefinitionPiece::UnexpectedOpen:
            reader.message("Illegal taxiway sign syntax. Unexpected '{' in '" + content + "'.");
            break;
        case SignDefinitionPiece::UnexpectedClose:
            reader.message("Illegal taxiway sign syntax. Unexpected '}' in '" + content + "'.");
            break;
        case SignDefinitionPiece::Unclosed:
            reader.message("unclosed { in sign '" + content + "'.");
            break;
        }
    }
    reader.finish();
    // Reported once per builder. When finish has just logged the same text for this sign it is not
    // repeated, which works only while this wording equals that of missingMaterial.
    if (!d->caseGeometry && !d->caseMissingReported) {
        d->caseMissingReported = true;
        const std::string text = "OBJECT_SIGN: missing material 'signcase' in '" + content + "'.";
        if (reader.messages.empty() || reader.messages.back() != text) reader.messages.push_back(text);
    }
    for (const std::string& text : reader.messages) ZT_LOG(ZT_TERRAIN, ZT_INFO, text);

    // Sign coordinates to the group's: the heading about up, then the
    // sign's geodetic frame, then out of the group's frame.
    osg::Quat turn;
    turn.makeRotate(heading * DEG_TO_RAD, osg::Vec3d(0, 0, 1));
    const osg::Matrixd m = osg::Matrixd::rotate(turn) * makeGeodeticFrame(pos) * d->groupInverse;
    osg::Quat halfTurn;
    halfTurn.makeRotate(PI, osg::Vec3d(0, 0, 1));
    // The half turn applies first, about the sign's own axis, so the back row lands at X = -0.1
    // and reads left to right from behind.
    const osg::Matrixd mBack = osg::Matrixd::rotate(halfTurn) * m;

    // Both rows start at minus half the wider width: v = 1.5 puts a first element of width 0.5
    // from -1.5 to -1.
    const double v = std::max(reader.faces[0].width, reader.faces[1].width) / 2;
    for (int f = 0; f < 2; ++f) {
        const osg::Matrixd& face = f == 0 ? m : mBack;
        double x = -v;
        for (const SignElement& e : reader.faces[f].elements) {
            SignGeometry* geometry = d->geometryFor(e.material->get_effect());
            geometry->appendGlyph(face, x, e.width, e.height, e.glyph->get_left(), e.glyph->get_right());
            x += e.width;
        }
    }
    // The case spans both faces, so it is added once, with the front's matrix and the height last
    // set by a command.
    if (d->caseGeometry) d->caseGeometry->appendCase(m, v, reader.height);
}

// Null while no effect has a geode yet. The builder keeps its own reference, so a caller that
// needs the node longer must hold one too.
osg::Node* AirportSignBuilder::getSignGroup()
{
    return d->group->getNumChildren() > 0 ? d->group.get() : nullptr;
}

} // namespace zentor

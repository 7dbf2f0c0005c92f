// Reading sign definitions: glyph characters, command groups, and the
// syntax faults that are reported and read past.
#include <gtest/gtest.h>

#include <zentor/scene/tgdb/AirportSignBuilder.hxx>

using namespace zentor;

namespace {

using Piece = SignDefinitionPiece;

Piece glyph(const std::string& t) { return {Piece::Glyph, t}; }
Piece command(const std::string& t) { return {Piece::Command, t}; }
const Piece unexpectedOpen{Piece::UnexpectedOpen, ""};
const Piece unexpectedClose{Piece::UnexpectedClose, ""};
const Piece unclosed{Piece::Unclosed, ""};

std::string show(const std::vector<Piece>& pieces)
{
    static const char* const kinds[] = {"glyph", "command", "open", "close", "unclosed"};
    std::string out;
    for (const Piece& p : pieces) out += std::string(kinds[p.kind]) + "<" + p.text + "> ";
    return out;
}

} // namespace

TEST(SignDefinition, PiecesInReadingOrder)
{
    struct Case {
        std::string definition;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"", {}},
        {"A", {glyph("A")}},
        {"A B", {glyph("A"), glyph(" "), glyph("B")}},
        {"{@Y}AB{@R}C", {command("@Y"), glyph("A"), glyph("B"), command("@R"), glyph("C")}},
        {"{@Y,@L}A", {command("@Y"), command("@L"), glyph("A")}},
        {"{,,@Y,,}A", {command("@Y"), glyph("A")}},
        // a value after '=' is read and dropped, up to ',' or '}'
        {"{@Y=3}A", {command("@Y"), glyph("A")}},
        {"{@Y=3=4,@B}", {command("@Y"), command("@B")}},
        {"{=3}", {command("=3")}},
        // only a brace where a command may begin is a fault
        {"{a{b}", {command("a{b")}},
        {"{{@Y}", {unexpectedOpen, command("@Y")}},
        {"{,{}", {unexpectedOpen}},
        {"A}", {glyph("A"), unexpectedClose}},
        {"}}A", {unexpectedClose, unexpectedClose, glyph("A")}},
        // the text ends inside a name or a value: the command still counts
        {"{@Y", {unclosed, command("@Y")}},
        {"{@Y=", {unclosed, command("@Y")}},
        {"{@Y=3", {unclosed, command("@Y")}},
        {"A{no-entry", {glyph("A"), unclosed, command("no-entry")}},
        // a group left open after a complete command, or empty, is no fault
        {"{@Y,", {command("@Y")}},
        {"{", {}},
        {"{}{}", {}},
        {"AB{@@}A", {glyph("A"), glyph("B"), command("@@"), glyph("A")}},
        {"{ x}", {command(" x")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        const std::vector<Piece> pieces = scanSignDefinition(c.definition);
        EXPECT_EQ(pieces, c.pieces) << show(pieces);
    }
}

TEST(SignDefinition, BytesOutsideAsciiAreOneGlyphEach)
{
    const std::string text("\xc3\xa9\0", 3);
    const std::vector<Piece> pieces = scanSignDefinition(text);
    ASSERT_EQ(pieces.size(), 3u);
    for (const Piece& p : pieces) {
        EXPECT_EQ(p.kind, Piece::Glyph);
        EXPECT_EQ(p.text.size(), 1u);
    }
}

TEST(SignDefinition, HeightsBySize)
{
    struct Case {
        int size, defaultSize;
        double height;
    };
    const Case cases[] = {{0, 3, 0.1},  {1, 3, 0.46}, {2, 3, 0.61}, {3, 3, 0.76}, {4, 3, 1.22},
                          {5, 3, 0.76}, {-1, 3, 0.76}, {-1, 4, 1.22}, {6, 4, 1.22}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(signHeightForSize(c.size, c.defaultSize), c.height) << c.size;
}

// The airport signs of one scenery tile: each OBJECT_SIGN entry becomes a
// box-shaped sign whose front and back faces carry textured glyph quads
// taken from the sign materials of the material library, closed by a case.
//
//   AirportSignBuilder signs(matlib, tileCentre);
//   signs.addSign(position, headingDeg, "{@Y2}A{@@}{@B4}B", -1);
//   if (osg::Node* group = signs.getSignGroup()) tile->addChild(group);
//
// A sign definition is read left to right: a character outside braces is a
// glyph of that name; "{...}" holds commands separated by ',' that choose
// the scheme ("@Y", "@R", "@L", "@B", "no-entry", "critical", "safety",
// "hazard"), the size (a three-character command ending in 1 to 5, such as
// "@Y2"), the back face ("@@") or a named glyph ("@lu", "r2", "^u"...).
// Problems are logged (class terrain, info, "OBJECT_SIGN: ...") and the sign
// goes on being built without the piece concerned.
//
// All signs of the tile share one group, one geode and one geometry per
// effect of the sign and case materials. A builder is used by one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <zentor/math/ZTGeod.hxx>

class ZTMaterialLib;

namespace osg {
class Node;
}

namespace zentor {

// One piece of a sign definition, in reading order.
struct SignDefinitionPiece {
    enum Kind {
        Glyph,            // a character outside braces, the glyph of that one-character name
        Command,          // a command name read inside braces (a value after '=' is dropped)
        UnexpectedOpen,   // '{' where a command may begin, inside braces (skipped)
        UnexpectedClose,  // '}' outside braces (ignored)
        Unclosed          // the text ended inside a command name or value; that Command follows
    };
    Kind kind;
    std::string text;  // the glyph or command name; empty for the other kinds

    bool operator==(const SignDefinitionPiece& o) const { return kind == o.kind && text == o.text; }
};

// Splits a definition into its pieces; never fails.
std::vector<SignDefinitionPiece> scanSignDefinition(const std::string& definition);

// The height in metres of signs of the size (0 to 5: 0.1, 0.46, 0.61, 0.76,
// 1.22, 0.76); a size outside 0 to 5 takes the height of the default size.
double signHeightForSize(int size, int defaultSize);

class AirportSignBuilder {
public:
    // The library is not owned and must outlive the builder. The sign group
    // is placed in the geodetic frame of the centre; the case geometry uses
    // the effect of "signcase" found there.
    AirportSignBuilder(ZTMaterialLib* lib, const ZTGeod& center);
    ~AirportSignBuilder();

    AirportSignBuilder(const AirportSignBuilder&) = delete;
    AirportSignBuilder& operator=(const AirportSignBuilder&) = delete;

    // One sign at the position (longitude and latitude in radians, elevation
    // in metres), turned by the heading in degrees about the local up axis.
    // The size is -1 (none given) or 0 to 5; others are logged and taken as -1.
    void addSign(const ZTGeod& pos, double heading, const std::string& content, int size);

    // The sign group when it has at least one child, else null. The builder
    // keeps a reference until it is destroyed.
    osg::Node* getSignGroup();

private:
    struct AirportSignBuilderPrivate;
    std::unique_ptr<AirportSignBuilderPrivate> d;
};

} // namespace zentor

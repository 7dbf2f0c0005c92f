// Airport sign definitions of any content, at any size and heading, built
// by one sign builder over a small sign library (some scheme materials
// missing, no textures or effects found): nothing may crash, and the
// definition's pieces must be well formed.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/tgdb/AirportSignBuilder.hxx>
#include <zentor/structure/exception.hxx>

using namespace zentor;

namespace {

const char* const library = R"(<?xml version="1.0"?>
<PropertyList><region><name>global</name>
  <material><name>BlackSign</name><xsize>64</xsize><ysize>1</ysize>
    <glyph><name>A</name><left>0</left><right>0.015625</right></glyph>
    <glyph><name>^lu</name><left>0.5</left><right>0.52</right></glyph>
    <glyph><name>^I2</name><left>0.6</left><right>0.62</right></glyph>
    <glyph><name>1</name><left>0.7</left><right>0.8</right></glyph></material>
  <material><name>YellowSign</name><xsize>64</xsize><ysize>0</ysize>
    <glyph><name>A</name><left>0</left><right>0.015625</right></glyph>
    <glyph><name>start-frame</name><left>0.9</left><right>0.91</right></glyph>
    <glyph><name>stop-frame</name><left>0.92</left><right>0.93</right></glyph></material>
  <material><name>RedSign</name><xsize>64</xsize><ysize>1</ysize>
    <glyph><name>no-entry</name><left>0.8</left><right>0.7</right></glyph>
    <glyph><name>stop-frame</name></glyph></material>
  <material><name>signcase</name><xsize>1</xsize><ysize>1</ysize>
    <glyph><name>cover1</name><left>0</left><right>0.5</right></glyph></material>
</region></PropertyList>
)";

// Loads the materials on the first call only and keeps them in a static, so the raw pointer given
// to the builders stays valid from one input to the next.
ZTMaterialLib* signLibrary()
{
    static ZTSharedPtr<ZTMaterialLib> lib = [] {
        ztlog().setLogLevels(ZT_ALL, ZT_POPUP);
        // The process id keeps fuzzing processes that run side by side from overwriting or
        // unlinking one another's file.
        const std::string file = "/tmp/zt_fuzz_signs_" + std::to_string(getpid()) + ".xml";
        // The unnamed stream closes at the end of this statement, so the text is written out
        // before load opens the file.
        std::ofstream(file) << library;
        ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
        ZTSharedPtr<ZTMaterialLib> l(new ZTMaterialLib);
        try {
            l->load(ZTPath("/nonexistent"), ZTPath(file), root.get());
        } catch (const zt_exception&) {
        }
        ::unlink(file.c_str());
        return l;
    }();
    return lib.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two bytes choose size and heading; an input of just those two gives an empty definition.
    if (size < 2 || size > 4096) return 0;
    const int signSize = static_cast<int>(data[0] % 9) - 2;  // -2 to 6
    // One byte covers the circle in steps of 1.40625°: 64 gives 90°, 255 gives 358.59375°.
    const double heading = data[1] * (360.0 / 256.0);
    const std::string definition(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto pieces = scanSignDefinition(definition);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const SignDefinitionPiece& p = pieces[i];
        const bool named = p.kind == SignDefinitionPiece::Glyph || p.kind == SignDefinitionPiece::Command;
        // Traps both ways: on a glyph or command without text, and on another kind that carries
        // some.
        if (named == p.text.empty()) __builtin_trap();
        if (p.kind == SignDefinitionPiece::Glyph && p.text.size() != 1) __builtin_trap();
        // An unclosed command ends the definition.
        if (p.kind == SignDefinitionPiece::Unclosed &&
            (i + 2 != pieces.size() || pieces[i + 1].kind != SignDefinitionPiece::Command))
            __builtin_trap();
    }

    // One builder takes many signs, as for a tile; a fresh one now and then.
    static std::unique_ptr<AirportSignBuilder> builder;
    static int signs = 0;
    const ZTGeod centre = ZTGeod::fromDegM(8.125, 47.0625, 400);
    // The counter moves only once a builder exists, since || stops early. The first builder takes
    // 64 signs; the next one brings the counter to 64 and gets a fresh builder.
    if (!builder || ++signs % 64 == 0) builder = std::make_unique<AirportSignBuilder>(signLibrary(), centre);
    builder->addSign(ZTGeod::fromDegM(8.126, 47.0627, 401), heading, definition, signSize);
    // Asked for after each sign, so a later addSign on the same builder comes after its group was
    // already fetched.
    builder->getSignGroup();
    return 0;
}

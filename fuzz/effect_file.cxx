// Effect files of any content are read, built and realised (no drawing):
// nothing may crash or hang, and the only exceptions that may leave the
// build are the builders', the expression parser's and the core library's.
// The bundled data tree is the data root: parent effects, textures and
// shaders that an input names are read from it.
#include <cstdint>
#include <string>

#include <osg/ref_ptr>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/structure/ExpressionParser.hxx>
#include <zentor/structure/exception.hxx>

#include "data_tree.hxx"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ZTSharedPtr<ZTPropertyNode> globals = fuzzing::useDataTree();
    static osg::ref_ptr<zentor::ZTReaderWriterOptions> options = fuzzing::dataTreeOptions(globals.get());
    if (size > 1 << 16) return 0;

    ZTSharedPtr<ZTPropertyNode> tree(new ZTPropertyNode);
    try {
        readProperties(reinterpret_cast<const char*>(data), static_cast<int>(size), tree.get(), 0, true);
    } catch (const zt_exception&) {
        return 0; // not a property list: the reader's business
    }
    try {
        osg::ref_ptr<zentor::Effect> effect = zentor::makeEffectFromProperties(tree.get(), true, options.get());
        if (effect) {
            effect->getDefaultPass();
            for (int kind = 0; kind < 3; ++kind) effect->getGeneratorAttribute(kind);
        }
    } catch (const zentor::effect::BuilderException&) {
    } catch (const zentor::expression::ParseError&) {
    } catch (const zt_exception&) {
    }
    zentor::clearEffectCache();
    return 0;
}

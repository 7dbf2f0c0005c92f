// "mipmap-control" elements read into per-channel functions.
#include <string>

#include <gtest/gtest.h>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/mipmap.hxx>

using namespace zentor;
using namespace zentor::effect;

namespace {

// Checks the table of mipmap function names in both directions, then the reader that turns a
// "mipmap-control" element into four channel functions. The reader's cases are XML fragments
// placed in a small document beside a parameter named "reduce", so a channel can name its function
// directly or through "use". Names are matched exactly, and an unknown one ends in a
// BuilderException.
TEST(MipmapFunctionNames, HoldTheSixFunctions)
{
    const std::pair<const char*, int32_t> rows[] = {{"auto", 0}, {"average", 1}, {"sum", 2},
                                                    {"product", 3}, {"min", 4}, {"max", 5}};
    EXPECT_EQ(mipmapFunctionNames.size(), 6u);
    for (const auto& row : rows) {
        // No row has the value -1, so a lookup that leaves the variable alone cannot pass by
        // chance.
        int32_t value = -1;
        findAttr(mipmapFunctionNames, row.first, value);
        EXPECT_EQ(value, row.second) << row.first;
        EXPECT_EQ(findAttrName(mipmapFunctionNames, row.second), row.first);
    }
}

TEST(MakeMipmapControl, ReadsEachChannelInPlaceOrThroughParameters)
{
    struct Case {
        const char* element;
        MipmapControl expected;
        // Null means the element must be read without an exception; otherwise this is the exact
        // message expected.
        const char* error;
    } cases[] = {
        {"", MipmapControl(), nullptr},
        {"<function-r>average</function-r><function-g>sum</function-g><function-b>product</function-b>"
         "<function-a>auto</function-a>",
         MipmapControl(1, 2, 3, 0), nullptr},
        {"<function-a>max</function-a>", MipmapControl(0, 0, 0, 5), nullptr},
        {"<function-r><use>reduce</use></function-r><function-b>min</function-b>", MipmapControl(5, 0, 4, 0), nullptr},
        {"<function-r><use>missing</use></function-r>", MipmapControl(), nullptr},
        {"<function-g>mean</function-g>", MipmapControl(), "findAttr: could not find attribute mean"},
        {"<function-r>Max</function-r>", MipmapControl(), "findAttr: could not find attribute Max"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // With "reduce" set to max, a red channel that uses it reads as 5. One that uses the
        // undefined "missing" stays at 0, which is auto.
        const std::string xml = std::string("<PropertyList><parameters><reduce>max</reduce></parameters>"
                                            "<mipmap-control>") +
                                c.element + "</mipmap-control></PropertyList>";
        ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
        readProperties(xml.data(), int(xml.size()), root.get());
        osg::ref_ptr<Effect> effect = new Effect;
        effect->parametersProp = root->getNode("parameters");
        try {
            MipmapControl control = makeMipmapControl(effect.get(), root->getNode("mipmap-control"));
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(control, c.expected);
        } catch (const BuilderException& e) {
            ASSERT_NE(c.error, nullptr) << e.getMessage();
            EXPECT_EQ(std::string(e.getMessage()), c.error);
        }
    }
}

} // namespace

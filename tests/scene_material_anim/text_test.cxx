// Text labels: the element's settings on the drawable, the formats a label
// accepts, and the update callback's formatting.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <osg/MatrixTransform>
#include <osgText/Text>
#include <osgUtil/UpdateVisitor>

#include <scene_animation/animation_support.hxx>
#include <support/failure_capture.hxx>
#include <support/log_recorder.hxx>
#include <zentor/misc/ResourceManager.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/model/ZTText.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

using zttest::element;

// A text drawable that counts its layouts (every setText and update).
class CountingText : public osgText::Text {
public:
    int layouts = 0;

protected:
    // The base call does the actual layout, and without it the text would have no glyphs. Counting
    // here catches each layout, whichever setter caused it.
    void computeGlyphRepresentation() override
    {
        ++layouts;
        osgText::Text::computeGlyphRepresentation();
    }
};

// osgText stores the text as code points; the UTF-8 form lets the tests compare it with plain
// literals.
std::string shown(const osgText::Text* text) { return text->getText().createUTF8EncodedString(); }

// Builds one label over a property tree of its own, so values set for one label cannot reach
// another. The root is declared before the node because the constructor needs it, and is destroyed
// after it, so the tree outlives the label's callback.
struct Label {
    ZTSharedPtr<ZTPropertyNode> root{new ZTPropertyNode};
    osg::ref_ptr<osg::Node> node;
    explicit Label(const std::string& body) { node = ZTText::appendText(element(body).get(), root.get(), nullptr); }
    // appendText returns the geode itself, or a MatrixTransform around it when the element has
    // offsets. Any other node gives null, which text() and update() do not expect.
    zentor::EffectGeode* geode() const
    {
        if (auto* g = dynamic_cast<zentor::EffectGeode*>(node.get())) return g;
        auto* t = dynamic_cast<osg::MatrixTransform*>(node.get());
        return t ? dynamic_cast<zentor::EffectGeode*>(t->getChild(0)) : nullptr;
    }
    osgText::Text* text() const { return dynamic_cast<osgText::Text*>(geode()->getDrawable(0)); }
    // Runs the update callback once with a null visitor, without a traversal. It fails the test
    // for labels that have no callback, such as those without a property.
    void update() const
    {
        auto* callback = dynamic_cast<osg::NodeCallback*>(geode()->getUpdateCallback());
        ASSERT_NE(callback, nullptr);
        (*callback)(geode(), nullptr);
    }
};

TEST(ZTTextFormat, AcceptsOneConversionOfTheValuesClass)
{
    // A format may hold at most one conversion: a floating-point one for numbers, %s for strings.
    // Plain text and %% are free. Refused are length modifiers (even %lf), a star, positions such
    // as 1$, %n, a lone percent sign and four digits of width or precision. In printf a conversion
    // that does not fit its argument is undefined behaviour, so %d may not receive a double.
    const struct {
        const char* format;
        bool numeric;
        bool valid;
    } cases[] = {
        {"%f", true, true},          {"%.2f m", true, true},     {"%+08.3e", true, true},
        {"%g%%", true, true},        {"%A", true, true},         {"no value", true, true},
        {"100%% %-5.1F", true, true}, {"%s", false, true},        {"[%10s]", false, true},
        {"%d", true, false},         {"%n", true, false},        {"%*f", true, false},
        {"%.*f", true, false},       {"%f %f", true, false},     {"%s", true, false},
        {"%f", false, false},        {"%lf", true, false},       {"%Lf", true, false},
        {"%", true, false},          {"abc%", true, false},      {"%1234f", true, false},
        {"%.1234f", true, false},    {"%s%s", false, false},     {"%n", false, false},
        {"%1$f", true, false},       {"%c", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZTText::isValidFormat(c.format, c.numeric), c.valid)
            << c.format << (c.numeric ? " (number)" : " (string)");
}

TEST(ZTTextFormat, EmptyOrUnfitFormatsGiveTheDefaultAndUnfitOnesAreLogged)
{
    zttest::LogRecorder log;
    // An empty format counts as not given: the default is used without a log entry, as the count
    // of 0 confirms.
    EXPECT_EQ(ZTText::labelFormat("", true), "%f");
    EXPECT_EQ(ZTText::labelFormat("", false), "%s");
    EXPECT_EQ(log.count("ZTText: ignoring format"), 0);
    EXPECT_EQ(ZTText::labelFormat("%d", true), "%f");
    EXPECT_EQ(ZTText::labelFormat("%s and %s", false), "%s");
    EXPECT_EQ(ZTText::labelFormat("%.1f kt", true), "%.1f kt");
    // The two come from %d for a number and from the string format with two conversions. The valid
    // "%.1f kt" is returned unchanged and adds nothing.
    EXPECT_EQ(log.count("ZTText: ignoring format"), 2);
}

TEST(ZTTextFormat, TextIsCutAt254Characters)
{
    // The width pads the number to 300 characters, of which 254 remain. The string below is cut
    // from 400 to the same length.
    EXPECT_EQ(ZTText::formatNumber("%300f", 1.0).size(), 254u);
    EXPECT_EQ(ZTText::formatString("%s", std::string(400, 'x')), std::string(254, 'x'));
    EXPECT_EQ(ZTText::formatString("<%s>", "ab"), "<ab>");
}

TEST(ZTText, NumberLabelsFollowTheirProperty)
{
    // Truncation goes towards zero, so -2.7 becomes -2 and not -3. The scale comes before the
    // offset: 2 * 3 + 0.5 = 6.5, while the other order would give 7.5. Numbers without a usable
    // format show the six decimals of %f.
    const struct {
        double value;
        const char* extra;
        const char* expected;
    } cases[] = {
        {2.7, "<truncate>true</truncate>", "2.000000"},
        {-2.7, "<truncate>true</truncate>", "-2.000000"},
        {2.7, "", "2.700000"},
        {2.0, "<scale>3</scale><offset>0.5</offset><format>%.1f</format>", "6.5"},
        {1.25, "<format>%d</format>", "1.250000"},  // unfit format: the default
        {1.25, "<format>%n</format>", "1.250000"},
    };
    for (const auto& c : cases) {
        Label label(std::string("<type>number-value</type><property>/instruments/v</property>") + c.extra);
        // The value is set after the label was built, so the text can only come from the update.
        // The path without the leading slash names the same node, as this is the root.
        label.root->setDoubleValue("instruments/v", c.value);
        label.update();
        EXPECT_EQ(shown(label.text()), c.expected) << c.value << " " << c.extra;
    }
}

TEST(ZTText, OtherTypesShowTheStringValue)
{
    Label plain("<type>string-value</type><property>name</property>");
    plain.root->setStringValue("name", "Alpha");
    plain.update();
    EXPECT_EQ(shown(plain.text()), "Alpha");

    // The type "anything" is not refused; the label reads the property as a string, just like
    // string-value.
    Label formatted("<type>anything</type><property>name</property><format>[%s]</format>");
    formatted.root->setStringValue("name", "Beta");
    formatted.update();
    EXPECT_EQ(shown(formatted.text()), "[Beta]");
}

TEST(ZTText, AMissingPropertyIsCreatedAndAnUnknownOneShowsZero)
{
    Label label("<type>number-value</type><property>a/b</property><offset>4</offset><format>%.0f</format>");
    // Building the label already creates the node, before any update. It has no value and reads as
    // 0, so only the offset of 4 is shown.
    EXPECT_NE(label.root->getNode("a/b"), nullptr);
    label.update();
    EXPECT_EQ(shown(label.text()), "4");
}

TEST(ZTText, ABadPropertyPathIsReportedAndLeavesTheLabelEmpty)
{
    // Must exist before the label, because the path is reported while the label is being built.
    // The label is still returned, but with no callback and no text.
    zttest::FailureCapture failures;
    Label label("<type>number-value</type><property>/instruments/nam%</property>");
    ASSERT_NE(label.node, nullptr);
    EXPECT_EQ(label.geode()->getUpdateCallback(), nullptr);
    EXPECT_EQ(shown(label.text()), "");
    bool reported = false;
    // Searches all reports, so others do not disturb the test. rfind with position 0 tests for a
    // prefix, and the message may go on after the path.
    for (const auto& r : failures.reports())
        reported |= r.type == zentor::Failure::XMLModelLoad &&
                    r.details.rfind("ZTText: bad property path '/instruments/nam%'", 0) == 0;
    EXPECT_TRUE(reported);
}

TEST(ZTText, AnUnchangedValueLeavesTheDrawableAlone)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    // The callback is built by hand here, because appendText creates its own drawable and could
    // not be given the counting one.
    osg::ref_ptr<CountingText> text = new CountingText;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(text.get());
    osg::ref_ptr<ZTText::UpdateCallback> callback =
        new ZTText::UpdateCallback(text.get(), root->getNode("v", true), 1, 0, false, true, "%.1f");
    root->setDoubleValue("v", 3);
    (*callback)(geode.get(), nullptr);
    EXPECT_EQ(shown(text.get()), "3.0");
    // Taken after the first update instead of assuming a number, since setting up the text may
    // cause layouts too. Two more updates with the same value must add none; the change to 4 must
    // add at least one.
    const int layouts = text->layouts;
    (*callback)(geode.get(), nullptr);
    (*callback)(geode.get(), nullptr);
    EXPECT_EQ(text->layouts, layouts);
    root->setDoubleValue("v", 4);
    (*callback)(geode.get(), nullptr);
    EXPECT_EQ(shown(text.get()), "4.0");
    EXPECT_GT(text->layouts, layouts);
}

TEST(ZTText, TheCallbackOutlivingItsDrawableDoesNothing)
{
    Label label("<type>number-value</type><property>v</property>");
    osg::ref_ptr<osg::NodeCallback> callback =
        dynamic_cast<osg::NodeCallback*>(label.geode()->getUpdateCallback());
    ASSERT_NE(callback, nullptr);
    // The geode held the reference that kept the text alive, so the drawable is destroyed here
    // while the callback lives on. The callback has to notice this by itself, and the test passes
    // if the call returns.
    label.geode()->removeDrawables(0, 1);
    (*callback)(label.geode(), nullptr);  // the drawable is gone: no access
    SUCCEED();
}

TEST(ZTText, LiteralLabelsAndNames)
{
    Label label("<text>Hello</text>");
    EXPECT_EQ(label.node->getName(), "text");
    ASSERT_NE(dynamic_cast<zentor::EffectGeode*>(label.node.get()), nullptr);
    EXPECT_EQ(shown(label.text()), "Hello");
    // A literal label needs no updates, but its geode may still carry a callback from another
    // source, such as the effect's initialisation. Only the label's own callback type is ruled
    // out.
    EXPECT_EQ(label.geode()->getUpdateCallback() == nullptr ||
                  !dynamic_cast<ZTText::UpdateCallback*>(label.geode()->getUpdateCallback()),
              true);

    // A number label without a property has nothing to follow, so it stays empty.
    Label named("<name>sign</name><type>number-value</type>");
    EXPECT_EQ(named.node->getName(), "sign");
    EXPECT_EQ(named.geode()->getUpdateCallback(), nullptr);  // no property: no callback
    EXPECT_EQ(shown(named.text()), "");
}

TEST(ZTText, OffsetsTurnThenMove)
{
    Label turned("<offsets><heading-deg>90</heading-deg></offsets>");
    auto* t = dynamic_cast<osg::MatrixTransform*>(turned.node.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getName(), "text");
    // OSG multiplies a row vector from the left. A heading of 90 degrees turns (1, 0, 0) into (0,
    // 1, 0).
    const osg::Vec3d p = osg::Vec3d(1, 0, 0) * t->getMatrix();
    EXPECT_NEAR(p.x(), 0, 1e-6);
    EXPECT_NEAR(p.y(), 1, 1e-6);

    Label moved("<offsets><x-m>1</x-m><heading-deg>90</heading-deg></offsets>");
    auto* m = dynamic_cast<osg::MatrixTransform*>(moved.node.get());
    ASSERT_NE(m, nullptr);
    // The turn gives (0, 1, 0) and the move by 1 along x then (1, 1, 0). Moving first would give
    // (2, 0, 0) and, once turned, (0, 2, 0).
    const osg::Vec3d q = osg::Vec3d(1, 0, 0) * m->getMatrix();
    EXPECT_NEAR(q.x(), 1, 1e-6);
    EXPECT_NEAR(q.y(), 1, 1e-6);
    EXPECT_NEAR(q.z(), 0, 1e-6);
}

TEST(ZTText, DrawableSettings)
{
    Label label("<character-size>0.5</character-size><character-aspect-ratio>2</character-aspect-ratio>"
                "<font-resolution><width>64</width></font-resolution>"
                "<kerning>none</kerning><axis-alignment>screen</axis-alignment><layout>vertical</layout>"
                "<draw-alignment>true</draw-alignment><draw-boundingbox>true</draw-boundingbox>"
                "<alignment>center-center</alignment><max-width>3</max-width><max-height>4</max-height>");
    osgText::Text* text = label.text();
    EXPECT_FLOAT_EQ(text->getCharacterHeight(), 0.5f);
    EXPECT_FLOAT_EQ(text->getCharacterAspectRatio(), 2.0f);
    EXPECT_EQ(text->getFontWidth(), 64u);
    // Only the width was given, so the height keeps its default of 32.
    EXPECT_EQ(text->getFontHeight(), 32u);
    EXPECT_EQ(text->getKerningType(), osgText::KERNING_NONE);
    EXPECT_EQ(text->getAxisAlignment(), osgText::TextBase::SCREEN);
    EXPECT_EQ(text->getLayout(), osgText::TextBase::VERTICAL);
    // The element does not mention draw-text, yet TEXT is set: it is on unless switched off. The
    // hidden label below switches it off, which leaves no bit at all.
    EXPECT_EQ(text->getDrawMode(), unsigned(osgText::Text::TEXT | osgText::Text::ALIGNMENT |
                                            osgText::Text::BOUNDINGBOX));
    EXPECT_EQ(text->getAlignment(), osgText::TextBase::CENTER_CENTER);
    EXPECT_FLOAT_EQ(text->getMaximumWidth(), 3.0f);
    EXPECT_FLOAT_EQ(text->getMaximumHeight(), 4.0f);

    Label hidden("<draw-text>false</draw-text>");
    EXPECT_EQ(hidden.text()->getDrawMode(), 0u);
}

TEST(ZTText, FontResolutionIsBroughtIntoRangeWithAWarning)
{
    const int cap = ZTText::kMaxFontResolution;
    // Each side is clamped on its own: a height of 257 becomes 256 while the width keeps its 32.
    // The -5 becomes 1, so the value is clamped as a signed number; taken as unsigned it would be
    // huge and end at 256.
    struct Case {
        const char* element;
        unsigned width, height;
        const char* warning;  // null: none
    } const cases[] = {
        {"<width>256</width><height>8</height>", 256, 8, nullptr},
        {"<width>40000</width><height>40000</height>", 256, 256,
         "ZTText: font-resolution 40000x40000 out of 1 to 256, using 256x256"},
        {"<width>0</width><height>-5</height>", 1, 1,
         "ZTText: font-resolution 0x-5 out of 1 to 256, using 1x1"},
        {"<height>257</height>", 32, 256, "ZTText: font-resolution 32x257 out of 1 to 256, using 32x256"},
    };
    // The table's sizes and messages are written out for a limit of 256, so the test stops here if
    // the constant changes.
    ASSERT_EQ(cap, 256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // One recorder for each case, so warnings from earlier labels are not counted again.
        zttest::LogRecorder log;
        Label label(std::string("<font-resolution>") + c.element + "</font-resolution>");
        EXPECT_EQ(label.text()->getFontWidth(), c.width);
        EXPECT_EQ(label.text()->getFontHeight(), c.height);
        std::vector<std::string> warnings;
        for (const auto& entry : log.entries())
            if (entry.message.rfind("ZTText: font-resolution", 0) == 0) {
                EXPECT_EQ(entry.priority, ZT_WARN);
                warnings.push_back(entry.message);
            }
        // Comparing whole lists checks the wording and the number together: exactly one warning,
        // or none where the table has null.
        EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    }
}

TEST(ZTText, UnknownNamesAreLoggedAndIgnored)
{
    zttest::LogRecorder log;
    Label label("<kerning>Default</kerning><axis-alignment>XY</axis-alignment><layout>up</layout>");
    // An untouched text supplies the library's defaults, so the test needs no fixed values for
    // settings that must not change.
    const osg::ref_ptr<osgText::Text> plain = new osgText::Text;
    EXPECT_EQ(label.text()->getKerningType(), plain->getKerningType());
    EXPECT_EQ(label.text()->getLayout(), plain->getLayout());
    // The quote follows the word directly for kerning and axis-alignment but after a space for
    // layout, and the strings have to match the messages exactly.
    EXPECT_EQ(log.count("ignoring unknown kerning'Default'."), 1);
    EXPECT_EQ(log.count("ignoring unknown axis-alignment'XY'."), 1);
    EXPECT_EQ(log.count("ignoring unknown layout 'up'."), 1);
}

TEST(ZTText, FontsAreFoundAsResourcesOrReported)
{
    zttest::FailureCapture failures;
    // Reads the captured reports anew on each call, so it also sees those of labels built later.
    // Missing fonts are reported under the type LoadingTexture.
    auto fontReports = [&failures] {
        std::vector<zttest::FailureRecord> out;
        for (const auto& r : failures.reports())
            if (r.type == zentor::Failure::LoadingTexture) out.push_back(r);
        return out;
    };
    Label missing("<font>no-such-font.ttf</font>");
    ASSERT_EQ(fontReports().size(), 1u);
    EXPECT_EQ(fontReports()[0].details, "ZTText: couldn't find font:no-such-font.ttf");
    EXPECT_EQ(fontReports()[0].code, zentor::Error::NotFound);
    EXPECT_EQ(fontReports()[0].path, "");

    // Added only after the missing font was tried. The count staying at 1 shows that the font
    // found here adds no report.
    zentor::ResourceManager::instance()->addBasePath(ZTPath(ZT_TEST_DATA_DIR));
    Label found("<font>DejaVuSans.ttf</font>");
    EXPECT_EQ(fontReports().size(), 1u);
    ASSERT_NE(found.text()->getFont(), nullptr);
    EXPECT_NE(found.text()->getFont()->getFileName().find("DejaVuSans.ttf"), std::string::npos);
    // The resource manager is a shared instance; without the reset the added base path would
    // remain for the tests that follow.
    zentor::ResourceManager::reset();
}

TEST(ZTText, TheLabelCarriesTheTextEffect)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    // The effect is looked up through this path list, so this test passes real options where Label
    // passes null.
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    osg::ref_ptr<osg::Node> node = ZTText::appendText(element("<text>x</text>").get(), root.get(), options.get());
    auto* geode = dynamic_cast<zentor::EffectGeode*>(node.get());
    ASSERT_NE(geode, nullptr);
    ASSERT_NE(geode->getEffect(), nullptr);
    zentor::Pass* pass = geode->getEffect()->getDefaultPass();
    ASSERT_NE(pass, nullptr);
    // Glyph edges are blended with what lies behind them, so the text belongs in the transparent
    // bin, which is drawn after the opaque one.
    EXPECT_EQ(pass->getRenderingHint(), int(osg::StateSet::TRANSPARENT_BIN));
    EXPECT_EQ(pass->getMode(GL_LIGHTING), osg::StateAttribute::OFF);

    // A property label runs the effect's initialisation once, then its own
    // callback alone.
    osg::ref_ptr<osg::Node> number = ZTText::appendText(
        element("<type>number-value</type><property>v</property><format>%.0f</format>").get(), root.get(),
        options.get());
    osg::Callback* head = number->getUpdateCallback();
    ASSERT_NE(dynamic_cast<zentor::Effect::InitializeCallback*>(head), nullptr);
    ASSERT_NE(dynamic_cast<ZTText::UpdateCallback*>(head->getNestedCallback()), nullptr);
    root->setDoubleValue("v", 7);
    osgUtil::UpdateVisitor update;
    // A single traversal does both steps: the initialisation callback runs and takes itself off
    // the node, and the nested label callback already formats the 7. Afterwards the label's
    // callback is the head of the chain.
    number->accept(update);
    EXPECT_NE(dynamic_cast<ZTText::UpdateCallback*>(number->getUpdateCallback()), nullptr);
    auto* numberGeode = dynamic_cast<zentor::EffectGeode*>(number.get());
    EXPECT_EQ(shown(dynamic_cast<osgText::Text*>(numberGeode->getDrawable(0))), "7");
}

} // namespace

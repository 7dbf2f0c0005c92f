// Text labels of model files.
#include <zentor/scene/model/ZTText.hxx>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <osg/Matrixd>
#include <osg/MatrixTransform>
#include <osgText/Text>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/misc/ResourceManager.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/util/OsgUtils.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

namespace {

// Buffer and count of the formatted text: at most 254 characters.
constexpr std::size_t kBufferSize = 256;
// The limit given to snprintf counts the terminating null, so it must not exceed kBufferSize.
// Longer output is cut, not refused: 1e300 through "%f" needs 308 characters and loses its tail.
constexpr std::size_t kFormatCount = 255;

// One row of a table that pairs the spelling used in model files with an OSG setting. lookUp
// compares whole strings, case included, so "Screen" does not match "screen".
template <typename T>
struct NamedValue {
    const char* name;
    T value;
};

// Sets the value of the name from the table; false when none matches.
template <typename T, std::size_t N>
bool lookUp(const NamedValue<T> (&table)[N], const std::string& name, T& value)
{
    for (const auto& entry : table)
        if (name == entry.name) {
            value = entry.value;
            return true;
        }
    // The caller's value is untouched here, as it is written on a match only.
    return false;
}

const NamedValue<osgText::KerningType> kKerning[] = {
    {"default", osgText::KERNING_DEFAULT},
    {"unfitted", osgText::KERNING_UNFITTED},
    {"none", osgText::KERNING_NONE},
};

const NamedValue<osgText::TextBase::AxisAlignment> kAxisAlignment[] = {
    {"xy-plane", osgText::TextBase::XY_PLANE},
    {"reversed-xy-plane", osgText::TextBase::REVERSED_XY_PLANE},
    {"xz-plane", osgText::TextBase::XZ_PLANE},
    {"reversed-xz-plane", osgText::TextBase::REVERSED_XZ_PLANE},
    {"yz-plane", osgText::TextBase::YZ_PLANE},
    {"reversed-yz-plane", osgText::TextBase::REVERSED_YZ_PLANE},
    {"screen", osgText::TextBase::SCREEN},
};

const NamedValue<osgText::TextBase::Layout> kLayout[] = {
    {"left-to-right", osgText::TextBase::LEFT_TO_RIGHT},
    {"right-to-left", osgText::TextBase::RIGHT_TO_LEFT},
    {"vertical", osgText::TextBase::VERTICAL},
};

// Skips at most three digits; false when a fourth follows.
bool skipDigits(const std::string& format, std::size_t& i)
{
    // No digits at all is accepted too, since width and precision are both optional in a
    // conversion. On success i rests on the first character that is not a digit, or at the end of
    // the string.
    int digits = 0;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
        ++i;
        if (++digits > 3) return false;
    }
    return true;
}

} // namespace

// Decides whether a format from a model file may reach snprintf, which trusts it to match the one
// argument passed. Plain text, "%%" and at most one conversion are accepted, so a format without a
// conversion gives a constant label. "%5.1f kt" passes for a number: width 5, precision 1, then
// 'f' as the single conversion. A '*' fails because it would read an argument that is not passed,
// and length modifiers such as the 'l' of "%lf" fail as well.
bool ZTText::isValidFormat(const std::string& format, bool numeric)
{
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // Steps onto the character after the percent sign; a format that ends in a lone '%' is
        // refused.
        if (++i >= format.size()) return false;
        // The loop's own increment then passes the second '%', so it is not taken for the start of
        // a conversion.
        if (format[i] == '%') continue;
        while (i < format.size() && std::string("-+ #0").find(format[i]) != std::string::npos) ++i;
        // Leading zeros have already been consumed as flags, so "%0008.2f" counts one width digit,
        // not four.
        if (!skipDigits(format, i)) return false;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!skipDigits(format, i)) return false;
        }
        // The string ended inside a conversion, as in "%5.".
        if (i >= format.size()) return false;
        const char c = format[i];
        // The letter has to suit the argument type: "%d" is refused for numbers because
        // formatNumber passes a double, and "%s" because it would read that double as a pointer.
        const bool fits = numeric ? std::string("aAeEfFgG").find(c) != std::string::npos : c == 's';
        // A second conversion, as in "%f %f", would read an argument that was never passed.
        if (!fits || ++conversions > 1) return false;
    }
    return true;
}

// Whatever is returned passes isValidFormat for the same numeric flag. An empty format takes the
// fallback silently, because it is what appendText passes when the model sets none.
std::string ZTText::labelFormat(const std::string& format, bool numeric)
{
    const char* fallback = numeric ? "%f" : "%s";
    if (format.empty()) return fallback;
    if (isValidFormat(format, numeric)) return format;
    ZT_LOG(ZT_IO, ZT_DEV_WARN,
           "ZTText: ignoring format '" << format << "', which does not fit one "
                                       << (numeric ? "number" : "string") << "; using '"
                                       << fallback << "'");
    return fallback;
}

// The format must have passed isValidFormat with numeric true, since nothing is checked here.
// "%.1f" with 3.14159 gives "3.1".
std::string ZTText::formatNumber(const std::string& format, double value)
{
    char buffer[kBufferSize] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, kFormatCount, format.c_str(), value);
#pragma GCC diagnostic pop
    return buffer;
}

// Counterpart of formatNumber for a format checked with numeric false.
std::string ZTText::formatString(const std::string& format, const std::string& value)
{
    char buffer[kBufferSize] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, kFormatCount, format.c_str(), value.c_str());
#pragma GCC diagnostic pop
    return buffer;
}

// The format is checked here once, against the same numeric flag that later picks the formatting
// function, so the update traversals neither check nor log again.
ZTText::UpdateCallback::UpdateCallback(osgText::Text* text, ZTPropertyNode* property,
                                       double scale, double offset, bool truncate, bool numeric,
                                       const std::string& format)
    : _text(text), _property(property), _scale(scale), _offset(offset), _truncate(truncate),
      _numeric(numeric), _format(labelFormat(format, numeric))
{
}

ZTText::UpdateCallback::~UpdateCallback() = default;

void ZTText::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    osg::ref_ptr<osgText::Text> text;
    // The lock holds a counted reference for the length of this call and fails once the text is
    // deleted.
    if (_text.lock(text) && _property) {
        std::string shown;
        if (_numeric) {
            // The scale applies before the offset: 20 with scale 2 and offset 5 shows 45.
            double v = _property->getDoubleValue() * _scale + _offset;
            // Rounds towards zero for both signs: 10.7 becomes 10 and -10.7 becomes -10, where a
            // bare floor would give -11.
            if (_truncate) v = v < 0 ? -std::floor(-v) : std::floor(v);
            shown = formatNumber(_format, v);
        } else {
            // Scale, offset and truncate have no effect on string labels.
            shown = formatString(_format, _property->getStringValue());
        }
        // The property is polled on each traversal, but the glyphs are laid out again only when
        // the formatted result differs. Both sides of the comparison are UTF-8, the encoding set
        // below.
        if (shown != text->getText().createUTF8EncodedString()) {
            text->setText(shown, osgText::String::ENCODING_UTF8);
            text->update();
        }
    }
    // Continues to nested callbacks and children, even when there is nothing to show; without it
    // they would not be updated.
    traverse(node, nv);
}

// Builds the label and returns it without attaching it to a parent. A null configNode gives null.
// With a null modelRoot, a label bound to a property gets no update callback and stays empty.
osg::ref_ptr<osg::Node> ZTText::appendText(const ZTPropertyNode* configNode,
                                           ZTPropertyNode* modelRoot,
                                           const osgDB::Options* options)
{
    if (!configNode) return nullptr;
    osg::ref_ptr<osgText::Text> text = new osgText::Text;
    osg::ref_ptr<zentor::EffectGeode> geode = new zentor::EffectGeode;
    geode->addDrawable(text.get());

    ZTSharedPtr<ZTPropertyNode> effectProp(new ZTPropertyNode);
    effectProp->setStringValue("inherits-from", "Effects/text-default");
    // A null result is tolerated: the geode then goes without an effect. The options cast yields
    // null when they are of another type.
    if (osg::ref_ptr<zentor::Effect> effect = zentor::makeEffectFromProperties(
            effectProp.get(), true, dynamic_cast<const zentor::ZTReaderWriterOptions*>(options)))
        geode->setEffect(effect.get());

    const std::string fontName = configNode->getStringValue("font", "Helvetica");
    const ZTPath fontPath = zentor::ResourceManager::instance()->findPath("Fonts/" + fontName);
    if (fontPath.isNull()) {
        // A missing font is reported but not fatal; the text keeps the default font of osgText.
        zentor::reportFailure(zentor::Error::NotFound, zentor::Failure::LoadingTexture,
                              "ZTText: couldn't find font:" + fontName, zt_location());
    } else {
        text->setFont(fontPath.str());
    }

    text->setCharacterSize(configNode->getFloatValue("character-size", 1.0f),
                           configNode->getFloatValue("character-aspect-ratio", 1.0f));
    if (const ZTPropertyNode* resolution = configNode->getChild("font-resolution")) {
        const int width = resolution->getIntValue("width", 32);
        const int height = resolution->getIntValue("height", 32);
        // Clamping comes before the conversion to unsigned, where a negative size would turn into
        // a huge one. A width of 0 or -5 becomes 1.
        const int cappedWidth = std::clamp(width, 1, kMaxFontResolution);
        const int cappedHeight = std::clamp(height, 1, kMaxFontResolution);
        if (cappedWidth != width || cappedHeight != height)
            ZT_LOG(ZT_GENERAL, ZT_WARN,
                   "ZTText: font-resolution " << width << "x" << height << " out of 1 to "
                                              << kMaxFontResolution << ", using " << cappedWidth
                                              << "x" << cappedHeight);
        text->setFontResolution(unsigned(cappedWidth), unsigned(cappedHeight));
    }

    if (const ZTPropertyNode* node = configNode->getChild("kerning")) {
        osgText::KerningType kerning = text->getKerningType();
        if (lookUp(kKerning, node->getStringValue(), kerning))
            text->setKerningType(kerning);
        else
            ZT_LOG(ZT_GENERAL, ZT_ALERT,
                   "ignoring unknown kerning'" << node->getStringValue() << "'.");
    }
    if (const ZTPropertyNode* node = configNode->getChild("axis-alignment")) {
        osgText::TextBase::AxisAlignment axis = osgText::TextBase::XY_PLANE;
        if (lookUp(kAxisAlignment, node->getStringValue(), axis))
            text->setAxisAlignment(axis);
        else
            ZT_LOG(ZT_GENERAL, ZT_ALERT,
                   "ignoring unknown axis-alignment'" << node->getStringValue() << "'.");
    }
    if (const ZTPropertyNode* node = configNode->getChild("layout")) {
        osgText::TextBase::Layout layout = text->getLayout();
        if (lookUp(kLayout, node->getStringValue(), layout))
            text->setLayout(layout);
        else
            ZT_LOG(ZT_GENERAL, ZT_ALERT,
                   "ignoring unknown layout '" << node->getStringValue() << "'.");
    }

    // The flags combine freely. By default only the text itself is drawn, and turning all three
    // off leaves the mask at 0.
    unsigned drawMode = 0;
    if (configNode->getBoolValue("draw-text", true)) drawMode |= osgText::Text::TEXT;
    if (configNode->getBoolValue("draw-alignment", false)) drawMode |= osgText::Text::ALIGNMENT;
    if (configNode->getBoolValue("draw-boundingbox", false))
        drawMode |= osgText::Text::BOUNDINGBOX;
    text->setDrawMode(drawMode);

    if (const ZTPropertyNode* node = configNode->getChild("alignment"))
        text->setAlignment(zentor::osgutils::mapAlignment(node->getStringValue()));
    if (const ZTPropertyNode* node = configNode->getChild("max-width"))
        text->setMaximumWidth(node->getFloatValue());
    if (const ZTPropertyNode* node = configNode->getChild("max-height"))
        text->setMaximumHeight(node->getFloatValue());

    // A literal is set once and gets no callback. Of the other types, "number-value" is formatted
    // as a number and any other name as a string; without a "property" child the label stays
    // empty.
    const std::string type = configNode->getStringValue("type", "literal");
    if (type == "literal") {
        text->setText(configNode->getStringValue("text", ""));
    } else if (const ZTPropertyNode* property = configNode->getChild("property")) {
        ZTPropertyNode* value = nullptr;
        try {
            // The true argument creates the node when it does not exist yet, so a label can be
            // bound before its value is first written. If the path throws, value stays null and no
            // callback is added.
            if (modelRoot) value = modelRoot->getNode(property->getStringValue(), true);
        } catch (const zt_exception& e) {
            // The label stays empty; the rest of the model loads.
            zentor::reportFailure(zentor::Error::Misconfigured, zentor::Failure::XMLModelLoad,
                                  "ZTText: bad property path '" + property->getStringValue() +
                                      "': " + e.getFormattedMessage(),
                                  zt_location(property));
        }
        // Nested after the effect's initialisation, which runs once first.
        if (value)
            geode->addUpdateCallback(new UpdateCallback(
                text.get(), value, configNode->getDoubleValue("scale", 1.0),
                configNode->getDoubleValue("offset", 0.0),
                configNode->getBoolValue("truncate", false), type == "number-value",
                configNode->getStringValue("format", "")));
    }

    osg::ref_ptr<osg::Node> result = geode.get();
    if (const ZTPropertyNode* offsets = configNode->getChild("offsets")) {
        const float toRad = zentor::DEG_TO_RAD_SINGLE;
        osg::Matrixd rotation;
        // OSG applies the three rotations in the order given: pitch about y, roll about x, then
        // heading about z.
        rotation.makeRotate(offsets->getFloatValue("pitch-deg", 0.0f) * toRad, osg::Vec3d(0, 1, 0),
                            offsets->getFloatValue("roll-deg", 0.0f) * toRad, osg::Vec3d(1, 0, 0),
                            offsets->getFloatValue("heading-deg", 0.0f) * toRad,
                            osg::Vec3d(0, 0, 1));
        const osg::Matrixd translation = osg::Matrixd::translate(
            offsets->getFloatValue("x-m", 0.0f), offsets->getFloatValue("y-m", 0.0f),
            offsets->getFloatValue("z-m", 0.0f));
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
        // OSG multiplies row vectors, so the left matrix acts first and the label turns about its
        // own origin before it moves. With heading 90 and x-m 2, the point (1, 0, 0) turns to (0,
        // 1, 0) and ends at (2, 1, 0); the reverse order would give (0, 3, 0).
        transform->setMatrix(rotation * translation);
        transform->addChild(geode.get());
        result = transform.get();
    }
    // The name goes on the outermost node, which is the transform when offsets are given and the
    // geode otherwise.
    result->setName(configNode->getStringValue("name", "text"));
    return result;
}

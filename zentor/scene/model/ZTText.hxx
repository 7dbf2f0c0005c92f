// Text labels of model files ("text" elements): fixed text, or a number or
// string property formatted every frame.
//
//   osg::ref_ptr<osg::Node> label = ZTText::appendText(textNode, propRoot, options);
//   modelGroup->addChild(label);
//
// Formats come from model files, so a label accepts only formats that fit
// its one value (see ZTText::isValidFormat); any other is logged and the
// default ("%f" for numbers, "%s" for strings) is used.
#pragma once

#include <string>

#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <zentor/props/props.hxx>

namespace osgDB {
class Options;
}
namespace osgText {
class Text;
}

class ZTText {
public:
    // The label node of the element: a matrix transform holding the geode
    // when the element has "offsets", else the geode itself.
    static osg::ref_ptr<osg::Node> appendText(const ZTPropertyNode* configNode,
                                              ZTPropertyNode* modelRoot,
                                              const osgDB::Options* options);

    // The largest glyph resolution (texels a side) a label asks for: each
    // glyph is rendered into a texture of its resolution, so a model file's
    // "font-resolution" beyond it (or below 1) is brought into range, with
    // a warning.
    static constexpr int kMaxFontResolution = 256;

    // True when the format holds at most one conversion, of the value's
    // class (a, e, f, g in either case for a number, s for a string), with
    // flags ("-+ #0"), a width and a precision of at most three digits each
    // and no length modifier, besides any number of "%%".
    static bool isValidFormat(const std::string& format, bool numeric);

    // The format the label uses for a format given in a model file: the
    // default for an empty one, and (logged) for one that is not valid.
    static std::string labelFormat(const std::string& format, bool numeric);

    // The text the label shows: the value formatted, truncated to at most
    // 254 characters. The format must be one labelFormat gave.
    static std::string formatNumber(const std::string& format, double value);
    static std::string formatString(const std::string& format, const std::string& value);

    // Update callback of a property-driven label: formats the property each
    // frame and sets the drawable's text only when it changed.
    class UpdateCallback : public osg::NodeCallback {
    public:
        UpdateCallback(osgText::Text* text, ZTPropertyNode* property, double scale, double offset,
                       bool truncate, bool numeric, const std::string& format);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
        const std::string& getFormat() const { return _format; }

    protected:
        ~UpdateCallback() override;

    private:
        // The geode holding the callback owns the drawable.
        osg::observer_ptr<osgText::Text> _text;
        ZTSharedPtr<ZTPropertyNode> _property;
        double _scale;
        double _offset;
        bool _truncate;
        bool _numeric;
        std::string _format;
    };
};

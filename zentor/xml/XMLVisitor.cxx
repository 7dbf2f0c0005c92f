#include <zentor/xml/XMLVisitor.hxx>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include <expat.h>

#include <zentor/io/iostreams/ztstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/structure/exception.hxx>

// --- attribute lists -------------------------------------------------------------

XMLAttributes::~XMLAttributes() = default;

const char* XMLAttributes::getValue(const char* name) const
{
    const int i = findAttribute(name);
    return i < 0 ? nullptr : getValue(i);
}

int XMLAttributes::findAttribute(const char* name) const
{
    const int n = size();
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(getName(i), name) == 0) return i;
    }
    return -1;
}

bool XMLAttributes::hasAttribute(const char* name) const
{
    return findAttribute(name) != -1;
}

int ExpatAtts::size() const
{
    int n = 0;
    while (_atts[2 * n]) ++n;
    return n;
}

const char* ExpatAtts::getName(int i) const
{
    return _atts[2 * i];
}

const char* ExpatAtts::getValue(int i) const
{
    return _atts[2 * i + 1];
}

XMLAttributesDefault::XMLAttributesDefault(const XMLAttributes& atts)
{
    const int n = atts.size();
    for (int i = 0; i < n; ++i) addAttribute(atts.getName(i), atts.getValue(i));
}

int XMLAttributesDefault::size() const
{
    return static_cast<int>(_atts.size() / 2);
}

const char* XMLAttributesDefault::getName(int i) const
{
    return i >= 0 && i < size() ? _atts[2 * i].c_str() : nullptr;
}

const char* XMLAttributesDefault::getValue(int i) const
{
    return i >= 0 && i < size() ? _atts[2 * i + 1].c_str() : nullptr;
}

void XMLAttributesDefault::addAttribute(const char* name, const char* value)
{
    _atts.emplace_back(name);
    _atts.emplace_back(value);
}

void XMLAttributesDefault::setName(int i, const char* name)
{
    if (i >= 0 && i < size()) _atts[2 * i] = name;
}

void XMLAttributesDefault::setValue(const char* name, const char* value)
{
    const int i = findAttribute(name);
    if (i < 0) addAttribute(name, value);
    else setValue(i, value);
}

void XMLAttributesDefault::setValue(int i, const char* value)
{
    if (i >= 0 && i < size()) _atts[2 * i + 1] = value;
}

// --- visitor ---------------------------------------------------------------------

XMLVisitor::~XMLVisitor() = default;
void XMLVisitor::startElement(const char*, const XMLAttributes&) {}
void XMLVisitor::endElement(const char*) {}
void XMLVisitor::characterData(const char*, int) {}
void XMLVisitor::processingInstruction(const char*, const char*) {}
void XMLVisitor::warning(const char*, int, int) {}

void XMLVisitor::savePosition()
{
    copyPendingPosition();
}

void XMLVisitor::eventStarts()
{
    if (!_onDemand) savePosition();
    else if (_parser) _pending = true;
}

void XMLVisitor::copyPendingPosition() const
{
    _pending = false;
    if (!_parser) return;
    if (_text) {
        countPosition();
        return;
    }
    _column = static_cast<std::int32_t>(XML_GetCurrentColumnNumber(_parser));
    _line = static_cast<std::int32_t>(XML_GetCurrentLineNumber(_parser));
}

// The parser's rules for a plain text: lines from 1, columns from 0, a
// "\n" ends a line, every other byte is one column; like the parser, the
// count moves forward only.
void XMLVisitor::countPosition() const
{
    const XML_Index at = XML_GetCurrentByteIndex(_parser);
    if (at > 0 && static_cast<std::size_t>(at) > _counted) {
        const char* const end = _text + at;
        const char* p = _text + _counted;
        const char* lineStart = nullptr;
        while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            ++_textLine;
            p = static_cast<const char*>(found) + 1;
            lineStart = p;
        }
        _textColumn = lineStart ? static_cast<std::int32_t>(end - lineStart)
                                : _textColumn + static_cast<std::int32_t>(end - (_text + _counted));
        _counted = static_cast<std::size_t>(at);
    }
    _line = _textLine;
    _column = _textColumn;
}

bool XMLVisitor::plainText(const char* text, std::size_t size)
{
    if (std::memchr(text, '\r', size) || std::memchr(text, '\0', size)) return false;
    // The high bits of every byte, eight bytes at a time.
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        high |= word;
    }
    for (; i < size; ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080u) == 0;
}

// --- reading -----------------------------------------------------------------------

namespace {

const char* const ParserOrigin = "Zentor XML Parser";
// Streams are fed to expat in blocks of at least 1 MiB. expat scans a token
// that is not complete at the end of a block again from its start when the
// next block arrives, so small blocks make a long token (a comment or text
// of many megabytes) cost time quadratic in its length. While expat holds
// more than half a block of unfinished input, the next block is twice as
// large, which keeps the rescans to a constant factor of the token.
const std::size_t StreamBlock = std::size_t(1) << 20;
const std::size_t LargestStreamBlock = std::size_t(1) << 30;

// One parse: owns the expat parser and keeps an exception thrown by the
// visitor until expat has returned, so that it never crosses expat's frames.
class Parse {
public:
    explicit Parse(XMLVisitor& visitor) : _visitor(visitor), _parser(XML_ParserCreate(nullptr))
    {
        if (!_parser) throw std::bad_alloc();
        XML_SetUserData(_parser, this);
        XML_SetElementHandler(_parser, startElement, endElement);
        XML_SetCharacterDataHandler(_parser, characterData);
        XML_SetProcessingInstructionHandler(_parser, processingInstruction);
    }
    Parse(const Parse&) = delete;
    Parse& operator=(const Parse&) = delete;
    ~Parse()
    {
        detachVisitor();
        XML_ParserFree(_parser);
    }

    XML_Parser parser() const { return _parser; }

    void attachVisitor(const std::string& path)
    {
        _visitor.setParser(_parser);
        _visitor.setPath(path);
        _attached = true;
    }
    void detachVisitor()
    {
        if (_attached) _visitor.setParser(nullptr);
        _attached = false;
    }

    // Feeds bytes; throws the visitor's exception or expat's error.
    void feed(const char* data, int length, bool final, const std::string& where)
    {
        const XML_Status status = XML_Parse(_parser, data, length, final ? XML_TRUE : XML_FALSE);
        if (_error) std::rethrow_exception(_error);
        if (status == XML_STATUS_ERROR) fail(XML_ErrorString(XML_GetErrorCode(_parser)), where);
    }

    // The input expat keeps between blocks: the end of a token it could not
    // finish, and a little context before it.
    std::size_t heldBytes() const
    {
        int offset = 0, size = 0;
        return XML_GetInputContext(_parser, &offset, &size) && size > 0
                   ? static_cast<std::size_t>(size)
                   : 0;
    }

    [[noreturn]] void fail(const char* message, const std::string& where)
    {
        const zt_location location(where, static_cast<int>(XML_GetCurrentLineNumber(_parser)),
                                   static_cast<int>(XML_GetCurrentColumnNumber(_parser)));
        throw zt_io_exception(message, location, ParserOrigin, false);
    }

private:
    template <class Event>
    static void dispatch(void* userData, Event&& event)
    {
        Parse* self = static_cast<Parse*>(userData);
        // expat may still deliver an event or two after being stopped.
        if (self->_error) return;
        try {
            self->_visitor.eventStarts();
            event(self->_visitor);
        } catch (...) {
            self->_error = std::current_exception();
            XML_StopParser(self->_parser, XML_FALSE);
        }
    }

    static void startElement(void* userData, const XML_Char* name, const XML_Char** atts)
    {
        dispatch(userData, [&](XMLVisitor& v) { v.startElement(name, ExpatAtts(atts)); });
    }
    static void endElement(void* userData, const XML_Char* name)
    {
        dispatch(userData, [&](XMLVisitor& v) { v.endElement(name); });
    }
    static void characterData(void* userData, const XML_Char* s, int length)
    {
        dispatch(userData, [&](XMLVisitor& v) { v.characterData(s, length); });
    }
    static void processingInstruction(void* userData, const XML_Char* target, const XML_Char* data)
    {
        dispatch(userData, [&](XMLVisitor& v) { v.processingInstruction(target, data); });
    }

    XMLVisitor& _visitor;
    XML_Parser _parser;
    std::exception_ptr _error;
    bool _attached = false;
};

} // namespace

void readXML(std::istream& input, XMLVisitor& visitor, const std::string& path)
{
    {
        Parse parse(visitor);
        parse.attachVisitor(path);
        visitor.startDocument();

        // Left uninitialised: a small document touches only the pages it fills.
        std::size_t block = StreamBlock;
        std::unique_ptr<char[]> buffer(new char[block]);
        bool whole = true;     // all the document read so far is in the buffer
        bool finished = false; // the last bytes went to the parser as final
        while (!input.eof()) {
            if (!input.good()) parse.fail("Problem reading file", path);
            input.read(buffer.get(), static_cast<std::streamsize>(block));
            const int length = static_cast<int>(input.gcount());
            // A document that fits one block goes to the parser whole, as
            // the buffer form gives it; a plain one has its positions
            // counted here.
            if (whole && input.eof()) {
                if (XMLVisitor::plainText(buffer.get(), static_cast<std::size_t>(length)))
                    visitor.setPlainText(buffer.get());
                parse.feed(buffer.get(), length, true, path);
                visitor.setPlainText(nullptr);
                finished = true;
                break;
            }
            whole = false;
            parse.feed(buffer.get(), length, false, path);
            if (parse.heldBytes() > block / 2 && block < LargestStreamBlock) {
                block *= 2;
                buffer.reset(new char[block]);
            }
        }
        if (!finished) parse.feed(buffer.get(), 0, true, path);
    }
    visitor.endDocument();
}

void readXML(const ZTPath& path, XMLVisitor& visitor)
{
    zt_ifstream input(path, std::ios_base::in | std::ios_base::binary);
    if (!input.good())
        throw zt_io_exception("Failed to open file", zt_location(path.utf8Str()), ParserOrigin, false);
    readXML(input, visitor, path.utf8Str());
}

void readXML(const char* buffer, int size, XMLVisitor& visitor)
{
    {
        Parse parse(visitor);
        visitor.startDocument();
        parse.feed(buffer, size, true, "In-memory XML buffer");
    }
    visitor.endDocument();
}

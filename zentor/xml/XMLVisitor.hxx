// Event-driven XML reading over expat.
//
// Derive from XMLVisitor, override the events of interest and hand the
// visitor to readXML:
//
//   struct Titles : XMLVisitor {
//       void startElement(const char* name, const XMLAttributes& atts) override {
//           if (const char* t = atts.getValue("title")) titles.push_back(t);
//       }
//       std::vector<std::string> titles;
//   };
//   Titles v;
//   readXML(ZTPath("list.xml"), v);
//
// Names and text arrive in UTF-8; the document's declaration or byte-order
// mark picks its encoding. Parse failures throw zt_io_exception with the
// origin "Zentor XML Parser" and the document's path, line and column.
// An exception thrown by the visitor stops the parse and leaves readXML
// unchanged. No global state: parses on different threads are independent,
// and a visitor may start a nested readXML from inside an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

class ZTPath;
struct XML_ParserStruct;

// An ordered list of (name, value) pairs.
class XMLAttributes {
public:
    XMLAttributes() = default;
    virtual ~XMLAttributes();

    virtual int size() const = 0;
    virtual const char* getName(int i) const = 0;
    // The value of the first pair with that name, or null.
    virtual const char* getValue(const char* name) const;
    virtual const char* getValue(int i) const = 0;
    // The index of the first pair with that name (byte for byte), else -1.
    virtual int findAttribute(const char* name) const;
    virtual bool hasAttribute(const char* name) const;
};

// A view of expat's attribute array (names and values alternating, null
// terminated) for the duration of one start event. Indexes are not checked.
class ExpatAtts : public XMLAttributes {
public:
    explicit ExpatAtts(const char** atts) : _atts(atts) {}

    int size() const override;
    const char* getName(int i) const override;
    using XMLAttributes::getValue;
    const char* getValue(int i) const override;

private:
    const char** _atts;
};

// An owned, editable attribute list, for keeping attributes beyond the event.
class XMLAttributesDefault : public XMLAttributes {
public:
    XMLAttributesDefault() = default;
    explicit XMLAttributesDefault(const XMLAttributes& atts);

    int size() const override;
    const char* getName(int i) const override;
    using XMLAttributes::getValue;
    const char* getValue(int i) const override;

    // Appends the pair; duplicates are allowed.
    virtual void addAttribute(const char* name, const char* value);
    virtual void setName(int i, const char* name);
    // Sets the first pair with that name, or appends one.
    virtual void setValue(const char* name, const char* value);
    virtual void setValue(int i, const char* value);

private:
    std::vector<std::string> _atts; // name, value, name, value, ...
};

class XMLVisitor {
public:
    XMLVisitor() = default;
    virtual ~XMLVisitor();

    virtual void startDocument() {}
    virtual void endDocument() {}
    virtual void startElement(const char* name, const XMLAttributes& atts);
    virtual void endElement(const char* name);
    // One run of text (CDATA included), not NUL-terminated; a text may arrive
    // in several runs.
    virtual void characterData(const char* s, int length);
    virtual void processingInstruction(const char* target, const char* data);
    // Never called by the reader; for subclasses.
    virtual void warning(const char* message, int line, int column);

    void setParser(XML_ParserStruct* parser)
    {
        _parser = parser;
        _pending = false;
        _text = nullptr;
    }
    // Called by the reader when the parser reads a whole document from the
    // text, which is ASCII without carriage returns (see plainText()):
    // positions are then counted in the text, with the parser's rules,
    // rather than asked of the parser. Set after the parser.
    void setPlainText(const char* text)
    {
        _text = text;
        _counted = 0;
        _textLine = 1;
        _textColumn = 0;
    }
    // Whether positions in the text can be counted without the parser:
    // every byte is ASCII and none is a carriage return or a NUL (so that
    // the text is in no wide encoding and each line break is one "\n").
    static bool plainText(const char* text, std::size_t size);
    void setPath(const std::string& path) { _path = path; }
    const std::string& getPath() const { return _path; }
    // Position of the current event: line from 1, column from 0; -1 before
    // any event and in the buffer form of readXML.
    int getLine() const
    {
        if (_pending) copyPendingPosition();
        return _line;
    }
    int getColumn() const
    {
        if (_pending) copyPendingPosition();
        return _column;
    }
    // Copies the parser's current column and line when a parser is set.
    void savePosition();
    // Called by the reader as each event starts: saves the position, or for
    // a visitor that asks for positions on demand, leaves it to be copied
    // when asked.
    void eventStarts();

protected:
    // For a visitor that asks for positions only while it handles an event:
    // the parser spells a position out only when it is asked for (most
    // events of a long document never need one). Outside events such a
    // visitor's position is that of the last event that asked for it.
    void setPositionsOnDemand(bool onDemand) { _onDemand = onDemand; }

private:
    void copyPendingPosition() const; // and clears the mark

    // Counts the text's lines and columns up to the current event.
    void countPosition() const;

    XML_ParserStruct* _parser = nullptr;
    std::string _path;
    mutable std::int32_t _line = -1;
    mutable std::int32_t _column = -1;
    mutable bool _pending = false;
    bool _onDemand = false;
    // The plain text being read, and the position counted in it so far:
    // the first _counted bytes end at _textLine, _textColumn.
    const char* _text = nullptr;
    mutable std::size_t _counted = 0;
    mutable std::int32_t _textLine = 1;
    mutable std::int32_t _textColumn = 0;
};

// Reads a file; "Failed to open file" when it cannot be opened.
void readXML(const ZTPath& path, XMLVisitor& visitor);
// Reads a stream in blocks; the path labels positions and errors.
void readXML(std::istream& input, XMLVisitor& visitor, const std::string& path = "");
// Reads a complete document from memory; errors are located in
// "In-memory XML buffer". A document cut short is an error.
void readXML(const char* buffer, int size, XMLVisitor& visitor);

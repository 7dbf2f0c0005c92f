/*
 * Checks what the XML reader delivers to a visitor by parsing small documents and comparing the
 * outcome with fixed expectations. A recording visitor turns its callbacks into lines of text, so
 * a whole parse becomes a list of strings that can be matched in one comparison. Several documents
 * go through more than one form of readXML: files and streams give positions and a path, while a
 * memory buffer gives -1 for both numbers and an empty path. Further cases cover malformed input,
 * unusable sources, exceptions thrown by the visitor, nested parses and the attribute lists.
 */
#include <zentor/xml/XMLVisitor.hxx>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <tests/support/temp_dir.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/structure/exception.hxx>

namespace {

const std::string DataDir = std::string(ZT_TEST_DATA_DIR) + "/xml/";

// Records every event as text, with the visitor's position; adjacent runs of
// character data are joined (expat may split a text anywhere).
class Recorder : public XMLVisitor {
public:
    void startDocument() override { events.push_back("startDocument"); }
    void endDocument() override { events.push_back("endDocument"); }
    void startElement(const char* name, const XMLAttributes& atts) override
    {
        // Throws before anything is recorded, so the element that stops the parse leaves no event
        // of its own and the last event is the one before it.
        if (throwAt == name) throw std::runtime_error("visitor stop");
        events.push_back(startText(name, atts) + at());
        paths.push_back(getPath());
    }
    void endElement(const char* name) override { events.push_back(std::string("end ") + name + at()); }
    void characterData(const char* s, int length) override
    {
        // Expat's text is not null-terminated, so the length must be used to build the string.
        const std::string text(s, static_cast<std::size_t>(length));
        // Only the last event is looked at, so any other recorded event ends a run. Text from an
        // entity, a CDATA section and plain characters in one element becomes a single event, as
        // in "text one & two<raw>".
        if (!events.empty() && events.back().compare(0, 5, "text ") == 0) events.back() += text;
        else events.push_back("text " + text);
    }
    void processingInstruction(const char* target, const char* data) override
    {
        events.push_back(std::string("pi ") + target + "|" + data + at());
    }

    // Events without the white space between elements.
    std::vector<std::string> significant() const
    {
        // Drops a text event when nothing but blanks and newlines follows its five-character "text
        // " prefix. A tab does not count as white space here, so the indent "\n\t" stays in the
        // list and takes up an index.
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.find_first_not_of(" \n", 5) != std::string::npos || e.compare(0, 5, "text ") != 0)
                out.push_back(e);
        return out;
    }

    // Builds the text of a start event without its position, so that a derived visitor can record
    // the start without calling getLine or getColumn.
    static std::string startText(const char* name, const XMLAttributes& atts)
    {
        std::string e = std::string("start ") + name;
        for (int i = 0; i < atts.size(); ++i) e += std::string(" ") + atts.getName(i) + "=" + atts.getValue(i);
        return e;
    }

    std::vector<std::string> events;
    std::vector<std::string> paths;
    std::string throwAt;

private:
    // Calling getLine and getColumn here is what asks for a position; a visitor with positions on
    // demand that skips this function for an event has not asked for that event.
    std::string at() const { return " @" + std::to_string(getLine()) + ":" + std::to_string(getColumn()); }
};

// The end of "wide" shows that columns count characters: the tag starts at column 2, "<wide>"
// takes 6 and the text has 8 characters, giving 16, although the text is 11 bytes of UTF-8. Tests
// that expect no positions cut these strings at " @", so no name, value or text here may contain
// that pair.
const std::vector<std::string> FixtureEvents = {
    "startDocument",
    "start PropertyList a=1 b=x&y ns:c=pre @4:0",
    "start empty @5:2",
    "end empty @5:10",
    "pi target|some data @6:2",
    "start text @7:2",
    "text one & two<raw>",
    "end text @7:38",
    "start wide @8:2",
    "text Z\xc3\xbcrich \xe2\x9c\x88",
    "end wide @8:16",
    "end PropertyList @9:0",
    "endDocument",
};

// Positions are those of expat: the first character of the tag (for the end
// event of an empty-element tag, just after it), columns in characters from 0.
TEST(XMLVisitor, FileFormDeliversEventsAttributesAndPositions)
{
    Recorder v;
    // Before any parse the position is -1, the same value a buffer parse reports.
    EXPECT_EQ(v.getLine(), -1);
    EXPECT_EQ(v.getColumn(), -1);
    readXML(ZTPath(DataDir + "events.xml"), v);
    EXPECT_EQ(v.significant(), FixtureEvents);
    ASSERT_FALSE(v.paths.empty());
    EXPECT_EQ(v.paths.front(), DataDir + "events.xml");
}

// A visitor that asks for positions on demand gets those of the event it
// handles, in every form of readXML, whichever events ask; outside events it
// keeps the last one it asked for.
TEST(XMLVisitor, PositionsOnDemandAreThoseOfTheCurrentEvent)
{
    struct OnDemand : Recorder {
        // With endsOnly set, start events and processing instructions are recorded without asking
        // for a position, so only the inherited endElement asks.
        explicit OnDemand(bool endsOnly) : endsOnly(endsOnly) { setPositionsOnDemand(true); }
        void startElement(const char* name, const XMLAttributes& atts) override
        {
            if (endsOnly) events.push_back(startText(name, atts));
            else Recorder::startElement(name, atts);
        }
        void processingInstruction(const char* target, const char* data) override
        {
            if (endsOnly) events.push_back(std::string("pi ") + target + "|" + data);
            else Recorder::processingInstruction(target, data);
        }
        bool endsOnly;
    };
    const std::string doc = zttest::readFile(DataDir + "events.xml");
    for (bool endsOnly : {false, true}) {
        for (int form = 0; form < 3; ++form) {
            OnDemand v(endsOnly);
            std::istringstream in(doc);
            if (form == 0) readXML(ZTPath(DataDir + "events.xml"), v);
            else if (form == 1) readXML(in, v, "s.xml");
            else readXML(doc.data(), static_cast<int>(doc.size()), v);
            // Derives the expected list from the fixture. An event that does not ask loses its "
            // @line:column" part; one that asks in the buffer form gets " @-1:-1" instead. The
            // prefix "end " with its blank keeps "endDocument" out of the asking events.
            std::vector<std::string> expected;
            for (std::string e : FixtureEvents) {
                const auto at = e.find(" @");
                const bool asks = !endsOnly || e.compare(0, 4, "end ") == 0;
                if (at != std::string::npos && (!asks || form == 2))
                    e = asks ? e.substr(0, at) + " @-1:-1" : e.substr(0, at);
                expected.push_back(e);
            }
            EXPECT_EQ(v.significant(), expected) << form << endsOnly;
            // The last event that asks is the end of PropertyList at 9:0, whether or not the other
            // events asked, so that position remains after the parse.
            EXPECT_EQ(v.getLine(), form == 2 ? -1 : 9) << form << endsOnly;
            EXPECT_EQ(v.getColumn(), form == 2 ? -1 : 0) << form << endsOnly;
        }
    }
}

TEST(XMLVisitor, BufferFormDeliversTheSameEventsWithoutPositions)
{
    const std::string doc = zttest::readFile(DataDir + "events.xml");
    Recorder v;
    readXML(doc.data(), static_cast<int>(doc.size()), v);
    std::vector<std::string> expected;
    for (std::string e : FixtureEvents) {
        const auto at = e.find(" @");
        // Events without a position, such as text and the document events, have no " @" and are
        // compared as they stand.
        if (at != std::string::npos) e = e.substr(0, at) + " @-1:-1";
        expected.push_back(e);
    }
    EXPECT_EQ(v.significant(), expected);
    EXPECT_EQ(v.paths.front(), "");
}

TEST(XMLVisitor, DeclaredEncodingArrivesAsUtf8)
{
    Recorder v;
    readXML(ZTPath(DataDir + "latin1.xml"), v);
    // The end column 18 is counted in characters of the source: 11 for the start tag with its
    // attribute and 7 for the text. Counting the UTF-8 bytes that the visitor receives would give
    // a larger number.
    EXPECT_EQ(v.significant(), (std::vector<std::string>{"startDocument", "start c n=\xc3\xa9t\xc3\xa9 @2:0",
                                                           "text M\xc3\xbcnchen", "end c @2:18",
                                                           "endDocument"}));
}

// A document larger than one read block: texts that straddle blocks arrive
// whole and lines keep counting across blocks.
TEST(XMLVisitor, StreamFormCrossesBlockBoundaries)
{
    std::string doc = "<list>\n";
    // Each item takes 25 bytes plus its number twice, which makes the whole document 96795 bytes,
    // well above the 49152 asserted below.
    for (int i = 0; i < 3000; ++i) doc += "<item n=\"" + std::to_string(i) + "\">value " + std::to_string(i) + "</item>\n";
    doc += "</list>\n";
    ASSERT_GT(doc.size(), 3u * 16384u);
    std::istringstream in(doc);
    Recorder v;
    readXML(in, v, "list.xml");
    const auto events = v.significant();
    ASSERT_EQ(events.size(), 2u + 3000u * 3u + 2u);
    EXPECT_EQ(events[1 + 3 * 2999 + 1], "start item n=2999 @3001:0");
    EXPECT_EQ(events[1 + 3 * 2999 + 2], "text value 2999");
    EXPECT_EQ(events.back(), "endDocument");
    EXPECT_EQ(v.paths.back(), "list.xml");
}

// The positions of a document of plain ASCII with "\n" line ends, read from
// a stream in one piece, are those the parser gives: the same document
// with "\r\n" line ends, or with one non-ASCII character after its root
// element, has its positions from the parser; both arrive as the same
// events at the same places, for a visitor that asks at every event and for
// one that asks at some only.
TEST(XMLVisitor, PlainDocumentsHaveTheParsersPositions)
{
    struct Ends : Recorder {
        Ends() { setPositionsOnDemand(true); }
        void startElement(const char* name, const XMLAttributes& atts) override
        {
            events.push_back(startText(name, atts));
        }
    };
    // Puts line breaks inside a comment, a tag, an attribute value, a CDATA section and a
    // processing instruction, since line counting has to get past each of them. The tab before the
    // first element counts as one column.
    const std::string plain =
        "<?xml version=\"1.0\"?>\n<!-- a comment\n  over two lines -->\n<PropertyList>\n"
        "\t<a n=\"1\"\n     b=\"two\nlines\">text</a>\n  <empty/>   <e2 x=\"1\" />\n\n"
        "  <c><![CDATA[one\ntwo]]></c><c/>\n  <?pi some\ndata?>\n  <d>&amp;&#10;x</d>\n</PropertyList>\n";
    std::string crlf;
    for (const char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string wide = plain + "<!-- Z\xc3\xbcrich -->\n";
    for (bool ends : {false, true}) {
        std::vector<std::vector<std::string>> results;
        // The cast gives all three pointers the same type; crlf is not const, and a braced list in
        // a range-for needs one common element type.
        for (const std::string* doc : {&plain, static_cast<const std::string*>(&crlf), &wide}) {
            std::istringstream in(*doc);
            Ends onDemand;
            Recorder always;
            Recorder& v = ends ? onDemand : always;
            readXML(in, v, "doc.xml");
            results.push_back(v.significant());
        }
        // The 21 events include the "\n\t" text at index 2, which significant() keeps because of
        // its tab. That is why the start of "a" is at index 3.
        ASSERT_EQ(results[0].size(), 21u);
        // The newline in the attribute value arrives as a blank, as XML attribute normalization
        // requires.
        EXPECT_EQ(results[0][3], ends ? "start a n=1 b=two lines" : "start a n=1 b=two lines @5:1");
        EXPECT_EQ(results[0][5], "end a @7:11");
        // An empty-element tag ends just after itself: "<empty/>" starts at column 2 and has 8
        // characters, so its end event is at column 10.
        EXPECT_EQ(results[0][7], "end empty @8:10");
        EXPECT_EQ(results[0][9], "end e2 @8:25");
        EXPECT_EQ(results[1], results[0]) << ends;
        EXPECT_EQ(results[2], results[0]) << ends;
    }
}

// One malformed document with the error expected for it. The name becomes part of the test's name,
// so it must be unique and consist of letters, digits or underscores.
struct Malformed {
    const char* name;
    std::string text;
    const char* message;
    int line;
    int column;
};

class XMLVisitorMalformed : public ::testing::TestWithParam<Malformed> {};

// The file and buffer forms report the same expat error at the same place;
// neither ends the document.
TEST_P(XMLVisitorMalformed, BothFormsReportExpatsErrorWithItsPosition)
{
    const Malformed& c = GetParam();
    zttest::TempDir tree;
    const std::string path = tree.write("doc.xml", c.text);

    for (bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "file" : "buffer");
        Recorder v;
        try {
            if (fromFile) readXML(ZTPath(path), v);
            else readXML(c.text.data(), static_cast<int>(c.text.size()), v);
            // ADD_FAILURE records the failure without returning, so the other form of the same
            // case still runs.
            ADD_FAILURE() << "no exception";
        } catch (const zt_io_exception& e) {
            EXPECT_STREQ(e.getMessage(), c.message);
            EXPECT_STREQ(e.getOrigin(), "Zentor XML Parser");
            const std::string where = fromFile ? path : "In-memory XML buffer";
            EXPECT_EQ(e.getLocation().getPath(), where);
            EXPECT_EQ(e.getLocation().getLine(), c.line);
            EXPECT_EQ(e.getLocation().getColumn(), c.column);
            // The expected layout is, for example, "mismatched tag\n at In-memory XML
            // buffer,\nline 3, column 4".
            EXPECT_EQ(e.getFormattedMessage(), std::string(c.message) + "\n at " + where + ",\nline " +
                                                   std::to_string(c.line) + ", column " +
                                                   std::to_string(c.column));
        }
        // Even an empty document yields startDocument before the error. The assertion also guards
        // the call of back() below, which is undefined on an empty vector.
        ASSERT_FALSE(v.events.empty());
        EXPECT_NE(v.events.back(), "endDocument");
        // Matters for the duplicate attribute case: the faulty tag must be rejected before its
        // start event reaches the visitor.
        for (const auto& e : v.events) EXPECT_EQ(e.find("start bad"), std::string::npos) << e;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XMLVisitorMalformed,
    ::testing::Values(
        Malformed{"Empty", "", "no element found", 1, 0},
        Malformed{"OnlyDeclaration", "<?xml version=\"1.0\"?>\n", "no element found", 2, 0},
        Malformed{"Unclosed", "<PropertyList>\n  <a>1</a>\n", "no element found", 3, 0},
        Malformed{"Mismatched", "<a>\n  <b>\n  </a>", "mismatched tag", 3, 4},
        Malformed{"DuplicateAttribute", "<r>\n<bad x='1' x='2'/></r>", "duplicate attribute", 2, 11},
        Malformed{"TextAfterRoot", "<r/>junk", "junk after document element", 1, 4},
        Malformed{"UndefinedEntity", "<r>&nosuch;</r>", "undefined entity", 1, 3},
        Malformed{"BadUtf8", "<r>\xff</r>", "not well-formed (invalid token)", 1, 3}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(XMLVisitor, MissingFileHasPathButNoPosition)
{
    Recorder v;
    try {
        readXML(ZTPath("/nonexistent/zt/doc.xml"), v);
        FAIL() << "no exception";
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Failed to open file");
        EXPECT_STREQ(e.getOrigin(), "Zentor XML Parser");
        EXPECT_STREQ(e.getLocation().getPath(), "/nonexistent/zt/doc.xml");
        EXPECT_EQ(e.getLocation().getLine(), -1);
        EXPECT_EQ(e.getLocation().getColumn(), -1);
    }
    // The file is opened before the first event, so unlike a malformed document a missing one does
    // not even produce startDocument.
    EXPECT_TRUE(v.events.empty());
}

TEST(XMLVisitor, BadBufferArgumentsAreErrors)
{
    Recorder v;
    // A negative length is rejected even with a valid pointer, and a null pointer is rejected when
    // a positive length comes with it.
    EXPECT_THROW(readXML("<a/>", -1, v), zt_io_exception);
    EXPECT_THROW(readXML(nullptr, 5, v), zt_io_exception);
}

TEST(XMLVisitor, StreamThatIsNotGoodIsAReadProblem)
{
    std::istringstream in("<r/>");
    // The stream has unread data but its badbit is set, so the result must be a read problem and
    // not a complaint about the document.
    in.setstate(std::ios_base::badbit);
    Recorder v;
    try {
        readXML(in, v, "broken.xml");
        FAIL() << "no exception";
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Problem reading file");
        EXPECT_STREQ(e.getLocation().getPath(), "broken.xml");
    }
}

// A stream already read to its end holds no document, as an empty one.
TEST(XMLVisitor, StreamAtItsEndHasNoElement)
{
    for (bool consumed : {true, false}) {
        std::istringstream in(consumed ? "<r/>" : "");
        // Ignoring 16 characters of a 4-character stream runs into its end and sets eofbit. The
        // empty stream has not been read yet, so its eofbit is still clear; the assertion below
        // confirms that the two starting states differ.
        if (consumed) in.ignore(16);
        ASSERT_EQ(in.eof(), consumed);
        Recorder v;
        try {
            readXML(in, v, "ended.xml");
            FAIL() << "no exception " << consumed;
        } catch (const zt_io_exception& e) {
            EXPECT_STREQ(e.getMessage(), "no element found") << consumed;
            EXPECT_STREQ(e.getLocation().getPath(), "ended.xml");
        }
        EXPECT_EQ(v.significant(), std::vector<std::string>{"startDocument"}) << consumed;
    }
}

// The visitor's own exception leaves readXML unchanged, after expat has been
// stopped: no later event reaches the visitor, not even the end event expat
// owes for an empty-element tag.
TEST(XMLVisitor, VisitorExceptionStopsTheParseAndPassesThrough)
{
    const std::string doc = "<r><a/><stop/><b/></r>";
    for (bool fromStream : {true, false}) {
        Recorder v;
        v.throwAt = "stop";
        std::istringstream in(doc);
        if (fromStream)
            EXPECT_THROW(readXML(in, v, "s.xml"), std::runtime_error);
        else
            EXPECT_THROW(readXML(doc.data(), static_cast<int>(doc.size()), v), std::runtime_error);
        // The last event is the end of "a", at column 3 + 4 = 7; neither an end of "stop" nor
        // anything of "b" may follow it.
        EXPECT_EQ(v.events.back(), fromStream ? "end a @1:7" : "end a @-1:-1");
        // The parser is gone and the visitor no longer points at it.
        const int line = v.getLine(), column = v.getColumn();
        // With no parser attached, savePosition must leave the stored position as it was.
        v.savePosition();
        EXPECT_EQ(v.getLine(), line);
        EXPECT_EQ(v.getColumn(), column);
    }
}

TEST(XMLVisitor, VisitorExceptionKeepsItsType)
{
    struct Thrower : XMLVisitor {
        // The exception has to come out with its own type and text, not wrapped in the
        // zt_io_exception used for parse errors.
        void characterData(const char*, int) override { throw zt_format_exception("bad", "text"); }
    } v;
    const std::string doc = "<r>x</r>";
    try {
        readXML(doc.data(), static_cast<int>(doc.size()), v);
        FAIL() << "no exception";
    } catch (const zt_format_exception& e) {
        EXPECT_STREQ(e.getText(), "text");
    }
}

// An include-style nested parse from inside an event.
TEST(XMLVisitor, NestedParseFromInsideAnEvent)
{
    struct Outer : Recorder {
        void startElement(const char* name, const XMLAttributes& atts) override
        {
            Recorder::startElement(name, atts);
            if (std::string(name) == "include") {
                const std::string inner = "<inner/>";
                // The nested parse runs to its end while the outer one is still inside its start
                // event. It reports to a separate visitor, so the two sets of events and positions
                // cannot mix.
                readXML(inner.data(), static_cast<int>(inner.size()), nested);
            }
        }
        Recorder nested;
    } v;
    std::istringstream in("<r>\n<include/>\n<after/></r>");
    readXML(in, v, "outer.xml");
    EXPECT_EQ(v.nested.significant(),
              (std::vector<std::string>{"startDocument", "start inner @-1:-1", "end inner @-1:-1", "endDocument"}));
    // Index 4 follows startDocument, the start of r, and the start and end of include. Its
    // position 3:0 shows that the outer parser's line count survived the nested parse.
    EXPECT_EQ(v.significant()[4], "start after @3:0");
}

TEST(XMLAttributes, FindsTheFirstOfRepeatedNames)
{
    XMLAttributesDefault atts;
    atts.addAttribute("k", "1");
    atts.addAttribute("x", "2");
    atts.addAttribute("k", "3");
    EXPECT_EQ(atts.size(), 3);
    EXPECT_EQ(atts.findAttribute("k"), 0);
    EXPECT_EQ(atts.findAttribute("x"), 1);
    EXPECT_EQ(atts.findAttribute("K"), -1);
    EXPECT_STREQ(atts.getValue("k"), "1");
    EXPECT_EQ(atts.getValue("none"), nullptr);
    EXPECT_FALSE(atts.hasAttribute("none"));

    atts.setValue("x", "20");   // replaces
    atts.setValue("y", "30");   // appends
    // Renames the second "k" by index, so slot 2 becomes "z" while the first "k" stays. The list
    // is then k, x, z, y.
    atts.setName(2, "z");
    atts.setValue(2, "33");
    EXPECT_EQ(atts.size(), 4);
    EXPECT_STREQ(atts.getValue("x"), "20");
    EXPECT_STREQ(atts.getValue("z"), "33");
    EXPECT_STREQ(atts.getName(3), "y");
    EXPECT_EQ(atts.getName(4), nullptr);
}

TEST(XMLAttributes, DefaultListCopiesExpatsArray)
{
    // Expat passes names and values in turn and ends them with a null pointer. The empty value of
    // "b" is a valid entry and must not be taken for the end.
    const char* raw[] = {"a", "1", "b", "", nullptr};
    const ExpatAtts view(raw);
    ASSERT_EQ(view.size(), 2);
    EXPECT_STREQ(view.getValue("b"), "");
    const XMLAttributesDefault copy(view);
    ASSERT_EQ(copy.size(), 2);
    EXPECT_STREQ(copy.getName(1), "b");
    EXPECT_STREQ(copy.getValue(0), "1");
    // Compares addresses, not text: the copy must hold its own strings, because expat's array is
    // only valid during the start event.
    EXPECT_NE(copy.getValue(0), raw[1]);

    const char* none[] = {nullptr};
    EXPECT_EQ(ExpatAtts(none).size(), 0);
}

} // namespace

// readXML on arbitrary bytes: it must not crash or leak, and only its own
// zt_io_exception (or the visitor's exception) may leave it.
#include <zentor/xml/XMLVisitor.hxx>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <zentor/structure/exception.hxx>

namespace {

struct VisitorStop {};

// Touches everything the reader hands over; stops the parse by throwing at
// the element count the input's first byte selects.
class Visitor : public XMLVisitor {
public:
    explicit Visitor(int stopAt) : _stopAt(stopAt) {}

    void startElement(const char* name, const XMLAttributes& atts) override
    {
        if (++_elements == _stopAt) throw VisitorStop();
        _sum += std::string(name).size();
        const XMLAttributesDefault copy(atts);
        for (int i = 0; i < atts.size(); ++i) {
            _sum += atts.findAttribute(atts.getName(i)) + std::string(atts.getValue(i)).size();
            _sum += copy.getValue(atts.getName(i)) != nullptr;
        }
    }
    void endElement(const char* name) override { _sum += name[0]; }
    void characterData(const char* s, int length) override
    {
        for (int i = 0; i < length; ++i) _sum += static_cast<unsigned char>(s[i]);
    }
    void processingInstruction(const char* target, const char* data) override
    {
        _sum += std::string(target).size() + std::string(data).size();
    }

private:
    int _stopAt;
    int _elements = 0;
    std::size_t _sum = 0;
};

template <class Read>
void run(int stopAt, Read&& read)
{
    Visitor v(stopAt);
    try {
        read(v);
    } catch (const zt_io_exception&) {
    } catch (const VisitorStop&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20)) return 0;
    const int stopAt = size > 0 ? data[0] % 8 : 0; // 0: never stop
    const char* text = reinterpret_cast<const char*>(data);
    run(stopAt, [&](Visitor& v) { readXML(text, static_cast<int>(size), v); });
    run(stopAt, [&](Visitor& v) {
        std::istringstream in(std::string(text, size));
        readXML(in, v, "fuzz.xml");
    });
    return 0;
}

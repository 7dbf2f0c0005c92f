// The property-list reader on arbitrary bytes. Whatever it accepts, writing
// the tree and reading the text back gives an equal tree with an equal hash,
// and writing that gives the same text again. Only zt_exceptions may leave
// the reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/exception.hxx>

namespace {

std::string write(const ZTPropertyNode* root)
{
    std::ostringstream out;
    writeProperties(out, root, true);
    return out.str();
}

[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second)
{
    std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, first.c_str(),
                 second.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        ztlog().setLogLevels(ZT_ALL, ZT_MANDATORY_INFO);
        return true;
    }();
    (void)quiet;
    if (size == 0 || size > (1u << 20)) return 0;
    const bool extended = data[0] & 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int length = static_cast<int>(size - 1);

    ZTSharedPtr<ZTPropertyNode> first(new ZTPropertyNode);
    try {
        readProperties(text, length, first.get(), 0, extended);
    } catch (const zt_exception&) {
        return 0; // not accepted
    }

    const std::string written = write(first.get());
    ZTSharedPtr<ZTPropertyNode> second(new ZTPropertyNode);
    try {
        readProperties(written.data(), static_cast<int>(written.size()), second.get(), 0, extended);
    } catch (const zt_exception& e) {
        fail(e.getMessage(), written, "");
    }
    const std::string rewritten = write(second.get());
    if (rewritten != written) fail("written twice differently", written, rewritten);
    // NaN equals nothing, and its payload does not survive the text form.
    if (written.find("nan") == std::string::npos) {
        if (!second->equals(*first)) fail("trees differ", written, rewritten);
        if (hashPropertyTree(first.get()) != hashPropertyTree(second.get()))
            fail("hashes differ", written, rewritten);
    }
    return 0;
}

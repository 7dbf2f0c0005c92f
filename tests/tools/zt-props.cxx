// Test driver for property lists:
//   zt-props get FILE PATH    prints the value at PATH of the tree read from FILE
//   zt-props dump FILE        writes the whole tree back as a property list
// Exit status 0 on success, 1 when the file cannot be read (the message, path,
// line and column go to standard error) or the output cannot be written, 2 on
// a usage error or a missing node.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/exception.hxx>

namespace {

int usage()
{
    std::cerr << "usage: zt-props get FILE PATH | zt-props dump FILE\n";
    return 2;
}

// Flushes the answer; output that never reached its destination is a failure.
int finishOutput()
{
    std::cout.flush();
    const bool lost = !std::cout.good() || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!lost) return 0;
    const int err = errno;
    std::cerr << "zt-props: cannot write standard output: " << std::strerror(err) << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const bool get = std::strcmp(argv[1], "get") == 0;
    const bool dump = std::strcmp(argv[1], "dump") == 0;
    if ((get && argc != 4) || (dump && argc != 3) || (!get && !dump)) return usage();

    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    try {
        readProperties(ZTPath(argv[2]), root.get(), 0, true);
    } catch (const zt_exception& e) {
        std::cerr << "zt-props: " << e.getMessage() << " at " << e.getLocation().asString()
                  << '\n';
        return 1;
    }

    if (dump) {
        writeProperties(std::cout, root.get(), true);
        return finishOutput();
    }
    const ZTPropertyNode* node = root->getNode(argv[3]);
    if (!node) {
        std::cerr << "zt-props: no node " << argv[3] << '\n';
        return 2;
    }
    std::cout << node->getStringValue() << '\n';
    return finishOutput();
}

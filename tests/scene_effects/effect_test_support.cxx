/*
 * Parses property-list XML from memory into a new tree, which the caller must take over.
 */
#include "effect_test_support.hxx"

#include <zentor/props/props_io.hxx>

namespace zttest {

ZTPropertyNode* readTree(const std::string& xml)
{
    auto* node = new ZTPropertyNode;
    readProperties(xml.data(), static_cast<int>(xml.size()), node, 0, true);
    return node;
}

} // namespace zttest

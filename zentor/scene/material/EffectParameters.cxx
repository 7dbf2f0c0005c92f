/*
 * Turns the "use" children of a parameter into one property path per vector component, resolving a
 * single relative base against the options' property root.
 */
#include <zentor/scene/material/EffectParameters.hxx>

#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

// A relative path under the options' property root.
std::string underPropertyRoot(const std::string& text, const ZTReaderWriterOptions* options)
{
    ZTPropertyNode* root = options ? options->getPropertyRoot() : nullptr;
    // Reached only for relative names, so absolute paths work without options or a property root.
    if (!root) throw effect::BuilderException("No property root to use with relative name " + text);
    return root->getPath(true) + "/" + text;
}

} // namespace

std::vector<std::string> collectVectorPropertyPaths(const ZTPropertyNode* prop,
                                                    const ZTReaderWriterOptions* options,
                                                    std::size_t count,
                                                    const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    if (!prop) return paths;
    const PropertyList uses = prop->getChildren("use");
    // One entry names the parent of all components: "/a/b" with names x and y gives "/a/b/x" and
    // "/a/b/y".
    if (uses.size() == 1) {
        std::string base = uses[0]->getStringValue();
        if (base.empty() || base[0] != '/') base = underPropertyRoot(base, options);
        if (base.back() != '/') base += '/';
        for (std::size_t i = 0; i < count && i < names.size(); ++i) paths.push_back(base + names[i]);
    } else if (uses.size() == count) {
        const std::string prefix = uses[0]->getStringValue() + "/";
        for (const auto& use : uses) {
            const std::string text = use->getStringValue();
            paths.push_back(!text.empty() && text[0] == '/' ? text : prefix + text);
        }
    }
    return paths;
}

} // namespace zentor

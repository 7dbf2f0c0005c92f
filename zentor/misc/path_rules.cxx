// The access rules for script file operations: two process-wide allow lists
// of path patterns (read and write), checked against the resolved real path.
#include <zentor/misc/ZTPath.hxx>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>

namespace {

std::vector<std::string>& readList()
{
    static std::vector<std::string> list;
    return list;
}

std::vector<std::string>& writeList()
{
    static std::vector<std::string> list;
    return list;
}

// The first '*' of a pattern matches any run of characters, '/' included.
bool matchesPattern(const std::string& text, const std::string& pattern)
{
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return text == pattern;
    return text.size() >= pattern.size() - 1 &&
           zentor::strutils::startsWith(text, pattern.substr(0, star)) &&
           zentor::strutils::endsWith(text, pattern.substr(star + 1));
}

// The patterns of the resolved form of `path`, and with `tree` of everything
// below it; none when the path cannot be judged.
std::vector<std::string> patternsOf(const ZTPath& path, bool tree)
{
    const std::string resolved = path.resolvedForRules().utf8Str();
    if (resolved.empty()) return {};                         // no end to a chain of links
    if (resolved.find('*') != std::string::npos) return {}; // would act as a wildcard
    std::vector<std::string> entries{resolved};
    if (tree) entries.push_back(resolved.back() == '/' ? resolved + "*" : resolved + "/*");
    return entries;
}

bool matchesAny(const std::string& resolved, const std::vector<std::string>& patterns)
{
    for (const std::string& pattern : patterns)
        if (matchesPattern(resolved, pattern)) return true;
    return false;
}

// Adds the resolved form of `path`, and with `tree` everything below it, to
// the lists the permissions name.
bool allow(const std::string& path, ZTPath::Permissions permissions, bool tree)
{
    const std::vector<std::string> entries = patternsOf(ZTPath(path), tree);
    if (entries.empty()) return false;
    for (const std::string& entry : entries) {
        if (permissions.read) readList().push_back(entry);
        if (permissions.write) writeList().push_back(entry);
    }
    return true;
}

} // namespace

std::vector<std::string>& ZTPath::allowedPaths(bool write) { return write ? writeList() : readList(); }

void ZTPath::addAllowedPath(const std::string& pattern, bool write)
{
    allowedPaths(write).push_back(pattern);
}

void ZTPath::clearAllowedPaths(bool write) { allowedPaths(write).clear(); }

bool ZTPath::allowTree(const std::string& path, Permissions permissions)
{
    return allow(path, permissions, true);
}

bool ZTPath::allowFile(const std::string& path, Permissions permissions)
{
    return allow(path, permissions, false);
}

ZTPath ZTPath::validate(bool write) const
{
    // Resolving first means links and ".." are judged by where they lead.
    const std::string resolved = resolvedForRules().utf8Str();
    if (resolved.empty()) return ZTPath();
    return matchesAny(resolved, allowedPaths(write)) ? ZTPath(resolved) : ZTPath();
}

bool ZTPathTrees::allowTree(const ZTPath& root)
{
    const std::vector<std::string> entries = patternsOf(root, true);
    _patterns.insert(_patterns.end(), entries.begin(), entries.end());
    return !entries.empty();
}

bool ZTPathTrees::allows(const ZTPath& path) const
{
    const std::string resolved = path.resolvedForRules().utf8Str();
    return !resolved.empty() && matchesAny(resolved, _patterns);
}

ZTPath::Permissions ZTPath::VexaIORulesChecker(const ZTPath& path)
{
    Permissions granted{false, false};
    if (!path.isAbsolute()) {
        ZT_LOG(ZT_VEXA, ZT_ALERT,
               "ZTPath::VexaIORulesChecker(): file operation on '"
                   << path.utf8Str()
                   << "': access denied (relative paths not accepted; use realpath() to obtain an "
                      "absolute path)");
        return granted;
    }
    granted.read = !path.validate(false).isNull();
    granted.write = !path.validate(true).isNull();
    return granted;
}

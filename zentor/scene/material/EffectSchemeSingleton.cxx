/*
 * Reads the scheme list on first need, then answers from it: it merges fallback effects into an
 * effect that lacks a scheme's technique, and checks scheme names. Both questions go through
 * ensureRead, which fills _schemes under the recursive effect mutex and then raises _read. Later
 * readers take no lock, since the list is complete once the flag is seen. A failed read leaves the
 * flag down, so the next question tries again.
 */
#include <zentor/scene/material/EffectSchemeSingleton.hxx>

#include <mutex>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/util/ZTDataFiles.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

EffectSchemeSingleton* EffectSchemeSingleton::instance()
{
    static EffectSchemeSingleton singleton;
    return &singleton;
}

void EffectSchemeSingleton::ensureRead(const ZTReaderWriterOptions* options)
{
    if (isRead()) return;
    // The effect mutex, not a lock of our own: reading loads the fallback
    // effects, which takes the effect mutex, and technique building already
    // holds it when it gets here. One lock keeps the order simple.
    std::lock_guard<std::recursive_mutex> lock(getEffectMutex());
    // Another thread may have finished the read while this one waited for the mutex.
    if (!isRead()) read_schemes_xml(options);
}

void EffectSchemeSingleton::read_schemes_xml(const ZTReaderWriterOptions* options)
{
    // When ensureRead calls, this thread holds the mutex already; it is recursive, so the second
    // lock does not block.
    std::lock_guard<std::recursive_mutex> lock(getEffectMutex());
    if (isRead()) return;
    ZTSharedPtr<ZTPropertyNode> schemeList(new ZTPropertyNode);
    const std::string schemesFile = "Effects/schemes.xml";
    const std::string absFileName = ZTDataFiles::findDataFile(schemesFile, options);
    if (absFileName.empty()) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "Could not find Effect schemes file \"" << schemesFile << "\"");
        return;
    }
    try {
        readProperties(ZTPath(absFileName), schemeList.get(), 0, true);
    } catch (const zt_io_exception& e) {
        ZT_LOG(ZT_INPUT, ZT_ALERT,
               "Error reading Effect schemes file \"" << absFileName << "\": " << e.getFormattedMessage());
        return;
    }
    std::vector<Scheme> schemes;
    for (const auto& schemeProp : schemeList->getChildren("scheme")) {
        Scheme scheme;
        scheme.name = schemeProp->getStringValue("name");
        if (scheme.name.empty()) {
            ZT_LOG(ZT_INPUT, ZT_ALERT,
                   "Scheme with index " << schemeProp->getIndex() << " does not have a name. Skipping...");
            continue;
        }
        const std::string fallbackName = schemeProp->getStringValue("fallback");
        if (!fallbackName.empty()) {
            scheme.fallback = makeEffect(fallbackName, false, options);
            // A scheme whose fallback fails is left out entirely, so isValidTechniqueScheme will
            // then reject its name.
            if (!scheme.fallback) {
                ZT_LOG(ZT_INPUT, ZT_ALERT,
                       "Scheme fallback was provided (" << fallbackName << ") for scheme \"" << scheme.name
                                                        << "\", but it could not be built. Skipping...");
                continue;
            }
        }
        scheme.description = schemeProp->getStringValue("description");
        schemes.push_back(std::move(scheme));
    }
    _schemes = std::move(schemes);
    // Must stay after the move: the release pairs with the acquire in isRead, so a thread that
    // sees true also sees the filled list.
    _read.store(true, std::memory_order_release);
}

void EffectSchemeSingleton::mergeSchemesFallbacks(Effect* effect, const ZTReaderWriterOptions* options)
{
    ensureRead(options);
    if (!isRead() || !effect->root) return;
    for (const Scheme& scheme : _schemes) {
        if (!scheme.fallback) continue;
        bool hasScheme = false;
        // Looks at the current root, which an earlier round may have replaced, so techniques
        // merged in from one fallback count when later schemes are checked.
        for (const auto& tniq : effect->root->getChildren("technique"))
            if (tniq->getStringValue("scheme") == scheme.name) hasScheme = true;
        if (hasScheme) continue;
        ZTSharedPtr<ZTPropertyNode> merged(new ZTPropertyNode);
        if (scheme.fallback->root) mergeEffectPropertyTrees(merged.get(), effect->root.get(), scheme.fallback->root.get());
        else copyProperties(effect->root.get(), merged.get());
        effect->root = merged;
        // The old pointer led into the tree just replaced, so it is fetched again from the new
        // one.
        effect->parametersProp = merged->getChild("parameters");
        if (effect->generator.empty()) effect->generator = scheme.fallback->generator;
    }
}

bool EffectSchemeSingleton::isValidTechniqueScheme(const std::string& name, const ZTReaderWriterOptions* options)
{
    if (name.empty()) return true;
    ensureRead(options);
    // Without a list, no name but the empty one passes.
    if (!isRead()) return false;
    for (const Scheme& scheme : _schemes)
        if (scheme.name == name) return true;
    return false;
}

} // namespace zentor

// The schemes of the system, read once from "Effects/schemes.xml": named
// rendering modes, each with an optional fallback effect whose techniques
// stand in for the scheme in effects that have none of their own.
//
//   <PropertyList>
//     <scheme>
//       <name>shadow</name>
//       <description>Shadow map pass</description>
//       <fallback>Effects/shadow-fallback</fallback>
//     </scheme>
//   </PropertyList>
//
// Threads: any thread may call. The first read runs under the effect mutex
// (getEffectMutex), which effect building holds already when it asks; once
// isRead() is true the list never changes again and is read without a
// lock. getSchemes belongs after isRead(): before, the list may be filling.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <osg/ref_ptr>


namespace zentor {

class ZTReaderWriterOptions;

class Effect;

class EffectSchemeSingleton {
public:
    struct Scheme {
        std::string name;
        std::string description;
        osg::ref_ptr<Effect> fallback;
    };

    static EffectSchemeSingleton* instance();

    // Reads the schemes file (with these options) unless it has been read;
    // a missing or unreadable file is logged and tried again next time.
    // Safe for several first callers at once.
    void ensureRead(const ZTReaderWriterOptions* options);
    // Reads the file into the list (logging what cannot be read).
    void read_schemes_xml(const ZTReaderWriterOptions* options);
    bool isRead() const { return _read.load(std::memory_order_acquire); }

    // Merges the fallback effect of every scheme the effect has no technique
    // of into the effect's tree.
    void mergeSchemesFallbacks(Effect* effect, const ZTReaderWriterOptions* options);
    // Whether the name is empty or one of the file's schemes (read first
    // with the options when not yet read).
    bool isValidTechniqueScheme(const std::string& name, const ZTReaderWriterOptions* options);

    // The schemes in file order; empty until read.
    const std::vector<Scheme>& getSchemes() const { return _schemes; }

private:
    EffectSchemeSingleton() = default;

    std::atomic<bool> _read{false};
    std::vector<Scheme> _schemes;
};

} // namespace zentor

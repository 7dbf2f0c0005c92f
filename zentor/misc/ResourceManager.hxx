// The resource manager turns a resource name (a model, an included property
// list, a font) into an existing file: first relative to the asking file's
// directory, then, for absolute names, through the script access rules, then
// through an ordered list of providers (usually base directories).
//
//   ResourceManager::instance()->addBasePath(dataRoot, 0);
//   ZTPath font = ResourceManager::instance()->findPath("Fonts/helvetica.txf");
#pragma once

#include <string>
#include <vector>

#include <zentor/misc/ZTPath.hxx>

namespace zentor {

// One way of finding files. A higher priority is asked earlier.
class ResourceProvider {
public:
    explicit ResourceProvider(int priority) : _priority(priority) {}
    // The found path, or the empty path.
    virtual ZTPath resolve(const std::string& resource, const ZTPath& context) const = 0;
    virtual ~ResourceProvider();
    virtual int priority() const { return _priority; }

private:
    int _priority;
};

// Finds resources below a base directory; ignores the context.
class BasePathProvider : public ResourceProvider {
public:
    BasePathProvider(const ZTPath& base, int priority);
    ZTPath resolve(const std::string& resource, const ZTPath& context) const override;

private:
    ZTPath _base;
};

// The process-wide manager. Providers are added at start-up, before other
// threads look resources up; findPath() may then run on several threads.
class ResourceManager {
public:
    static ResourceManager* instance();
    static bool haveInstance();
    // Destroys the manager and the providers it still owns.
    static void reset();

    void addBasePath(const ZTPath& path, int priority = 0);
    // Takes ownership. Among equal priorities the first added is asked first.
    void addProvider(ResourceProvider* provider);
    // Hands ownership back to the caller.
    void removeProvider(ResourceProvider* provider);

    // An existing path, or the empty path.
    ZTPath findPath(const std::string& resource, const ZTPath& context = ZTPath()) const;

private:
    ResourceManager();
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    std::vector<ResourceProvider*> _providers; // by descending priority
};

} // namespace zentor

/*
 * Turns resource names into paths of existing files by asking a list of providers, highest
 * priority first, after trying the caller's context. One shared manager is created at the first
 * request and lives until reset; it owns its providers and deletes them with itself.
 */
#include <zentor/misc/ResourceManager.hxx>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <zentor/debug/logstream.hxx>

namespace zentor {

namespace {

// Recursive because reset() holds the lock while the destructor it triggers takes it again on the
// same thread.
std::recursive_mutex& instanceMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::atomic<ResourceManager*> theInstance{nullptr};

} // namespace

ResourceProvider::~ResourceProvider() = default;

BasePathProvider::BasePathProvider(const ZTPath& base, int priority)
    : ResourceProvider(priority), _base(base)
{
}

// The null path means no match and sends findPath on to the next provider.
ZTPath BasePathProvider::resolve(const std::string& resource, const ZTPath&) const
{
    ZTPath candidate(_base.utf8Str());
    candidate.append(resource);
    return candidate.exists() ? candidate : ZTPath();
}

ResourceManager::ResourceManager() = default;

ResourceManager::~ResourceManager()
{
    std::lock_guard<std::recursive_mutex> lock(instanceMutex());
    theInstance = nullptr;
    for (ResourceProvider* provider : _providers) delete provider;
}

ResourceManager* ResourceManager::instance()
{
    ResourceManager* manager = theInstance.load(std::memory_order_acquire);
    if (manager) return manager;
    std::lock_guard<std::recursive_mutex> lock(instanceMutex());
    // Another thread may have created the manager while this one waited for the lock, so look
    // again.
    manager = theInstance.load(std::memory_order_relaxed);
    if (!manager) {
        manager = new ResourceManager;
        // The release store pairs with the acquire load above: a thread that sees the pointer also
        // sees the finished object.
        theInstance.store(manager, std::memory_order_release);
    }
    return manager;
}

bool ResourceManager::haveInstance() { return theInstance.load() != nullptr; }

// Pointers obtained earlier from instance() are invalid afterwards; the next instance() call
// starts with a new manager.
void ResourceManager::reset()
{
    std::lock_guard<std::recursive_mutex> lock(instanceMutex());
    delete theInstance.exchange(nullptr);
}

void ResourceManager::addBasePath(const ZTPath& path, int priority)
{
    addProvider(new BasePathProvider(path, priority));
}

void ResourceManager::addProvider(ResourceProvider* provider)
{
    const int priority = provider->priority();
    // Inserting before the first lower priority keeps the list descending and equals in order of
    // arrival: 7 added to 10, 7, 5 goes just before the 5.
    auto at = std::find_if(_providers.begin(), _providers.end(),
                           [priority](const ResourceProvider* p) { return p->priority() < priority; });
    _providers.insert(at, provider);
}

void ResourceManager::removeProvider(ResourceProvider* provider)
{
    auto at = std::find(_providers.begin(), _providers.end(), provider);
    if (at == _providers.end()) {
        ZT_LOG(ZT_GENERAL, ZT_DEV_ALERT, "unknown provider doing remove");
        return;
    }
    // Only unlisted, not deleted: ownership returns to the caller.
    _providers.erase(at);
}

ZTPath ResourceManager::findPath(const std::string& resource, const ZTPath& context) const
{
    ZTPath candidate(context.utf8Str());
    candidate.append(resource);
    // Without a context, mere existence is not enough; an absolute resource must then pass
    // validate below.
    if (!context.isNull() && candidate.exists()) return candidate;

    if (candidate.isAbsolute()) {
        const ZTPath allowed = candidate.validate(false);
        if (!allowed.isNull() && allowed.exists()) return allowed;
    }

    for (const ResourceProvider* provider : _providers) {
        ZTPath found = provider->resolve(resource, context);
        if (!found.isNull()) return found;
    }
    return ZTPath();
}

} // namespace zentor

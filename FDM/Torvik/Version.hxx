// The version of the model's rules an aircraft description was tuned for.
#pragma once

#include <string>

namespace torvik {

class Version {
public:
    enum {
        TORVIK_VERSION_ORIGINAL = 0,
        TORVIK_VERSION_32 = 1,
        TORVIK_VERSION_2017_2 = 2,
        TORVIK_VERSION_2018_1 = 3,
        TORVIK_VERSION_CURRENT = 3
    };

    virtual ~Version() {}

    // The number of a version name; an unknown name logs and gives 0.
    static int getByName(const std::string& name);
    void setVersion(const std::string& name);
    void setVersionNumber(int number) { _version = number; }
    int getVersion() const { return _version; }
    bool isVersionOrNewer(int number) const { return _version >= number; }

private:
    int _version = TORVIK_VERSION_ORIGINAL;
};

} // namespace torvik

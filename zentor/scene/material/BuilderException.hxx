// The failure of building an effect from its description.
#pragma once

#include <string>

#include <zentor/structure/exception.hxx>

namespace zentor {
namespace effect {

class BuilderException : public zt_exception {
public:
    BuilderException() : zt_exception("") {}
    BuilderException(const std::string& message, const std::string& origin = {})
        : zt_exception(message, origin)
    {
    }
    BuilderException(const char* message, const char* origin = nullptr) : zt_exception(message, origin) {}
    ~BuilderException() override = default;
};

} // namespace effect
} // namespace zentor

// The failure of building an effect from its description: thrown by the
// builders, never caught by them; the effect build reports it. A header of
// its own, so code that only throws it (the mipmap builder) needs no more.
#pragma once

#include <string>

#include <zentor/structure/exception.hxx>

namespace zentor {
namespace effect {

class BuilderException : public zt_exception {
public:
    BuilderException();
    BuilderException(const std::string& message, const std::string& origin = {});
    BuilderException(const char* message, const char* origin = nullptr);
    ~BuilderException() override;
};

} // namespace effect
} // namespace zentor

/*
 * Defines the deferred-listener base's virtual members out of line, once for all users.
 */
#include <zentor/scene/material/DeferredPropertyListener.hxx>

namespace zentor {

void DeferredPropertyListener::activate(ZTPropertyNode*) {}

DeferredPropertyListener::~DeferredPropertyListener() = default;

} // namespace zentor

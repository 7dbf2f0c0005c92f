#include <zentor/scene/util/ZTPickCallback.hxx>

ZTPickCallback::~ZTPickCallback() = default;

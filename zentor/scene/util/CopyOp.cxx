#include <zentor/scene/util/CopyOp.hxx>

#include <cstring>

#include <osg/Object>

namespace zentor {

CopyOp::~CopyOp() = default;

bool CopyOp::isEffectObject(const osg::Object* obj)
{
    // By name, so that the rule holds for every effect and technique class
    // declared with META_Object(zentor, ...).
    if (!obj || std::strcmp(obj->libraryName(), "zentor") != 0) return false;
    const char* name = obj->className();
    return std::strcmp(name, "Effect") == 0 || std::strcmp(name, "Technique") == 0;
}

osg::Object* CopyOp::operator()(const osg::Object* obj) const
{
    if (isEffectObject(obj)) {
        if (getCopyFlags() & osg::CopyOp::DEEP_COPY_STATESETS) return obj->clone(*this);
        return const_cast<osg::Object*>(obj);
    }
    return osg::CopyOp::operator()(obj);
}

} // namespace zentor

// The .osg text wrapper of the scene user data, so that a model with its
// bounding-volume trees and pick callbacks can be written as .osg text (the
// XML model reader's debug output). Each node class of the core library
// registers its own wrapper beside the class.
#include <osgDB/Registry>

#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace {

osgDB::RegisterDotOsgWrapperProxy g_sceneUserDataProxy(new zentor::ZTSceneUserData,
                                                       "zentor::ZTSceneUserData",
                                                       "Object zentor::ZTSceneUserData", nullptr,
                                                       &zentor::ZTSceneUserData::writeText,
                                                       osgDB::DotOsgWrapper::READ_AND_WRITE);

} // namespace

/*
 * Gives pick events neutral defaults: press and hover report unhandled and the others do nothing,
 * so a derived callback overrides just the events it needs.
 */
#include <zentor/scene/util/ZTPickCallback.hxx>

ZTPickCallback::~ZTPickCallback() = default;

bool ZTPickCallback::buttonPressed(int, const osgGA::GUIEventAdapter&, const HitInfo&)
{
    return false;
}

void ZTPickCallback::update(double, int) {}

void ZTPickCallback::buttonReleased(int, const osgGA::GUIEventAdapter&, const HitInfo*) {}

void ZTPickCallback::mouseMoved(const osgGA::GUIEventAdapter&, const HitInfo*) {}

void ZTPickCallback::mouseLeft() {}

bool ZTPickCallback::hover(const osg::Vec2d&, const HitInfo&) { return false; }

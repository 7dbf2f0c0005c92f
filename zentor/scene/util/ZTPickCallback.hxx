// The base of the callbacks that make a scene object clickable. The scene
// user data of a node keeps an ordered list of them; the pick animations
// derive their button, knob, slider and touch callbacks from it.
#pragma once

#include <zentor/structure/ZTReferenced.hxx>

class ZTPickCallback : public ZTReferenced {
public:
    ZTPickCallback() = default;
    virtual ~ZTPickCallback();
};

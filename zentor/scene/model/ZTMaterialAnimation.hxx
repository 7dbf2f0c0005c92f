// The material animation's share of model effects.
#pragma once

#include <zentor/props/props.hxx>

class ZTMaterialAnimation {
public:
    // A new effect tree for a "material" animation element: "inherits-from"
    // is "Effects/material-off" when the element has a "diffuse" or a
    // "transparency" child, else "Effects/material-diffuse".
    static ZTSharedPtr<ZTPropertyNode> createEffectProperties(const ZTPropertyNode* animProp);
};

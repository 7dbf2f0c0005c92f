// Prints the effect registrations a scene program sees: one line
// "pass <element>" per pass-attribute builder and "texture <type>" per
// texture builder, each in name order.
#include <iostream>

#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/TextureBuilder.hxx>

int main()
{
    for (const auto& entry : zentor::PassAttributeBuilder::builderMap()) std::cout << "pass " << entry.first << "\n";
    for (const auto& entry : zentor::TextureBuilder::registry()) std::cout << "texture " << entry.first << "\n";
    return 0;
}

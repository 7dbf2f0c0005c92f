// Cockpit input properties mapped onto the movable parts of the model: each
// mapping scales one input from a source to a destination range (optionally
// split into left and right, inverted or squared) and feeds one output; an
// output sums its mappings, limits its rate of change and drives its object.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace torvik {

class ControlMap {
public:
    // The control types; the order is the type number.
    enum ControlType {
        THROTTLE, MIXTURE, CONDLEVER, STARTER, MAGNETOS, ADVANCE, REHEAT, PROP, BRAKE, STEER,
        EXTEND, HEXTEND, LEXTEND, LACCEL, INCIDENCE, FLAP0, FLAP1, SLAT, SPOILER, VECTOR,
        FLAP0EFFECTIVENESS, FLAP1EFFECTIVENESS, BOOST, CASTERING, PROPPITCH, PROPFEATHER,
        COLLECTIVE, CYCLICAIL, CYCLICELE, ROTORGEARENGINEON, TILTYAW, TILTPITCH, TILTROLL,
        ROTORBRAKE, ROTORENGINEMAXRELTORQUE, ROTORRELTARGET, ROTORBALANCE, REVERSE_THRUST,
        WASTEGATE, WINCHRELSPEED, HITCHOPEN, PLACEWINCH, FINDAITOW, NUM_CONTROLS
    };
    enum Options { OPT_SPLIT = 0x01, OPT_INVERT = 0x02, OPT_SQUARE = 0x04 };

    // What an output drives. The kind tells the map how to treat the object
    // pointer; the sub-index is the wing section for wing controls.
    enum ObjectKind { NONE, WING, THRUSTER, GEAR, HOOK, LAUNCHBAR, HITCH, ROTOR, ROTORGEAR };
    struct ObjectId {
        void* object = nullptr;
        int subIndex = 0;
        ObjectKind kind = NONE;
    };

    ControlMap();
    ~ControlMap();
    ControlMap(const ControlMap&) = delete;
    ControlMap& operator=(const ControlMap&) = delete;

    // The type number of a name; -1 for an unknown name (see
    // getControlByName for the fatal form).
    static int findControl(const std::string& name);
    // The type number of a name; an unknown name is a fatal description
    // error (logged, then FatalError is thrown).
    static int getControlByName(const std::string& name);
    static const char* controlName(int type);
    static float rangeMin(int type);
    static float rangeMax(int type);
    // The kind of object a control type drives.
    static ObjectKind objectKindOf(int type);

    int propertyHandle(const std::string& name);
    int numProperties() const { return static_cast<int>(_properties.size()); }
    const std::string& getPropertyName(int handle) const { return _properties[handle].name; }

    int getOutputHandle(const ObjectId& id, int type);
    void addMapping(const std::string& prop, int type, const ObjectId& id, int options,
                    float src0, float src1, float dst0, float dst1);
    void setTransitionTime(int handle, float seconds);
    void setInput(int handle, float value);
    void reset();
    void applyControls(float dt);

    int numOutputs() const { return static_cast<int>(_outputs.size()); }
    float getOutputLeft(int handle) const { return _outputs[handle]->left; }
    float getOutputRight(int handle) const { return _outputs[handle]->right; }

private:
    struct Mapping {
        int index;
        int options;
        float value = 0;
        float src0, src1, dst0, dst1;
    };
    struct Output {
        int index;
        int type;
        ObjectId id;
        std::vector<std::unique_ptr<Mapping>> maps;
        float transitionTime = 0;
        float left = 0, right = 0;
    };
    struct Property {
        std::string name;
        std::vector<Mapping*> inputs;
    };

    Output* getOutput(const ObjectId& id, int type);
    static void drive(const Output& o, float l, float r);

    std::vector<Property> _properties;
    std::vector<std::unique_ptr<Output>> _outputs;
};

} // namespace torvik

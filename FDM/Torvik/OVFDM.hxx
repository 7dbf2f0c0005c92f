// The aircraft description loader: an XML visitor that builds an Airplane
// element by element, converting every quantity to SI units, and the host
// interface that exchanges the model's inputs and outputs with a property
// tree every step.
//
// A fatal description error is logged and thrown as FatalError (Fatal.hxx);
// the loader is then incomplete and only fit to be destroyed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <zentor/xml/XMLVisitor.hxx>

#include "Airplane.hxx"
#include "ControlMap.hxx"
#include "OutputNode.hxx"

namespace torvik {

class Thruster;
class Turbulence;

class OVFDM : public XMLVisitor {
public:
    OVFDM();
    ~OVFDM() override;
    OVFDM(const OVFDM&) = delete;
    OVFDM& operator=(const OVFDM&) = delete;

    Airplane* getAirplane() { return &_airplane; }
    float getVehicleRadius() const { return _vehicleRadius; }

    void startDocument() override {}
    void endDocument() override;
    void startElement(const char* name, const XMLAttributes& atts) override;
    void endElement(const char* name) override;
    void characterData(const char*, int) override {}
    void processingInstruction(const char*, const char*) override {}
    void warning(const char*, int, int) override {}

    // Checks what only the whole document can tell (every propeller has an
    // engine); fatal otherwise. Called at the end of the document; a
    // program calls it itself after a parse error.
    void validate();

    // Host interface: property handles and static outputs once after
    // loading, then one exchange around every model step.
    void initProperties();
    void step(float dt);
    void readInputs(float dt);
    void updateEngineProperties(float dt);
    void visitAxisOutputs(const std::function<void(const std::string&, const std::string&)>& cb) const;

    int numEngines() const { return static_cast<int>(_engines.size()); }
    const std::string& getEnginePrefix(int i) const { return _engines[i]->prefix; }

    // The attribute readers (public for the element handlers' tests).
    static float attrf(const XMLAttributes& a, const char* name);
    static float attrf(const XMLAttributes& a, const char* name, float def);
    static double attrd(const XMLAttributes& a, const char* name);
    static double attrd(const XMLAttributes& a, const char* name, double def);
    static int attri(const XMLAttributes& a, const char* name);
    static int attri(const XMLAttributes& a, const char* name, int def);
    static bool attrb(const XMLAttributes& a, const char* name);

private:
    struct WeightRec {
        std::string prop;
        float size;
        int handle;
    };
    struct EngRec {
        std::string prefix;
        std::unique_ptr<Thruster> thruster;
    };
    struct ControlOutput {
        int handle;
        OutputNode prop;
        int control;
        bool left;
        float min, max;
    };
    struct EngineProps {
        OutputNode running, cranking, propThrust, thrustLbs, fuelFlow, rpm, torque, mpOsi, mpInhg,
            oilTemp, boost, n1, n2, epr, egt;
    };
    struct FuelProps {
        OutputNode outOfFuel, consumed;
    };

    using Handler = void (OVFDM::*)(const char* name, const XMLAttributes& a);
    static const std::map<std::string, Handler>& handlers();

    // The current object, checked for its kind before it is used.
    template <class T> T* current(ControlMap::ObjectKind kind, const char* element, const char* what);
    Thruster* currentThruster(const char* element);
    class PropEngine* currentPropEngine(const char* element);
    int currentConfig(const char* element);
    void setCurrent(void* object, ControlMap::ObjectKind kind);
    ControlMap::ObjectId currentId(const char* element, int type);
    void addEngine(Thruster* t);
    void countSurfaces(const char* element, double count, const char* what);

    void parseAirplane(const char* name, const XMLAttributes& a);
    void parseConfig(const char* name, const XMLAttributes& a);
    void parseSolveWeight(const char* name, const XMLAttributes& a);
    void parseCockpit(const char* name, const XMLAttributes& a);
    void parseFuselage(const char* name, const XMLAttributes& a);
    void parseTank(const char* name, const XMLAttributes& a);
    void parseBallast(const char* name, const XMLAttributes& a);
    void parseWeight(const char* name, const XMLAttributes& a);
    void parseWing(const char* name, const XMLAttributes& a);
    void parseStall(const char* name, const XMLAttributes& a);
    void parseFlap(const char* name, const XMLAttributes& a);
    void parseGear(const char* name, const XMLAttributes& a);
    void parseHook(const char* name, const XMLAttributes& a);
    void parseLaunchbar(const char* name, const XMLAttributes& a);
    void parseHitch(const char* name, const XMLAttributes& a);
    void parseTow(const char* name, const XMLAttributes& a);
    void parseWinch(const char* name, const XMLAttributes& a);
    void parsePropeller(const char* name, const XMLAttributes& a);
    void parsePistonEngine(const char* name, const XMLAttributes& a);
    void parseTurbineEngine(const char* name, const XMLAttributes& a);
    void parseElectricEngine(const char* name, const XMLAttributes& a);
    void parseJet(const char* name, const XMLAttributes& a);
    void parseThruster(const char* name, const XMLAttributes& a);
    void parseActionPt(const char* name, const XMLAttributes& a);
    void parseDir(const char* name, const XMLAttributes& a);
    void parseRotor(const char* name, const XMLAttributes& a);
    void parseRotorgear(const char* name, const XMLAttributes& a);
    void parseControlInput(const char* name, const XMLAttributes& a);
    void parseControlOutput(const char* name, const XMLAttributes& a);
    void parseControlSetting(const char* name, const XMLAttributes& a);
    void parseControlSpeed(const char* name, const XMLAttributes& a);

    Airplane _airplane;
    std::unique_ptr<Turbulence> _turb;
    std::vector<std::unique_ptr<WeightRec>> _weights;
    std::vector<std::unique_ptr<EngRec>> _engines;
    std::vector<std::unique_ptr<Thruster>> _simpleJets; // thruster elements
    std::vector<std::unique_ptr<ControlOutput>> _controlOutputs;
    float _vehicleRadius = 0;
    void* _currObj = nullptr;
    ControlMap::ObjectKind _currKind = ControlMap::NONE;
    int _currConfig = Configuration::NONE;
    int _nextEngine = 0;
    int _wingSection = 0;
    int _depth = 0;
    long _elements = 0;       // elements read so far
    double _surfaces = 0;     // wing strips and fuselage segments so far
    int _controlDepth = 0;

    // property handles of the host interface
    OutputNode _turbMag, _turbRate, _root, _gross, _cgX, _cgY, _cgZ, _cgMac;
    OutputNode _vel[3], _rot[3], _acc[3], _racc[3];
    std::vector<OutputNode> _tankLevels;
    std::vector<EngineProps> _engineProps;
    std::vector<FuelProps> _fuelProps;

    // control cross-index
    std::map<std::string, std::set<std::string>> _scopeAxes;  // control → input axes
    std::map<std::string, std::set<std::string>> _scopeProps; // control → output properties
    std::map<std::string, std::set<std::string>> _axisProps;  // input axis → output properties
};

} // namespace torvik

// A wing, tail or stabiliser: a chain of sections cut into spanwise strips,
// one surface per strip (and its mirror).
#pragma once

#include <vector>

#include "OutputNode.hxx"

namespace torvik {

class RigidBody;
class Surface;
class Version;

class Wing {
public:
    enum ControlKind { FLAP0 = 0, FLAP1 = 1, SPOILER = 2, SLAT = 3 };

    Wing(const Version* version, bool mirror);
    ~Wing();
    Wing(const Wing&) = delete;
    Wing& operator=(const Wing&) = delete;

    int addSection(const float* base, float chord, float length, float taper, float sweep,
                   float dihedral, float twist, float camber, float inducedDrag, float incidence);
    void setSectionStallParams(int section, float aoa, float width, float peak);
    void setFlapParams(int section, int kind, float start, float end, float lift, float drag,
                       float aoa);
    void setSectionDrag(int section, float scale);

    void compile();
    // Adds every surface to the list and its mass (area^1.5, static) to the
    // body; returns the wing's structural weight.
    float addToModel(std::vector<Surface*>& surfaces, RigidBody& body);

    bool setIncidence(float angle);
    float getIncidence() const { return _incidence; }
    void setIncidenceMax(float a) { _incidenceMax = a; }
    void setIncidenceMin(float a) { _incidenceMin = a; }
    void setControlPos(int kind, float left, float right);
    void setFlapEffectiveness(int flap, float value);
    void multiplyDragCoefficient(float k);
    void multiplyLiftRatio(float k);

    void setMachCorrection(int on) { _machCorrection = on; }
    void setCriticalMach(float m) { _criticalMach = m; }
    void setOutputNode(const OutputNode& node) { _node = node; }
    // Writes the "weight" outputs of the wing and its sections: the strips'
    // masses (area^1.5) times unit, the airplane's structural mass factor.
    void writeWeights(float unit) const;
    void writeProperties() const;
    void printSectionInfo() const;

    bool isMirrored() const { return _mirror; }
    int numSections() const { return static_cast<int>(_sections.size()); }
    int numSurfaces() const;
    Surface* getSurface(int section, int index) const;
    int numSectionSurfaces(int section) const;
    // The strips compile will cut the section into between its control
    // edges, about one mean chord wide each (0 for a section of no length
    // or no chord); in double precision, so that a hostile size cannot
    // overflow it.
    double sectionStripCount(int section) const;
    int numControlSurfaces(int kind) const;
    Surface* getControlSurface(int kind, int index) const;

    void getBase(float* out) const;
    void getTip(float* out) const;
    float getSpan() const { return _span; }
    float getArea() const { return _mirror ? 2 * _area : _area; }
    float getAspectRatio() const { return _aspectRatio; }
    float getSMC() const { return _smc; }
    float getTaper() const { return _taper; }
    float getMACLength() const { return _mac[3]; }
    void getMAC(float* out) const; // x, y, z
    float getSweepLeadingEdgeMin() const { return _sweepMin; }
    float getSweepLeadingEdgeMax() const { return _sweepMax; }

private:
    struct Control {
        float start = 0, end = 0, lift = 0, drag = 0, aoa = 0;
    };
    struct Strip {
        Surface* surface;
        float weight; // strip area
    };
    struct Section {
        int index;
        float root[3];
        float chord, length, taper, sweep, dihedral, twist, camber, inducedDrag;
        float stallAoa = 0, stallWidth = 0, stallPeak = 0;
        Control controls[4];
        float incidence;
        float dragScale = 1, liftRatio = 1;
        float orient[9], mirrorOrient[9];
        float tip[3];
        float tipChord, meanChord;
        float mac[4];
        float extent;
        float sweepLE;
        std::vector<Strip> strips;
        std::vector<Surface*> controlSurfaces[4];
    };

    Surface* newSurface(Section& s, const float* pos, const float* orient, float chord,
                        float area, float twist, bool kinds[4]);

    OutputNode _node;
    const Version* _version;
    bool _mirror;
    std::vector<Section*> _sections;
    float _base[3] = {0, 0, 0};
    float _tip[3] = {0, 0, 0};
    float _length = 0, _span = 0, _area = 0, _aspectRatio = 0, _smc = 0;
    float _mac[4] = {0, 0, 0, 0};
    float _taper = 1;
    float _incidence = 0;
    float _incidenceMin = -0.34906584f, _incidenceMax = 0.34906584f;
    float _sweepMin = 0, _sweepMax = 0;
    int _machCorrection = 0;
    float _criticalMach = 1.0f;
};

} // namespace torvik

/*
 * Turns a chain of tapered, swept sections into spanwise strips with one Surface each. addSection
 * works out the geometry of a section and folds it into running totals for the wing, so sections
 * have to be added from root to tip. Stall and control surface values are stored per section and
 * read when compile cuts the strips, so they must be set before it. Afterwards addToModel hands
 * out the surfaces with their masses, and the control, incidence and multiply methods act on the
 * surfaces already made. Results are written to an output node if one is set.
 */
#include "Wing.hxx"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Math.hxx"
#include "RigidBody.hxx"
#include "Surface.hxx"
#include "Units.hxx"
#include "Version.hxx"

namespace torvik {

namespace {
const float kRadToDeg = units::RAD2DEG;
}

// The version is kept as a plain pointer and not deleted here. newSurface still reads it, so it
// has to stay valid at least until compile has run.
Wing::Wing(const Version* version, bool mirror) : _version(version), _mirror(mirror) {}

// The wing owns its sections and their surfaces. Pointers given out by addToModel, getSurface and
// getControlSurface dangle once it is destroyed, so the wing must outlive their users.
Wing::~Wing()
{
    for (Section* s : _sections) {
        for (Strip& st : s->strips) delete st.surface;
        delete s;
    }
}

// Base, chord and incidence count for the first section only; later ones take these from the
// section before. The returned index is what the section setters expect; they do not check its
// range.
int Wing::addSection(const float* base, float chord, float length, float taper, float sweep,
                     float dihedral, float twist, float camber, float inducedDrag,
                     float incidence)
{
    Section* s = new Section;
    s->index = static_cast<int>(_sections.size());
    if (_sections.empty()) {
        Math::set3(base, s->root);
        s->chord = chord;
        s->incidence = incidence;
        Math::set3(base, _base);
    } else {
        // Later sections continue from the previous tip.
        const Section* prev = _sections.back();
        Math::set3(prev->tip, s->root);
        s->chord = prev->tipChord;
        // Twist carries over: a section with 2 degrees of incidence and -3 of twist lets the next
        // one start at -1 degree.
        s->incidence = prev->incidence + prev->twist;
    }
    s->length = length;
    s->taper = taper;
    s->sweep = sweep;
    s->dihedral = dihedral;
    s->twist = twist;
    s->camber = camber;
    s->inducedDrag = inducedDrag;

    // Span axis along the swept, raised leading edge.
    float t = std::tan(sweep), c = std::cos(dihedral), sn = std::sin(dihedral);
    // Dividing by n gives the axis unit length, since the squares of -t, c and sn add up to 1 +
    // t².
    float n = std::sqrt(1 + t * t);
    float* o = s->orient;
    o[3] = -t / n; o[4] = c / n; o[5] = sn / n;
    o[6] = 0; o[7] = -sn; o[8] = c;
    // The third row is already perpendicular to the span axis, because the products -c·sn and sn·c
    // cancel. The cross product of the two therefore completes an orthonormal frame.
    Math::cross3(o + 3, o + 6, o);
    // Reflects the frame in the y = 0 plane by changing the sign of the elements where either the
    // row or the column is y, but not both (1, 3, 5 and 7). Flipping rows and columns together
    // keeps the result a proper rotation.
    for (int i = 0; i < 9; ++i) {
        int r = i / 3, col = i % 3;
        float sign = ((r == 1) != (col == 1)) ? -1.0f : 1.0f;
        s->mirrorOrient[i] = sign * o[i];
    }

    // The length runs along the slanted span axis, while extent keeps only its y part: a length of
    // 10 at 60 degrees of dihedral without sweep has an extent of 5.
    for (int i = 0; i < 3; ++i) s->tip[i] = s->root[i] + length * o[3 + i];
    s->tipChord = s->chord * taper;
    s->meanChord = (taper + 1) * s->chord / 2;
    s->extent = std::fabs(s->tip[1] - s->root[1]);

    // A serves both the length of the mean aerodynamic chord and its distance d from the root.
    // With taper 1, A is 1/4, the MAC equals the chord and d is half the extent; with taper 0, A
    // is 1/6, the MAC is 2/3 of the chord and d a third of the extent.
    float A = (taper + 0.5f) / ((taper + 1) * 3);
    s->mac[3] = s->chord - 2 * s->chord * (1 - taper) * A;
    float d = 2 * std::fabs(s->tip[1] - s->root[1]) * A;
    // Sweep moves the tip towards negative x, so adding half the MAC length gives the front end of
    // a chord centred on the line from root to tip.
    s->mac[0] = s->root[0] + s->mac[3] / 2 - std::tan(sweep) * d;
    s->mac[1] = s->root[1] + d;
    s->mac[2] = s->root[2] + std::tan(dihedral) * d;

    // That line is swept by the given angle, and the leading edge falls back by half the chord
    // lost to taper on top of it. With no sweep, chord 2, taper 0.5 and length 5 the result is
    // atan(0.1), about 5.7 degrees. A length of zero would divide by zero, hence the 0.
    s->sweepLE = length != 0
        ? std::atan((std::sin(sweep) + (1 - taper) * s->chord / (2 * length)) / std::cos(sweep))
        : 0.0f;

    float w = s->extent * s->meanChord;
    if (_sections.empty()) {
        for (int i = 0; i < 4; ++i) _mac[i] = s->mac[i];
        _length = s->extent;
        _area = w;
        _smc = s->meanChord;
        _sweepMin = _sweepMax = s->sweepLE;
    } else {
        // The wing's MAC is the mean of the section MACs weighted by area, so _area must hold the
        // old sum until the loop is done. MAC lengths of 2 and 1 on areas of 6 and 2 give (12 + 2)
        // / 8 = 1.75.
        float total = _area + w;
        // Two sections without area keep the first MAC rather than 0/0.
        if (total != 0)
            for (int i = 0; i < 4; ++i) _mac[i] = (_mac[i] * _area + s->mac[i] * w) / total;
        _length += s->extent;
        _area = total;
        _smc = _smc * s->meanChord * 0.5f;
        _sweepMin = std::min(_sweepMin, s->sweepLE);
        _sweepMax = std::max(_sweepMax, s->sweepLE);
    }
    _sections.push_back(s);

    Math::set3(s->tip, _tip);
    // Measured from the plane y = 0, so an offset of the base counts too: a base at y = 0.5 with
    // an extent of 5 gives a span of 11.
    _span = 2 * _tip[1];
    if (_area > 0) _aspectRatio = _span * _span / _area;
    float rootChord = _sections.front()->chord;
    _taper = rootChord != 0 ? s->tipChord / rootChord : 0.0f;
    return s->index;
}

// Only stores the values. newSurface copies them into each surface, so a call after compile does
// not reach the existing strips.
void Wing::setSectionStallParams(int section, float aoa, float width, float peak)
{
    Section* s = _sections[section];
    s->stallAoa = aoa;
    s->stallWidth = width;
    s->stallPeak = peak;
}

// Start and end are fractions of the section's length and become cutting points in compile. A
// control that is never set keeps 0 for both and so covers no strip.
void Wing::setFlapParams(int section, int kind, float start, float end, float lift, float drag,
                         float aoa)
{
    Control& c = _sections[section]->controls[kind];
    c.start = start;
    c.end = end;
    c.lift = lift;
    c.drag = drag;
    c.aoa = aoa;
}

// Stored only, as newSurface does not read it. The scale reaches the surfaces with the next
// multiplyDragCoefficient.
void Wing::setSectionDrag(int section, float scale) { _sections[section]->dragScale = scale; }

// Makes one surface, files it under the section's strips, which own it, and lists it again under
// each control kind that covers it.
Surface* Wing::newSurface(Section& s, const float* pos, const float* orient, float chord,
                          float area, float twist, bool kinds[4])
{
    Surface* sf = new Surface(_version, pos, area);
    sf->setOrientation(orient);
    sf->setChord(chord);
    sf->setMachCorrection(_machCorrection);
    if (_machCorrection == 1) sf->setCriticalMach(_criticalMach);

    sf->setZeroAlphaLift(s.stallPeak * s.camber);
    // The stall angle is moved down by a quarter of the stall width: an angle of 0.3 with a width
    // of 0.08 gives 0.28. With positive camber, entry 1 then gets 0.224 and a width of 0.04.
    float alpha0 = s.stallAoa - s.stallWidth / 4;
    sf->setStall(0, alpha0);
    sf->setStallWidth(0, s.stallWidth);
    sf->setStallPeak(0, s.stallPeak);
    if (s.camber > 0) {
        sf->setStall(1, 0.8f * alpha0);
        sf->setStallWidth(1, s.stallWidth / 2);
    } else {
        sf->setStall(1, alpha0);
        if (_version && _version->isVersionOrNewer(Version::TORVIK_VERSION_2017_2))
            sf->setStallWidth(1, s.stallWidth);
        else
            sf->setStall(1, s.stallWidth); // the rule older descriptions were tuned with
    }
    sf->setStallPeak(1, 1);
    for (int i = 2; i < 4; ++i) {
        sf->setStall(i, 0.2267f);
        sf->setStallWidth(i, 0.01f);
    }

    // Controls may overlap, so one strip can stand in several lists. Where both flaps cover it,
    // setFlapParams is called twice, with the values of FLAP1 last.
    for (int k = 0; k < 4; ++k) {
        if (!kinds[k]) continue;
        const Control& c = s.controls[k];
        if (k == FLAP0 || k == FLAP1) sf->setFlapParams(c.lift, c.drag);
        else if (k == SLAT) sf->setSlatParams(c.aoa, c.drag);
        else sf->setSpoilerParams(c.lift, c.drag);
        s.controlSurfaces[k].push_back(sf);
    }
    sf->setInducedDrag(s.inducedDrag);
    sf->setTwist(twist);
    s.strips.push_back({sf, area});
    return sf;
}

void Wing::compile()
{
    for (Section* sp : _sections) {
        Section& s = *sp;
        if (!s.strips.empty()) return; // compiled before

        // Every control edge becomes a cut, so that a strip lies either wholly inside a control or
        // wholly outside. A flap over 0.2 to 0.6 and a spoiler over 0.5 to 0.7 give 0, 0.2, 0.5,
        // 0.6, 0.7 and 1. The sort has to come first because unique removes only neighbouring
        // duplicates.
        std::vector<float> cuts = {0, 1};
        for (const Control& c : s.controls) {
            cuts.push_back(c.start);
            cuts.push_back(c.end);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

        // A section of no length or no chord has nothing to cut into strips.
        if (!(s.length > 0) || !(s.meanChord > 0)) continue;

        for (size_t ci = 0; ci + 1 < cuts.size(); ++ci) {
            float a = cuts[ci], b = cuts[ci + 1];
            // No control edge lies between two neighbouring cuts, so testing the middle decides
            // for the whole gap and avoids comparing equal edges.
            float mid = (a + b) / 2;
            bool kinds[4];
            for (int k = 0; k < 4; ++k)
                kinds[k] = s.controls[k].start < mid && mid < s.controls[k].end;

            // Rounds up so that strips are at most one mean chord wide: half of a section of
            // length 6 with mean chord 2 needs 1.5, so it gets 2 strips of 1.5 each.
            int n = static_cast<int>(std::ceil((b - a) / (s.meanChord / s.length)));
            // Twist is constant within a strip, so a twisted section gets at least 8 strips per
            // gap to follow the change in small steps.
            if (s.twist != 0 && n < 8) n = 8;
            if (n < 1) continue;
            float span = (b - a) * s.length / n;

            for (int k = 0; k < n; ++k) {
                float f = a + (k + 0.5f) * (b - a) / n;
                float pos[3];
                for (int i = 0; i < 3; ++i) pos[i] = s.root[i] + (s.tip[i] - s.root[i]) * f;
                float chord = (1 - (1 - s.taper) * f) * s.chord;
                float area = chord * span;
                float twist = f * s.twist;
                // The strip goes in before its mirror image. setControlPos tells the sides apart
                // by this alternation, so the order must not change.
                newSurface(s, pos, s.orient, chord, area, twist, kinds);
                if (_mirror) {
                    pos[1] = -pos[1];
                    newSurface(s, pos, s.mirrorOrient, chord, area, twist, kinds);
                }
            }
        }
    }

    // A wing incidence set before compile found no surfaces to act on, so it is applied here, on
    // top of each section's own. A value outside the limits is not applied.
    if (_incidence >= _incidenceMin && _incidence <= _incidenceMax) {
        for (Section* s : _sections)
            for (Strip& st : s->strips) st.surface->setIncidence(_incidence + s->incidence);
        if (_node) _node.setFloat("incidence-deg", kRadToDeg * _incidence);
    }
    writeProperties();
}

// Needs compile first, as it walks the strips. A strip of area 4 weighs 4 · 2 = 8. Each call adds
// the surfaces and masses again, so it is meant to run once per model.
float Wing::addToModel(std::vector<Surface*>& surfaces, RigidBody& body)
{
    float weight = 0;
    OutputNode list = _node ? _node.child("surfaces") : OutputNode();
    for (Section* s : _sections) {
        for (Strip& st : s->strips) {
            Surface* sf = st.surface;
            surfaces.push_back(sf);
            float mass = st.weight * std::sqrt(st.weight);
            float pos[3];
            sf->getPosition(pos);
            int id = body.addMass(mass, pos, true);
            weight += mass;
            if (list) {
                OutputNode n = list.child("surface", sf->getID());
                n.setFloat("c0", sf->getTotalForceCoefficient());
                n.setFloat("cdrag", sf->getDragCoefficient());
                n.setFloat("clift", sf->getLiftCoefficient());
                n.setInt("mass-id", id);
            }
        }
    }
    if (_node) _node.setFloat("weight", weight);
    return weight;
}

// The limits are inclusive. An angle outside them returns false and leaves the stored value, the
// surfaces and the output as they were.
bool Wing::setIncidence(float angle)
{
    if (angle < _incidenceMin || angle > _incidenceMax) return false;
    _incidence = angle;
    for (Section* s : _sections)
        for (Strip& st : s->strips) st.surface->setIncidence(angle + s->incidence);
    if (_node) _node.setFloat("incidence-deg", kRadToDeg * angle);
    return true;
}

void Wing::setControlPos(int kind, float left, float right)
{
    // Flaps move both ways, from -1 to 1, while spoilers and slats start at 0. A flap position of
    // -1.5 becomes -1, a spoiler position of -0.5 becomes 0.
    float lo = (kind == FLAP0 || kind == FLAP1) ? -1.0f : 0.0f;
    left = Math::clamp(left, lo, 1);
    right = Math::clamp(right, lo, 1);
    for (Section* s : _sections) {
        std::vector<Surface*>& list = s->controlSurfaces[kind];
        for (size_t i = 0; i < list.size(); ++i) {
            // Mirrored flaps and spoilers alternate strip, mirror, strip, ...
            bool mirrorSide = _mirror && kind != SLAT && (i % 2 == 1);
            // mirrorSide is false for slats, so both sides follow the left value.
            float v = mirrorSide ? right : left;
            if (kind == SPOILER) list[i]->setSpoilerPos(v);
            else if (kind == SLAT) list[i]->setSlatPos(v);
            else list[i]->setFlapPos(v);
        }
    }
}

// Any flap number other than 1 selects FLAP0. Values are held between 1 and 10 and go to both
// sides of the wing.
void Wing::setFlapEffectiveness(int flap, float value)
{
    value = Math::clamp(value, 1, 10);
    for (Section* s : _sections)
        for (Surface* sf : s->controlSurfaces[flap == 1 ? FLAP1 : FLAP0])
            sf->setFlapEffectiveness(value);
}

// The factors accumulate in dragScale, so 2 followed by 0.5 restores the former value. Each
// strip's coefficient is set afresh from that scale and its area, which keeps larger strips
// proportionally stronger.
void Wing::multiplyDragCoefficient(float k)
{
    for (Section* s : _sections) {
        s->dragScale *= k;
        for (Strip& st : s->strips) st.surface->setTotalForceCoefficient(s->dragScale * st.weight);
    }
}

// Accumulates like the drag factor, but the ratio is passed on without the strip area.
void Wing::multiplyLiftRatio(float k)
{
    for (Section* s : _sections) {
        s->liftRatio *= k;
        for (Strip& st : s->strips) st.surface->setLiftCoefficient(s->liftRatio);
    }
}

int Wing::numSurfaces() const
{
    int n = 0;
    for (const Section* s : _sections) n += static_cast<int>(s->strips.size());
    return n;
}

int Wing::numSectionSurfaces(int section) const
{
    return static_cast<int>(_sections[section]->strips.size());
}

// Counts one side and the section as a whole: the rounding up in each gap, the minimum of 8 for
// twist and the mirrored strips are not included. Length 6 with mean chord 2 gives 3.
double Wing::sectionStripCount(int section) const
{
    const Section& s = *_sections[section];
    if (!(s.length > 0) || !(s.meanChord > 0)) return 0;
    return std::ceil(static_cast<double>(s.length) / s.meanChord);
}

Surface* Wing::getSurface(int section, int index) const
{
    return _sections[section]->strips[index].surface;
}

int Wing::numControlSurfaces(int kind) const
{
    int n = 0;
    for (const Section* s : _sections) n += static_cast<int>(s->controlSurfaces[kind].size());
    return n;
}

// The index, which must not be negative, runs on through the sections: with 4 and 6 surfaces,
// index 5 is number 1 of the second section. Past the end the result is null.
Surface* Wing::getControlSurface(int kind, int index) const
{
    for (const Section* s : _sections) {
        int n = static_cast<int>(s->controlSurfaces[kind].size());
        if (index < n) return s->controlSurfaces[kind][index];
        index -= n;
    }
    return nullptr;
}

void Wing::getBase(float* out) const { Math::set3(_base, out); }
void Wing::getTip(float* out) const { Math::set3(_tip, out); }
void Wing::getMAC(float* out) const { Math::set3(_mac, out); }

void Wing::writeProperties() const
{
    if (!_node) return;
    if (!_sections.empty()) _node.setFloat("root-chord", _sections.front()->chord);
    _node.setFloat("tip-x", _tip[0]);
    _node.setFloat("tip-y", _tip[1]);
    _node.setFloat("tip-z", _tip[2]);
    _node.setFloat("base-x", _base[0]);
    _node.setFloat("base-y", _base[1]);
    _node.setFloat("base-z", _base[2]);
    _node.setFloat("taper", _taper);
    _node.setFloat("wing-span", _span);
    _node.setFloat("wing-area", _area);
    _node.setFloat("aspect-ratio", _aspectRatio);
    _node.setFloat("standard-mean-chord", _smc);
    _node.setFloat("mac", _mac[3]);
    _node.setFloat("mac-x", _mac[0]);
    _node.setFloat("mac-y", _mac[1]);
    _node.setFloat("mac-z", _mac[2]);

    float drag = 0;
    for (const Section* s : _sections) {
        OutputNode n = _node.child("section", s->index);
        n.setInt("surface-count", static_cast<int>(s->strips.size()));
        n.setFloat("base-x", s->root[0]);
        n.setFloat("base-y", s->root[1]);
        n.setFloat("base-z", s->root[2]);
        n.setFloat("chord", s->chord);
        n.setFloat("incidence-deg", kRadToDeg * s->incidence);
        n.setFloat("mac", s->mac[3]);
        n.setFloat("mac-x", s->mac[0]);
        n.setFloat("mac-y", s->mac[1]);
        n.setFloat("mac-z", s->mac[2]);
        drag += s->dragScale;
    }
    // Puts the weight outputs at unit 1, so writeWeights has to be called again after this method
    // if another unit is to stand.
    writeWeights(1);
    _node.setFloat("drag", drag);
}

// Sums area^1.5 per section before scaling: strips of area 4 and 1 give 8 + 1 = 9, and with a unit
// of 2 the section shows 18.
void Wing::writeWeights(float unit) const
{
    if (!_node) return;
    float weight = 0;
    for (const Section* s : _sections) {
        float w = 0;
        for (const Strip& st : s->strips) w += st.weight * std::sqrt(st.weight);
        w *= unit;
        _node.child("section", s->index).setFloat("weight", w);
        weight += w;
    }
    _node.setFloat("weight", weight);
}

void Wing::printSectionInfo() const
{
    std::printf("#wing sections: %d\n", static_cast<int>(_sections.size()));
    for (const Section* s : _sections) {
        std::printf("Section %d base point: x=\"%.3f\" y=\"%.3f\" z=\"%.3f\" chord=\"%.3f\" "
                    "incidence=\"%.1f\" (at section root in deg)\n",
                    s->index, s->root[0], s->root[1], s->root[2], s->chord,
                    s->incidence * kRadToDeg);
    }
}

} // namespace torvik

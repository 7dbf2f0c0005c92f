// torvik: reads a Torvik aircraft description, compiles and trims the
// airplane and prints the solution report or one table probing the solved
// airplane over angle of attack, speed or altitude, or its mass distribution.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zentor/misc/ZTPath.hxx>

#include "Airplane.hxx"
#include "Atmosphere.hxx"
#include "Math.hxx"
#include "OVFDM.hxx"
#include "Program.hxx"
#include "RigidBody.hxx"
#include "Units.hxx"
#include "Wing.hxx"

using namespace torvik;

namespace {

const float KTS2MPS = units::KTS2MPS;
const float DEG2RAD = units::DEG2RAD;
const float RAD2DEG = units::REPORT_RAD2DEG;
// Accelerations are printed in g of 9.8 m/s², the gravity the model pulls
// with (Model and Airplane); the thrust-to-weight ratios of the report use
// 9.81 as they always have.
constexpr double ACC2G = 1 / 9.8;
static_assert(ACC2G == 0.1020408163265306, "1 / 9.8");

// Returns 1 so that run can end with it directly, which makes a request for help end with a
// nonzero status as well.
int usage()
{
    static const char* const lines[] = {
        "Usage: \n",
        "  torvik <aircraft.xml> [-g [-a meters] [-s kts] [-approach | -cruise] ]\n",
        "  torvik <aircraft.xml> [-d [-a meters] [-approach | -cruise] ]\n",
        "  torvik <aircraft.xml> [-m] [-h] [--min-speed]\n",
        "  torvik <aircraft.xml> [-test] [-a meters] [-s kts] [-approach | -cruise] ]\n",
        "                       -g print lift/drag table: aoa, lift, drag, lift/drag \n",
        "                       -d print drag over TAS: kts, drag\n",
        "                       -D print kts at lowest drag at specified altitude\n",
        "                       --aD print kts at lowest drag at different altitudes\n",
        "                       -a set altitude in meters!\n",
        "                       -s set speed in knots\n",
        "                       -m print mass distribution table: id, x, y, z, mass \n",
        "                     Options to generate LD curve and greater detailed plotting\n",
        "  torvik <aircraft.xml> [--detailed-graph] [--detailed-drag]\n",
        "  torvik <aircraft.xml> [--detailed-min-speed -approach]\n",
        "  torvik <aircraft.xml> [--detailed-min-speed -cruise]\n",
        "                       -test print summary and output like -g -m \n",
    };
    for (const char* l : lines) std::fputs(l, stderr);
    return 1;
}

// The airplane's acceleration (gravity included) in the air-path frame at an
// angle of attack and a speed.
void calcAeroForces(Airplane* a, float aoa, float speed, float* out)
{
    // Describes steady, straight flight: velocity along x only, with no rotation and no
    // acceleration. Altitude is not a parameter, so the caller has to set the atmosphere and the
    // controls before probing.
    State s;
    s.pos[0] = 0;
    s.pos[1] = 0;
    s.pos[2] = 1;
    // Rotation about the y axis. The first row, the body's x axis, is (cos, 0, sin), so a positive
    // angle raises the nose while the velocity stays level; at angle 0 this is the identity.
    const float c = std::cos(aoa), sn = std::sin(aoa);
    const float orient[9] = {c, 0, sn, 0, 1, 0, -sn, 0, c};
    for (int i = 0; i < 9; ++i) s.orient[i] = orient[i];
    s.v[0] = speed;
    s.v[1] = s.v[2] = 0;
    for (int i = 0; i < 3; ++i) s.rot[i] = s.acc[i] = s.racc[i] = 0;

    Model* model = a->getModel();
    RigidBody* body = model->getBody();
    // The order matters: the body is reset before calcForces works out this state, and the total
    // force is read from it only afterwards.
    body->reset();
    model->initIteration();
    model->calcForces(&s);

    float acc[3] = {0, 0, 0};
    const float m = body->getTotalMass();
    // Without mass the acceleration stays zero instead of dividing by zero, and liftOf then
    // reports 1.
    if (m > 0) Math::mul3(1 / m, body->getForce(), acc);
    // The transposed matrix turns the result from body axes back into the air path, where x lies
    // along the velocity and z is at right angles to it.
    Math::tmul33(s.orient, acc, out);
}

// In units of the airplane's weight. Gravity is part of the acceleration, so adding 1 leaves the
// lift alone: level flight with 0 gives 1, and free fall with -9.8 gives 0.
float liftOf(const float* acc) { return static_cast<float>(acc[2] * ACC2G + 1); }
// Also in units of weight, positive when the airplane is slowed: an acceleration of -0.98 along
// the path gives 0.1.
float dragOf(const float* acc) { return static_cast<float>(acc[0] * -ACC2G); }

// Leaves the atmosphere alone; a caller that needs a certain altitude sets it separately, as
// printMinSpeed does.
void applyConfig(Airplane* a, int config)
{
    a->applyControlSettings(a->getConfiguration(config).controls);
    a->getModel()->getBody()->recalc();
}

// Prepares the model for a series of probes. With Configuration::NONE the controls stay as they
// were and only the altitude changes. The messages go to stderr, so a table redirected from stdout
// does not contain them.
void setConfigControls(Airplane* a, int config, float altitude)
{
    a->getModel()->atmosphere().setStandard(altitude);
    if (config == Configuration::APPROACH) {
        std::fputs("Setting approach controls.\n", stderr);
        a->applyControlSettings(a->getConfiguration(config).controls);
    } else if (config == Configuration::CRUISE) {
        std::fputs("Setting cruise controls.\n", stderr);
        a->applyControlSettings(a->getConfiguration(config).controls);
    }
    a->getModel()->getBody()->recalc();
}

// Tries each whole speed from 50 to 599 knots, looks for the angle of attack at which the vertical
// acceleration vanishes, and keeps the speed with the lowest total. The results come back through
// the three pointers, which must not be null.
void findBestSpeed(Airplane* a, float altitude, int config, bool verbose, float* bestKts,
                   float* bestDrag, float* bestAoA)
{
    *bestDrag = 1000000000;
    *bestKts = 0;
    *bestAoA = 0;
    for (float kts = 50; kts < 600; kts += 1) {
        setConfigControls(a, config, altitude);
        // The search starts afresh at 0 degrees for each speed, so no result depends on the speed
        // before it.
        float aoa = 0, step = 10;
        float acc[3];
        // Halving search: the angle goes down while the airplane accelerates upwards, up while it
        // sinks, and each step is half the last. Sinking at 0 leads to 10, climbing there to 5,
        // and climbing again to 2.5. The steps add up to less than 20 degrees, so an equilibrium
        // beyond that is not reached. It ends after 14 probes, when the step falls below 0.001.
        while (step >= 0.001f) {
            calcAeroForces(a, aoa * DEG2RAD, kts * KTS2MPS, acc);
            if (acc[2] > 0)
                aoa -= step;
            else if (acc[2] < 0)
                aoa += step;
            step /= 2;
        }
        // The drag is the last probe's, the AoA the one that probe moved to.
        const float drag = static_cast<float>(acc[0] / -9.8);
        const float induced = std::tan(aoa * DEG2RAD) * 9.8f;
        const float total = drag + induced;
        if (verbose)
            std::printf("acc=(% 10.4f % 10.2g % 10.4f). alt=% 10.4f kts=% 10.4f: aoa_deg=% 10.4f "
                        "drag=% 10.4f idrag=% 10.4f drag_total=% 10.4f\n",
                        acc[0], acc[1], acc[2], altitude, kts, aoa, drag, induced, total);
        // The strict comparison keeps the slower of two speeds with equal totals.
        if (total < *bestDrag) {
            *bestKts = kts;
            *bestDrag = total;
            *bestAoA = aoa;
        }
    }
}

// The id is the index of the mass in the body. Masses are listed as they stand at the time of the
// call, so in the -test output they follow the configuration applied for the graph. The last line
// ends without a line break.
void printMassTable(Airplane* a)
{
    RigidBody* body = a->getModel()->getBody();
    std::printf("id\tposx\tposy\tposz\tmass\n");
    float total = 0;
    for (int i = 0; i < body->numMasses(); ++i) {
        float p[3];
        body->getMassPosition(i, p);
        const float m = body->getMass(i);
        std::printf("%d\t%.3f\t%.3f\t%.3f\t%.3f\n", i, p[0], p[1], p[2], m);
        total += m;
    }
    std::printf("Total mass: %g", total);
}

// Only reads the solved airplane and applies no configuration. run also calls it after a failed
// solution, so the figures may come from an airplane that was not trimmed.
void printReport(Airplane* a)
{
    RigidBody* body = a->getModel()->getBody();
    float cg[3];
    body->getCG(cg);
    body->recalc();
    float I[9];
    body->getInertiaMatrix(I);

    std::printf("==========================\n");
    std::printf("= Torvik solution results =\n");
    std::printf("==========================\n");
    std::printf("Iterations        : %d\n", a->getIterations());
    std::printf("Drag Coefficient  : %.3f\n", a->getDragFactor() * 1000);
    std::printf("Lift Ratio        : %.3f\n", a->getLiftRatio());
    std::printf("Cruise AoA        : %.2f deg\n", a->getCruiseAoA() * RAD2DEG);
    std::printf("Tail Incidence    : %.2f deg\n", a->getTailIncidence() * RAD2DEG);
    std::printf("Approach Elevator : %.3f\n\n", a->getApproachElevator());
    std::printf("CG                : x:%.3f, y:%.3f, z:%.3f\n", cg[0], cg[1], cg[2]);

    // Without a wing only the solver results, the CG and the inertia are printed. The block uses
    // the tail as well as the wing, so hasWing has to hold for both.
    if (a->hasWing()) {
        Wing* wing = a->getWing();
        Wing* tail = a->getTail();
        float mac[3];
        wing->getMAC(mac);
        const float maxThrust = a->getMaxThrust();
        std::printf("Wing MAC          : (x:%.3f, y:%.3f), length:%.3f \n", mac[0], mac[1],
                    wing->getMACLength());
        std::printf("hard limit CG-x   : %.3f m\n", a->getCGHardLimitFront());
        std::printf("soft limit CG-x   : %.3f m\n", a->getCGSoftLimitFront());
        std::printf("CG-x              : %.3f m\n", cg[0]);
        // The position comes as a fraction of the MAC and is shown in percent, 0.25 as 25%.
        std::printf("CG-x rel. MAC     : %3.0f%%\n", a->getCGMAC() * 100);
        std::printf("soft limit CG-x   : %.3f m\n", a->getCGSoftLimitAft());
        std::printf("hard limit CG-x   : %.3f m\n", a->getCGHardLimitAft());
        std::printf("\n");
        std::printf("wing lever        : %.3f m\n", a->getLeverArm(wing));
        std::printf("tail lever        : %.3f m\n", a->getLeverArm(tail));
        std::printf("\n");
        std::printf("max thrust        : %.2f kN\n", maxThrust / 1000);
        // The weights are in kilograms, so they are turned into newtons before dividing: 9810 N of
        // thrust on 2000 kg gives 0.50.
        std::printf("thrust/empty      : %.2f\n", maxThrust / (a->getEmptyWeight() * 9.81f));
        std::printf("thrust/mtow       : %.2f\n", maxThrust / (a->getMTOW() * 9.81f));
        std::printf("\n");
        std::printf("wing span         : %.2f m\n", a->getWingSpan());
        std::printf("sweep lead. edge  : %.1f .. %.1f deg\n",
                    wing->getSweepLeadingEdgeMin() * RAD2DEG,
                    wing->getSweepLeadingEdgeMax() * RAD2DEG);
        std::printf("wing area         : %.2f m^2\n", a->getWingArea());
        std::printf("wing load empty   : %.2f kg/m^2 (Empty %.0f kg)\n",
                    a->getWingLoad(a->getEmptyWeight()), a->getEmptyWeight());
        std::printf("wing load MTOW    : %.2f kg/m^2 (MTOW  %.0f kg)\n",
                    a->getWingLoad(a->getMTOW()), a->getMTOW());
        std::printf("\n");
        std::printf("tail span         : %.3f m\n", tail->getSpan());
        std::printf("tail area         : %.3f m^2\n", tail->getArea());
        std::printf("\n");
        wing->printSectionInfo();
    }

    std::printf("\nInertia Tensor [kg*m^2], ( Angular Moments ) Origo at CG:\n\n");
    std::printf("                           Effect on Axis\n");
    std::printf("                      x Roll  y Pitch    z Yaw\n");
    std::printf("Impulse  x    Roll   %7.0f  %7.0f  %7.0f\n", I[0], I[1], I[2]);
    std::printf("  on     y   Pitch   %7.0f  %7.0f  %7.0f\n", I[3], I[4], I[5]);
    std::printf(" Axis    z     Yaw   %7.0f  %7.0f  %7.0f\n", I[6], I[7], I[8]);
}

// Takes the speed in knots and the altitude in metres. The angles run in tenths of a degree, and
// the last column is the ratio of the two before it.
void printDetailedGraph(Airplane* a, int config, float altitude, float speed)
{
    setConfigControls(a, config, altitude);
    std::printf("aoa\tlift\tdrag\tLD\n");
    // The step is added in double and rounded to float each time. The small errors add up, so the
    // last row can fall slightly beside a round value.
    for (float aoa = -2; aoa <= 25; aoa = static_cast<float>(aoa + 0.1)) {
        float acc[3];
        calcAeroForces(a, aoa * DEG2RAD, speed * KTS2MPS, acc);
        const float lift = liftOf(acc), drag = dragOf(acc);
        std::printf("%-2.1f\t%-2.3f\t%-2.3f\t%-2.3f\n", aoa, lift, drag, lift / drag);
    }
}

// Covers whole degrees far past the stall, from -15 to 90, and ends with the extremes as comment
// lines starting with #.
void printLiftDragTable(Airplane* a, int config, float altitude, float speed)
{
    setConfigControls(a, config, altitude);
    std::printf("aoa\tlift\tdrag\n");
    // The maxima start at 0, so if no lift above zero is found the summary shows 0 at 0 degrees.
    // Strict comparisons below keep the first of several equal values.
    float clMax = 0, cdMin = 1000000, ldMax = 0;
    int clAoA = 0, cdAoA = 0, ldAoA = 0;
    for (int deg = -15; deg <= 90; ++deg) {
        float acc[3];
        calcAeroForces(a, deg * DEG2RAD, speed * KTS2MPS, acc);
        const float lift = liftOf(acc), drag = dragOf(acc), ld = lift / drag;
        std::printf("%2d\t%.4f\t%.4f\n", deg, lift, drag);
        if (lift > clMax) { clMax = lift; clAoA = deg; }
        if (drag < cdMin) { cdMin = drag; cdAoA = deg; }
        if (ld > ldMax) { ldMax = ld; ldAoA = deg; }
    }
    std::printf("# cl_max %.4f at %d deg\n", clMax, clAoA);
    std::printf("# cd_min %.4f at %d deg\n", cdMin, cdAoA);
    std::printf("# ld_max %.4f at %d deg\n", ldMax, ldAoA);
}

// Varies the speed at the fixed cruise angle of attack, from 15 to 150 knots. Lift is not balanced
// against weight here, unlike in findBestSpeed, so the minimum is that of the drag at this one
// attitude.
void printDragTable(Airplane* a, int config, float altitude)
{
    setConfigControls(a, config, altitude);
    std::printf("#kts, drag\n");
    float cdMin = 1000000;
    int cdKts = 0;
    for (int kts = 15; kts <= 150; ++kts) {
        float acc[3];
        calcAeroForces(a, a->getCruiseAoA(), kts * KTS2MPS, acc);
        const float drag = dragOf(acc);
        std::printf("%d %g\n", kts, drag);
        if (drag < cdMin) { cdMin = drag; cdKts = kts; }
    }
    std::printf("# cd_min %g at %d kts\n", cdMin, cdKts);
}

// The same probe as printDragTable in steps of a tenth of a knot from 0 to 100, without the search
// for the minimum.
void printDetailedDrag(Airplane* a, int config, float altitude)
{
    setConfigControls(a, config, altitude);
    std::printf("knots\tdrag\n");
    for (float kts = 0; kts <= 100; kts = static_cast<float>(kts + 0.1)) {
        float acc[3];
        calcAeroForces(a, a->getCruiseAoA(), kts * KTS2MPS, acc);
        std::printf("%-2.3f\t%-2.3f\n", kts, dragOf(acc));
    }
}

// Runs the whole speed search for each of 50 altitudes from 0 to 49000 ft, which makes it far
// slower than a single -D run.
void printBestSpeeds(Airplane* a, int config)
{
    for (int ft = 0; ft <= 49000; ft += 1000) {
        // Feet to inches to centimetres to metres: 1000 ft become 304.8 m. The setters further
        // down expect metres.
        const float alt = static_cast<float>(ft * 12 * 2.54 / 100);
        float kts, drag, aoa;
        findBestSpeed(a, alt, config, false, &kts, &drag, &aoa);
        std::printf("altitude=% 6ift: best_speed=%gkts best_aoa=%.2fdeg drag=%g\n", ft, kts, aoa,
                    drag);
    }
}

// For each angle of attack, finds the lowest speed at which the vertical acceleration turns
// positive, that is, where lift exceeds weight. An angle that does not get there by 180 knots
// produces no row.
void printMinSpeed(Airplane* a, float altitude, bool detailed)
{
    // The trim setting is added to the cruise configuration itself and stays there after this
    // function. It has to come before applyConfig, which reads the list of settings.
    a->addControlSetting(Configuration::CRUISE, "/controls/flight/elevator-trim", 0.7f);
    a->getModel()->atmosphere().setStandard(altitude);
    std::fputs("Setting cruise controls.\n", stderr);
    applyConfig(a, Configuration::CRUISE);
    std::printf("aoa\tknots\tlift\n");
    float acc[3];
    if (!detailed) {
        for (int aoa = 0; aoa <= 20; ++aoa)
            for (int kts = 15; kts <= 180; ++kts) {
                calcAeroForces(a, aoa * DEG2RAD, kts * KTS2MPS, acc);
                // Speeds rise, so the first hit is the lowest one and the break moves on to the
                // next angle.
                if (acc[2] > 0) {
                    std::printf("%d\t%d\t%f\n", aoa, kts, acc[2]);
                    break;
                }
            }
        return;
    }
    // Tenth steps in both directions mean up to about 1800 probes per angle, against 166 in the
    // coarse table.
    for (float aoa = -2; aoa <= 25; aoa = static_cast<float>(aoa + 0.1))
        for (float kts = 0; kts <= 180; kts = static_cast<float>(kts + 0.1)) {
            calcAeroForces(a, aoa * DEG2RAD, kts * KTS2MPS, acc);
            if (acc[2] > 0) {
                std::printf("%-2.1f \t %-2.3f \t %-2.3f\n", aoa, kts, acc[2] * 100 + 100);
                break;
            }
        }
}

// The modifiers a mode reads.
struct Modifiers {
    bool altitude = false, speed = false, config = false;
};

// Fills in which modifiers a mode accepts and its default altitude in metres and speed in knots.
// It must run before the arguments are read, or the defaults would overwrite them. False means
// that the mode takes no modifiers, and nothing is changed.
bool modeModifiers(const std::string& mode, Modifiers* m, float* alt, float* speed)
{
    if (mode == "-test" || mode == "--detailed-graph" || mode == "-g") {
        *m = {true, true, true};
        *alt = 5000;
        *speed = 100;
    } else if (mode == "--detailed-drag" || mode == "-d" || mode == "-D" || mode == "--aD") {
        *m = {true, false, true};
        *alt = 2000;
    } else if (mode == "--detailed-min-speed" || mode == "--min-speed") {
        *m = {true, false, true};
        *alt = 10;
    } else {
        return false;
    }
    return true;
}

// Loads the description, solves the airplane and then prints the report or the output of one mode.
// The result serves as the exit status: 1 for wrong usage, a parse error or a failed solution,
// otherwise 0.
int run(int argc, char** argv, OVFDM& fdm)
{
    // The count is tested first, so argv[1] is read only when it exists.
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) return usage();

    const bool parseError = !loadDescription(fdm, ZTPath(argv[1]));

    Airplane* a = fdm.getAirplane();
    // The mode is the second argument and nothing else; modifiers are looked for from the third
    // on.
    const std::string mode = argc > 2 ? argv[2] : "";
    bool verbose = mode == "-v";
    // The tweak and the iteration limit steer the solver, so they have to be set before compile.
    // With exactly four arguments argv[3] is known to exist.
    if (argc == 4 && mode == "--tweak") {
        a->setSolverTweak(static_cast<float>(std::atof(argv[3])));
        a->setMaxIterations(2000);
        verbose = true;
    }
    // -v and --tweak select no table below, so after a successful solution what they show comes
    // from this call.
    a->compile(verbose);

    // A file that did not parse completely, or an aircraft the solver could
    // not trim, must not end in success (the report is printed all the same).
    const int status = parseError || a->getFailureMsg() ? 1 : 0;
    if (const char* failure = a->getFailureMsg()) std::printf("SOLUTION FAILURE: %s\n", failure);
    // A failed solution gets the report whatever the mode, since tables probing an untrimmed
    // airplane would mean little. A call with just the file name gets it too.
    if (a->getFailureMsg() || argc < 3) {
        printReport(a);
        return status;
    }

    Modifiers mods;
    float alt = 0, speed = 0;
    int config = Configuration::NONE;
    // Each modifier counts only if the mode accepts it. With -d, for instance, -s is refused and
    // leads to the usage text, because that table steps through the speeds itself.
    if (modeModifiers(mode, &mods, &alt, &speed)) {
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "-a" && mods.altitude) {
                // The value is taken along by advancing i, so it is not read as a modifier in the
                // next round. If -a comes last without a value, the default stays; text that is
                // not a number becomes 0 through atof.
                if (i + 1 < argc) alt = static_cast<float>(std::atof(argv[++i]));
            } else if (arg == "-s" && mods.speed) {
                if (i + 1 < argc) speed = static_cast<float>(std::atof(argv[++i]));
            } else if (arg == "-approach" && mods.config) {
                config = Configuration::APPROACH;
            } else if (arg == "-cruise" && mods.config) {
                config = Configuration::CRUISE;
            } else {
                return usage();
            }
        }
    }

    // Joins three outputs under headings. The report comes first, while the solver's state still
    // stands, because the graph applies the chosen configuration and altitude to the model.
    if (mode == "-test") {
        printReport(a);
        std::printf("\n#-- lift, drag at altitude %.0f meters, %.0f knots, Config %d --\n", alt,
                    speed, config);
        printDetailedGraph(a, config, alt, speed);
        std::printf("\n#-- mass distribution --\n");
        printMassTable(a);
    } else if (mode == "--detailed-graph") {
        printDetailedGraph(a, config, alt, speed);
    } else if (mode == "--detailed-drag") {
        printDetailedDrag(a, config, alt);
    } else if (mode == "--detailed-min-speed") {
        printMinSpeed(a, alt, true);
    } else if (mode == "-g") {
        printLiftDragTable(a, config, alt, speed);
    } else if (mode == "-d") {
        printDragTable(a, config, alt);
    } else if (mode == "-D") {
        float kts, drag, aoa;
        // Verbose, so the balance found at each speed is printed before the summary; --aD runs the
        // same search silently and prints one line per altitude.
        findBestSpeed(a, alt, config, true, &kts, &drag, &aoa);
        std::printf("altitude=%gm: best speed=%g best_aoa_deg=%g drag=%g\n", alt, kts, aoa, drag);
    } else if (mode == "--aD") {
        printBestSpeeds(a, config);
    } else if (mode == "-m") {
        printMassTable(a);
    } else if (mode == "--min-speed") {
        printMinSpeed(a, alt, false);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) { return runWithLoader(argc, argv, run); }

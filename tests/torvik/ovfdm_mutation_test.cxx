// Seeded mutations of the bundled aircraft descriptions: every mutant either
// loads and compiles to finite results (or a failure text), or ends with a
// fatal description error or a parse error; none crashes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <tests/support/read_file.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/xml/XMLVisitor.hxx>

#include <FDM/Torvik/Airplane.hxx>
#include <FDM/Torvik/Fatal.hxx>
#include <FDM/Torvik/OVFDM.hxx>
#include <FDM/Torvik/Wing.hxx>

namespace {

const char* const kElements[] = {"airplane", "approach", "cruise", "wing", "hstab", "vstab",
                                 "gear", "propeller", "piston-engine", "jet", "hitch", "tow",
                                 "winch", "control-input", "control-output", "rotor", "hook",
                                 "stall", "flap0", "tank", "weight", "ballast", "actionpt"};

// One random change: a number scaled, zeroed or negated, an attribute
// dropped, an element renamed or the text cut short.
std::string mutate(const std::string& doc, std::mt19937& rng)
{
    std::uniform_int_distribution<int> kind(0, 5);
    auto pick = [&](const std::regex& re) -> std::smatch {
        std::vector<std::smatch> all;
        for (auto it = std::sregex_iterator(doc.begin(), doc.end(), re); it != std::sregex_iterator(); ++it)
            all.push_back(*it);
        if (all.empty()) return std::smatch();
        return all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)];
    };
    switch (kind(rng)) {
    case 0: { // a numeric value changed
        static const std::regex number("=\"(-?[0-9.]+)\"");
        std::smatch m = pick(number);
        if (m.empty()) return doc;
        static const char* const factors[] = {"0", "-1", "0.5", "2", "10", "0.01"};
        const float v = std::stof(m[1].str()) *
                        std::stof(factors[std::uniform_int_distribution<int>(0, 5)(rng)]);
        return doc.substr(0, m.position(1)) + std::to_string(v) +
               doc.substr(m.position(1) + m.length(1));
    }
    case 1: { // an attribute dropped
        static const std::regex attr(" [a-zA-Z0-9_-]+=\"[^\"]*\"");
        std::smatch m = pick(attr);
        if (m.empty()) return doc;
        return doc.substr(0, m.position(0)) + doc.substr(m.position(0) + m.length(0));
    }
    case 2: { // an element renamed (start tag only: the parser may object)
        static const std::regex tag("<([a-z0-9-]+) ");
        std::smatch m = pick(tag);
        if (m.empty()) return doc;
        const char* name = kElements[std::uniform_int_distribution<int>(0, 22)(rng)];
        std::string out = doc.substr(0, m.position(1)) + name + doc.substr(m.position(1) + m.length(1));
        return out;
    }
    case 3: { // an empty element moved to the front of the document body
        static const std::regex empty("<[a-z0-9-]+ [^>]*/>");
        std::smatch m = pick(empty);
        if (m.empty()) return doc;
        std::string rest = doc.substr(0, m.position(0)) + doc.substr(m.position(0) + m.length(0));
        const size_t body = rest.find('>', rest.find("<airplane")) + 1;
        return rest.substr(0, body) + m.str() + rest.substr(body);
    }
    case 4: { // a whole element left out
        static const std::regex element(
            "<(approach|cruise|wing|hstab|vstab|gear|propeller|jet|fuselage|rotor|tank)[ >]"
            "[^]*?</\\1>|<(approach|cruise|wing|hstab|gear|fuselage|rotor|tank|ballast) [^>]*/>");
        std::smatch m = pick(element);
        if (m.empty()) return doc;
        return doc.substr(0, m.position(0)) + doc.substr(m.position(0) + m.length(0));
    }
    default: // cut short
        return doc.substr(0, std::uniform_int_distribution<size_t>(0, doc.size())(rng));
    }
}

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

} // namespace

TEST(OVFDMMutation, EveryMutantLoadsOrFailsCleanly)
{
    const char* files[] = {"Kestrel/kestrel.xml", "Swift/swift.xml", "Heron/heron.xml",
                           "Petrel/petrel.xml", "Kite/kite.xml"};
    std::mt19937 rng(20261221);
    int loaded = 0, fatal = 0, parse = 0;
    for (const char* f : files) {
        const std::string original = zttest::readFile(std::string(ZT_DATA_DIR) + "/Aircraft/" + f);
        ASSERT_FALSE(original.empty()) << f;
        for (int n = 0; n < 60; ++n) {
            std::string doc = mutate(original, rng);
            if (n % 3 == 2) doc = mutate(doc, rng);
            SCOPED_TRACE(doc);
            torvik::OVFDM fdm;
            try {
                try {
                    readXML(doc.data(), static_cast<int>(doc.size()), fdm);
                } catch (const zt_exception&) {
                    ++parse; // what was loaded is still compiled
                }
                fdm.validate();
            } catch (const torvik::FatalError&) {
                ++fatal;
                continue;
            }
            ++loaded;
            torvik::Airplane* a = fdm.getAirplane();
            a->setMaxIterations(40);
            a->compile();
            float cg[3];
            a->getModel()->getBody()->getCG(cg);
            EXPECT_TRUE(finite3(cg));
            // What the report prints is a number, solved or not.
            EXPECT_TRUE(std::isfinite(a->getDragFactor()));
            EXPECT_TRUE(std::isfinite(a->getLiftRatio()));
            EXPECT_TRUE(std::isfinite(a->getCruiseAoA()));
            EXPECT_TRUE(std::isfinite(a->getTailIncidence()));
            EXPECT_TRUE(std::isfinite(a->getApproachElevator()));
            if (a->hasWing()) {
                EXPECT_TRUE(std::isfinite(a->getCGMAC()));
                EXPECT_TRUE(std::isfinite(a->getMaxThrust()));
            }
            float inertia[9];
            a->getModel()->getBody()->recalc();
            a->getModel()->getBody()->getInertiaMatrix(inertia);
            for (float v : inertia) EXPECT_TRUE(std::isfinite(v));
        }
    }
    // The mutations reach all three outcomes.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(fatal, 0);
    EXPECT_GT(parse, 0);
}

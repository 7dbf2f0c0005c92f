/*
 * Pins down how coordinates and times are turned into text and back. Formatting is driven by
 * tables of value, format number, hemisphere letter and degree symbol, with extra cases for
 * rounding carries and for values too large for an int. Parsing is checked both for the values it
 * yields and for what it leaves alone on failure. Positions are built longitude first but written
 * latitude first, which is easy to mix up when adding cases.
 */
#include <zentor/math/ZTGeod.hxx>
#include <zentor/misc/coordinate_text.hxx>
#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace zentor;

TEST(formatCoordinateAsString, EveryFormat)
{
    struct Case {
        double value;
        // Formats 3 to 5 keep the minus sign and write no letter; the others with output drop the
        // sign and rely on the letter. Formats 6 to 9 pad whole degrees to two digits for N and S,
        // three for E and W. Numbers outside 0 to 12, and 12 itself, give empty text.
        int format;
        char letter;
        // Picks the degree sign: 0 is "*", 1 a blank, 2 the single byte B0, 3 its UTF-8 pair, and
        // 4 gives empty text.
        int symbol;
        const char* expected;
    };
    // The literals are split after the degree byte because a hex escape swallows following hex
    // digits, so \xB0 would otherwise absorb the 30.
    const Case cases[] = {
        {51.5, 0, 'N', 0, "51.500000N"},
        {-0.1, 0, 'W', 0, "0.100000W"},
        {10.99999, 1, 'N', 0, "10*59.999'N"},     // 59.9994 minutes stay
        {10.999999, 1, 'N', 0, "11*00.000'N"},    // 59.99994 minutes carry
        {10.5, 2, 'E', 3, "10\xC2\xB0" "30'00.0\"E"},
        {10.5, 2, 'E', 2, "10\xB0" "30'00.0\"E"},
        {10.5, 2, 'E', 1, "10 30'00.0\"E"},
        {12.999999, 2, 'N', 0, "13*00'00.0\"N"},  // seconds carry into minutes and degrees
        {-12.25, 3, 'S', 0, "-12.250000"},
        {-0.0, 3, 'S', 0, "0.000000"},
        {-12.25, 4, 'S', 0, "-12*15.000'"},
        {12.25, 4, 'N', 0, "12*15.000'"},
        {-12.25, 5, 'W', 0, "-12*15'00.0\""},
        {5.5, 6, 'N', 0, "05.500000N"},
        {5.5, 6, 'E', 0, "005.500000E"},
        {5.5, 7, 'S', 0, "05*30.000'S"},
        {5.5, 7, 'W', 0, "005*30.000'W"},
        {5.5, 8, 'N', 0, "05*30'00.0\"N"},
        {5.5, 8, 'E', 0, "005*30'00.0\"E"},
        {5.5125, 9, 'N', 3, "05* 30'.750N"},      // always "*" and a blank
        {5.5125, 9, 'E', 0, "005* 30'.750E"},
        {12.2166666, 9, 'E', 0, "012* 13'.000E"}, // 12.99996 minutes round up
        {51.5, 10, 'N', 3, "51.500000\xC2\xB0N"},
        {51.5, 11, 'N', 0, "5130N"},
        {51.0, 11, 'N', 0, "51N"},
        {0.5, 11, 'W', 0, "00030W"},
        {7.0, 11, 'E', 0, "007E"},
        {1.0, 12, 'N', 0, ""},
        {1.0, -1, 'N', 0, ""},
        {1.0, 0, 'N', 4, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strutils::formatCoordinateAsString(c.value, c.format, c.letter, c.symbol), c.expected)
            << c.value << " format " << c.format;
}

// Values that no int holds are written in the decimal form instead of being
// split into whole degrees and minutes.
TEST(formatCoordinateAsString, ValuesBeyondWholeDegrees)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    // These formats write the size and a letter, so negative infinity loses its sign. 3e9 is above
    // the int limit of 2147483647 and comes out without the usual padding.
    for (int format : {1, 2, 7, 8, 9, 11}) {
        EXPECT_EQ(strutils::formatCoordinateAsString(nan, format, 'N', 0), "nanN") << format;
        EXPECT_EQ(strutils::formatCoordinateAsString(-inf, format, 'W', 0), "infW") << format;
        EXPECT_EQ(strutils::formatCoordinateAsString(3e9, format, 'E', 0), "3000000000.000000E")
            << format;
    }
    // The signed formats keep the minus even in the decimal fallback.
    for (int format : {4, 5}) {
        EXPECT_EQ(strutils::formatCoordinateAsString(nan, format, 'N', 0), "nan") << format;
        EXPECT_EQ(strutils::formatCoordinateAsString(-inf, format, 'S', 0), "-inf") << format;
        EXPECT_EQ(strutils::formatCoordinateAsString(-3e9, format, 'S', 0), "-3000000000.000000")
            << format;
    }
    // The largest whole degrees an int holds still split; a value of 1e300
    // stays within the text buffer.
    EXPECT_EQ(strutils::formatCoordinateAsString(2147483646.5, 4, 'N', 0), "2147483646*30.000'");
    // Written out, 1e300 has 301 digits, so only the leading digits and the length limit are
    // checked.
    const std::string huge = strutils::formatCoordinateAsString(1e300, 11, 'N', 0);
    EXPECT_EQ(huge.compare(0, 2, "10"), 0) << huge;
    EXPECT_LT(huge.size(), 128u);
    // NaN compares false with everything, so neither coordinate counts as positive and both take
    // the letters that zero takes, S and W.
    EXPECT_EQ(strutils::formatGeodAsString(ZTGeod::fromDeg(nan, nan), 7, 0), "nanS,nanW");
}

TEST(formatGeodAsString, LatitudeThenLongitude)
{
    const ZTGeod london = ZTGeod::fromDeg(-0.1, 51.5);
    EXPECT_EQ(strutils::formatGeodAsString(london, 0, 0), "51.500000N,0.100000W");
    // 0.1 degrees is 6 minutes, hence 00006W. This format puts no comma between the two halves.
    EXPECT_EQ(strutils::formatGeodAsString(london, 11, 0), "5130N00006W");
    EXPECT_EQ(strutils::formatGeodAsString(ZTGeod(), 0, 0), "0.000000S,0.000000W");
    EXPECT_EQ(strutils::formatGeodAsString(ZTGeod::fromDeg(151.25, -33.5), 7, 0),
              "33*30.000'S,151*15.000'E");
}

TEST(parseCoordinate, Forms)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // S and W negate, in either case. A trailing "e" means east, not an exponent, while 1e999
    // overflows and is refused. Minutes or seconds with their own minus sign are refused as well.
    const Case cases[] = {
        {"51 30 N", true, 51.5},
        {"0 30 W", true, -0.5},
        {"51 30'15N", true, 51 + 30 / 60.0 + 15 / 3600.0},
        {"51 30'N", false, 0},
        {"-0 30'", true, 0.5},
        {"-10 30'", true, -10.5},
        {"51.5S", true, -51.5},
        {"12*30", true, 12.5},
        {"  12   30  ", true, 12.5},
        {"12 -30", false, 0},
        {"12 30'-5", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"1e999", false, 0},
        {"-12.25", true, -12.25},
        {"12.5e", true, 12.5},
        {"100w", true, -100},
    };
    for (const Case& c : cases) {
        // No case expects -999, so a parse that reports success without storing a value is caught.
        double v = -999;
        EXPECT_EQ(strutils::parseCoordinate(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(parseStringAsGeod, LettersDecideTheOrder)
{
    struct Case {
        const char* text;
        bool longitudeFirst;
        double lon, lat;
    };
    // Letters win over longitudeFirst; the flag matters only for bare pairs such as "10, 20",
    // which the two middle cases read both ways.
    const Case cases[] = {
        {"51.5N, 0.1W", true, -0.1, 51.5},
        {"51.5N, 0.1W", false, -0.1, 51.5},
        {"0.1W,51.5N", false, -0.1, 51.5},
        {"10, 20", true, 10, 20},
        {"10, 20", false, 20, 10},
        {"51 30 N, 0 6 W", true, -0.1, 51.5},
    };
    for (const Case& c : cases) {
        // Starts with elevation 3, so the zero check below proves that parsing resets the
        // elevation.
        ZTGeod g = ZTGeod::fromDegM(1, 2, 3);
        ASSERT_TRUE(strutils::parseStringAsGeod(c.text, &g, c.longitudeFirst)) << c.text;
        EXPECT_NEAR(g.getLongitudeDeg(), c.lon, 1e-12) << c.text;
        EXPECT_NEAR(g.getLatitudeDeg(), c.lat, 1e-12) << c.text;
        EXPECT_EQ(g.getElevationM(), 0.0);
    }
    const ZTGeod before = ZTGeod::fromDegM(1, 2, 3);
    // Some of these have a readable first half, as in "10,x", so they show that nothing is stored
    // until both halves parse. A null target is allowed and just tests the text.
    for (const char* bad : {"", "51.5N", "abc, 10", "10, ", "10,x"}) {
        ZTGeod g = before;
        EXPECT_FALSE(strutils::parseStringAsGeod(bad, &g, true)) << bad;
        EXPECT_EQ(g, before);
        EXPECT_FALSE(strutils::parseStringAsGeod(bad, nullptr, true)) << bad;
    }
    EXPECT_TRUE(strutils::parseStringAsGeod("1,2", nullptr, true));
}

TEST(parseTimeString, HoursMinutesSeconds)
{
    struct Case {
        const char* text;
        double hours;
    };
    // Pieces that are empty or unreadable count as zero. The sign covers the whole time, even for
    // "-0:30", and the lowest int must come through without being negated as an int.
    const Case cases[] = {
        {"1:30", 1.5}, {"-1:30", -1.5}, {"12", 12.0}, {"", 0.0}, {"0:0:36", 0.01},
        {"x:30", 0.5}, {"2::", 2.0},   {"-0:30", -0.5},
        {"-2147483648", -2147483648.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(strutils::parseTimeString(c.text), c.hours) << c.text;

    // Caught by hand because the message and the offending text are checked, which EXPECT_THROW
    // cannot do. FAIL covers the case where nothing is thrown.
    try {
        strutils::parseTimeString("1:2:3:4");
        FAIL();
    } catch (const zt_format_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Unable to parse time string, too many pieces");
        EXPECT_STREQ(e.getText(), "1:2:3:4");
    }
}

/*
 * The number dialled for a station is built from its code and frequency, then joined with account
 * and server into a dial string. The tests compare both with exact text, since the server finds
 * the station by that number alone. They also cover refused input, the length limits and the form
 * shown with the password hidden.
 */
#include "ovcom_calls.hxx"

#include <gtest/gtest.h>

using namespace ovcom;

namespace {

struct SettingsScope {
    // The member initialiser runs before the constructor body, so the old settings are saved
    // before they are overwritten.
    Settings saved = settings;
    SettingsScope()
    {
        settings.username = "guest";
        settings.password = "mizlu";
        settings.server = "voice.example.org";
    }
    ~SettingsScope() { settings = saved; }
};

} // namespace

TEST(OvcomDial, DialNumbers)
{
    SettingsScope scope;
    struct Case {
        double frequency;
        const char* icao;
        bool atis;
        const char* number;
    };
    // A number is "01", or "99" for ATIS, then four character codes of two digits, then the
    // frequency in kHz. Short codes are padded on the left with spaces, code 32: TSL at 112.1
    // gives 01 32 84 83 76 112100. With 1200.0 the kHz value has seven digits, making 17
    // characters, and the last is cut.
    const Case cases[] = {
        {910.0, "ZZZZ", false, "0190909090910000"},
        {112.1, "TSL", false, "0132848376112100"},
        {135.275, "KPAO", true, "9975806579135275"},
        // The nearest kHz, not the channel.
        {118.025, "EGKK", false, "0169717575118025"},
        {static_cast<float>(118.025), "EGKK", false, "0169717575118025"},
        {121.5, "K1", false, "0132327549121500"},
        // Six digits or more of kHz: the number is cut to 16 characters.
        {1200.0, "ZZZZ", false, "0190909090120000"},
        // Codes not of the form 2 to 4 letters and digits are not dialled.
        {121.5, "", false, ""},
        {121.5, "KPAOX", false, ""},
        {121.5, "K", false, ""},
        {121.5, "K@/1", false, ""},
        {-5.0, "KPAO", false, ""},
        {1.0e300, "KPAO", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getDialNumber(c.frequency, c.icao, c.atis), c.number) << c.icao << " " << c.frequency;
}

TEST(OvcomDial, DialStringCarriesTheAccountAndHidesItWhenShown)
{
    SettingsScope scope;
    EXPECT_EQ(getDialString(910.0, "ZZZZ", false),
              "guest:mizlu@voice.example.org/0190909090910000");
    EXPECT_EQ(maskedDialString("0190909090910000"),
              "guest:xxxxxxxx@voice.example.org/0190909090910000");
    // A refused code gives an empty dial string, not one with an empty number.
    EXPECT_EQ(getDialString(910.0, "", false), "");
    settings.server = std::string(300, 's');
    EXPECT_EQ(getDialString(910.0, "ZZZZ", false).size(), 255u);
}

#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <string>

TEST(zt_throwable, LongMessageKeepsFirst1023Characters)
{
    std::string longText(2000, 'x');
    zt_exception e(longText);
    EXPECT_EQ(std::string(e.what()), std::string(1023, 'x'));
}

TEST(zt_throwable, FormattedMessageCarriesTheLocation)
{
    struct Case {
        zt_location location;
        const char* expected;
    };
    const Case cases[] = {
        {zt_location("a/b.xml", 3, -1), "failed\n at a/b.xml,\nline 3"},
        {zt_location("a/b.xml", 12, 5), "failed\n at a/b.xml,\nline 12, column 5"},
        {zt_location("a/b.xml"), "failed\n at a/b.xml"},
        {zt_location("", -1, 7), "failed\n at column 7"},
        {zt_location(), "failed"},
    };
    for (const Case& c : cases) {
        zt_io_exception e("failed", c.location);
        EXPECT_EQ(e.getFormattedMessage(), c.expected);
    }
}

TEST(zt_throwable, ThrowCallbackSeesOnlyReportedExceptions)
{
    int calls = 0;
    std::string seen;
    zt_throwable::setThrowCallback([&](const char* message, const char*, const zt_location&) {
        ++calls;
        seen = message;
    });
    zt_exception quiet("quiet", "", zt_location(), false);
    EXPECT_EQ(calls, 0);
    zt_range_exception loud(std::string(1500, 'y'), "origin");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.size(), 1023u);
    zt_throwable::setThrowCallback(nullptr);
    zt_error silent("no callback");
    EXPECT_EQ(calls, 1);
}

TEST(zt_format_exception, KeepsTheOffendingText)
{
    zt_format_exception e("bad number", "12x", "parser");
    EXPECT_STREQ(e.getText(), "12x");
    EXPECT_STREQ(e.getOrigin(), "parser");
    e.setText(nullptr);
    EXPECT_STREQ(e.getText(), "");
}

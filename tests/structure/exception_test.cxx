/*
 * Checks the zt_throwable family: how messages are cut, how locations are written out, when the
 * throw callback runs, and what copies and null arguments keep. Most tests build an exception
 * directly and read it back; a few throw, to check which handler catches it. The throw callback is
 * set through a static function and so is shared by the whole process, which is why the test that
 * installs one also takes it away.
 */
#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <stdexcept>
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
    // Parts that are not set are left out: a negative line or column counts as missing, and so
    // does an empty path. A column is printed even when the line is missing, as the fourth case
    // shows, and with nothing set " at " goes too.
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
    // The last argument turns reporting off, so building this exception must not reach the
    // callback.
    zt_exception quiet("quiet", "", zt_location(), false);
    EXPECT_EQ(calls, 0);
    zt_range_exception loud(std::string(1500, 'y'), "origin");
    EXPECT_EQ(calls, 1);
    // The callback receives the stored message, already cut from 1500 to 1023 characters.
    EXPECT_EQ(seen.size(), 1023u);
    // The callback refers to locals of this test, so it must be gone before they are; a later
    // exception would otherwise write to dead variables.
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

TEST(zt_throwable, FamilyTreeAndCopies)
{
    try {
        throw zt_io_exception("cannot read", zt_location("f.xml", 7, 2), "Zentor XML Parser");
    } catch (const zt_exception& e) {
        // Copying into the base type drops the zt_io_exception part but must keep message, origin
        // and location, as these belong to the base.
        zt_exception copy(e);
        EXPECT_STREQ(copy.what(), "cannot read");
        EXPECT_STREQ(copy.getOrigin(), "Zentor XML Parser");
        EXPECT_EQ(copy.getLocation().getLine(), 7);
        EXPECT_EQ(copy.getLocation().getColumn(), 2);
        EXPECT_EQ(copy.getLocation().getByte(), -1);
        EXPECT_EQ(copy.getFormattedMessage(), "cannot read\n at f.xml,\nline 7, column 2");
    }
    bool caughtAsException = false;
    try {
        throw zt_error("fatal");
    } catch (const zt_exception&) {
        // zt_error shares only zt_throwable with zt_exception, so this handler must be passed over
        // in favour of the next one.
        caughtAsException = true;
    } catch (const zt_throwable& e) {
        EXPECT_STREQ(e.what(), "fatal");
    }
    EXPECT_FALSE(caughtAsException) << "an error is not a recoverable exception";

    zt_format_exception original("bad", std::string(1500, 't'), "origin");
    zt_format_exception copy(original);
    // The offending text is cut at the same length as a message.
    EXPECT_EQ(std::string(copy.getText()), std::string(1023, 't'));
    zt_format_exception empty;
    EXPECT_STREQ(empty.getMessage(), "");
    EXPECT_STREQ(empty.getText(), "");
    EXPECT_FALSE(empty.getLocation().isValid());
}

TEST(zt_throwable, WhatSwallowsAFailingMessage)
{
    struct Failing : zt_exception {
        Failing() : zt_exception("unused") {}
        const char* getMessage() const override { throw std::runtime_error("no message"); }
    };
    Failing e;
    // The override throws a std::runtime_error, which must not leave what() or
    // getFormattedMessage(); both answer with empty text.
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.getFormattedMessage(), "");
}

TEST(zt_location, NullPathsAndOriginsStoreEmptyText)
{
    zt_location location(static_cast<const char*>(nullptr), 4, -1);
    EXPECT_STREQ(location.getPath(), "");
    // A line number alone does not make a location valid, yet asString still prints it.
    EXPECT_FALSE(location.isValid());
    EXPECT_EQ(location.asString(), "line 4");
    location.setPath("a.ac");
    EXPECT_EQ(location.asString(), "a.ac,\nline 4");
    zt_exception e("m", static_cast<const char*>(nullptr));
    EXPECT_STREQ(e.getOrigin(), "");
    e.setOrigin(nullptr);
    EXPECT_STREQ(e.getOrigin(), "");
}

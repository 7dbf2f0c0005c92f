/*
 * Reports errors, failures and context entries with and without installed callbacks, and checks
 * what reaches the callbacks or standard error. A failure goes to the log as a warning when no
 * failure callback is set, and to the callback instead when one is. The callbacks outlive a single
 * test, so the fixture takes them out again after each one.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include <zentor/misc/ZTPath.hxx>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/structure/exception.hxx>

#include "../props/test_support.hxx"

namespace {


class ErrorReporting : public testing::Test {
protected:
    // The lambdas set in the tests capture locals of the test body by reference, so none may stay
    // installed once that body has returned.
    void TearDown() override
    {
        zentor::setErrorReportCallback(nullptr);
        zentor::setErrorContextCallback(nullptr);
        zentor::setFailureReportCallback(nullptr);
    }
};

TEST_F(ErrorReporting, WithoutCallbacksAFailureIsLoggedAsWarning)
{
    props_test::StderrCapture capture(ZT_WARN);
    zentor::reportFailure(zentor::Error::NotFound, zentor::Failure::LoadingTexture, "d",
                          ZTPath("p"));
    zentor::reportFailure(zentor::Error::BadData, zentor::Failure::Kadrel, "e",
                          zt_location("f.xml", -1, -1));
    // Unlike the two failures above, an error or a context entry without its callback leaves no
    // trace in the captured text.
    zentor::reportError("nobody hears this");
    { zentor::ErrorReportContext context("k", "v"); }
    const std::string text = capture.text();
    EXPECT_NE(text.find("Error:not found from loading texture::d\n\tPath \"p\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("Error:bad data from from Kadrel::e\n\tf.xml"), std::string::npos) << text;
    EXPECT_EQ(text.find("nobody"), std::string::npos);
}

TEST_F(ErrorReporting, UnknownCodeRaisesOutOfRange)
{
    props_test::StderrCapture capture(ZT_WARN);
    // The two calls exceed the range in different arguments: first the error code, then the
    // failure type.
    EXPECT_THROW(zentor::reportFailure(8, 0, "x", zt_location()), std::out_of_range);
    EXPECT_THROW(zentor::reportFailure(0, 13, "x", zt_location()), std::out_of_range);
}

TEST_F(ErrorReporting, FailureCallbackReceivesNumbersAndNothingIsLogged)
{
    int code = -1, type = -1;
    std::string where;
    zentor::setFailureReportCallback(
        [&](int c, int t, const std::string&, const zt_location& location) {
            code = c;
            type = t;
            where = location.getPath();
        });
    props_test::StderrCapture capture(ZT_WARN);
    zentor::reportFailure(3, 4, "d", ZTPath("dir/file"));
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(code, 3);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(where, "dir/file");
}

TEST_F(ErrorReporting, ContextPushesInKeyOrderAndPopsInTheSameOrder)
{
    std::vector<std::string> calls;
    zentor::setErrorContextCallback(
        [&](const std::string& k, const std::string& v) { calls.push_back(k + "=" + v); });
    {
        // The map sorts its keys, so a is pushed before b although b is listed first. Leaving the
        // block destroys the context, which sends POP for a, b and c in that order, not reversed.
        zentor::ErrorReportContext context(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}});
        context.add("c", "3");
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"a=1", "b=2", "c=3", "a=POP", "b=POP", "c=POP"}));
}

TEST_F(ErrorReporting, ErrorCallbackCarriesTheFlag)
{
    std::vector<std::string> calls;
    zentor::setErrorReportCallback([&](const std::string& m, const std::string& d, bool flag) {
        calls.push_back(m + "/" + d + (flag ? "!" : ""));
    });
    zentor::reportError("m", "d");
    // Arrives with an empty detail and the flag set, hence "n/!".
    zentor::reportFlaggedError("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"m/d", "n/!"}));
}

} // namespace

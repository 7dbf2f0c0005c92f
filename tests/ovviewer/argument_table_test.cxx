/*
 * Checks how a command line is split into a map of options and a list of positional words, and how
 * readers then use that map up. The parameterised test compares freshly built tables with literal
 * expectations. The later tests depend on call order, because a successful read removes its entry
 * and so changes what the next call and the final report see.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <utils/ovviewer/ArgumentTable.hxx>

namespace {

// Argument vectors that live as long as the table built over them.
struct Argv {
    explicit Argv(std::vector<std::string> words) : words(std::move(words))
    {
        // The parameter hides the member and has been moved from, hence this->words. The pointers
        // lead into these strings, so the words must not change afterwards, nor the struct be
        // copied.
        for (auto& w : this->words) pointers.push_back(w.data());
        // Ends the vector as main's argv does; argc() leaves it out.
        pointers.push_back(nullptr);
    }
    int argc() const { return int(words.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

struct ParseCase {
    std::vector<std::string> args;
    // Compared as a map, so the order here is free, but a repeated key would be lost.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positional;
};

class ArgumentTableParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ArgumentTableParse, SplitsOptionsAndPositionalArguments)
{
    std::vector<std::string> words = {"ovviewer"};
    words.insert(words.end(), GetParam().args.begin(), GetParam().args.end());
    Argv argv(words);
    ovviewer::ArgumentTable table(argv.argc(), argv.argv());
    EXPECT_EQ(table.getProgramName(), "ovviewer");
    const std::map<std::string, std::string> expected(GetParam().options.begin(), GetParam().options.end());
    EXPECT_EQ(table.getOptions(), expected);
    EXPECT_EQ(table.getPositionalArguments(), GetParam().positional);
}

// A word after an option without "=" becomes its value unless it is an option itself: "-x" before
// "--bogus=1" stays empty. Otherwise the first "=" splits, so "--prop=sim/foo=bar" gives
// "sim/foo=bar". The last of repeated options wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentTableParse,
    testing::Values(ParseCase{{}, {}, {}}, ParseCase{{"model.ac"}, {}, {"model.ac"}},
                    ParseCase{{"a.ac", "b.ac"}, {}, {"a.ac", "b.ac"}},
                    ParseCase{{"--ov-root=/data"}, {{"--ov-root", "/data"}}, {}},
                    ParseCase{{"--ov-root", "/data"}, {{"--ov-root", "/data"}}, {}},
                    ParseCase{{"--ov-root=/data", "--ov-root", "/other"}, {{"--ov-root", "/other"}}, {}},
                    // An option followed by a file name takes it as its value.
                    ParseCase{{"--hla", "model.ac"}, {{"--hla", "model.ac"}}, {}},
                    ParseCase{{"-x", "--bogus=1"}, {{"-x", ""}, {"--bogus", "1"}}, {}},
                    ParseCase{{"--prop", "sim/foo=bar"}, {{"--prop", "sim/foo=bar"}}, {}},
                    ParseCase{{"--prop=sim/foo=bar"}, {{"--prop", "sim/foo=bar"}}, {}},
                    ParseCase{{"--renderer="}, {{"--renderer", ""}}, {}},
                    ParseCase{{"", "-", "x"}, {{"-", "x"}}, {""}},
                    ParseCase{{"--prop:x=1"}, {{"--prop:x", "1"}}, {}}));

TEST(ArgumentTable, ReadersTakeTheirEntriesOut)
{
    Argv argv({"ovviewer", "--config", "c.xml", "--hla", "--prop", "sim/foo=", "--prop:x", "--flag=v"});
    ovviewer::ArgumentTable table(argv.argc(), argv.argv());
    std::string value = "untouched";
    EXPECT_FALSE(table.readValue("--missing", value));
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(table.readValue("--config", value));
    EXPECT_EQ(value, "c.xml");
    EXPECT_FALSE(table.readValue("--config", value));
    EXPECT_TRUE(table.readFlag("--hla"));
    EXPECT_FALSE(table.readFlag("--hla"));
    EXPECT_TRUE(table.readFlag("--flag"));  // its value is dropped
    // Exact keys only: "--prop:x" is not "--prop".
    std::string name, propValue;
    // The entry "sim/foo=" splits at its "="; an empty value still counts as success.
    EXPECT_TRUE(table.readProperty("--prop", name, propValue));
    EXPECT_EQ(name, "sim/foo");
    EXPECT_EQ(propValue, "");
    EXPECT_EQ(table.getOptions().size(), 1u);
    EXPECT_EQ(table.getOptions().begin()->first, "--prop:x");
}

TEST(ArgumentTable, PropertyWithoutEqualsStaysForTheReport)
{
    Argv argv({"ovviewer", "--prop", "sim/foo", "--bogus=1", "-x"});
    ovviewer::ArgumentTable table(argv.argc(), argv.argv());
    std::string name = "n", value = "v";
    // Without "=" the read fails, and the entry must stay in the table to be reported below.
    EXPECT_FALSE(table.readProperty("--prop", name, value));
    EXPECT_EQ(name, "n");
    testing::internal::CaptureStderr();
    table.reportUnknownOptions();
    // Sorted by key, not by position: "--" comes before "-x". Values are left out.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unsupported argument: --bogus\nUnsupported argument: --prop\nUnsupported argument: -x\n");
}

} // namespace

// The viewer's argument table over arbitrary argument vectors: the input,
// split at zero bytes, is the argv after the program name. Every word is
// either a positional argument, an option key or an option's value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <utils/ovviewer/ArgumentTable.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words = {"ovviewer"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += char(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    ovviewer::ArgumentTable table(int(words.size()), argv.data());
    if (table.getPositionalArguments().size() + table.getOptions().size() > words.size() - 1) std::abort();
    for (const std::string& positional : table.getPositionalArguments())
        if (!positional.empty() && positional[0] == '-') std::abort();
    for (const auto& option : table.getOptions())
        if (option.first.empty() || option.first[0] != '-' || option.first.find('=') != std::string::npos)
            std::abort();
    std::string name, value;
    table.readProperty("--prop", name, value);
    table.readValue("--config", value);
    table.readFlag("--hla");
    return 0;
}

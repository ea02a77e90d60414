// velmora-cli's help and its manual page name the same commands and options. The help is what the
// program prints, so it is taken from the program; the page from the source it is installed from.

#include "CliFixture.h"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Names = std::set<std::string>;

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every option a line names: --word or -x, standing alone or in brackets, before a value.
void AddOptions(const std::string &line, Names &options) {
    static const std::regex option(R"((?:^|[\s\[(|,"]))"
                                   R"((--[a-z][a-z0-9-]*|-[a-zA-Z]))"
                                   R"re((?=[\s\]=,;:|)".]|$))re");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert((*it)[1].str());
}

std::string Listed(const Names &names) {
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "" : " ") + name;
    return list;
}

// The names of `from` that `in` lacks, as one line.
std::string Missing(const Names &from, const Names &in) {
    Names missing;
    for (const std::string &name : from)
        if (in.count(name) == 0)
            missing.insert(name);
    return Listed(missing);
}

void ExpectSameNames(const char *kind, const Names &help, const Names &page) {
    EXPECT_EQ(Missing(help, page), "") << kind << " in --help but not in the manual page";
    EXPECT_EQ(Missing(page, help), "") << kind << " in the manual page but not in --help";
}

struct Reference {
    Names commands, options;
};

// Where the help defines something: usage lines and their continuations, and option lines (with
// their description, which may name a spelling the option also takes).
bool DefiningHelpLine(const std::string &line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return false;
    return line.compare(first, 6, "usage:") == 0 || line[first] == '-' || line[first] == '[';
}

// The usage's commands are its list between its first and second blank line, one "  name ..." a
// line.
void AddHelpText(const std::string &help, bool usage, Reference &names) {
    static const std::regex command(R"(^  ([a-z]+)( |$))");
    int blanks = 0;
    for (const std::string &line : Lines(help)) {
        if (line.empty()) {
            ++blanks;
            continue;
        }
        const bool listed = usage && blanks == 1;
        std::smatch m;
        if (listed && std::regex_search(line, m, command))
            names.commands.insert(m[1].str());
        if (listed || DefiningHelpLine(line))
            AddOptions(line, names.options);
    }
}

// The manual page's commands are its .SS headings; its options stand in the synopsis, in those
// headings and in the tag of a .TP entry. Prose elsewhere does not count as documenting one.
Reference ManualPage(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string plain = std::regex_replace(text.str(), std::regex(R"(\\f[BIRP])"), "");
    plain = std::regex_replace(plain, std::regex(R"(\\-)"), "-");

    Reference page;
    bool synopsis = false, tag = false;
    static const std::regex heading(R"(^\.SS "([a-z]+))");
    for (const std::string &line : Lines(plain)) {
        std::smatch m;
        if (line.rfind(".SH", 0) == 0) {
            synopsis = line == ".SH SYNOPSIS";
            continue;
        }
        if (std::regex_search(line, m, heading)) {
            page.commands.insert(m[1].str());
            AddOptions(line.substr(4), page.options);
        } else if (synopsis || tag) {
            AddOptions(line, page.options);
        }
        tag = line == ".TP";
    }
    return page;
}

TEST_F(CliTest, theHelpAndTheManualPageNameTheSameCommandsAndOptions) {
    const Result usage = Cli({"--help"});
    ASSERT_EQ(usage.code, 0) << usage.err;
    Reference help;
    AddHelpText(usage.out, true, help);
    ASSERT_TRUE(help.commands.count("read") && help.commands.count("program")) << usage.out;
    for (const std::string &command : Names(help.commands)) {
        const Result text = Cli({command, "--help"});
        ASSERT_EQ(text.code, 0) << command << ": " << text.err;
        ASSERT_EQ(text.out.rfind("usage: velmora-cli", 0), 0u) << command << ": " << text.out;
        AddHelpText(text.out, false, help);
    }
    ASSERT_TRUE(help.options.count("--port") && help.options.count("-o")) << Listed(help.options);

    const Reference page = ManualPage(VELMORA_CLI_MAN);
    ASSERT_TRUE(page.commands.count("read") && page.options.count("--port")) << VELMORA_CLI_MAN;
    ExpectSameNames("commands", help.commands, page.commands);
    ExpectSameNames("options", help.options, page.options);
}

} // namespace

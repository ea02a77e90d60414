// The option parser the programs share: which word is an option, a value or a plain word, and
// what each refusal says. The programs' own messages stand in test_cli and the manual pages.

#include "OptionParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The three ways the programs read their words.
enum class Style {
    Words,          // plain words and "--" (velmora-cli)
    OptionsOnly,    // every word an option, unknown names quoted (velmora-sim)
    NoInlineValues, // "--name value" only (velmora-bench)
    Once,           // plain words, and no option given twice (velmora-cli)
};

// Every handler call in order, then the refusal that ended the parse, if any.
std::string Trace(Style style, const Args &args) {
    std::string trace;
    const auto note = [&trace](const std::string &call) {
        trace += (trace.empty() ? "" : "; ") + call;
    };
    options::OptionParser parser;
    parser.Flag({"--quiet", "-q"}, [&] { note("quiet"); })
        .Value({"--out", "-o"}, [&](const std::string &value) { note("out " + value); })
        .OptionalValue({"--help"}, [&](const std::optional<std::string> &value) {
            note(value ? "help " + *value : "help");
        });
    if (style == Style::Words || style == Style::Once)
        parser.Words([&](const std::string &word) { note("word " + word); });
    if (style == Style::Once)
        parser.RefusingRepeats();
    if (style == Style::OptionsOnly)
        parser.QuotingUnknownNames();
    if (style == Style::NoInlineValues)
        parser.WithoutInlineValues();
    try {
        parser.Parse(args);
    } catch (const options::UsageError &e) {
        note(std::string("refused: ") + e.what());
    }
    return trace;
}

struct Case {
    Style style;
    Args args;
    std::string trace;
};

TEST(OptionParser, handsEachWordToItsHandlerInOrderOrRefusesItByName) {
    const Case cases[] = {
        {Style::Words,
         {"-q", "a", "--out", "x", "-o", "y", "-q"},
         "quiet; word a; out x; out y; quiet"},
        // A value is the next word whatever it is, or all after the first '='.
        {Style::Words, {"--out", "--quiet"}, "out --quiet"},
        {Style::Words, {"-o", "-"}, "out -"},
        {Style::Words, {"--out=x=y", "--out="}, "out x=y; out "},
        {Style::Words, {"-q", "--out"}, "quiet; refused: --out needs a value"},
        {Style::Words, {"--quiet=1", "-q"}, "refused: --quiet takes no value"},
        // Only long names carry a value after '='; short names are never bundled.
        {Style::Words, {"-o=x"}, "refused: unknown option -o=x"},
        {Style::Words, {"-qo", "x"}, "refused: unknown option -qo"},
        {Style::Words, {"--bogus=1"}, "refused: unknown option --bogus"},
        {Style::Words, {"-q", "--bogus", "-q"}, "quiet; refused: unknown option --bogus"},
        // "-" and the empty word are plain words; after "--" every word is.
        {Style::Words,
         {"-", "", "--", "-q", "--out=x", "--"},
         "word -; word ; word -q; word --out=x; word --"},
        // An optional value only ever stands after '='.
        {Style::Words, {"--help", "x", "--help=y", "--help="}, "help; word x; help y; help "},

        {Style::OptionsOnly, {"-q", "a"}, "quiet; refused: unknown option \"a\""},
        {Style::OptionsOnly, {"-"}, "refused: unknown option \"-\""},
        {Style::OptionsOnly, {"--", "-q"}, "refused: unknown option \"--\""},
        {Style::OptionsOnly, {"--=x"}, "refused: unknown option \"--\""},
        {Style::OptionsOnly, {"--out=x", "--help=1"}, "out x; help 1"},

        {Style::NoInlineValues, {"--out", "x=y", "-q"}, "out x=y; quiet"},
        {Style::NoInlineValues, {"--out=x"}, "refused: unknown option --out=x"},
        {Style::NoInlineValues, {"--help=x"}, "refused: unknown option --help=x"},
        {Style::NoInlineValues, {"--quiet=1"}, "refused: unknown option --quiet=1"},
        {Style::NoInlineValues, {"x"}, "refused: unknown option x"},

        // Elsewhere a later value wins; here any second use is refused, under either name.
        {Style::Once, {"-o", "x", "-q", "a", "--help"}, "out x; quiet; word a; help"},
        {Style::Once,
         {"--out", "x", "--out=y"},
         "out x; refused: --out is given twice; give it once"},
        {Style::Once,
         {"-q", "a", "--quiet"},
         "quiet; word a; refused: --quiet is given twice (also as -q); give it once"},
        {Style::Once, {"--help", "--help=x"}, "help; refused: --help is given twice; give it once"},
        {Style::Once, {"-o", "x", "--", "-o"}, "out x; word -o"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &arg : c.args)
            line += " [" + arg + "]";
        EXPECT_EQ(Trace(c.style, c.args), c.trace) << line;
    }
}

} // namespace

#pragma once
// The options of a program's command line, read one table for every program: each option lists
// its names and what to do with it, and the words are handled in the order given, so a later
// word repeats or overrides an earlier one as its handler decides, unless the program refuses
// repeats.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace options {

// The command line asks for something the program does not take; what() says what, in words a
// program shows after its own name.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OptionParser {
public:
    using Names = std::vector<std::string>;

    // An option that takes no value: "--name=value" is refused.
    OptionParser &Flag(Names names, std::function<void()> handler);
    // An option with a value: "--name value", or "--name=value" where inline values are read.
    // The value is the next word, whatever it is.
    OptionParser &Value(Names names, std::function<void(const std::string &value)> handler);
    // A Value that may be given more than once, also where repeats are refused: each value
    // goes to the handler in turn.
    OptionParser &Values(Names names, std::function<void(const std::string &value)> handler);
    // An option whose value can only stand inline ("--name=value"), as getopt's optional
    // argument: the next word is never taken for it.
    OptionParser &OptionalValue(Names names,
                                std::function<void(const std::optional<std::string> &)> handler);
    // Words that are no option ("-" and the empty word among them) and every word after "--".
    // Without this handler every word names an option, so a stray word is an unknown option.
    OptionParser &Words(std::function<void(const std::string &word)> handler);
    // "--name value" only: "--name=value" is then an unknown option.
    OptionParser &WithoutInlineValues();
    // The unknown option named in quotes: unknown option "NAME" rather than unknown option NAME.
    OptionParser &QuotingUnknownNames();
    // An option given a second time, under any of its names, is refused: of two values one would
    // be dropped without a word.
    OptionParser &RefusingRepeats();

    // Calls the handlers word by word. Throws UsageError for an unknown option, a missing value, a
    // value given to a flag or, where refused, a repeat; handlers may throw it too.
    void Parse(const std::vector<std::string> &args) const;

private:
    enum class Kind { Flag, Value, OptionalValue };
    struct Option {
        Names names;
        Kind kind;
        std::function<void()> flag;
        std::function<void(const std::string &)> value;
        std::function<void(const std::optional<std::string> &)> optionalValue;
        bool repeatable = false;
    };
    const Option *Find(const std::string &name) const;

    std::vector<Option> FOptions;
    std::function<void(const std::string &)> FWords;
    bool FInlineValues = true;
    bool FQuoteUnknown = false;
    bool FRefuseRepeats = false;
};

} // namespace options

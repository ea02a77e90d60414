/*
 * Matches command-line words against a table of options and calls their handlers. The setup
 * methods fill the table and set the switches, each returning the parser so calls can be chained;
 * Parse then walks the words once, using Find for each option name. Handlers run as their words
 * are reached, so those before a faulty word have already run when UsageError is thrown.
 */
#include "OptionParser.h"

#include <algorithm>

namespace options {

OptionParser &OptionParser::Flag(Names names, std::function<void()> handler) {
    FOptions.push_back({std::move(names), Kind::Flag, std::move(handler), {}, {}});
    return *this;
}

OptionParser &OptionParser::Value(Names names,
                                  std::function<void(const std::string &value)> handler) {
    FOptions.push_back({std::move(names), Kind::Value, {}, std::move(handler), {}});
    return *this;
}

OptionParser &OptionParser::Values(Names names,
                                   std::function<void(const std::string &value)> handler) {
    Value(std::move(names), std::move(handler));
    // Value has just appended the option, so back() is this one.
    FOptions.back().repeatable = true;
    return *this;
}

OptionParser &
OptionParser::OptionalValue(Names names,
                            std::function<void(const std::optional<std::string> &)> handler) {
    FOptions.push_back({std::move(names), Kind::OptionalValue, {}, {}, std::move(handler)});
    return *this;
}

OptionParser &OptionParser::Words(std::function<void(const std::string &word)> handler) {
    FWords = std::move(handler);
    return *this;
}

OptionParser &OptionParser::WithoutInlineValues() {
    FInlineValues = false;
    return *this;
}

OptionParser &OptionParser::QuotingUnknownNames() {
    FQuoteUnknown = true;
    return *this;
}

OptionParser &OptionParser::RefusingRepeats() {
    FRefuseRepeats = true;
    return *this;
}

const OptionParser::Option *OptionParser::Find(const std::string &name) const {
    // Where two options share a name, the one added first is found.
    for (const Option &option : FOptions)
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end())
            return &option;
    return nullptr;
}

void OptionParser::Parse(const std::vector<std::string> &args) const {
    bool optionsEnded = false;
    std::vector<std::pair<const Option *, std::string>> given; // each option and its first name
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (FWords) {
            // The empty test must stand before arg[0] is compared with '-'. After "--", even "-x"
            // goes to FWords.
            if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
                FWords(arg);
                continue;
            }
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
        }
        // Only long options carry a value after '=': "-o=x" is a name of its own.
        std::string name = arg;
        std::optional<std::string> inlineValue;
        const size_t equals = arg.find('=');
        // The first '=' splits the word: "--a=b=c" gives the name "--a" and the value "b=c".
        // "--a=" gives an empty value, which still counts as given.
        if (FInlineValues && arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        const Option *option = Find(name);
        if (!option)
            throw UsageError(FQuoteUnknown ? "unknown option \"" + name + "\""
                                           : "unknown option " + name);
        if (FRefuseRepeats && !option->repeatable) {
            // Options are compared by their address in the table, so two names of one option count
            // as a repeat. If "-o" and "--out" are such names, giving them in that order reports
            // "--out is given twice (also as -o); give it once".
            const auto earlier = std::find_if(
                given.begin(), given.end(), [option](const auto &g) { return g.first == option; });
            if (earlier != given.end())
                throw UsageError(name + " is given twice" +
                                 (earlier->second == name ? std::string()
                                                          : " (also as " + earlier->second + ")") +
                                 "; give it once");
            given.emplace_back(option, name);
        }
        switch (option->kind) {
        case Kind::Flag:
            if (inlineValue)
                throw UsageError(name + " takes no value");
            option->flag();
            break;
        case Kind::Value:
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    throw UsageError(name + " needs a value");
                // Moving i on consumes the next word, so the loop does not read it as an option.
                // Even "--" is taken as the value here and does not end the options.
                inlineValue = args[++i];
            }
            option->value(*inlineValue);
            break;
        case Kind::OptionalValue:
            // Without an inline value the handler receives nullopt, which differs from the empty
            // string that "--name=" passes.
            option->optionalValue(inlineValue);
            break;
        }
    }
}

} // namespace options

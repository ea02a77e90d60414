#include "Arguments.h"

#include "CliError.h"
#include "Lexical.h"
#include "FileImage.h"

#include <set>

namespace {

const std::set<std::string> Commands = {"read",  "write", "verify",  "erase",
                                        "blank", "crc",   "devices", "ports"};

struct Allowed {
    bool range = false; // --start, --count
    bool start = false; // --start alone
    bool output = false;
    bool file = false;
    bool format = false;
    bool yes = false;
    bool verify = false; // --verify, --no-verify
};

Allowed AllowedFor(const std::string &command) {
    Allowed a;
    if (command == "read")
        a.range = a.start = a.output = a.format = true;
    else if (command == "write")
        a.start = a.file = a.format = a.verify = true;
    else if (command == "verify")
        a.start = a.file = a.format = true;
    else if (command == "erase")
        a.range = a.start = a.yes = true;
    else if (command == "blank" || command == "crc")
        a.range = a.start = true;
    return a;
}

void Refuse(bool given, bool allowed, const std::string &option, const std::string &command) {
    if (given && !allowed)
        throw UsageError(command + " does not take " + option);
}

} // namespace

int64_t ParseNumber(const std::string &option, const std::string &text) {
    uint64_t value = 0;
    if (!ParseBoundedNumber(text, uint64_t{1} << 32, value))
        throw UsageError(option + " takes a decimal or 0x hexadecimal number, not \"" + text +
                         "\"");
    return static_cast<int64_t>(value);
}

Arguments ParseArguments(const std::vector<std::string> &args) {
    Arguments a;
    bool verifyAsked = false; // the default; still accepted as it was before
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        const size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw UsageError(name + " needs a value");
            return args[++i];
        };
        auto flag = [&](bool &target) {
            if (inlineValue)
                throw UsageError(name + " takes no value");
            target = true;
        };
        if (name == "--port")
            a.port = value();
        else if (name == "--device")
            a.device = value();
        else if (name == "--pins")
            a.pins = value();
        else if (name == "--format")
            a.format = value();
        else if (name == "-o" || name == "--output")
            a.output = value();
        else if (name == "--start")
            a.start = ParseNumber(name, value());
        else if (name == "--count")
            a.count = ParseNumber(name, value());
        else if (name == "--yes")
            flag(a.yes);
        else if (name == "--verify")
            flag(verifyAsked);
        else if (name == "--no-verify")
            flag(a.noVerify);
        else if (name == "--quiet" || name == "-q")
            flag(a.quiet);
        else if (name == "--help" || name == "-h")
            flag(a.help);
        else if (name == "--version")
            flag(a.version);
        else
            throw UsageError("unknown option " + name);
    }
    if (a.help && !words.empty() && Commands.count(words.front()))
        a.command = words.front();
    if (a.help || a.version)
        return a;
    if (words.empty())
        throw UsageError("no command given");
    a.command = words.front();
    if (!Commands.count(a.command))
        throw UsageError("unknown command \"" + a.command + "\"");

    const Allowed allowed = AllowedFor(a.command);
    Refuse(a.start.has_value(), allowed.start, "--start", a.command);
    Refuse(a.count.has_value(), allowed.range, "--count", a.command);
    Refuse(a.output.has_value(), allowed.output, "-o", a.command);
    Refuse(a.format.has_value(), allowed.format, "--format", a.command);
    Refuse(a.yes, allowed.yes, "--yes", a.command);
    Refuse(verifyAsked, allowed.verify, "--verify", a.command);
    Refuse(a.noVerify, allowed.verify, "--no-verify", a.command);
    if (verifyAsked && a.noVerify)
        throw UsageError("--verify and --no-verify contradict each other");
    if (a.format && !formats::FormatFromName(*a.format))
        throw UsageError("--format takes bin, ihex, srec or dump, not \"" + *a.format + "\"");

    const size_t files = words.size() - 1;
    if (allowed.file && files != 1)
        throw UsageError(a.command + " takes one FILE (- for standard input)");
    if (!allowed.file && files != 0)
        throw UsageError(a.command + " takes no file: \"" + words[1] + "\"");
    if (allowed.file)
        a.file = words[1];
    if (allowed.output && !a.output)
        throw UsageError("read needs -o FILE (- for standard output)");
    return a;
}

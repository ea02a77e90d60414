#include "Arguments.h"

#include "CliError.h"
#include "FileImage.h"
#include "Lexical.h"
#include "OptionParser.h"

#include <set>

namespace {

const std::set<std::string> Commands = {"read", "write",   "verify", "erase",  "blank",
                                        "crc",  "devices", "ports",  "program"};

struct Allowed {
    bool range = false; // --start, --count
    bool start = false; // --start alone
    bool output = false;
    bool file = false;
    bool format = false;
    bool yes = false;
    bool verify = false;     // --verify, --no-verify
    bool production = false; // more than one --port, the stamp, --state, --log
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
    else if (command == "program")
        a.range = a.start = a.file = a.format = a.verify = a.yes = a.production = true;
    else if (command == "blank" || command == "crc")
        a.range = a.start = true;
    return a;
}

void Refuse(bool given, bool allowed, const std::string &option, const std::string &command) {
    if (given && !allowed)
        throw UsageError(command + " does not take " + option);
}

// A pin named twice in --pins ("E2,E2") is most likely a typo for another pin; the rest of the
// list is checked against the chip where the chip is known.
void RefuseRepeatedPins(const std::string &list) {
    std::set<std::string> seen;
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        const std::string pin = AsciiLower(Trim(list.substr(from, comma - from)));
        if ((pin == "e0" || pin == "e1" || pin == "e2") && !seen.insert(pin).second)
            throw UsageError("--pins names E" + pin.substr(1) + " twice: \"" + list + "\"");
        if (comma == std::string::npos)
            return;
        from = comma + 1;
    }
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
    const auto text = [](std::optional<std::string> &target) {
        return [&target](const std::string &value) { target = value; };
    };
    const auto number = [](const char *option, std::optional<int64_t> &target) {
        return [option, &target](const std::string &value) { target = ParseNumber(option, value); };
    };
    const auto set = [](bool &target) { return [&target] { target = true; }; };
    options::OptionParser()
        .Values({"--port"}, [&a](const std::string &value) { a.ports.push_back(value); })
        .Value({"--device"}, text(a.device))
        .Value({"--pins"}, text(a.pins))
        .Value({"--format"}, text(a.format))
        .Value({"-o", "--output"}, text(a.output))
        .Value({"--start"}, number("--start", a.start))
        .Value({"--count"}, number("--count", a.count))
        .Value({"--serial-at"}, number("--serial-at", a.serialAt))
        .Value({"--serial"}, text(a.serial))
        .Value({"--serial-list"}, text(a.serialList))
        .Value({"--serial-format"}, text(a.serialFormat))
        .Value({"--state"}, text(a.state))
        .Value({"--log"}, text(a.log))
        .Flag({"--yes"}, set(a.yes))
        .Flag({"--verify"}, set(verifyAsked))
        .Flag({"--no-verify"}, set(a.noVerify))
        .Flag({"--quiet", "-q"}, set(a.quiet))
        .Flag({"--adapter-restarted"}, set(a.adapterRestarted))
        .Flag({"--help", "-h"}, set(a.help))
        .Flag({"--version"}, set(a.version))
        .Words([&words](const std::string &word) { words.push_back(word); })
        .RefusingRepeats()
        .Parse(args);
    if (!a.ports.empty())
        a.port = a.ports.front();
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
    if (a.ports.size() > 1 && !allowed.production)
        throw UsageError("--port is given twice; give it once");
    for (const auto &[given, option] :
         {std::pair{a.serialAt.has_value(), "--serial-at"},
          std::pair{a.serial.has_value(), "--serial"},
          std::pair{a.serialList.has_value(), "--serial-list"},
          std::pair{a.serialFormat.has_value(), "--serial-format"},
          std::pair{a.state.has_value(), "--state"}, std::pair{a.log.has_value(), "--log"}})
        Refuse(given, allowed.production, option, a.command);
    Refuse(verifyAsked, allowed.verify, "--verify", a.command);
    Refuse(a.noVerify, allowed.verify, "--no-verify", a.command);
    if (verifyAsked && a.noVerify)
        throw UsageError("--verify and --no-verify contradict each other");
    if (a.pins)
        RefuseRepeatedPins(*a.pins);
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

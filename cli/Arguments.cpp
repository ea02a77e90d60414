#include "Arguments.h"

#include "CliError.h"
#include "Lexical.h"

#include <set>

const char UsageText[] =
    "usage: velmora-cli [--port COMn|PATH] [--device NAME] [--pins E2,E1,E0|none] COMMAND ...\n"
    "\n"
    "  read   [--start A] [--count N] -o FILE|-    read a range (default: the whole chip)\n"
    "  write  [--start A] FILE|- [--verify]        write a file's bytes; --verify reads them\n"
    "                                              back and compares\n"
    "  verify [--start A] FILE|-                   compare the chip with a file\n"
    "  erase  [--start A] [--count N] [--yes]      erase a range; the whole chip only with --yes\n"
    "  blank  [--start A] [--count N]              check that a range reads 0xFF\n"
    "  crc    [--start A] [--count N]              CRC-32 of a range (as zip computes it)\n"
    "  devices                                     list the EEPROM types of device.ini\n"
    "  ports                                       list COM1..COM6, what each maps to, and the\n"
    "                                              serial devices present\n"
    "\n"
    "  --port COMn|PATH  COM1..COM6 map to devices as in the window (the Ports/COMn setting,\n"
    "                    else the n-th serial device); any other text is a device path.\n"
    "                    Default COM1.\n"
    "  --device NAME     a section of device.ini (any case); default: the window's choice\n"
    "  --pins LIST       address pins strapped high, e.g. E2,E0, or none; default: the\n"
    "                    window's pin boxes. A pin the chip does not offer is refused.\n"
    "  --start A         first chip address; with a file it moves the file so that its\n"
    "                    lowest byte lands at A (default: where the file says; binary: 0)\n"
    "  --count N         number of bytes (default: up to the chip's end)\n"
    "  --format F        bin, ihex or dump: the format of -o, or of FILE in place of its\n"
    "                    content. Without it, -o goes by the name (.bin binary, .ihx/.ihex\n"
    "                    Intel HEX, .hex Velmora dump, other names binary), -o - writes\n"
    "                    binary, or the dump when standard output is a terminal, and a FILE\n"
    "                    is read as what its content is\n"
    "  -o FILE|-         where read puts the bytes; - is standard output\n"
    "  --quiet, -q       no progress bar and no summary; errors and differences still show\n"
    "  --help, -h        this text\n"
    "  --version         the program's version\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal. FILE - is standard input.\n"
    "\n"
    "Exit codes: 0 done; 1 verify found differences or the range is not blank; 2 usage\n"
    "(also a range beyond the chip, a count of 0, a pin the chip lacks, a whole-chip erase\n"
    "without --yes); 3 the adapter answered with an error or not at all; 4 a file or the port\n"
    "could not be opened, read or written, or a file is malformed or does not fit the chip.\n";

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
    bool verify = false;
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
            flag(a.verify);
        else if (name == "--quiet" || name == "-q")
            flag(a.quiet);
        else if (name == "--help" || name == "-h")
            flag(a.help);
        else if (name == "--version")
            flag(a.version);
        else
            throw UsageError("unknown option " + name);
    }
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
    Refuse(a.verify, allowed.verify, "--verify", a.command);
    if (a.format && *a.format != "bin" && *a.format != "ihex" && *a.format != "dump")
        throw UsageError("--format takes bin, ihex or dump, not \"" + *a.format + "\"");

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

/*
 * Turns the raw argument list into one checked Arguments value, or throws UsageError. ReadOptions
 * stores every option and returns the remaining words, the first of which is the command.
 * AllowedWith turns that command into a set of permissions, and RefuseOptionsNotTaken measures the
 * given options against them. CheckOptionsTogether then looks for contradictions and rewrites
 * --range for commands without a file, and TakeOperands assigns the words after the command. The
 * order matters: the later steps rely on the command being known and on the earlier refusals
 * having been made.
 */
#include "Arguments.h"

#include "CliError.h"
#include "FileImage.h"
#include "Lexical.h"
#include "OptionParser.h"

#include <set>

namespace {

// A name must stand here to be accepted at all; AllowedFor then grants its options. devices,
// ports, backups and pool have no branch there, so their permissions stay false, and what pool
// takes besides is granted by name in RefuseOptionsNotTaken.
const std::set<std::string> Commands = {"read",  "write",   "verify",  "erase",   "blank", "crc",
                                        "devices", "ports", "program", "backups", "restore", "pool"};

// One permission per group of options, off by default, so a command that forgets to ask for a
// group has it refused. A new field has no effect until one of the checks below reads it.
struct Allowed {
    // Consulted only for --count; --start is tested against the next field, so a command taking
    // both has to set both.
    bool range = false; // --start, --count
    bool start = false; // --start alone
    bool output = false;
    bool file = false;
    bool format = false;
    bool yes = false;
    bool verify = false;     // --verify, --no-verify
    bool production = false; // more than one --port, the stamp, --state, --log
    bool backup = false;     // --no-backup
    bool writes = false;     // --full-write, --verify-all
    bool image = false;      // --fill, --offset
    bool window = false;     // --range
};

// write and verify set start without range, so --start passes and --count is refused. A command
// with no branch comes back with everything false rather than as an error, because ParseArguments
// has already turned away unknown names.
Allowed AllowedFor(const std::string &command) {
    Allowed a;
    if (command == "read")
        a.range = a.start = a.output = a.format = a.window = true;
    else if (command == "write")
        a.start = a.file = a.format = a.verify = a.backup = a.writes = a.image = a.window = true;
    else if (command == "verify")
        a.start = a.file = a.format = a.image = a.window = true;
    else if (command == "erase")
        a.range = a.start = a.yes = a.backup = a.window = true;
    else if (command == "program")
        a.range = a.start = a.file = a.format = a.verify = a.yes = a.production = a.image =
            a.window = true;
    else if (command == "blank" || command == "crc")
        a.range = a.start = a.window = true;
    else if (command == "restore")
        a.range = a.start = a.verify = a.backup = a.writes = a.window = true;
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
        // For the last entry comma is npos, and npos - from is still a huge count, which substr
        // cuts at the end of the text. After a trailing comma from equals the length, which substr
        // accepts and answers with an empty entry.
        const std::string pin = AsciiLower(Trim(list.substr(from, comma - from)));
        // Only e0, e1 and e2 reach the set, since && stops before the insert for other entries;
        // those pass here even when repeated. The second half of insert's result is false when the
        // name was already there, so "E2,e2" is caught.
        if ((pin == "e0" || pin == "e1" || pin == "e2") && !seen.insert(pin).second)
            throw UsageError("--pins names E" + pin.substr(1) + " twice: \"" + list + "\"");
        if (comma == std::string::npos)
            return;
        from = comma + 1;
    }
}

// "START:END" (END not included, as srec_cat counts) or "START+COUNT".
void ParseWindow(const std::string &text, Arguments &a) {
    const size_t colon = text.find(':'), plus = text.find('+');
    // at is the separator's position. With neither sign it is npos, and with both signs the form
    // would be ambiguous, so both cases are refused before the text is split.
    const size_t at = colon != std::string::npos ? colon : plus;
    if (at == std::string::npos || (colon != std::string::npos && plus != std::string::npos))
        throw UsageError("--range takes START:END or START+COUNT, not \"" + text + "\"");
    const int64_t start = ParseNumber("--range", text.substr(0, at));
    const int64_t second = ParseNumber("--range", text.substr(at + 1));
    // Both forms end up as an excluded end: "0x100:0x120" and "0x100+0x20" each give 256 and 288.
    // The two numbers are at most 2^32, so their sum cannot overflow int64_t.
    const int64_t end = at == colon ? second : start + second;
    // Catches a reversed window, an end equal to the start and a count of 0, so a window that is
    // stored holds at least one byte.
    if (end <= start)
        throw UsageError("--range " + text + " holds no byte");
    a.rangeStart = start;
    a.rangeEnd = end;
}

// An offset may move addresses down: "-0x8000".
int64_t ParseOffset(const std::string &text) {
    // The sign is taken off first because ParseNumber handles only 0 to 2^32. "-0x8000" is parsed
    // as 32768 and returned as -32768.
    const bool negative = !text.empty() && text[0] == '-';
    const int64_t value = ParseNumber("--offset", negative ? text.substr(1) : text);
    return negative ? -value : value;
}

} // namespace

int64_t ParseNumber(const std::string &option, const std::string &text) {
    uint64_t value = 0;
    // The bound is 2^32 itself rather than one less, so an excluded end can lie just past the last
    // 32-bit address.
    if (!ParseBoundedNumber(text, uint64_t{1} << 32, value))
        throw UsageError(option + " takes a decimal or 0x hexadecimal number, not \"" + text +
                         "\"");
    // The bound above keeps the value far below int64_t's maximum, so the cast cannot change it.
    return static_cast<int64_t>(value);
}

namespace {

// Every option into `a`, the words (the command and its operands) returned in order.
std::vector<std::string> ReadOptions(const std::vector<std::string> &args, Arguments &a,
                                     bool &verifyAsked) {
    std::vector<std::string> words;
    // The three helpers build handlers that hold a reference to a field of the caller's Arguments,
    // or to verifyAsked. The references stay valid because the parser is a temporary that is gone
    // before this function returns.
    const auto text = [](std::optional<std::string> &target) {
        return [&target](const std::string &value) { target = value; };
    };
    const auto number = [](const char *option, std::optional<int64_t> &target) {
        return [option, &target](const std::string &value) { target = ParseNumber(option, value); };
    };
    const auto set = [](bool &target) { return [&target] { target = true; }; };
    // --port alone is registered with Values and appended to a list, because whether several are
    // allowed depends on the command, which is not known until parsing is over.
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
        .Value({"--pool"}, text(a.pool))
        .Value({"--load-list"}, text(a.loadList))
        .Flag({"--yes"}, set(a.yes))
        .Flag({"--no-backup"}, set(a.noBackup))
        .Flag({"--backup"}, set(a.backup))
        .Flag({"--full-write"}, set(a.fullWrite))
        .Flag({"--verify-all"}, set(a.verifyAll))
        .Flag({"--dry-run"}, set(a.dryRun))
        .Value({"--fill"},
               [&a](const std::string &value) {
                   const int64_t byte = ParseNumber("--fill", value);
                   // Must come before the cast, which keeps only the low eight bits: 0x100 would
                   // otherwise become a fill of 0.
                   if (byte > 0xFF)
                       throw UsageError("--fill takes a byte, 0 to 0xFF, not \"" + value + "\"");
                   a.fill = static_cast<uint8_t>(byte);
               })
        .Value({"--offset"}, [&a](const std::string &value) { a.offset = ParseOffset(value); })
        .Value({"--range"}, [&a](const std::string &value) { ParseWindow(value, a); })
        .Flag({"--verify"}, set(verifyAsked))
        .Flag({"--no-verify"}, set(a.noVerify))
        .Flag({"--quiet", "-q"}, set(a.quiet))
        .Flag({"--adapter-restarted"}, set(a.adapterRestarted))
        .Flag({"--help", "-h"}, set(a.help))
        .Flag({"--version"}, set(a.version))
        .Words([&words](const std::string &word) { words.push_back(word); })
        .RefusingRepeats()
        .Parse(args);
    return words;
}

// What the command takes; crc FILE computes here the CRC-32 the chip would have with the file's
// image.
Allowed AllowedWith(const std::string &command, const std::vector<std::string> &words) {
    Allowed allowed = AllowedFor(command);
    // Two words mean crc plus one operand. The file then brings its own length, so --count is
    // withdrawn while --start stays; plain crc keeps both and takes no image options.
    if (command == "crc" && words.size() == 2) {
        allowed.file = allowed.image = allowed.format = true;
        allowed.range = false;
    }
    return allowed;
}

// Each option given that the command does not take.
void RefuseOptionsNotTaken(const Arguments &a, const Allowed &allowed, bool verifyAsked) {
    Refuse(a.start.has_value(), allowed.start, "--start", a.command);
    Refuse(a.count.has_value(), allowed.range, "--count", a.command);
    Refuse(a.output.has_value(), allowed.output, "-o", a.command);
    Refuse(a.format.has_value(), allowed.format, "--format", a.command);
    Refuse(a.yes, allowed.yes, "--yes", a.command);
    // Several ports are refused by count rather than through Refuse, since a single --port is fine
    // for every command.
    if (a.ports.size() > 1 && !allowed.production)
        throw UsageError("--port is given twice; give it once");
    for (const auto &[given, option] :
         {std::pair{a.serialAt.has_value(), "--serial-at"},
          std::pair{a.serial.has_value(), "--serial"},
          std::pair{a.serialList.has_value(), "--serial-list"},
          std::pair{a.serialFormat.has_value(), "--serial-format"},
          std::pair{a.state.has_value(), "--state"}, std::pair{a.pool.has_value(), "--pool"}})
        Refuse(given, allowed.production, option, a.command);
    Refuse(a.log.has_value(), allowed.production || a.command == "pool", "--log", a.command);
    Refuse(a.loadList.has_value(), a.command == "pool", "--load-list", a.command);
    Refuse(verifyAsked, allowed.verify, "--verify", a.command);
    Refuse(a.noVerify, allowed.verify, "--no-verify", a.command);
    Refuse(a.noBackup, allowed.backup, "--no-backup", a.command);
    Refuse(a.backup, allowed.production, "--backup", a.command);
    Refuse(a.fullWrite, allowed.writes, "--full-write", a.command);
    Refuse(a.verifyAll, allowed.writes, "--verify-all", a.command);
    Refuse(a.dryRun, a.command == "restore", "--dry-run", a.command);
    Refuse(a.fill.has_value(), allowed.image, "--fill", a.command);
    // read has no image permission, so it takes --offset but not --fill.
    Refuse(a.offset.has_value(), allowed.image || a.command == "read", "--offset", a.command);
    Refuse(a.rangeStart.has_value(), allowed.window, "--range", a.command);
}

// Options that say the same or contradict each other, and the values checked only now.
void CheckOptionsTogether(Arguments &a, const Allowed &allowed, bool verifyAsked) {
    // program's --count counts chips, not bytes.
    if (a.rangeStart && (a.start || (a.count && a.command != "program")))
        throw UsageError("--range and --start or --count say the same; give one");
    if (a.offset && a.start)
        throw UsageError("--offset and --start both move the file; give one");
    if (a.verifyAll && a.noVerify)
        throw UsageError("--verify-all and --no-verify contradict each other");
    // Where no file is involved the window is the chip's range.
    if (a.rangeStart && !allowed.file) {
        // "0x100:0x180" becomes start 256 and count 128. This has to follow the checks of --start
        // against --range and --offset: done earlier, the start filled in here would look like one
        // the user gave, and a lone --range would be refused.
        a.start = a.rangeStart;
        a.count = *a.rangeEnd - *a.rangeStart;
        // Clearing the window leaves a single form for the commands without a file; write, verify,
        // program and crc with a FILE keep theirs.
        a.rangeStart.reset();
        a.rangeEnd.reset();
    }
    if (verifyAsked && a.noVerify)
        throw UsageError("--verify and --no-verify contradict each other");
    if (a.pins)
        RefuseRepeatedPins(*a.pins);
    if (a.format && !formats::FormatFromName(*a.format))
        throw UsageError("--format takes bin, ihex, srec or dump, not \"" + *a.format + "\"");
}

// The words after the command: restore's backup number, or the one FILE of the commands that
// take a file.
void TakeOperands(const std::vector<std::string> &words, const Allowed &allowed, Arguments &a) {
    if (a.command == "pool") {
        if (words.size() < 2 || words.size() > 3)
            throw UsageError("pool takes the server's address and at most one pool's name");
        a.poolAddress = words[1];
        if (words.size() == 3)
            a.poolName = words[2];
        // An empty third word counts as no name here, because only the stored text is tested.
        if ((a.log || a.loadList) && a.poolName.empty())
            throw UsageError(std::string(a.log ? "--log" : "--load-list") +
                             " goes with one pool: pool ADDRESS NAME");
        if (a.log && a.loadList)
            throw UsageError("--log and --load-list are two commands; give one");
        return;
    }
    if (a.command == "restore") {
        if (words.size() > 2)
            throw UsageError("restore takes at most one backup number: \"" + words[2] + "\"");
        if (words.size() == 2) {
            uint64_t backup = 0;
            // Zero is refused along with text that is no number or lies above UINT32_MAX. Without
            // an operand backupNumber stays empty, which is how restore tells "the newest" from a
            // chosen one.
            if (!ParseBoundedNumber(words[1], UINT32_MAX, backup) || backup == 0)
                throw UsageError("restore takes the number velmora-cli backups shows, not \"" +
                                 words[1] + "\"");
            a.backupNumber = backup;
        }
        return;
    }
    // words holds at least the command, as ParseArguments has checked, so the subtraction cannot
    // wrap below zero.
    const size_t files = words.size() - 1;
    if (allowed.file && files != 1)
        throw UsageError(a.command + " takes one FILE (- for standard input)");
    if (!allowed.file && files != 0)
        throw UsageError(a.command + " takes no file: \"" + words[1] + "\"");
    if (allowed.file)
        a.file = words[1];
    // Only read sets the output permission, which is why the message can name it outright.
    if (allowed.output && !a.output)
        throw UsageError("read needs -o FILE (- for standard output)");
}

} // namespace

Arguments ParseArguments(const std::vector<std::string> &args) {
    Arguments a;
    bool verifyAsked = false; // the default; still accepted as it was before
    const std::vector<std::string> words = ReadOptions(args, a, verifyAsked);
    if (!a.ports.empty())
        a.port = a.ports.front();
    // An unknown word leaves command empty instead of raising an error, so help is still shown.
    if (a.help && !words.empty() && Commands.count(words.front()))
        a.command = words.front();
    // Leaves before the command is required or checked, so --help and --version work alone. Option
    // values have been parsed by now, since ReadOptions runs first.
    if (a.help || a.version)
        return a;
    if (words.empty())
        throw UsageError("no command given");
    a.command = words.front();
    if (!Commands.count(a.command))
        throw UsageError("unknown command \"" + a.command + "\"");

    // Needs the words as well as the command, because crc's permissions depend on whether an
    // operand follows.
    const Allowed allowed = AllowedWith(a.command, words);
    RefuseOptionsNotTaken(a, allowed, verifyAsked);
    CheckOptionsTogether(a, allowed, verifyAsked);
    TakeOperands(words, allowed, a);
    return a;
}

#pragma once
// The command line of velmora-cli, parsed and checked against the command it names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Arguments {
    // read, write, verify, erase, blank, crc, devices, ports, program, backups, restore, pool
    std::string command;
    std::optional<std::string> port; // the first --port; only program takes more
    std::vector<std::string> ports;  // every --port, in order
    std::optional<std::string> device;
    std::optional<std::string> pins;
    std::optional<std::string> format;
    std::optional<std::string> output; // read's -o
    std::optional<int64_t> start;
    std::optional<int64_t> count;
    std::string file; // write's and verify's FILE
    // program: the stamp, and the files that keep the counter and the record.
    std::optional<int64_t> serialAt;
    std::optional<std::string> serial, serialList, serialFormat, state, log, pool;
    // pool ADDRESS [NAME]: the server, the pool shown or written, and a list loaded into it.
    std::string poolAddress, poolName;
    std::optional<std::string> loadList;
    bool yes = false;
    bool noVerify = false; // write reads back and compares unless --no-verify
    bool quiet = false;
    // The user has switched the adapter off and on since a write on the port was cut off.
    bool adapterRestarted = false;
    // What a change keeps and writes: the backup first, then only the bytes that differ.
    bool noBackup = false;
    bool backup = false; // program: a production run takes none unless asked
    bool fullWrite = false;
    bool verifyAll = false;
    bool dryRun = false;                  // restore
    std::optional<uint64_t> backupNumber; // restore's N; the newest without it
    // Image options: the gaps filled, the file's addresses moved, a window of chip addresses
    // [rangeStart, rangeEnd). The commands without a file take --range as --start and --count.
    std::optional<uint8_t> fill;
    std::optional<int64_t> offset;
    std::optional<int64_t> rangeStart, rangeEnd;
    bool help = false;
    bool version = false;
};

// Options may stand before or after the command; "--name value" and "--name=value" both work,
// "--" ends the options. With --help the command, if any, names the help to show and nothing
// else is checked. Throws UsageError for anything the command does not take.
Arguments ParseArguments(const std::vector<std::string> &args);

// Decimal or 0x hexadecimal, 0 to 2^32; throws a usage error naming the option otherwise.
int64_t ParseNumber(const std::string &option, const std::string &text);

// The whole usage, and the help of one command (nothing for an unknown one): HelpText.cpp.
std::string UsageText();
const char *CommandHelp(const std::string &command);

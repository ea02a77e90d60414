#pragma once
// The command line of velmora-cli, parsed and checked against the command it names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Arguments {
    std::string command; // read, write, verify, erase, blank, crc, devices, ports
    std::optional<std::string> port;
    std::optional<std::string> device;
    std::optional<std::string> pins;
    std::optional<std::string> format;
    std::optional<std::string> output; // read's -o
    std::optional<int64_t> start;
    std::optional<int64_t> count;
    std::string file; // write's and verify's FILE
    bool yes = false;
    bool verify = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Options may stand before or after the command; "--name value" and "--name=value" both work,
// "--" ends the options. Throws CliError with ExitUsage for anything the command does not take.
Arguments ParseArguments(const std::vector<std::string> &args);

// Decimal or 0x hexadecimal, 0 to 2^32; throws a usage error naming the option otherwise.
int64_t ParseNumber(const std::string &option, const std::string &text);

extern const char UsageText[];

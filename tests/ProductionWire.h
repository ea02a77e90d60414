#pragma once
// What production runs put on the line, read back from a simulator's log, and their CSV records
// read as a spreadsheet reads them.

#include "CliFixture.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

// A write as the simulator received it: the frame's start and the data bytes that followed.
struct Written {
    uint32_t address = 0;
    Bytes data;
};
// The writes of one chip: those before the reads of its verify.
using ChipWrites = std::vector<Written>;

// Splits a simulator's received bytes into chips: a write after a read begins the next chip. A
// write cut off keeps the data bytes that arrived.
inline std::vector<ChipWrites> ChipsIn(const Bytes &wire) {
    std::vector<ChipWrites> chips;
    bool readSince = true;
    for (size_t i = 0; i + 7 <= wire.size();) {
        const uint8_t command = wire[i];
        const uint32_t start = wire[i + 3] << 8 | wire[i + 4];
        const size_t count = wire[i + 5] << 8 | wire[i + 6];
        i += 7;
        if (command == 0xF0) {
            if (readSince)
                chips.emplace_back();
            readSince = false;
            const size_t taken = std::min(count, wire.size() - i);
            chips.back().push_back({start, Slice(wire, i, taken)});
            i += taken;
        } else if (command == 0x5C) {
            readSince = true;
        } else {
            ADD_FAILURE() << "unexpected command byte " << int(command) << " at " << i - 7;
            break;
        }
    }
    return chips;
}

// The stamp a chip received at `at`, read as a little-endian number of `width` bytes; nothing
// when the chip's writes did not carry all of its bytes.
inline std::optional<uint64_t> StampIn(const ChipWrites &chip, uint32_t at, unsigned width) {
    for (const Written &w : chip)
        if (at >= w.address && at + width <= w.address + w.data.size()) {
            uint64_t value = 0;
            for (unsigned k = width; k-- > 0;)
                value = value << 8 | w.data[at - w.address + k];
            return value;
        }
    return std::nullopt;
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find('\r')));
    return lines;
}

// A line of the record split into its fields as a spreadsheet reads RFC 4180: a quoted field
// may hold commas, and "" stands for a quote.
inline std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

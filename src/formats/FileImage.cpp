#include "formats/FileImage.h"

#include "formats/DumpImage.h"
#include "formats/IntelHex.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace formats {

namespace {

std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool IsText(const std::string &content) {
    return std::none_of(content.begin(), content.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && (b < 0x09 || b > 0x0D)) || b == 0x7F;
    });
}

bool StartsWithRecord(const std::string &content) {
    size_t i = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < content.size() && IsBlank(content[i]))
        ++i;
    if (i == content.size() || content[i] != ':')
        return false;
    size_t digits = 0;
    for (++i; i < content.size() && IsHexDigit(content[i]); ++i)
        ++digits;
    return digits > 0 && (i == content.size() || IsBlank(content[i]));
}

bool HasStandaloneToken(const std::string &content) {
    for (size_t i = 0; i + 3 <= content.size(); ++i) {
        if (content[i] != 'h' || !IsHexDigit(content[i + 1]) || !IsHexDigit(content[i + 2]))
            continue;
        const bool before = i == 0 || IsBlank(content[i - 1]) || content[i - 1] == ':';
        const bool after = i + 3 == content.size() || IsBlank(content[i + 3]);
        if (before && after)
            return true;
    }
    return false;
}

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(value));
    return text;
}

FileFormatError DoesNotFit(uint64_t first, uint64_t count, int64_t chipSize, size_t line = 0) {
    return FileFormatError("bytes " + Hex(first) + " to " + Hex(first + count - 1) +
                               " lie beyond the end of the " + std::to_string(chipSize) +
                               "-byte chip",
                           line);
}

MemoryRun Place(std::vector<uint8_t> bytes, int64_t start, int64_t chipSize) {
    if (start < 0 || start + static_cast<int64_t>(bytes.size()) > chipSize)
        throw DoesNotFit(static_cast<uint64_t>(start), bytes.size(), chipSize);
    return MemoryRun{static_cast<uint32_t>(start), std::move(bytes)};
}

std::vector<MemoryRun> PlaceRecords(std::vector<HexDataRecord> records, int64_t chipSize,
                                    std::optional<int64_t> start) {
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const HexDataRecord &r) { return r.bytes.empty(); }),
                  records.end());
    std::stable_sort(
        records.begin(), records.end(),
        [](const HexDataRecord &a, const HexDataRecord &b) { return a.address < b.address; });
    const int64_t shift = start ? *start - static_cast<int64_t>(records.front().address) : 0;
    // The first record in file order that lies outside is the one the user looks for.
    const HexDataRecord *outside = nullptr;
    for (const HexDataRecord &r : records) {
        const int64_t at = static_cast<int64_t>(r.address) + shift;
        if ((at < 0 || at + static_cast<int64_t>(r.bytes.size()) > chipSize) &&
            (!outside || r.line < outside->line))
            outside = &r;
    }
    if (outside)
        throw DoesNotFit(outside->address + static_cast<uint64_t>(shift), outside->bytes.size(),
                         chipSize, outside->line);

    std::vector<MemoryRun> runs;
    for (HexDataRecord &r : records) {
        const auto at = static_cast<uint32_t>(static_cast<int64_t>(r.address) + shift);
        if (!runs.empty() && runs.back().address + runs.back().bytes.size() == at)
            runs.back().bytes.insert(runs.back().bytes.end(), r.bytes.begin(), r.bytes.end());
        else
            runs.push_back(MemoryRun{at, std::move(r.bytes)});
    }
    return runs;
}

} // namespace

std::optional<FileFormat> FormatFromName(const std::string &name) {
    if (name == "bin")
        return FileFormat::Binary;
    if (name == "ihex")
        return FileFormat::IntelHex;
    if (name == "dump")
        return FileFormat::Dump;
    return std::nullopt;
}

const char *FormatName(FileFormat format) {
    switch (format) {
    case FileFormat::IntelHex:
        return "ihex";
    case FileFormat::Dump:
        return "dump";
    case FileFormat::Binary:
        break;
    }
    return "bin";
}

FileFormat FormatFromFileName(const std::string &path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return FileFormat::Binary;
    const std::string extension = Lower(path.substr(dot + 1));
    if (extension == "ihx" || extension == "ihex")
        return FileFormat::IntelHex;
    if (extension == "hex")
        return FileFormat::Dump;
    return FileFormat::Binary;
}

FileFormat DetectFormat(const std::string &content) {
    if (!IsText(content))
        return FileFormat::Binary;
    if (StartsWithRecord(content))
        return FileFormat::IntelHex;
    if (content.find("Hex=") != std::string::npos || HasStandaloneToken(content))
        return FileFormat::Dump;
    return FileFormat::Binary;
}

std::vector<MemoryRun> LoadImage(const std::string &content, FileFormat format, int64_t chipSize,
                                 std::optional<int64_t> start) {
    switch (format) {
    case FileFormat::IntelHex:
        return PlaceRecords(ParseIntelHex(content), chipSize, start);
    case FileFormat::Dump: {
        const int32_t size = static_cast<int32_t>(std::min<int64_t>(chipSize, INT32_MAX));
        DumpContents dump = ReadDump(content, size);
        if (!start && dump.startBeyondChip)
            throw FileFormatError("the dump's start address (Hex=) lies beyond the end of the " +
                                  std::to_string(chipSize) + "-byte chip");
        return {Place(std::move(dump.bytes), start.value_or(dump.start.value_or(0)), chipSize)};
    }
    case FileFormat::Binary:
        break;
    }
    if (content.empty())
        throw FileFormatError("the file is empty");
    return {
        Place(std::vector<uint8_t>(content.begin(), content.end()), start.value_or(0), chipSize)};
}

std::string SaveImage(FileFormat format, uint32_t start, const std::vector<uint8_t> &bytes,
                      const std::string &dateText, const std::string &timeText) {
    switch (format) {
    case FileFormat::IntelHex:
        return FormatIntelHex({MemoryRun{start, bytes}});
    case FileFormat::Dump:
        return FormatDumpFile(start, bytes.data(), bytes.size(), dateText, timeText);
    case FileFormat::Binary:
        break;
    }
    return std::string(bytes.begin(), bytes.end());
}

} // namespace formats

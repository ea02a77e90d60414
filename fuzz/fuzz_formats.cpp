// The command line's file readers on arbitrary content: format detection, the Intel HEX and
// S-record readers, and loading in each of the four formats at a chip size and start address
// picked by the input's hash. A refusal must be a FileFormatError; anything loaded must lie on the
// chip in address order. What the writers save loads back as it was. Now and then the content is
// repeated past 64 KiB tokens' worth of text, and the dump reader, which has no token limit of its
// own, must read it as the literal walk reads the whole text.

#include "DumpWalk.h"
#include "FuzzCheck.h"
#include "DumpImage.h"
#include "FileImage.h"
#include "IntelHex.h"
#include "SRecord.h"
#include "HexDump.h"

#include <algorithm>
#include <climits>

using namespace formats;

namespace formats {
bool operator==(const MemoryRun &a, const MemoryRun &b) {
    return a.address == b.address && a.bytes == b.bytes;
}
} // namespace formats

namespace {

void CheckError(const FileFormatError &e) {
    const std::string what = e.what();
    FUZZ_CHECK(!what.empty());
    if (e.line() != 0)
        FUZZ_CHECK(what.rfind("line " + std::to_string(e.line()) + ": ", 0) == 0);
}

void CheckRuns(const std::vector<MemoryRun> &runs, int64_t chipSize) {
    FUZZ_CHECK(!runs.empty());
    int64_t end = -1; // one past the previous run; contiguous runs are joined, so never equal
    for (const MemoryRun &run : runs) {
        FUZZ_CHECK(!run.bytes.empty());
        FUZZ_CHECK(int64_t(run.address) > end);
        end = int64_t(run.address) + int64_t(run.bytes.size());
        FUZZ_CHECK(end <= chipSize);
    }
}

// The byte at address in the runs, or -1.
int ByteAt(const std::vector<MemoryRun> &runs, uint64_t address) {
    auto after =
        std::upper_bound(runs.begin(), runs.end(), address, [](uint64_t a, const MemoryRun &run) {
            return a < uint64_t(run.address);
        });
    if (after == runs.begin())
        return -1;
    const MemoryRun &run = *(after - 1);
    return address - run.address < run.bytes.size() ? run.bytes[address - run.address] : -1;
}

size_t LineCount(const std::string &text) {
    size_t lines = 1;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++lines;
    return lines;
}

// The record formats: every record read lands where it says (moved by start), and the runs
// written out again read back unchanged.
void CheckRecords(const std::string &content, int64_t chipSize, std::optional<int64_t> start,
                  FileFormat format) {
    std::vector<HexDataRecord> records;
    try {
        records = format == FileFormat::IntelHex ? ParseIntelHex(content) : ParseSRecord(content);
    } catch (const FileFormatError &e) {
        CheckError(e);
        FUZZ_CHECK(e.line() <= LineCount(content));
        return;
    }
    size_t total = 0, previousLine = 0;
    const HexDataRecord *lowest = nullptr;
    for (const HexDataRecord &r : records) {
        FUZZ_CHECK(r.line > previousLine && r.line <= LineCount(content));
        FUZZ_CHECK(r.bytes.size() <= 255);
        previousLine = r.line;
        total += r.bytes.size();
        if (!r.bytes.empty() && (!lowest || r.address < lowest->address))
            lowest = &r;
    }
    FUZZ_CHECK(lowest);

    std::vector<MemoryRun> runs;
    try {
        runs = LoadImage(content, format, chipSize, start);
    } catch (const FileFormatError &e) {
        CheckError(e);
        FUZZ_CHECK(e.line() != 0); // the reader took the file, so only a record can be outside
        return;
    }
    CheckRuns(runs, chipSize);
    size_t placed = 0;
    for (const MemoryRun &run : runs)
        placed += run.bytes.size();
    FUZZ_CHECK(placed == total); // the reader refuses overlaps, so no byte is lost
    const int64_t shift = start ? *start - int64_t(lowest->address) : 0;
    for (const HexDataRecord &r : records)
        for (size_t k = 0; k < r.bytes.size(); ++k)
            FUZZ_CHECK(ByteAt(runs, uint64_t(int64_t(r.address) + shift) + k) == r.bytes[k]);

    // Written out again, the runs read back unchanged.
    const std::string again =
        format == FileFormat::IntelHex ? FormatIntelHex(runs) : FormatSRecord(runs, content);
    FUZZ_CHECK(LoadImage(again, format, chipSize) == runs);
}

void CheckDump(const std::string &content, int64_t chipSize, std::optional<int64_t> start) {
    const auto size = int32_t(std::min<int64_t>(chipSize, INT32_MAX));
    const HexParseResult whole = ParseHexFile(content, size, {}, kNoTokenLimit);
    DumpContents dump;
    try {
        dump = ReadDump(content, size);
    } catch (const FileFormatError &e) {
        CheckError(e);
        FUZZ_CHECK(whole.outcome != HexParseOutcome::BytesFound);
        return;
    }
    FUZZ_CHECK(whole.outcome == HexParseOutcome::BytesFound);
    FUZZ_CHECK(dump.bytes == whole.bytes && dump.start == whole.startAddress);

    std::vector<MemoryRun> runs;
    try {
        runs = LoadImage(content, FileFormat::Dump, chipSize, start);
    } catch (const FileFormatError &e) {
        CheckError(e);
        return;
    }
    CheckRuns(runs, chipSize);
    FUZZ_CHECK(runs.size() == 1 && runs[0].bytes == dump.bytes);
    FUZZ_CHECK(int64_t(runs[0].address) == start.value_or(dump.start.value_or(0)));
}

void CheckBinary(const std::string &content, int64_t chipSize, std::optional<int64_t> start) {
    std::vector<MemoryRun> runs;
    try {
        runs = LoadImage(content, FileFormat::Binary, chipSize, start);
    } catch (const FileFormatError &e) {
        CheckError(e);
        const int64_t at = start.value_or(0);
        FUZZ_CHECK(content.empty() || at < 0 || at + int64_t(content.size()) > chipSize);
        return;
    }
    CheckRuns(runs, chipSize);
    FUZZ_CHECK(runs.size() == 1 && int64_t(runs[0].address) == start.value_or(0));
    FUZZ_CHECK(runs[0].bytes == std::vector<uint8_t>(content.begin(), content.end()));
}

// The format the command line takes a file for, or nothing when it refuses the text.
std::optional<FileFormat> Detected(const std::string &content) {
    try {
        return DetectFormat(content);
    } catch (const FileFormatError &e) {
        CheckError(e);
        return std::nullopt;
    }
}

void CheckDetection(const std::string &content) {
    const std::optional<FileFormat> format = Detected(content);
    if (content.empty())
        FUZZ_CHECK(format == FileFormat::Binary);
    const bool control = std::any_of(content.begin(), content.end(), [](char c) {
        const auto b = static_cast<uint8_t>(c);
        return b < 0x09 || (b > 0x0D && b < 0x20) || b == 0x7F;
    });
    if (control && content.find('\x1A') == std::string::npos)
        FUZZ_CHECK(format == FileFormat::Binary);
    if (format == FileFormat::SRecord)
        FUZZ_CHECK(content.find('S') != std::string::npos);
    if (format == FileFormat::IntelHex)
        FUZZ_CHECK(content.find(':') != std::string::npos);
}

// The writers' files for the input's bytes load back where they were read from.
void CheckSaved(const std::vector<uint8_t> &bytes, uint32_t hash) {
    if (bytes.empty())
        return;
    // Intel HEX addresses end at 4 GiB.
    const uint32_t start = hash % (0xFFFFFFFFu - 512);
    const std::string hex = SaveImage(FileFormat::IntelHex, start, bytes, "", "");
    FUZZ_CHECK(DetectFormat(hex) == FileFormat::IntelHex);
    const int64_t end = int64_t(start) + int64_t(bytes.size());
    FUZZ_CHECK(LoadImage(hex, FileFormat::IntelHex, end) ==
               (std::vector<MemoryRun>{{start, bytes}}));

    const uint32_t dumpStart = hash & 0xFFFF;
    const std::string dump = SaveImage(FileFormat::Dump, dumpStart, bytes, "16.12.2024", "23:59");
    FUZZ_CHECK(DetectFormat(dump) == FileFormat::Dump);
    FUZZ_CHECK(LoadImage(dump, FileFormat::Dump, int64_t(dumpStart) + int64_t(bytes.size())) ==
               (std::vector<MemoryRun>{{dumpStart, bytes}}));

    const std::string srec = SaveImage(FileFormat::SRecord, start, bytes, "", "");
    FUZZ_CHECK(DetectFormat(srec) == FileFormat::SRecord);
    FUZZ_CHECK(LoadImage(srec, FileFormat::SRecord, end) ==
               (std::vector<MemoryRun>{{start, bytes}}));
}

// The content repeated to well over 64 KiB tokens' worth of text, read whole by the walk.
void CheckLongDump(const std::string &content) {
    std::string text;
    text.reserve(200 * 1024 + content.size());
    while (text.size() < 200 * 1024)
        text += content;
    const DumpWalk walk = WalkDump(text, 65536, 0);
    for (int32_t chipSize : {65536, int32_t(walk.tokens.size())}) {
        const bool fits =
            !walk.unreadable && !walk.tokens.empty() && walk.tokens.size() <= size_t(chipSize);
        try {
            const DumpContents dump = ReadDump(text, chipSize);
            FUZZ_CHECK(fits);
            FUZZ_CHECK(dump.bytes == walk.tokens);
            std::optional<int32_t> last;
            bool beyond = false;
            for (int64_t field : walk.fields) {
                if (field >= 0 && field < chipSize)
                    last = int32_t(field), beyond = false;
                else
                    beyond = true;
            }
            FUZZ_CHECK(dump.start == last && dump.startBeyondChip == beyond);
        } catch (const FileFormatError &e) {
            CheckError(e);
            FUZZ_CHECK(!fits);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string content = AsText(data, size);
    const uint32_t hash = InputHash(data, size);
    static const int64_t chipSizes[] = {65536, 256, 16, 1, 0, 0x10000000};
    const int64_t chipSize = chipSizes[hash % 6];
    std::optional<int64_t> start;
    if (hash & 0x100)
        start = int64_t((hash >> 9) % 300) - 10; // a few negative ones too

    CheckDetection(content);
    // What the command line does with a file given without a format.
    if (const std::optional<FileFormat> detected = Detected(content)) {
        try {
            CheckRuns(LoadImage(content, *detected, 65536), 65536);
        } catch (const FileFormatError &e) {
            CheckError(e);
        }
    }
    CheckRecords(content, chipSize, start, FileFormat::IntelHex);
    CheckRecords(content, chipSize, start, FileFormat::SRecord);
    CheckDump(content, chipSize, start);
    CheckBinary(content, chipSize, start);
    CheckSaved(std::vector<uint8_t>(data, data + std::min<size_t>(size, 512)), hash);
    if (!content.empty() && (hash >> 24) % 64 == 0)
        CheckLongDump(content);
    return 0;
}

// The pieces the transfer commands share.

#include "Transfers.h"

#include "CliError.h"
#include "Console.h"
#include "Errors.h"
#include "FileIo.h"
#include "ImageShaping.h"
#include "Lexical.h"
#include "StopSignals.h"

#include <cstdio>

using formats::FileFormat;
using formats::MemoryRun;

bool ProgressShown(const Arguments &args) {
    return !args.quiet && IsTerminal(ConsoleStream::Error);
}

// "1 byte", "2 bytes".
std::string ByteCount(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string Span(int64_t start, uint64_t count) {
    return HexText(static_cast<uint64_t>(start), 4) + "-" +
           HexText(static_cast<uint64_t>(start) + count - 1, 4);
}

// What the transfer works on, before it starts; standard error keeps it out of the result.
void Announce(const Arguments &args, const std::string &target) {
    if (!args.quiet)
        std::fprintf(stderr, "%s\n", target.c_str());
}

// Summaries go where the result goes; after `read -o -` that is standard error.
void Summary(const Arguments &args, const std::string &text) {
    if (args.quiet)
        return;
    std::FILE *stream = args.output && IsStandardOutputPath(*args.output) ? stderr : stdout;
    std::fprintf(stream, "%s\n", text.c_str());
}

// The entry checks of the window's read and erase: count 0 and a range past the chip refused.
Range ResolveRange(const Arguments &args, int64_t chipSize) {
    Range r;
    r.start = args.start.value_or(0);
    if (!args.count && r.start >= chipSize)
        throw UsageError("--start " + HexText(static_cast<uint64_t>(r.start), 4) +
                         " lies beyond the end of the " + std::to_string(chipSize) + "-byte chip");
    r.count = args.count.value_or(chipSize - r.start);
    switch (chipjobs::CheckRange(r.start, r.count, chipSize)) {
    case chipjobs::RangeCheck::EmptyCount:
        throw UsageError("--count 0: nothing to do");
    case chipjobs::RangeCheck::BeyondChip:
    case chipjobs::RangeCheck::BeyondFrame: // the catalogue holds no chip above 64 KiB here
        throw UsageError("start " + std::to_string(r.start) + " + count " +
                         std::to_string(r.count) + " passes the end of the " +
                         std::to_string(chipSize) + "-byte chip");
    case chipjobs::RangeCheck::Fits:
        break;
    }
    return r;
}

BarProgress::BarProgress(const Arguments &args, const char *label) {
    const bool shown = ProgressShown(args);
    FCallbacks.begin = [this, shown, label](const std::string &phase, uint64_t total) {
        FBar.emplace(shown, label ? label : phase, total);
    };
    FCallbacks.step = [this](uint64_t done) {
        if (FBar)
            FBar->Update(done);
    };
    FCallbacks.end = [this] { FBar.reset(); };
}

changes::ChipAccess CliAccess(chipjobs::AdapterLine &line, const chipjobs::Chip &chip,
                              const BarProgress &bar) {
    return changes::ChipAccess{line, chip, bar.Callbacks(), StopRequested, {}};
}

// The first differences and the count of all, on standard output: they are the result.
int Report(const changes::Differences &differences, const char *oneByte, const char *bytes) {
    std::printf("%llu %s", static_cast<unsigned long long>(differences.count),
                differences.count == 1 ? oneByte : bytes);
    if (differences.count > differences.first.size())
        std::printf("; the first %zu", differences.first.size());
    std::printf(":\n  address  expected  read\n");
    for (const changes::Difference &d : differences.first)
        std::printf("  %s   %s      %s\n", HexText(d.address, 4).c_str(),
                    HexText(d.expected, 2).c_str(), HexText(d.read, 2).c_str());
    return ExitMismatch;
}

std::string RunsText(const std::vector<MemoryRun> &runs) {
    std::string text;
    for (const MemoryRun &run : runs)
        text += (text.empty() ? "" : ", ") + Span(run.address, run.bytes.size());
    return text;
}

// The file's bytes where they go on the chip; a file that cannot be used ends with its reason.
std::vector<MemoryRun> LoadFile(const Arguments &args, int64_t chipSize) {
    const std::string content = ReadInput(args.file);
    const std::string name = args.file == "-" ? "standard input" : args.file;
    FileFormat format = FileFormat::Binary;
    try {
        format = args.format ? *formats::FormatFromName(*args.format)
                             : formats::InputFormat(args.file == "-" ? "" : args.file, content);
    } catch (const formats::FileFormatError &e) {
        throw AsCliError(e, name);
    }
    formats::ImageShape shape;
    shape.start = args.start;
    shape.offset = args.offset;
    shape.rangeStart = args.rangeStart;
    shape.rangeEnd = args.rangeEnd;
    shape.fill = args.fill;
    try {
        return formats::ShapeImage(content, format, chipSize, shape);
    } catch (const formats::ImageShapeError &e) {
        throw AsCliError(e, name);
    }
}

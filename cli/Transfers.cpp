// The pieces the transfer commands share.

#include "Transfers.h"

#include "CliError.h"
#include "Console.h"
#include "FileIo.h"
#include "ImageOptions.h"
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

// Progress of one job drawn on a bar that may span several jobs.
protocol::Progress BarSteps(ProgressBar &bar, uint64_t before) {
    protocol::Progress progress;
    progress.step = [&bar, before](uint64_t done) { bar.Update(before + done); };
    return progress;
}

// The command line's jobs stop between exchanges when Ctrl+C asks them to.
chipjobs::JobOptions CliJob() {
    chipjobs::JobOptions options;
    options.stopRequested = StopRequested;
    return options;
}

void Check(const chipjobs::JobResult &result, const std::string &doing, int64_t start,
           uint64_t count) {
    const std::string where = doing + " " + Span(start, count);
    switch (result.outcome) {
    case protocol::Outcome::Success:
        // Ctrl+C during the last exchange: it has ended, nothing further runs.
        if (StopRequested())
            throw CliError(ExitInterrupted, "stopped once " + where +
                                                " had ended; nothing further was done and the "
                                                "adapter is idle");
        return;
    case protocol::Outcome::LineBusy:
        throw CliError(ExitAdapter, "the adapter kept sending for seconds before " + where +
                                        ", so nothing was sent: wait until it has finished, or "
                                        "switch it off and on, then try again");
    case protocol::Outcome::NotRecorded:
        throw CliError(ExitFileOrPort,
                       "cannot keep the port's journal in " + result.journalFolder + " (" +
                           result.journalProblem + "), so " +
                           (result.done == 0 ? "nothing was sent for " + where
                                             : where + " stopped after " + ByteCount(result.done)) +
                           ": were it cut off, the next command could not know");
    case protocol::Outcome::Stopped:
        throw CliError(ExitInterrupted, "stopped while " + where + " after " +
                                            ByteCount(result.done) + " of " +
                                            std::to_string(count) + "; the adapter is idle");
    case protocol::Outcome::ExtraBytes:
        throw CliError(ExitAdapter, "more bytes arrived than were asked for while " + where +
                                        ": the line went on talking after the last byte asked "
                                        "for, so the data may be shifted and none of it was "
                                        "used; check that nothing else sends on this port, "
                                        "then try again");
    case protocol::Outcome::AdapterError:
        throw CliError(ExitAdapter, "the adapter reported an error while " + where +
                                        " (it had confirmed " + ByteCount(result.done) + " of " +
                                        std::to_string(count) + ")");
    case protocol::Outcome::Timeout:
        if (result.lineGone)
            throw CliError(ExitAdapter, "the port went away (the adapter was unplugged, or its "
                                        "line hung up) while " +
                                            where + " (the adapter had confirmed " +
                                            ByteCount(result.done) + " of " +
                                            std::to_string(count) + ")");
        break;
    }
    throw CliError(ExitAdapter, "the adapter did not answer in time while " + where +
                                    " (it had confirmed " + ByteCount(result.done) + " of " +
                                    std::to_string(count) + ")");
}

std::vector<uint8_t> ReadChip(chipjobs::AdapterLine &port, const chipjobs::Chip &chip,
                              int64_t start, int64_t count, ProgressBar &bar, uint64_t before) {
    std::vector<uint8_t> data;
    const chipjobs::JobResult result =
        chipjobs::ReadRange(port, chip, start, count, data, BarSteps(bar, before), CliJob());
    Check(result, "reading", start, static_cast<uint64_t>(count));
    return data;
}

uint64_t TotalBytes(const std::vector<MemoryRun> &runs) {
    uint64_t total = 0;
    for (const MemoryRun &run : runs)
        total += run.bytes.size();
    return total;
}

Differences CompareWithChip(const Arguments &args, chipjobs::AdapterLine &port,
                            const chipjobs::Chip &chip, const std::vector<MemoryRun> &runs) {
    Differences differences;
    ProgressBar bar(ProgressShown(args), "verify", TotalBytes(runs));
    uint64_t before = 0;
    for (const MemoryRun &run : runs) {
        const auto count = static_cast<int64_t>(run.bytes.size());
        const std::vector<uint8_t> read = ReadChip(port, chip, run.address, count, bar, before);
        for (size_t i = 0; i < run.bytes.size(); ++i)
            if (read[i] != run.bytes[i])
                differences.Add(run.address + static_cast<uint32_t>(i), run.bytes[i], read[i]);
        before += run.bytes.size();
    }
    return differences;
}

// The first differences and the count of all, on standard output: they are the result.
int Report(const Differences &differences, const char *oneByte, const char *bytes) {
    std::printf("%llu %s", static_cast<unsigned long long>(differences.count),
                differences.count == 1 ? oneByte : bytes);
    if (differences.count > differences.first.size())
        std::printf("; the first %zu", differences.first.size());
    std::printf(":\n  address  expected  read\n");
    for (const Difference &d : differences.first)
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
        throw CliError(ExitFileOrPort, name + ": " + e.what());
    }
    const bool transformed = args.offset || args.rangeStart || args.fill;
    std::vector<MemoryRun> runs;
    try {
        // Image options work on the file's own addresses, which may lie beyond the chip.
        runs = formats::LoadImage(content, format, transformed ? int64_t{1} << 32 : chipSize,
                                  args.start);
        if (!transformed)
            return runs;
        if (args.offset)
            runs = formats::OffsetImage(std::move(runs), *args.offset);
    } catch (const formats::FileFormatError &e) {
        throw CliError(ExitFileOrPort,
                       name + " (" + formats::FormatName(format) + "): " + e.what());
    }
    if (args.rangeStart)
        runs = formats::CropImage(runs, *args.rangeStart, *args.rangeEnd);
    if (runs.empty())
        throw CliError(
            ExitFileOrPort,
            name + ": no byte of it lies in --range " +
                Span(*args.rangeStart, static_cast<uint64_t>(*args.rangeEnd - *args.rangeStart)));
    if (args.fill) {
        const int64_t from = args.rangeStart.value_or(runs.front().address);
        const int64_t to = args.rangeEnd.value_or(formats::ImageEnd(runs));
        runs = {formats::FillImage(runs, *args.fill, from, to)};
    }
    const int64_t end = formats::ImageEnd(runs);
    if (end > chipSize)
        throw CliError(ExitFileOrPort,
                       name + ": its bytes reach " + HexText(static_cast<uint64_t>(end - 1), 4) +
                           ", beyond the end of the " + std::to_string(chipSize) +
                           "-byte chip (--offset and --range choose the part that fits)");
    return runs;
}

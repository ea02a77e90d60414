// read, write, verify, erase, blank and crc: the checks the window makes, then the exchanges.

#include "Commands.h"

#include "Changes.h"
#include "CliError.h"
#include "Console.h"
#include "Crc32.h"
#include "DumpStamp.h"
#include "FileImage.h"
#include "FileIo.h"
#include "ImageOptions.h"
#include "Lexical.h"
#include "ProgressBar.h"
#include "Session.h"
#include "StopSignals.h"
#include "Transfers.h"

#include <cstdio>

using formats::FileFormat;
using formats::MemoryRun;

namespace {

FileFormat OutputFormat(const Arguments &args) {
    if (args.format)
        return *formats::FormatFromName(*args.format);
    if (IsStandardOutputPath(*args.output))
        return IsTerminal(ConsoleStream::Output) ? FileFormat::Dump : FileFormat::Binary;
    return formats::FormatFromFileName(*args.output);
}

} // namespace

int RunRead(const Arguments &args) {
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    const Range range = ResolveRange(args, device.chip.size);
    const FileFormat format = OutputFormat(args);
    OutputFile output(*args.output);
    AdapterConnection adapter;
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    chipjobs::AdapterLine &port = adapter.line;
    std::vector<uint8_t> data;
    {
        ProgressBar bar(ProgressShown(args), "read", static_cast<uint64_t>(range.count));
        data = ReadChip(port, device.chip, range.start, range.count, bar, 0);
    }
    const DumpStamp stamp = DumpStampNow();
    // --offset moves the addresses the file names: the chip's 0 becomes the file's offset.
    const int64_t fileStart = range.start + args.offset.value_or(0);
    if (fileStart < 0 || fileStart + range.count > (int64_t{1} << 32))
        throw UsageError("--offset moves the range read outside the addresses a file can name");
    output.Commit(
        formats::SaveImage(format, static_cast<uint32_t>(fileStart), data, stamp.date, stamp.time));
    Summary(args, "read " + ByteCount(static_cast<uint64_t>(range.count)) + ", " +
                      Span(range.start, static_cast<uint64_t>(range.count)) + ", into " +
                      (output.IsStandardOutput() ? "standard output" : *args.output) + " (" +
                      formats::FormatName(format) + ")");
    return ExitSuccess;
}

int RunWrite(const Arguments &args) {
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    const std::vector<MemoryRun> runs = LoadFile(args, device.chip.size);
    AdapterConnection adapter;
    NoBackupNote(args);
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    const int64_t start = runs.front().address;
    const int64_t end = formats::ImageEnd(runs);
    const std::optional<Present> present =
        BackUp(args, adapter.line, device, start, end - start, runs);
    return WriteImage(args, adapter.line, device.chip, runs, present, "the file's bytes");
}

int RunVerify(const Arguments &args) {
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    const std::vector<MemoryRun> runs = LoadFile(args, device.chip.size);
    AdapterConnection adapter;
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    chipjobs::AdapterLine &port = adapter.line;
    const Differences differences = CompareWithChip(args, port, device.chip, runs);
    if (differences.count)
        return Report(differences, "byte differs", "bytes differ");
    Summary(args, "identical: " + ByteCount(TotalBytes(runs)) + ", " + RunsText(runs));
    return ExitSuccess;
}

int RunErase(const Arguments &args) {
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    const Range range = ResolveRange(args, device.chip.size);
    if (range.start == 0 && range.count == device.chip.size && !args.yes)
        throw UsageError("this erases the whole chip; add --yes to do so");
    AdapterConnection adapter;
    NoBackupNote(args);
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    chipjobs::AdapterLine &port = adapter.line;
    const std::vector<MemoryRun> blank = {
        MemoryRun{static_cast<uint32_t>(range.start),
                  std::vector<uint8_t>(static_cast<size_t>(range.count), uint8_t{0xFF})}};
    BackUp(args, port, device, range.start, range.count, blank);
    {
        ProgressBar bar(ProgressShown(args), "erase", static_cast<uint64_t>(range.count));
        Check(chipjobs::EraseRange(port, device.chip, range.start, range.count, BarSteps(bar, 0),
                                   CliJob()),
              "erasing", range.start, static_cast<uint64_t>(range.count));
    }
    Summary(args, "erased " + Span(range.start, static_cast<uint64_t>(range.count)));
    return ExitSuccess;
}

namespace {

// The bytes of the range the arguments name, read with a progress bar named after the command.
std::vector<uint8_t> ReadArgumentRange(const Arguments &args, const char *command, Range &range) {
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    range = ResolveRange(args, device.chip.size);
    AdapterConnection adapter;
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    chipjobs::AdapterLine &port = adapter.line;
    ProgressBar bar(ProgressShown(args), command, static_cast<uint64_t>(range.count));
    return ReadChip(port, device.chip, range.start, range.count, bar, 0);
}

} // namespace

int RunBlank(const Arguments &args) {
    Range range;
    const std::vector<uint8_t> data = ReadArgumentRange(args, "blank", range);
    Differences differences;
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] != 0xFF)
            differences.Add(static_cast<uint32_t>(range.start + static_cast<int64_t>(i)), 0xFF,
                            data[i]);
    if (differences.count)
        return Report(differences, "byte is not blank (0xFF)", "bytes are not blank (0xFF)");
    Summary(args, "blank: " + Span(range.start, static_cast<uint64_t>(range.count)));
    return ExitSuccess;
}

int RunCrc(const Arguments &args) {
    if (!args.file.empty()) {
        // The file's own addresses up to the largest chip, unless --device names one.
        const int64_t size =
            args.device ? ChooseDevice(args.device, args.pins).chip.size : chipjobs::FrameReach;
        const std::vector<MemoryRun> runs = LoadFile(args, size);
        if (runs.size() != 1)
            throw CliError(ExitFileOrPort, args.file + " has gaps (its bytes lie at " +
                                               RunsText(runs) +
                                               "): a CRC-32 needs one range; --fill BYTE fills "
                                               "them");
        std::printf("%08x\n", formats::Crc32(runs[0].bytes.data(), runs[0].bytes.size()));
        return ExitSuccess;
    }
    Range range;
    const std::vector<uint8_t> data = ReadArgumentRange(args, "crc", range);
    std::printf("%08x\n", formats::Crc32(data.data(), data.size()));
    return ExitSuccess;
}

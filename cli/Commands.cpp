// read, write, verify, erase, blank and crc: the checks the window makes, then the exchanges.

#include "Commands.h"

#include "ChangeJob.h"
#include "Changes.h"
#include "CliError.h"
#include "Console.h"
#include "Crc32.h"
#include "DumpStamp.h"
#include "FileImage.h"
#include "FileIo.h"
#include "Lexical.h"
#include "Session.h"
#include "StopSignals.h"
#include "Transfers.h"

#include <cstdio>

using formats::FileFormat;
using formats::MemoryRun;

namespace {

// An explicit --format wins, then the kind of standard output, then the file name's ending. A
// terminal gets a readable dump, a pipe or redirection the raw bytes. The format name must be one
// FormatFromName knows, and args.output must be set, since both are dereferenced here.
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
    // Set up before the port is opened, so an output that is refused here costs no read. The bytes
    // go in through Commit after the whole range was read; a read that throws never gets there.
    OutputFile output(*args.output);
    AdapterConnection adapter;
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    std::vector<uint8_t> data;
    {
        // The inner block ends the progress bar before the summary is printed.
        const BarProgress bar(args);
        data =
            changes::ReadChip(CliAccess(adapter.line, device.chip, bar), range.start, range.count);
    }
    const DumpStamp stamp = DumpStampNow();
    // --offset moves the addresses the file names: the chip's 0 becomes the file's offset.
    const int64_t fileStart = range.start + args.offset.value_or(0);
    // The end may equal 2^32, as the last address is one less: 0x8000 bytes at file address
    // 0xFFFF8000 end at 0xFFFFFFFF and pass, one byte more does not. The test also makes the cast
    // to uint32_t below lossless.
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
    // The file is loaded and fitted to the chip's size before the backup folder is checked and the
    // port opened, so a bad file ends the command before the adapter is touched.
    const std::vector<MemoryRun> runs = LoadFile(args, device.chip.size);
    AdapterConnection adapter;
    NoBackupNote(args);
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    return WriteImage(args, adapter.line, device, runs, "the file's bytes");
}

int RunVerify(const Arguments &args) {
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    const std::vector<MemoryRun> runs = LoadFile(args, device.chip.size);
    AdapterConnection adapter;
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    const BarProgress bar(args);
    // The file's runs are what is compared; chip bytes in the gaps between them play no part in
    // the result.
    const changes::Differences differences =
        changes::CompareWithChip(CliAccess(adapter.line, device.chip, bar), runs);
    if (differences.count)
        return Report(differences, "byte differs", "bytes differ");
    Summary(args, "identical: " + ByteCount(changes::TotalBytes(runs)) + ", " + RunsText(runs));
    return ExitSuccess;
}

int RunErase(const Arguments &args) {
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    const Range range = ResolveRange(args, device.chip.size);
    // Asked for by what the range covers, not by how it was written: naming the full range
    // explicitly needs --yes too, while a range one byte short of the chip does not. It stands
    // before the port is opened.
    if (range.start == 0 && range.count == device.chip.size && !args.yes)
        throw UsageError("this erases the whole chip; add --yes to do so");
    AdapterConnection adapter;
    NoBackupNote(args);
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    // As in WriteImage, the request points at this local keeper, which must outlive the Erase
    // call. The command and port it carries go into the backup's origin.
    StoreKeeper keeper = CommandKeeper(args, device);
    changes::EraseRequest request;
    request.chip = device.chip;
    request.start = range.start;
    request.count = range.count;
    request.keeper = args.noBackup ? nullptr : &keeper;
    request.stop = StopRequested;
    {
        // The bars end with this block, before the closing summary.
        const BarProgress bars(args);
        changes::Erase(adapter.line, request, bars.Callbacks(), PrintedEvents(args));
    }
    Summary(args, "erased " + Span(range.start, static_cast<uint64_t>(range.count)));
    return ExitSuccess;
}

namespace {

// The range the arguments name, read with a progress bar named after the command.
std::vector<uint8_t> ReadArgumentRange(const Arguments &args, const char *command, Range &range) {
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    // Handed back through the reference, and set before the read, because RunBlank needs the start
    // to turn positions in the data into chip addresses.
    range = ResolveRange(args, device.chip.size);
    AdapterConnection adapter;
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    const BarProgress bar(args, command);
    return changes::ReadChip(CliAccess(adapter.line, device.chip, bar), range.start, range.count);
}

} // namespace

int RunBlank(const Arguments &args) {
    Range range;
    const std::vector<uint8_t> data = ReadArgumentRange(args, "blank", range);
    changes::Differences differences;
    // The index counts from the start of the range, the report from the chip's 0: with a range
    // from 0x100, data[3] is reported at 0x103. Each difference holds the expected 0xFF and the
    // byte found.
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] != 0xFF)
            differences.Add(static_cast<uint32_t>(range.start + static_cast<int64_t>(i)), 0xFF,
                            data[i]);
    if (differences.count)
        return Report(differences, "byte is not blank (0xFF)", "bytes are not blank (0xFF)");
    Summary(args, "blank: " + Span(range.start, static_cast<uint64_t>(range.count)));
    return ExitSuccess;
}

// Given a file, the CRC comes from its bytes and no port is opened; otherwise the range is read
// from the chip. Both ways print the same eight hex digits, so the outputs can be compared as
// text.
int RunCrc(const Arguments &args) {
    if (!args.file.empty()) {
        // The file's own addresses up to the largest chip, unless --device names one.
        const int64_t size =
            args.device ? ChooseDevice(args.device, args.pins).chip.size : chipjobs::FrameReach;
        const std::vector<MemoryRun> runs = LoadFile(args, size);
        // Joining the runs would hide where they lie: 16 bytes at 0x00 and 16 at 0x20 would give
        // the CRC of 32 bytes in a row, which no range of the chip need match.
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
    // The range serves RunBlank's messages and is not used here.
    std::printf("%08x\n", formats::Crc32(data.data(), data.size()));
    return ExitSuccess;
}

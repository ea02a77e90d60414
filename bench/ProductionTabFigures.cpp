/*
 * Times the same batch of numbered chips through two front ends, the velmora-cli process and the
 * window in this process, with a fresh simulator for each. MeasureProductionTab writes the image
 * once a round and calls RunCli and RunWindow, which return their times in a FrontEndRun. Both let
 * the simulator end before reading its files, then have CheckChip compare the chip's final content
 * and ChipPeriods check and time the bytes on the line. A round adds its values to the result
 * after both front ends have succeeded, so the lists stay the same length.
 */
#include "ProductionTabFigures.h"

#include "BenchWindow.h"
#include "Processes.h"
#include "ProductionFigures.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <numeric>
#include <stdexcept>

namespace {

constexpr int StampAt = 0x0C40; // inside the image
constexpr int ImageSize = 8192;
// A chip on the line: the write's frame and data in, its go-ahead and a reply per 32-byte group
// out; the verify's frame in, the chip's bytes out.
constexpr size_t ChipReceived = 7 + ImageSize + 7;
// With these sizes a chip takes 7 + 8192 + 7 = 8206 bytes in and 1 + 256 + 8192 = 8449 bytes out.
constexpr size_t ChipSent = 1 + ImageSize / 32 + ImageSize;
constexpr uint8_t WriteOp = 0xF0, ReadOp = 0x5C;

QByteArray Image() {
    QByteArray bytes(ImageSize, '\0');
    for (int i = 0; i < ImageSize; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// The chip as the last of `chips` numbers from 1 leaves it.
QByteArray Stamped(const QByteArray &image, int chips) {
    QByteArray chip = image;
    // Lowest byte first, as u32le: for 3 chips the four bytes are 03 00 00 00.
    for (int i = 0; i < 4; ++i)
        chip[StampAt + i] = static_cast<char>(static_cast<uint32_t>(chips) >> (8 * i));
    return chip;
}

// An empty list gives -1, which no time can be. A batch of one chip has no steady chips and no
// period, and so ends here.
double Mean(const std::vector<double> &v) {
    return v.empty() ? -1
                     : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// The simulator paced at 19200 baud as both front ends meet it, logging the line and saving the
// chip on exit.
QStringList SimArguments(const QString &log, const QString &chip) {
    return {QStringLiteral("--size"),  QString::number(ImageSize),
            QStringLiteral("--pace"),  QStringLiteral("19200"),
            QStringLiteral("--log"),   log,
            QStringLiteral("--image"), chip};
}

// Each chip's time on the line from its write frame's first byte to the next chip's: a whole
// loop of the front end, its stamp, state, record and clean line included. Throws when the line
// carried anything but `chips` whole writes, each followed by its verifying read.
std::vector<double> ChipPeriods(const QString &logFile, int chips) {
    const std::vector<LineEntry> log = ReadLineLog(logFile);
    std::vector<double> starts;
    size_t received = 0, sent = 0;
    for (const LineEntry &e : log) {
        if (!e.received) {
            ++sent;
            continue;
        }
        // The position within the current chip's bytes. Byte number 8206, counted from 0, is
        // position 0 again and starts the second chip; the read frame starts at position 8199.
        const size_t at = received++ % ChipReceived;
        if (at == 0)
            starts.push_back(e.seconds);
        if ((at == 0 && e.byte != WriteOp) || (at == ChipReceived - 7 && e.byte != ReadOp))
            throw std::runtime_error("the line carried other exchanges than a chip's write and "
                                     "verify");
    }
    const auto n = static_cast<size_t>(chips);
    // For 3 chips the totals must be 24618 in and 25347 out. An unreadable log arrives as an empty
    // list and fails here too.
    if (received != n * ChipReceived || sent != n * ChipSent)
        throw std::runtime_error("the line carried " + std::to_string(received) + " bytes in, " +
                                 std::to_string(sent) + " out, not " + std::to_string(chips) +
                                 " chips' write and verify");
    std::vector<double> periods;
    // The last chip has no successor to end its period, so 3 chips give 2 periods.
    for (size_t i = 1; i < starts.size(); ++i)
        periods.push_back(starts[i] - starts[i - 1]);
    return periods;
}

// The simulator saves the chip when it exits, so the call belongs after its SimProcess is gone. A
// file that cannot be opened is reported like a wrong content.
void CheckChip(const QString &file, const QByteArray &expected) {
    QFile chip(file);
    if (!chip.open(QIODevice::ReadOnly) || chip.readAll() != expected)
        throw std::runtime_error("the chip does not hold the image with the last number");
}

// Steady chips only: the first waits the whole quiet time before its frame.
std::vector<double> AfterFirst(const std::vector<double> &v) {
    return v.size() > 1 ? std::vector<double>(v.begin() + 1, v.end()) : std::vector<double>{};
}

// line holds one value fewer than there are chips, record one per chip. click and cpu are filled
// by RunWindow alone.
struct FrontEndRun {
    std::vector<double> line, record, click, cpu;
};

FrontEndRun RunCli(const QTemporaryDir &work, const QString &image, int chips) {
    const QString log = work.filePath(QStringLiteral("cli-line.log"));
    const QString chip = work.filePath(QStringLiteral("cli-chip.bin"));
    const QString record = work.filePath(QStringLiteral("cli.csv"));
    {
        SimProcess sim(SimArguments(log, chip));
        RaiseToRealtime(sim.Pid());
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A state folder inside the round's own work folder: the counter there has no history from
        // an earlier round.
        environment.insert(QStringLiteral("XDG_STATE_HOME"), work.filePath(QStringLiteral("cli")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("cli")));
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(VELMORA_CLI_PATH),
                  {QStringLiteral("--port"), QString::fromStdString(sim.Device()),
                   QStringLiteral("--device"), QStringLiteral("24C64"), QStringLiteral("--pins"),
                   QStringLiteral("none"), QStringLiteral("program"), image,
                   QStringLiteral("--serial-at"), QString::number(StampAt),
                   QStringLiteral("--serial"), QStringLiteral("1"),
                   QStringLiteral("--serial-format"), QStringLiteral("u32le"),
                   QStringLiteral("--count"), QString::number(chips), QStringLiteral("--yes"),
                   QStringLiteral("--log"), record});
        // One minute per chip, so 180 s for 3. waitForFinished also returns false when the program
        // could not be started.
        if (!cli.waitForFinished(chips * 60000) || cli.exitStatus() != QProcess::NormalExit ||
            cli.exitCode() != 0)
            throw std::runtime_error("velmora-cli program failed: " +
                                     cli.readAllStandardError().toStdString());
    } // the simulator has saved the chip and closed its log
    CheckChip(chip, Stamped(Image(), chips));
    FrontEndRun run;
    run.line = ChipPeriods(log, chips);
    run.record = ChipSeconds(record.toStdString());
    return run;
}

FrontEndRun RunWindow(const QTemporaryDir &work, const QString &image, int chips) {
    const QString log = work.filePath(QStringLiteral("window-line.log"));
    const QString chip = work.filePath(QStringLiteral("window-chip.bin"));
    const QString record = work.filePath(QStringLiteral("window.csv"));
    // The counter the tab draws from, fresh for the run as the command line's is.
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    // The window runs in this process, so the variable has to change here and be put back.
    // Failures noticed in the block below are kept in a string, not thrown, so that the old value
    // is restored first.
    qputenv("XDG_STATE_HOME", QFile::encodeName(work.filePath(QStringLiteral("window"))));
    FrontEndRun run;
    std::string failure;
    {
        SimProcess sim(SimArguments(log, chip));
        RaiseToRealtime(sim.Pid());
        // Declared after the simulator and therefore destroyed before it, so the window goes away
        // while the other end of the line still exists.
        BenchWindow window(QStringLiteral("24C64"), sim.Device());
        if (!window.Connected())
            failure = "the window did not connect";
        else if (!window.StartBatch(image, StampAt, chips, record))
            failure = "the batch did not start: " + window.LastBoxes().toStdString();
        for (int n = 1; n <= chips && failure.empty(); ++n) {
            run.click.push_back(window.NextChip());
            // The value belongs to the chip just done, so it is read before the next click.
            run.cpu.push_back(window.LastThreadCpu());
            if (!window.LastChip().startsWith(QString::number(n) + QStringLiteral(": ok")))
                failure = "chip " + std::to_string(n) + ": " + window.LastChip().toStdString() +
                          " " + window.LastBoxes().toStdString();
        }
    }
    qputenv("XDG_STATE_HOME", state);
    if (!failure.empty())
        throw std::runtime_error(failure);
    CheckChip(chip, Stamped(Image(), chips));
    run.line = ChipPeriods(log, chips);
    run.record = ChipSeconds(record.toStdString());
    return run;
}

} // namespace

ProductionTabFigures MeasureProductionTab(int runs, int chips) {
    ProductionTabFigures f;
    for (int r = 0; r < runs; ++r) {
        try {
            QTemporaryDir work;
            const QString image = work.filePath(QStringLiteral("image.bin"));
            QFile file(image);
            if (!work.isValid() || !file.open(QIODevice::WriteOnly) ||
                file.write(Image()) != ImageSize)
                throw std::runtime_error("cannot write the image");
            file.close();
            // Turn about, so that a drift in the machine's load favours neither.
            FrontEndRun cli, window;
            if (r % 2 == 0) {
                cli = RunCli(work, image, chips);
                window = RunWindow(work, image, chips);
            } else {
                window = RunWindow(work, image, chips);
                cli = RunCli(work, image, chips);
            }
            const double click = Mean(AfterFirst(window.click));
            // AfterFirst is not needed for the line: the first period starts at the first chip's
            // write frame, when the wait for a quiet line is already over.
            const double cliLine = Mean(cli.line);
            f.click.values.push_back(click);
            f.windowLine.values.push_back(Mean(window.line));
            f.cliLine.values.push_back(cliLine);
            f.windowRecord.values.push_back(Mean(AfterFirst(window.record)));
            f.cliRecord.values.push_back(Mean(AfterFirst(cli.record)));
            f.windowCpu.values.push_back(Mean(AfterFirst(window.cpu)));
            // A click time of 8.67 s against 8.50 s on the line gives 0.02.
            f.added.values.push_back((click - cliLine) / cliLine);
        } catch (const std::exception &e) {
            // The remaining rounds still run. Values from good rounds stay, but clearing verified
            // makes the whole measurement void, and error keeps the last failure's text.
            f.error = e.what();
            for (Runs *figure : {&f.click, &f.windowLine, &f.cliLine, &f.windowRecord, &f.cliRecord,
                                 &f.windowCpu, &f.added})
                figure->verified = false;
        }
    }
    return f;
}

/*
 * Times whole runs of the command-line program against a simulated chip on a paced line. Each
 * measurement writes a chip image, starts a simulator on it, runs the program through TimeCli()
 * and stores the seconds in a result. MeasureCliChanges() compares writes and erases with and
 * without a backup; MeasureCliPacedWrite() also reads the simulator's line log to separate the
 * exchange from the rest of the run. A failed run adds no time but marks its result as not
 * verified.
 */
#include "CliFigures.h"

#include "BenchWindow.h"
#include "Processes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

// The values start 3, 10, 17 and wrap at 256: index 37 gives 262, stored as 6. As 7 is odd, each
// block of 256 bytes holds every value once.
QByteArray Pattern(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

void Save(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Runs velmora-cli with its backups in `data`; the time from start to exit, or -1 on failure.
double TimeCli(const QStringList &arguments, const QString &data, QByteArray *output = nullptr) {
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    cli.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    cli.start(QStringLiteral(VELMORA_CLI_PATH), arguments);
    // waitForFinished() is also false when the program could not be started or is still running
    // after 300 seconds; in the latter case the QProcess destructor kills it.
    if (!cli.waitForFinished(300000) || cli.exitStatus() != QProcess::NormalExit ||
        cli.exitCode() != 0) {
        std::fprintf(stderr, "velmora-bench: velmora-cli %s failed: %s\n",
                     arguments.join(' ').toLocal8Bit().constData(),
                     cli.readAllStandardError().constData());
        return -1;
    }
    // Taken before the output is read, so that copying it does not count.
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (output)
        *output = cli.readAllStandardOutput();
    return seconds;
}

// One command on a fresh paced simulator whose chip starts as `image`.
double OnFreshChip(const QByteArray &image, const QStringList &command, const QString &work,
                   QByteArray *output = nullptr) {
    const QString chip = work + QStringLiteral("/chip.img");
    // The image is written again for each command because the simulator saves its chip to the same
    // file, and the last command may have changed it.
    Save(chip, image);
    SimProcess sim({QStringLiteral("--size"), QString::number(image.size()),
                    QStringLiteral("--pace"), QStringLiteral("19200"), QStringLiteral("--image"),
                    chip});
    RaiseToRealtime(sim.Pid());
    QStringList arguments = {QStringLiteral("--port"), QString::fromStdString(sim.Device()),
                             QStringLiteral("--pins"), QStringLiteral("none")};
    arguments += command;
    // The simulator lives until this returns, so its start and its end both lie outside the
    // measured time.
    return TimeCli(arguments, work + QStringLiteral("/data"), output);
}

// One failure marks the whole series as not verified, while the times of its other runs stay in
// the list.
void Add(Runs &runs, double seconds) {
    if (seconds < 0)
        runs.verified = false;
    else
        runs.values.push_back(seconds);
}

} // namespace

CliChanges MeasureCliChanges(int runs) {
    CliChanges result;
    QTemporaryDir work;
    const QByteArray base = Pattern(65536);
    QByteArray changed = base;
    // Four places of four bytes each make 16 changed bytes out of 65536, spread far apart.
    // Inverting all bits guarantees that each of them differs from the base.
    for (int at : {0x1000, 0x5000, 0x9000, 0xD000})
        for (int i = 0; i < 4; ++i)
            changed[at + i] = static_cast<char>(~changed[at + i]);
    Save(work.filePath(QStringLiteral("base.bin")), base);
    Save(work.filePath(QStringLiteral("changed.bin")), changed);
    const QStringList c512 = {QStringLiteral("--device"), QStringLiteral("24C512")};
    const QStringList c64 = {QStringLiteral("--device"), QStringLiteral("24C64")};
    for (int r = 0; r < runs; ++r) {
        Add(result.changedWrite,
            OnFreshChip(base, c512 + QStringList{"write", work.filePath("changed.bin")},
                        work.path()));
        Add(result.fullWrite,
            OnFreshChip(base,
                        c512 + QStringList{"write", "--no-backup", work.filePath("changed.bin")},
                        work.path()));
        // Fresh in each run: if the command fails, the string stays empty, the text is not found
        // and the flag turns false for good.
        QByteArray output;
        Add(result.sameAgain,
            OnFreshChip(base, c512 + QStringList{"write", work.filePath("base.bin")}, work.path(),
                        &output));
        result.sameAgainWroteNothing =
            result.sameAgainWroteNothing && output.contains("wrote 0 bytes");
        // The simulator takes its size from the image, so the erase runs on 8192 bytes, to match
        // the 24C64 named in the command.
        const QByteArray eight = Pattern(8192);
        Add(result.eraseWithBackup,
            OnFreshChip(eight, c64 + QStringList{"erase", "--yes"}, work.path()));
        Add(result.eraseWithout,
            OnFreshChip(eight, c64 + QStringList{"erase", "--yes", "--no-backup"}, work.path()));
    }
    return result;
}

CliPacedWrite MeasureCliPacedWrite(int runs) {
    CliPacedWrite result;
    QTemporaryDir work;
    const QString log = work.filePath(QStringLiteral("line.log"));
    const QString chip = work.filePath(QStringLiteral("chip.img"));
    const QString image = work.filePath(QStringLiteral("image.bin"));
    for (int r = 0; r < runs; ++r) {
        QByteArray bytes = Pattern(8192);
        // In run 0 the first byte changes from 3 to 2. The bytes differ from the chip's as long as
        // r + 1 has a bit set in its low eight, which holds for the first 255 runs.
        for (char &b : bytes)
            b = static_cast<char>(b ^ (r + 1)); // each run writes bytes the chip does not hold
        Save(image, bytes);
        Save(chip, Pattern(8192));
        // Declared outside the block, because the time is needed after the simulator has gone.
        double wall = -1;
        {
            SimProcess sim({QStringLiteral("--size"), QStringLiteral("8192"),
                            QStringLiteral("--pace"), QStringLiteral("19200"),
                            QStringLiteral("--image"), chip, QStringLiteral("--log"), log});
            RaiseToRealtime(sim.Pid());
            wall = TimeCli({QStringLiteral("--port"), QString::fromStdString(sim.Device()),
                            QStringLiteral("--pins"), QStringLiteral("none"),
                            QStringLiteral("--device"), QStringLiteral("24C64"),
                            QStringLiteral("write"), QStringLiteral("--no-backup"),
                            QStringLiteral("--no-verify"), image},
                           work.filePath(QStringLiteral("data")));
        } // the simulator has saved the chip and closed its log
        // Read only now: the log and the chip file are complete once the simulator's destructor
        // has run at the end of the block above.
        const std::vector<LineEntry> entries = ReadLineLog(log);
        // Counts the bytes that reached the simulator; the other entries are its replies. A whole
        // write has 7 + 8192 = 8199 received and 1 + 256 = 257 replied, 8456 entries in all.
        // Passing that check also guarantees that the log is not empty when its first and last
        // entries are used below.
        const auto received = std::count_if(entries.begin(), entries.end(),
                                            [](const LineEntry &e) { return e.received; });
        QFile saved(chip);
        const bool written = saved.open(QIODevice::ReadOnly) && saved.readAll() == bytes;
        // One write exchange and nothing else on the line, and the chip holds the image.
        if (wall < 0 || received != 7 + 8192 ||
            entries.size() - static_cast<size_t>(received) != 1 + 256 || !written) {
            std::fprintf(stderr, "velmora-bench: the CLI's paced write was not one whole write\n");
            // Both figures come from the same run, so both lose their mark, and the run adds no
            // value to either.
            result.exchange.verified = result.wall.verified = false;
            continue;
        }
        // A byte is logged once it has crossed the line: the frame's first byte set out one byte
        // time before its entry, the last reply had arrived at its own.
        result.exchange.values.push_back(entries.back().seconds - entries.front().seconds +
                                         ByteTime);
        result.wall.values.push_back(wall);
        std::vector<double> gaps;
        // Collects how long the program took to go on after each reply. An entry is made when its
        // byte has fully arrived, so the byte's own time is subtracted: with a byte time of 0.5
        // ms, a reply at 10 ms and the next byte at 13 ms leave 2.5 ms. Gaps between bytes in the
        // same direction are left out.
        for (size_t i = 1; i < entries.size(); ++i)
            if (entries[i].received && !entries[i - 1].received)
                gaps.push_back(entries[i].seconds - entries[i - 1].seconds - ByteTime);
        // One median for each run, so a single long pause within a run hardly moves the figure.
        result.turnaround.values.push_back(Median(gaps));
    }
    return result;
}

/*
 * Runs the other processes of the benchmark and holds what the children do. SimProcess keeps a
 * simulator alive for as long as the object exists. RunChild starts this same executable again
 * with arguments that select a child's job, and gathers the "name value" lines it prints into a
 * ChildReport. ChildReadWholeChip and ChildStartup are such jobs, so the names they print must
 * match those the parent looks up.
 */
#include "Processes.h"

#include "BenchWindow.h"
#include "WindowLook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <sys/resource.h>

// CLOCK_MONOTONIC is common to the processes of a machine and is not moved by setting the time, so
// a child's stamp can be compared with its parent's.
int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Returns once the simulator has printed its first line, which is the device to open. When this
// throws, the destructor does not run, but QProcess's own destructor kills the process.
SimProcess::SimProcess(const QStringList &arguments) {
    FProcess.setStandardErrorFile(QProcess::nullDevice()); // its greeting; failures show here
    FProcess.start(QStringLiteral(VELMORA_SIM_PATH), arguments);
    if (!FProcess.waitForStarted(10000))
        throw std::runtime_error("cannot start " VELMORA_SIM_PATH);
    // Output may arrive in pieces, so it waits for a whole line. The 10 s limit applies to each
    // wait; a simulator that exits early ends the wait too.
    while (!FProcess.canReadLine()) {
        if (!FProcess.waitForReadyRead(10000))
            throw std::runtime_error("velmora-sim printed no device");
    }
    FDevice = FProcess.readLine().trimmed().toStdString();
}

SimProcess::~SimProcess() {
    // Asks the simulator to end by itself first, and kills it if it is still running after 10 s.
    FProcess.terminate();
    if (!FProcess.waitForFinished(10000)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

// A line "1.25 recv 5a" becomes time 1.25, received, byte 0x5A. Lines without exactly three fields
// are skipped, and a file that cannot be opened gives an empty list.
std::vector<LineEntry> ReadLineLog(const QString &path) {
    std::vector<LineEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QTextStream in(&file);
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 3)
            entries.push_back({parts[0].toDouble(), parts[1] == QLatin1String("recv"),
                               static_cast<uint8_t>(parts[2].toUInt(nullptr, 16))});
    }
    return entries;
}

ChildReport RunChild(const QStringList &arguments, int timeoutMs,
                     const QProcessEnvironment &environment) {
    QProcess child;
    child.setProcessEnvironment(environment);
    // The child's complaints go straight to our stderr, which leaves its stdout purely for the
    // report.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildReport report;
    // Taken before start(), so that creating the process and loading the program count as start-up
    // time. A double holds whole nanoseconds exactly up to about 104 days of clock.
    report["spawned_ns"] = static_cast<double>(MonotonicNanoseconds());
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // Also false when the child could not be started. The report then has exit -1, which no normal
    // exit on Unix yields, and none of the child's values.
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished(5000);
        report["exit"] = -1;
        return report;
    }
    report["exit"] = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    // "ok 1" sets report["ok"] to 1; lines that are not a name and a number are passed over. A
    // child must not print "exit" or "spawned_ns", as that would overwrite the entries made here.
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool ok = false;
        const double value = parts.size() == 2 ? parts[1].toDouble(&ok) : 0.0;
        if (ok)
            report[parts[0].toStdString()] = value;
    }
    return report;
}

int ChildReadWholeChip(const std::string &device) {
    const ChildWindow child(device);
    if (!child.window)
        return 1;
    BenchWindow &window = *child.window;
    const std::optional<TimedRead> read = ReadTimed(window, 0, 65536);
    if (!read)
        return 1;
    const QString dump = window.DumpText();
    // The dump of 65536 bytes is 4096 rows after five header lines; check its rows' bytes.
    const int rows = dump.count(QLatin1Char('\n')) + 1 - 5;
    // The reader takes at most 65535 bytes: all rows but the last are checked.
    const QString firstRows = dump.section(QLatin1Char('\n'), 0, 4 + 4095);
    std::printf("wall %.6f\n", read->wall);
    std::printf("cpu %.6f\n", read->cpu);
    std::printf("user %.6f\n", read->user);
    // 65520 is 4095 rows of 16 bytes. A wrong dump prints 0 but does not change the exit code.
    std::printf("ok %d\n", rows == 4096 && DumpHoldsFreshChip(firstRows, 65520) ? 1 : 0);
    rusage end{};
    // The peak of the whole process, in KiB on Linux, so the window and the dump text taken for
    // the check are included.
    getrusage(RUSAGE_SELF, &end);
    std::printf("maxrss_kb %ld\n", end.ru_maxrss);
    return 0;
}

namespace {

// Notes the first paint of the main window itself, which follows its first expose.
class FirstPaint : public QObject {
public:
    bool painted = false;
    // Sees the event before the window does; returning false lets the window go on and paint.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace

int ChildStartup(int argc, char **argv, const QString &configPath, const QString &settingsPath) {
    const int64_t mainEntered = MonotonicNanoseconds();
    // As main() of the program, with this run's own folders in place of the user's.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    UseFolders(configPath, settingsPath);
    BenchDialogs dialogs;
    int64_t shown = 0;
    {
        // The inner scope destroys the form before the boxes are counted, and before `dialogs` and
        // `app`, which it relies on.
        TForm1 form(dialogs);
        FirstPaint paint;
        form.installEventFilter(&paint);
        form.show();
        CentreOnScreen(&form);
        // Has no limit of its own; the parent's timeout ends a child that never paints. The stamp
        // follows processEvents, so the paint itself is included.
        while (!paint.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        shown = MonotonicNanoseconds();
    }
    std::printf("main_ns %lld\n", static_cast<long long>(mainEntered));
    std::printf("shown_ns %lld\n", static_cast<long long>(shown));
    std::printf("boxes %zu\n", dialogs.boxes.size());
    return 0;
}

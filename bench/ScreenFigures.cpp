/*
 * Measures what a paced read costs the window when it really paints. ScreenRead16k starts a
 * virtual X server, then for each run a simulator and a second copy of the benchmark on that
 * display. The copy enters ChildReadOnScreen, does one read and prints its numbers by name. The
 * parent picks them out of the ChildReport and divides them by the wall time, so the names printed
 * and the names looked up must agree.
 */
#include "ScreenFigures.h"

#include "BenchWindow.h"
#include "Processes.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr int64_t ReadCount = 16384;

// An Xvfb of its own: -displayfd makes the server take a free display number and write it once it
// accepts connections, so neither a guessed number nor a wait is needed.
class XvfbServer {
public:
    explicit XvfbServer(const QString &program) {
        FProcess.setStandardErrorFile(QProcess::nullDevice()); // its keyboard-map warnings
        // Descriptor 1 is the server's standard output, the pipe that readLine reads below.
        FProcess.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                 QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                 QStringLiteral("tcp")});
        if (!FProcess.waitForStarted(10000))
            throw std::runtime_error("cannot start Xvfb");
        // Waits for a whole line, since a partial read could cut the number short.
        // waitForReadyRead fails after 30 s without output or when the server exits.
        while (!FProcess.canReadLine()) {
            if (!FProcess.waitForReadyRead(30000))
                throw std::runtime_error("Xvfb named no display");
        }
        bool ok = false;
        const int number = FProcess.readLine().trimmed().toInt(&ok);
        if (!ok)
            throw std::runtime_error("Xvfb named no display");
        FDisplay = QStringLiteral(":") + QString::number(number);
    }
    ~XvfbServer() {
        // Asks first and kills after 10 s. If the constructor throws, this destructor does not
        // run, but QProcess ends its process when the member is destroyed.
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    const QString &Display() const { return FDisplay; }

private:
    QProcess FProcess;
    QString FDisplay;
};

} // namespace

ScreenRead ScreenRead16k(int runs) {
    ScreenRead result;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        result.skipped = "Xvfb is not installed (Debian package xvfb)";
        return result;
    }
    try {
        XvfbServer server(program);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // main() sets QT_QPA_PLATFORM only when it is empty, so the value given here survives in
        // the child.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), server.Display());
        for (int r = 0; r < runs; ++r) {
            SimProcess sim({QStringLiteral("--size"), QStringLiteral("65536"),
                            QStringLiteral("--pace"), QStringLiteral("19200")});
            RaiseToRealtime(sim.Pid());
            ChildReport report = RunChild(
                {QStringLiteral("--child-read-on-screen"), QString::fromStdString(sim.Device())},
                60000, environment);
            // operator[] yields 0 for a name that is not in the report, so a missing "ok" counts
            // as a failed read.
            if (report["exit"] != 0 || report["ok"] != 1) {
                std::fprintf(stderr, "velmora-bench: the read on Xvfb failed\n");
                // One failed run voids the figure, though the other runs still go on.
                result.cpu.verified = false;
                continue;
            }
            const double wall = report["wall"];
            result.cpu.values.push_back(report["cpu"] / wall);
            result.threadCpu.values.push_back(report["thread_cpu"] / wall);
            result.barPaints.values.push_back(report["bar_paints"] / wall);
        }
    } catch (const std::exception &e) {
        // Set even when earlier runs succeeded; the caller tests skipped before it looks at the
        // values.
        result.skipped = e.what();
    }
    return result;
}

int ChildReadOnScreen(const std::string &device) {
    const ChildWindow child(device);
    if (!child.window)
        return 1;
    BenchWindow &window = *child.window;
    // The bar must be on screen, or its steps would cost no painting at all.
    if (!window.ShowReadTab()) {
        std::fprintf(stderr, "velmora-bench: the read bar was never painted\n");
        return 1;
    }
    // Paints from showing the tab are subtracted, leaving those of the read.
    const int paintsBefore = window.ReadBarPaints();
    const std::optional<TimedRead> read = ReadTimed(window, 0, ReadCount);
    if (!read)
        return 1;
    std::printf("wall %.6f\n", read->wall);
    std::printf("cpu %.6f\n", read->cpu);
    std::printf("thread_cpu %.6f\n", window.LastThreadCpu());
    std::printf("bar_paints %d\n", window.ReadBarPaints() - paintsBefore);
    std::printf("ok %d\n",
                DumpHoldsFreshChip(window.DumpText(), static_cast<size_t>(ReadCount)) ? 1 : 0);
    return 0;
}

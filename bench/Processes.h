#pragma once
// Figures that must not count the simulator or the benchmark's own set-up run in processes of
// their own: velmora-sim serves the line, and velmora-bench starts itself again as the program
// under measurement ("child"), reporting "key value" lines on its standard output.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// velmora-sim started with the given arguments; its first line is the device to open.
class SimProcess {
public:
    explicit SimProcess(const QStringList &arguments);
    ~SimProcess(); // SIGTERM, then waits for it
    const std::string &Device() const { return FDevice; }
    qint64 Pid() const { return FProcess.processId(); }

private:
    QProcess FProcess;
    std::string FDevice;
};

// A line of velmora-sim's --log: "SECONDS recv|sent XX", a byte that crossed the line.
struct LineEntry {
    double seconds;
    bool received;
    uint8_t byte;
};
std::vector<LineEntry> ReadLineLog(const QString &path); // empty when unreadable

using ChildReport = std::map<std::string, double>;

// Runs velmora-bench again with `arguments` and collects its "key value" lines. Adds
// "spawned_ns", the monotonic clock read just before the start, and "exit", its exit code.
ChildReport
RunChild(const QStringList &arguments, int timeoutMs,
         const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Child entries, called by main() with the application already constructed (startup: before).
int ChildReadWholeChip(const std::string &device);
int ChildStartup(int argc, char **argv, const QString &configPath, const QString &settingsPath);

int64_t MonotonicNanoseconds();

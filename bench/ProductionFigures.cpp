/*
 * Runs velmora-cli as a real process against simulated adapters and turns its wall time, CPU time
 * and CSV record into figures. MeasureProduction writes one image, starts the simulators, and
 * calls RunCli through a small lambda that gives a run its own state and record files. ChipSeconds
 * then reads the record back. A failure is thrown where it occurs and ends up as the text in the
 * result's error field.
 */
#include "ProductionFigures.h"

#include "Figures.h"
#include "Processes.h"

#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

struct CliRun {
    double wall = 0, cpu = 0;
};

// velmora-cli with `arguments`, its output in `folder`; the wall time and its CPU time.
CliRun RunCli(std::vector<std::string> arguments, const QString &folder) {
    arguments.insert(arguments.begin(), VELMORA_CLI_PATH);
    // The pointers refer to the strings inside arguments, so that vector must stay unchanged from
    // here until posix_spawn has returned.
    std::vector<char *> argv;
    for (std::string &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (folder + "/cli.out").toStdString();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Standard input is empty, so a question from the program meets end of file instead of
    // waiting. The actions run in the order added: descriptor 2 is copied from 1 after 1 has been
    // opened on the file, and both streams land there.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const auto began = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        throw std::runtime_error("cannot start " VELMORA_CLI_PATH);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage(RUSAGE_CHILDREN) would add up the
    // runs before it.
    wait4(pid, &status, 0, &usage);
    CliRun run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream text(out);
        std::stringstream s;
        s << text.rdbuf();
        throw std::runtime_error("velmora-cli program failed: " + s.str());
    }
    return run;
}

double Mean(const std::vector<double> &v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

} // namespace

// The text after the last comma is the number: a line ending in ",9.05" gives 9.05. A file that
// cannot be opened gives an empty list, and a last column that is not a number makes std::stod
// throw.
std::vector<double> ChipSeconds(const std::string &log) {
    std::ifstream in(log);
    std::vector<double> seconds;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        seconds.push_back(std::stod(line.substr(line.rfind(',') + 1)));
    return seconds;
}

ProductionFigures MeasureProduction() {
    ProductionFigures f;
    try {
        QTemporaryDir folder;
        const QString path = folder.path();
        const std::string image = (path + "/image.bin").toStdString();
        {
            std::ofstream out(image, std::ios::binary);
            for (int i = 0; i < 8192; ++i)
                out.put(static_cast<char>(i * 7 + 3));
        }
        const auto program = [&](const std::vector<std::string> &ports, int chips,
                                 const std::string &name) {
            std::vector<std::string> a = {"--device", "24C64", "--pins", "none", "-q"};
            for (const std::string &p : ports)
                a.insert(a.end(), {"--port", p});
            const std::string base = (path + "/").toStdString() + name;
            a.insert(a.end(),
                     {"program", image, "--serial-at", "0", "--serial", "1", "--count",
                      std::to_string(chips), "--state", base + ".state", "--log", base + ".csv"});
            return RunCli(a, path);
        };
        const QStringList paced = {"--size", "8192", "--pace", "19200"};
        std::vector<std::unique_ptr<SimProcess>> sims;
        std::vector<std::string> devices;
        for (int i = 0; i < 4; ++i) {
            sims.push_back(std::make_unique<SimProcess>(paced));
            devices.push_back(sims.back()->Device());
        }
        f.onePortWall = program({devices[0]}, 2, "one").wall;
        // Two chips per adapter, as in the run before, so ports that work side by side should need
        // about the same wall time.
        const CliRun four = program(devices, 8, "four");
        f.fourPortWall = four.wall;
        f.cpuPerPort = four.cpu / four.wall / 4;
        f.chipExchanges = Mean(ChipSeconds((path + "/one.csv").toStdString()));
        // A write: frame, go-ahead, the data, a reply per 32-byte group; its 10 ms pauses hide
        // behind the line except the last. A read: frame and data.
        f.chipLineLimit = (7 + 1 + 8192 + 256 + 7 + 8192) * ByteTime + 0.010;

        // Outside the exchanges: 6 chips against 1 on an unpaced line, the start of the process
        // taken out by the difference and the exchanges by the record's own seconds.
        SimProcess fast({"--size", "8192"});
        const CliRun one = program({fast.Device()}, 1, "fast1");
        const CliRun six = program({fast.Device()}, 6, "fast6");
        const std::vector<double> sixChips = ChipSeconds((path + "/fast6.csv").toStdString());
        // The mean times 6 is the sum of the six recorded times. Worked example: six.wall 18.0 s,
        // one.wall 3.1 s and 14.8 s of exchanges for the five extra chips leave 0.1 s, or 20 ms a
        // chip.
        const double exchanges =
            Mean(sixChips) * 6 - ChipSeconds((path + "/fast1.csv").toStdString())[0];
        f.overhead = (six.wall - one.wall - exchanges) / 5;
    } catch (const std::exception &e) {
        // Figures stored before the failure keep their values, so a caller has to look at error
        // first.
        f.error = e.what();
    }
    return f;
}

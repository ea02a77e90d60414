#pragma once
// The fixture of velmora-cli's tests: the real program run as a user runs it, against the adapter
// simulator on a pseudo-terminal, files in a temporary folder, settings in another.

#include "AdapterHarness.h"
#include "FileImage.h"
#include "OrdinaryUser.h"
#include "ProcessWaits.h"
#include "SettingsStore.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using Bytes = std::vector<uint8_t>;

struct Result {
    int code = -1;
    std::string out, err;
};

inline Bytes Pattern(size_t n, unsigned seed = 3) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed);
    return b;
}

// Bit by bit, apart from the program's table: the two must agree without sharing code.
inline uint32_t BitwiseCrc32(const Bytes &bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline Bytes Slice(const Bytes &b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}

class CliTest : public ::testing::Test, protected AdapterHarness {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid() && config.isValid() && runtime.isValid() &&
                    stateHome.isValid() && dataHome.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        runtimePath = runtime.path().toStdString();
    }

    // A new simulator is a new adapter: a journal its device path had before (a pseudo-terminal's
    // number comes back once it is free) is not its own.
    void Serve(uint32_t size, uint8_t address = 0xA0, const PtyOptions &faults = {}) {
        StartSimulator(size, address, faults);
        fresh = sim->Image();
        std::error_code ignored;
        std::filesystem::remove_all(JournalFolder(), ignored);
    }

    // Where the program keeps the ports' journals: $XDG_RUNTIME_DIR/velmora.
    std::string JournalFolder() const { return runtimePath + "/velmora"; }

    // The program with standard input from `input`, its own settings folder, and --port set to
    // the simulator unless the test names a port itself.
    Result Cli(std::vector<std::string> args, const std::string &input = {}) {
        return Finish(Start(std::move(args), input));
    }

    // The program started and left running; Finish() waits for it and collects its output.
    // With `inputFrom` (the read end of a pipe the test writes to) its standard input is that,
    // not `input`.
    pid_t Start(std::vector<std::string> args, const std::string &input = {}, int inputFrom = -1) {
        const bool portGiven = std::find(args.begin(), args.end(), "--port") != args.end() || !sim;
        if (!portGiven)
            args.insert(args.begin(), {"--port", DevicePath()});
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        if (inputFrom >= 0) {
            posix_spawn_file_actions_adddup2(&files, inputFrom, 0);
        } else {
            WriteFile("stdin", input);
            posix_spawn_file_actions_addopen(&files, 0, Path("stdin").c_str(), O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&files, 1, Path("stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, Path("stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string variable = *e;
            if (variable.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
                variable.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
                variable.rfind("XDG_STATE_HOME=", 0) != 0 &&
                variable.rfind("XDG_DATA_HOME=", 0) != 0)
                env.push_back(variable);
        }
        env.push_back("XDG_CONFIG_HOME=" + config.path().toStdString());
        env.push_back("XDG_RUNTIME_DIR=" + runtimePath);
        env.push_back("XDG_STATE_HOME=" + stateHome.path().toStdString());
        env.push_back("XDG_DATA_HOME=" + dataHome.path().toStdString());
        std::vector<std::string> argv = launcher;
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());

        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, argv.front().c_str(), &files, nullptr,
                                         ArgvPointers(argv).data(), ArgvPointers(env).data());
        posix_spawn_file_actions_destroy(&files);
        return spawned == 0 ? pid : -1;
    }

    Result Finish(pid_t pid) {
        Result r;
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return r;
        r.code = WEXITSTATUS(status);
        r.out = ReadFile("stdout");
        r.err = ReadFile("stderr");
        return r;
    }

    std::string Path(const std::string &name) const {
        return work.filePath(QString::fromStdString(name)).toStdString();
    }
    void WriteFile(const std::string &name, const std::string &bytes) {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    void WriteFile(const std::string &name, const Bytes &bytes) {
        WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }
    std::string ReadFile(const std::string &name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // From here on the program runs as nobody (the caller is root), from a copy in the work
    // folder, which is opened to him with all it holds (`workMode`: 0777 where he must create
    // files in it).
    void RunAsNobody(std::filesystem::perms workMode = std::filesystem::perms(0755)) {
        namespace fs = std::filesystem;
        OpenToOrdinaryUser(Path(""), workMode);
        program = CopyForOrdinaryUser(VELMORA_CLI, Path("nobody-bin"));
        launcher = OrdinaryUserLauncher();
        // A runtime folder of its own, as nobody's session would have.
        runtimePath = Path("nobody-runtime");
        fs::create_directory(runtimePath);
        ASSERT_EQ(chown(runtimePath.c_str(), OrdinaryUserId, OrdinaryGroupId), 0);
        fs::permissions(runtimePath, fs::perms(0700));
    }

    void MapPort(const char *name, const std::string &device) {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quendrel"),
                    QStringLiteral("Velmora"));
        s.setValue(QStringLiteral("Ports/") + QLatin1String(name), QString::fromStdString(device));
    }

    // Where the program keeps its backups: $XDG_DATA_HOME/velmora/backups.
    std::string BackupFolder() const { return dataHome.path().toStdString() + "/velmora/backups"; }

    // stateHome: the program's $XDG_STATE_HOME; dataHome: its $XDG_DATA_HOME.
    QTemporaryDir work, config, runtime, stateHome, dataHome;
    std::string runtimePath;           // the program's $XDG_RUNTIME_DIR
    std::vector<std::string> launcher; // what the program runs under, e.g. setpriv; empty: itself
    std::string program = VELMORA_CLI;
    Bytes fresh; // the simulator's image before the test touched it
};

inline std::string WithoutSecondLine(std::string text) {
    const size_t second = text.find("\r\n") + 2;
    return text.erase(second, text.find("\r\n", second) - second);
}

// 24C16: 2048 bytes, no pins, bank value 16.
inline const std::vector<std::string> C16 = {"--device", "24C16", "--pins", "none"};

inline std::vector<std::string> With(std::vector<std::string> a,
                                     const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

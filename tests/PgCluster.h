#pragma once
// A throwaway PostgreSQL server: a cluster of its own in a temporary folder, reached only through a
// Unix socket in that folder, stopped and removed with the object. The server refuses root, so
// under root its tools run as nobody. Should the process die before the destructor runs, a
// watchdog in a session of its own stops the server and removes the folder. Free of GoogleTest,
// as the bench starts its server with it too: a failure throws std::runtime_error naming the step
// and what the tool said.

#include "OrdinaryUserBase.h"
#include "ProcessWaits.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class PgCluster {
public:
    // Off spares every commit a flush to disk (about 4 ms here); On keeps what was committed
    // through an immediate stop, and makes a commit cost what it costs a line's server.
    enum class Fsync { Off, On };

    explicit PgCluster(Fsync fsync = Fsync::Off) {
        namespace fs = std::filesystem;
        ClearPgEnvironment();
        std::string name = (fs::temp_directory_path() / "velmora-pg-XXXXXX").string();
        if (!mkdtemp(name.data()))
            throw std::runtime_error("cannot make a folder in " +
                                     fs::temp_directory_path().string() + ": " +
                                     std::strerror(errno));
        folder_ = name;
        try {
            Make(fsync);
            Start();
        } catch (...) {
            Cleanup();
            throw;
        }
    }

    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    ~PgCluster() { Cleanup(); }

    static constexpr const char *Admin = "velmora_admin";

    // A libpq URI that reaches this server through its socket.
    std::string Uri(const std::string &user = Admin, const std::string &db = "postgres") const {
        return "postgresql://" + Encoded(user) + "@/" + Encoded(db) + "?host=" + Encoded(folder_) +
               "&port=" + std::to_string(port_);
    }
    // The same for the superuser, with run-time settings for the connection
    // ("synchronous_commit=off") passed as its options. Braces choose this one: Uri({"a=b"}).
    std::string Uri(std::initializer_list<std::string> settings) const {
        std::string options;
        for (const std::string &s : settings)
            options += (options.empty() ? "-c " : " -c ") + s;
        return Uri() + (options.empty() ? std::string() : "&options=" + Encoded(options));
    }
    // The server's folder, its socket's too, on the disk its data is on.
    const std::string &Folder() const { return folder_; }
    int Port() const { return port_; }

    // Runs SQL as the superuser.
    void Sql(const std::string &sql, const std::string &db = "postgres") const {
        Psql({"-c", sql}, sql, db);
    }
    // psql's unaligned, tuples-only output of a query, without the whitespace around it.
    std::string Query(const std::string &sql, const std::string &db = "postgres") const {
        return Trimmed(Psql({"-At", "-c", sql}, sql, db).out);
    }

    void StopImmediately() {
        const Result r = PgCtl("stop", {"-m", "immediate"});
        if (!r.ok)
            throw std::runtime_error("the database server did not stop:\n" + r.err);
    }
    // A fast stop, an immediate one should that fail; nothing when the server is not running.
    void Stop() {
        if (Running() && !PgCtl("stop", {"-m", "fast"}).ok)
            StopImmediately();
    }
    // Starts again on the same data and socket.
    void Start() {
        const Result r = PgCtl("start", {"-l", "server.log"});
        if (!r.ok)
            throw std::runtime_error("the database server did not start:\n" + r.err +
                                     Slurp(folder_ + "/server.log"));
    }
    // Whether the postmaster named in its pid file is alive.
    bool Running() const {
        if (folder_.empty())
            return false;
        std::ifstream lock(folder_ + "/data/postmaster.pid");
        pid_t pid = 0;
        return (lock >> pid) && pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
    }

private:
    struct Result {
        bool ok;
        std::string out, err;
    };

    void Make(Fsync fsync) {
        if (geteuid() == 0)
            GiveFolderToNobody();
        const Result config = Run("pg_config", {"--bindir"}, false);
        for (const char *tool : {"initdb", "pg_ctl", "postgres", "psql"})
            if (!config.ok || access((Trimmed(config.out) + "/" + tool).c_str(), X_OK) != 0)
                throw std::runtime_error(
                    "no PostgreSQL server programs (apt-get install postgresql libpq-dev): " +
                    (config.ok ? "no " + Trimmed(config.out) + "/" + tool
                               : "pg_config --bindir failed: " + config.err));
        bindir_ = Trimmed(config.out);
        StartWatchdog();
        const Result init =
            Run("initdb",
                {"-D", "data", "-A", "trust", "-U", Admin, "--no-sync", "-E", "UTF8", "--locale=C"},
                true);
        if (!init.ok)
            throw std::runtime_error("initdb failed:\n" + init.err);
        // Settings go in the file, not on pg_ctl's -o, which passes them through a shell.
        std::ofstream conf(folder_ + "/data/postgresql.conf", std::ios::app);
        std::string quoted;
        for (char c : folder_)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        conf << "\nlisten_addresses = ''\nport = " << port_ << "\nunix_socket_directories = '"
             << quoted << "'\nfsync = " << (fsync == Fsync::On ? "on" : "off") << "\n";
        conf.close();
        if (!conf)
            throw std::runtime_error("cannot write the server's settings in " + folder_);
    }

    // Under root the server runs as nobody: the folder becomes his, and he must be able to reach
    // it.
    void GiveFolderToNobody() const {
        namespace fs = std::filesystem;
        const fs::path where = fs::canonical(folder_);
        if (const fs::path closed = FolderClosedToOthers(where); !closed.empty())
            throw std::runtime_error(closed.string() +
                                     " does not let other users pass, so nobody cannot reach " +
                                     where.string() + "; set TMPDIR to a folder others may enter");
        fs::permissions(where, fs::perms(0755));
        if (chown(folder_.c_str(), OrdinaryUserId, OrdinaryGroupId) != 0)
            throw std::runtime_error("cannot give " + folder_ +
                                     " to nobody: " + std::strerror(errno));
    }

    // Never throws: it runs in the destructor and on a failed construction.
    void Cleanup() noexcept {
        try {
            Stop();
        } catch (const std::exception &) {
            // Nothing more to try; the folder goes all the same.
        }
        if (watchdog_ > 0) {
            kill(watchdog_, SIGKILL);
            while (waitpid(watchdog_, nullptr, 0) < 0 && errno == EINTR) {
            }
            watchdog_ = -1;
        }
        if (watchdogPipe_ >= 0)
            close(watchdogPipe_);
        watchdogPipe_ = -1;
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }

    // Another cluster (the one the distribution starts, say) must not be reached through these.
    static void ClearPgEnvironment() {
        std::vector<std::string> names;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "PG", 2) == 0)
                names.emplace_back(*e, std::strcspn(*e, "="));
        for (const std::string &n : names)
            unsetenv(n.c_str());
    }

    static std::string Encoded(const std::string &text) {
        std::string encoded;
        for (unsigned char c : text) {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            encoded += std::isalnum(c) || std::strchr("-._~", c) ? std::string(1, char(c)) : code;
        }
        return encoded;
    }
    static std::string Slurp(const std::string &path) {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }
    static std::string Trimmed(std::string s) {
        s.erase(s.find_last_not_of(" \t\r\n") + 1);
        return s.erase(0, s.find_first_not_of(" \t\r\n"));
    }

    // A tool of the server's (pg_config before its folder is known) with its arguments, as
    // nobody under root when `server` is set.
    std::vector<std::string> Command(const std::string &tool, const std::vector<std::string> &args,
                                     bool server) const {
        std::vector<std::string> argv;
        if (server && geteuid() == 0)
            argv = OrdinaryUserLauncher();
        argv.push_back(bindir_.empty() ? tool : bindir_ + "/" + tool);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    Result PgCtl(const std::string &mode, std::vector<std::string> args) const {
        args.insert(args.begin(), {"-D", "data", "-w", "-t", "60"});
        args.push_back(mode);
        return Run("pg_ctl", args, true);
    }
    Result Psql(std::vector<std::string> args, const std::string &sql,
                const std::string &db) const {
        args.insert(args.begin(), {"-X", "-q", "-w", "-v", "ON_ERROR_STOP=1", "-h", folder_, "-p",
                                   std::to_string(port_), "-U", Admin, "-d", db});
        Result r = Run("psql", args, false);
        if (!r.ok)
            throw std::runtime_error("psql failed on: " + sql + "\n" + r.err);
        return r;
    }

    // Starts a program in the folder with the environment less PG*, its input from `input` (or
    // /dev/null) and its output and errors in the files named; -1 when it could not start.
    pid_t Spawn(std::vector<std::string> argv, const std::string &out, const std::string &err,
                int input = -1, bool ownSession = false) const {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0)
            posix_spawn_file_actions_adddup2(&actions, input, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const int written = O_WRONLY | O_CREAT | O_TRUNC;
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), written, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), written, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownSession)
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "PG", 2) != 0)
                env.emplace_back(*e);
        std::vector<char *> args = ArgvPointers(argv), envp = ArgvPointers(env);
        pid_t pid = -1;
        const int failed =
            posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return failed ? -1 : pid;
    }
    // Runs a tool to its end, keeping what it wrote in files named after it.
    Result Run(const std::string &tool, const std::vector<std::string> &args, bool server) const {
        const std::string out = folder_ + "/" + tool + ".out", err = folder_ + "/" + tool + ".err";
        const pid_t pid = Spawn(Command(tool, args, server), out, err);
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pid < 0)
            return {false, "", "cannot run " + tool};
        return {WIFEXITED(status) && WEXITSTATUS(status) == 0, Slurp(out), Slurp(err)};
    }

    // The watchdog waits for the end of a pipe only this process holds: the pipe closes when the
    // process dies, however it dies.
    void StartWatchdog() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("no pipe for the watchdog: ") +
                                     std::strerror(errno));
        std::vector<std::string> argv = {"/bin/sh", "-c", "read -r line; \"$@\"; rm -rf -- \"$0\"",
                                         folder_};
        for (std::string &word :
             Command("pg_ctl", {"-D", "data", "-m", "immediate", "-w", "stop"}, true))
            argv.push_back(std::move(word));
        watchdog_ = Spawn(argv, "/dev/null", "/dev/null", ends[0], true);
        close(ends[0]);
        watchdogPipe_ = ends[1];
        if (watchdog_ < 0)
            throw std::runtime_error("the watchdog did not start");
    }

    std::string folder_, bindir_;
    int port_ = 20000 + static_cast<int>(getpid() % 40000);
    pid_t watchdog_ = -1;
    int watchdogPipe_ = -1;
};

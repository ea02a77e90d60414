/*
 * Sets up a private PostgreSQL cluster in a temporary folder, runs it and takes it down again. The
 * constructor makes the folder, finds the server programs, starts the watchdog, then runs initdb
 * and pg_ctl; a failure once the folder exists goes through Cleanup(), as the destructor does.
 * Command() builds each tool's argument list, Spawn() starts it inside the folder, and Run() waits
 * for it and collects its output. FFolder, FStarted, FWatchdog and FWatchdogPipe record what
 * Cleanup() has to undo.
 */
#include "BenchPgServer.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// nobody: the server will not run as root.
constexpr uid_t NobodyId = 65534;
constexpr gid_t NobodyGroup = 65534;
constexpr const char *Admin = "velmora_admin";

// Another cluster (the distribution's, say) must not be reached through PG* settings.
void ClearPgEnvironment() {
    // The names are collected first because unsetenv() changes the environ array, and a walk over
    // it could then skip entries.
    std::vector<std::string> names;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "PG", 2) == 0)
            names.emplace_back(*e, std::strcspn(*e, "="));
    for (const std::string &n : names)
        unsetenv(n.c_str());
}

// Percent-encodes what a URI cannot carry plainly: /tmp/a becomes %2Ftmp%2Fa. The unsigned char
// matters, as isalnum() is undefined for negative values.
std::string Encoded(const std::string &text) {
    std::string encoded;
    for (unsigned char c : text) {
        char code[4];
        std::snprintf(code, sizeof code, "%%%02X", c);
        encoded += std::isalnum(c) || std::strchr("-._~", c) ? std::string(1, char(c)) : code;
    }
    return encoded;
}

std::string Slurp(const std::string &path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// With nothing but blanks, find_last_not_of() gives npos, npos + 1 wraps to 0, and the first erase
// empties the string.
std::string Trimmed(std::string s) {
    s.erase(s.find_last_not_of(" \t\r\n") + 1);
    return s.erase(0, s.find_first_not_of(" \t\r\n"));
}

// The pointers lead into the strings of `words`, which must stay alive and unchanged while they
// are used; the null at the end closes an argv array.
std::vector<char *> Pointers(std::vector<std::string> &words) {
    std::vector<char *> pointers;
    for (std::string &w : words)
        pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// The port lies between 20000 and 59999: process 45000 gets 20000 + 5000 = 25000. With no TCP
// listener it only tells the socket's name.
BenchPgServer::BenchPgServer() : FPort(20000 + static_cast<int>(getpid() % 40000)) {
    namespace fs = std::filesystem;
    ClearPgEnvironment();
    std::string name = (fs::temp_directory_path() / "velmora-bench-pg-XXXXXX").string();
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot make a folder for the server: " +
                                 std::string(std::strerror(errno)));
    FFolder = name;
    // No destructor runs for an object whose constructor throws, so the catch block has to undo
    // the steps done so far.
    try {
        // mkdtemp() makes a folder that only its owner may enter, so under root it must change
        // hands before the tools run as nobody.
        if (geteuid() == 0 && chown(FFolder.c_str(), NobodyId, NobodyGroup) != 0)
            throw std::runtime_error("cannot give " + FFolder + " to nobody");
        const Result config = Run("pg_config", {"--bindir"}, false);
        const std::string bindir = Trimmed(config.out);
        for (const char *tool : {"initdb", "pg_ctl", "postgres"})
            if (!config.ok || access((bindir + "/" + tool).c_str(), X_OK) != 0)
                throw std::runtime_error(
                    "no PostgreSQL server programs (apt-get install "
                    "postgresql): " +
                    (config.ok ? "no " + bindir + "/" + tool : "pg_config --bindir failed"));
        FBindir = bindir;
        // Needs FBindir for the path of pg_ctl, and comes before initdb so that no data or server
        // exists without a watchdog.
        StartWatchdog();
        const Result init =
            Run("initdb",
                {"-D", "data", "-A", "trust", "-U", Admin, "--no-sync", "-E", "UTF8", "--locale=C"},
                true);
        if (!init.ok)
            throw std::runtime_error("initdb failed: " + Trimmed(init.err));
        // In the file rather than on pg_ctl's -o, which passes them through a shell.
        std::ofstream conf(FFolder + "/data/postgresql.conf", std::ios::app);
        std::string quoted;
        for (char c : FFolder)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        conf << "\nlisten_addresses = ''\nport = " << FPort << "\nunix_socket_directories = '"
             << quoted << "'\nfsync = on\n";
        // Closing flushes the buffer, so a write that fails late still shows in the stream state
        // tested next.
        conf.close();
        if (!conf)
            throw std::runtime_error("cannot write the server's settings in " + FFolder);
        const Result start = PgCtl("start", {"-l", "server.log"});
        FStarted = true; // stopped at the end even if pg_ctl gave up waiting on it
        if (!start.ok)
            throw std::runtime_error("the server did not start: " + Trimmed(start.err) + " " +
                                     Trimmed(Slurp(FFolder + "/server.log")));
    } catch (...) {
        Cleanup();
        throw;
    }
}

BenchPgServer::~BenchPgServer() {
    Cleanup();
}

// The order matters. The server stops first, while its data is still there; the watchdog is killed
// before its pipe is closed, since the closing would set off its own stop and removal; the folder
// goes last. Each field is reset on the way, so a second call finds nothing to do.
void BenchPgServer::Cleanup() {
    if (FStarted && !PgCtl("stop", {"-m", "fast"}).ok)
        PgCtl("stop", {"-m", "immediate"});
    FStarted = false;
    if (FWatchdog > 0) {
        kill(FWatchdog, SIGKILL);
        while (waitpid(FWatchdog, nullptr, 0) < 0 && errno == EINTR) {
        }
        FWatchdog = -1;
    }
    if (FWatchdogPipe >= 0)
        close(FWatchdogPipe);
    FWatchdogPipe = -1;
    std::error_code ignored;
    if (!FFolder.empty())
        std::filesystem::remove_all(FFolder, ignored);
    FFolder.clear();
}

std::string BenchPgServer::Uri(const std::vector<std::string> &settings) const {
    std::string options;
    // Two settings a=1 and b=2 give "-c a=1 -c b=2", which is then encoded as a whole into one URI
    // parameter.
    for (const std::string &s : settings)
        options += (options.empty() ? "-c " : " -c ") + s;
    return "postgresql://" + std::string(Admin) + "@/postgres?host=" + Encoded(FFolder) +
           "&port=" + std::to_string(FPort) +
           (options.empty() ? std::string() : "&options=" + Encoded(options));
}

std::vector<std::string> BenchPgServer::Command(const std::string &tool,
                                                const std::vector<std::string> &args,
                                                bool server) const {
    std::vector<std::string> argv;
    // Under root the tool is wrapped in setpriv, which drops to nobody and then executes it; for
    // other users `server` changes nothing.
    if (server && geteuid() == 0)
        argv = {"setpriv", "--reuid=" + std::to_string(NobodyId),
                "--regid=" + std::to_string(NobodyGroup), "--clear-groups"};
    argv.push_back(FBindir.empty() ? tool : FBindir + "/" + tool);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

BenchPgServer::Result BenchPgServer::PgCtl(const std::string &mode,
                                           std::vector<std::string> args) const {
    // The mode goes last: a fast stop becomes pg_ctl -D data -w -t 60 -m fast stop, which waits up
    // to 60 seconds for the result.
    args.insert(args.begin(), {"-D", "data", "-w", "-t", "60"});
    args.push_back(mode);
    return Run("pg_ctl", args, true);
}

// A program in the folder, its input from `input` (or /dev/null), its output and errors in the
// files named; -1 when it could not start. The environment has no PG* left by now.
pid_t BenchPgServer::Spawn(const std::vector<std::string> &argv, const std::string &out,
                           const std::string &err, int input, bool ownSession) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int written = O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), written, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), written, 0644);
    // File actions run in the order they were added, so the output files are opened before the
    // change of folder. It is this change that lets the tools name "data" and "server.log" without
    // a path.
    posix_spawn_file_actions_addchdir_np(&actions, FFolder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // In a session of its own the child is outside the benchmark's process group, so a Ctrl-C at
    // the terminal does not reach it.
    if (ownSession)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<std::string> words = argv;
    std::vector<char *> args = Pointers(words);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

BenchPgServer::Result BenchPgServer::Run(const std::string &tool,
                                         const std::vector<std::string> &args, bool server) const {
    // Files take the output instead of pipes, so a talkative tool cannot block while this waits
    // for its exit. They are named after the tool, and each run of pg_ctl overwrites the last
    // one's.
    const std::string out = FFolder + "/" + tool + ".out", err = FFolder + "/" + tool + ".err";
    const pid_t pid = Spawn(Command(tool, args, server), out, err, -1, false);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0)
        return {false, "", "cannot run " + tool};
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, Slurp(out), Slurp(err)};
}

// The watchdog waits for the end of a pipe only this process holds: the pipe closes when the
// process dies, however it dies.
void BenchPgServer::StartWatchdog() {
    int ends[2];
    // Close-on-exec keeps the write end out of every spawned program; a server that inherited it
    // would hold the pipe open after this process died.
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the server's watchdog");
    // The first word after the script becomes $0, the folder, and the rest become "$@", the stop
    // command. Passed this way, neither needs quoting for the shell. `read` returns at the end of
    // the pipe, and the semicolons let the removal follow even if the stop fails.
    std::vector<std::string> argv = {"/bin/sh", "-c", "read -r line; \"$@\"; rm -rf -- \"$0\"",
                                     FFolder};
    for (std::string &word :
         Command("pg_ctl", {"-D", "data", "-m", "immediate", "-w", "stop"}, true))
        argv.push_back(std::move(word));
    FWatchdog = Spawn(argv, "/dev/null", "/dev/null", ends[0], true);
    close(ends[0]);
    // Stored before the check below, so that Cleanup() closes it when the throw follows.
    FWatchdogPipe = ends[1];
    if (FWatchdog < 0)
        throw std::runtime_error("the server's watchdog did not start");
}

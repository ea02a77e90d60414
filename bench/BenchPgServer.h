#pragma once
// A throwaway PostgreSQL server for the pool's figures: a cluster of its own in a temporary folder,
// reached only through a Unix socket there, with fsync on so that a commit costs what it costs a
// line's server. The server refuses root, so under root its tools run as nobody. Stopped and
// removed with the object; should the benchmark die first, a watchdog in a session of its own
// does it.

#include <string>
#include <sys/types.h>
#include <vector>

class BenchPgServer {
public:
    // Throws std::runtime_error naming the step that failed (no server programs, initdb, start).
    BenchPgServer();
    ~BenchPgServer();
    BenchPgServer(const BenchPgServer &) = delete;
    BenchPgServer &operator=(const BenchPgServer &) = delete;

    // A libpq URI that reaches the server through its socket; `settings` are run-time settings
    // for the connection ("synchronous_commit=off"), passed as its options.
    std::string Uri(const std::vector<std::string> &settings = {}) const;
    // The server's folder, on the disk its data is on.
    const std::string &Folder() const { return FFolder; }

private:
    struct Result {
        bool ok;
        std::string out, err;
    };
    Result Run(const std::string &tool, const std::vector<std::string> &args, bool server) const;
    pid_t Spawn(const std::vector<std::string> &argv, const std::string &out,
                const std::string &err, int input, bool ownSession) const;
    std::vector<std::string> Command(const std::string &tool, const std::vector<std::string> &args,
                                     bool server) const;
    Result PgCtl(const std::string &mode, std::vector<std::string> args) const;
    void StartWatchdog();
    void Cleanup();

    std::string FFolder, FBindir;
    int FPort;
    pid_t FWatchdog = -1;
    int FWatchdogPipe = -1;
    bool FStarted = false;
};

#pragma once
// The shared pool on a PostgreSQL server: the counters and lists of every station of a line in
// one database, each number reserved and committed there before its chip, and the chips'
// outcomes. Built on libpq where the build has it; without it, Connect says so.

#include "ProductionBatch.h"
#include "SharedPool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pool {

// The --state values that name a server instead of a file.
bool IsServerAddress(const std::string &state);
// The address with its password masked ("***"), in URI and in keyword form; the text to show.
std::string MaskedAddress(const std::string &address);
// Whether this build can reach a server; when not, Connect throws PoolError NoSupport.
bool Supported();

// The pool's name in the database: the --pool name, else the stamp's number space
// ("format-u32le", "unstamped"), as the state file's name would be.
std::string PoolName(const production::Stamp &stamp);

// The tables' version this program writes; a newer one is refused, an older one brought up to it.
constexpr int SchemaVersion = 1;

struct StationUse {
    std::string host, user, port;
    uint64_t chips = 0;
    std::string first, last; // when it drew its first and its last number
};

struct PoolSummary {
    std::string name, source, format; // source: "counter" or "list"
    std::string next;                 // the counter's next number; the list's next free entry
    uint64_t issued = 0, written = 0, verified = 0, failed = 0, unknown = 0;
    uint64_t entriesLeft = 0; // a list's entries not yet issued
    std::vector<StationUse> stations;
};

struct LoadedList {
    uint64_t added = 0, kept = 0; // kept: already in the pool, issued or not
};

class ServerPool final : public production::SharedPool {
public:
    // Connects (with a connect time-out, keepalives and a statement time-out, unless the address
    // or the PG* environment sets them) and makes or brings up to date the tables. `pump` is
    // called every few milliseconds while it and every later statement wait on the server, so
    // a window stays responsive. Throws production::PoolError.
    static std::unique_ptr<ServerPool> Connect(const std::string &address,
                                               std::function<void()> pump = {});
    ~ServerPool() override;

    std::string Shown() const override;
    production::BatchState Open(const production::Stamp &stamp,
                                const std::optional<int64_t> &count) override;
    std::optional<production::PoolDraw> Reserve(const production::Stamp &stamp, uint64_t largest,
                                                const std::string &port,
                                                std::string &endNote) override;
    void Outcome(const production::PoolDraw &draw, const production::ChipRecord &record) override;
    std::string Peek(const production::Stamp &stamp) override;

    // Every pool, by name, with its stations.
    std::vector<PoolSummary> List();
    // The pool's chips as the lines of a --log record, oldest first; a reservation whose outcome
    // never arrived says "outcome unknown". PoolError Refused for a pool that does not exist.
    std::vector<production::ChipRecord> Records(const std::string &name);
    // Adds a list's entries to the pool, made as a list when missing. PoolError Refused for a
    // counter's pool.
    LoadedList LoadList(const std::string &name, const std::vector<formats::ListedStamp> &list);

    struct Connection;

private:
    explicit ServerPool(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> FConnection;
};

} // namespace pool

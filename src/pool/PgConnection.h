#pragma once
// The pool's one connection to its server: each statement waited for at most AnswerWait, the
// server's failures turned into PoolError with the password kept out of them, and the tables
// made or brought up to date on connecting.

#include "ServerPool.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pool {

// How long a statement may take before the station gives up on the server: the server's own
// statement time-out is shorter, so this only ends waits on a server that no longer answers.
constexpr auto AnswerWait = std::chrono::seconds(10);

inline uint64_t Number(const char *text) {
    return std::strtoull(text, nullptr, 10);
}

// One result, cleared with it.
struct PgResult {
    PGresult *r = nullptr;
    explicit PgResult(PGresult *result) : r(result) {}
    PgResult(PgResult &&o) noexcept : r(o.r) { o.r = nullptr; }
    PgResult(const PgResult &) = delete;
    ~PgResult() { PQclear(r); }
    int Rows() const { return PQntuples(r); }
    std::string Text(int row, int column) const { return PQgetvalue(r, row, column); }
    bool Null(int row, int column) const { return PQgetisnull(r, row, column) != 0; }
    uint64_t Value(int row, int column) const { return Number(PQgetvalue(r, row, column)); }
};

struct ServerPool::Connection {
    PGconn *conn = nullptr;
    std::string shown, role, database;
    std::string password; // only to take out of the server's messages
    std::string host, user;
    std::function<void()> pump; // called while waiting on the server
    std::mutex lock;

    ~Connection();
    // The server's message without its line end, the password masked.
    std::string Scrubbed(std::string text) const;
    // The connection given up: the pool's server named, with why.
    [[noreturn]] void Lost(const std::string &why);
    // Waits at most until `deadline` for the socket to be ready for `events`, pumping; true when
    // it is, false when a slice passed; past the deadline the connection is lost (`late`).
    bool Ready(short events, std::chrono::steady_clock::time_point deadline, const char *late);
    // Waits for the answer, at most AnswerWait; a server gone quiet ends the connection.
    void Await();
    // One statement (several without parameters), its last result; a failed one throws.
    PgResult Run(const std::string &sql, const std::vector<std::string> &params = {});
    [[noreturn]] void Fail(PGresult *r);
};

// Connects (libpq's time-outs and keepalives where the address and the environment leave them
// open) and makes or brings up to date the tables. Throws production::PoolError.
std::unique_ptr<ServerPool::Connection> ConnectToServer(const std::string &address,
                                                        std::function<void()> pump);

} // namespace pool

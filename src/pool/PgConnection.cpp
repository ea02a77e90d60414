/*
 * Opens a libpq connection step by step, brings the pool's tables to the version this program
 * knows, and then runs statements on it one at a time. Waits go through Ready, which polls the
 * socket against a deadline and calls the pump between slices. Failures take one of two ways out:
 * Lost closes the connection for good, while Fail sorts a server's error by its SQLSTATE and
 * leaves a working connection open. ConnectToServer fills in the address, names and password
 * first, because the messages of both are built from them.
 */
#include "PgConnection.h"

#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

using production::PoolError;
using Clock = std::chrono::steady_clock;

namespace pool {

namespace {

// A statement the server cancels at 8 s comes back through Fail as an ordinary error and the
// connection stays usable; reaching the 10 s of AnswerWait would close it through Lost. The limit
// also covers time spent waiting for a lock, SchemaLock included.
constexpr const char *StatementTimeout = "SET statement_timeout = '8s'";

// Held while the tables are made or brought up to date, so two first uses do not race.
constexpr const char *SchemaLock = "SELECT pg_advisory_xact_lock(5642118761)";

// Each version's step from the one before, run in one transaction.
const char *const SchemaSteps[SchemaVersion] = {
    R"SQL(
CREATE TABLE velmora_schema (version integer NOT NULL);
INSERT INTO velmora_schema VALUES (0);
CREATE TABLE velmora_pools (
    name text PRIMARY KEY,
    source text NOT NULL CHECK (source IN ('counter', 'list')),
    next_value numeric(20, 0) NOT NULL,
    stamp_format text NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE velmora_chips (
    id bigserial PRIMARY KEY,
    pool text NOT NULL REFERENCES velmora_pools (name),
    value numeric(20, 0) NOT NULL,
    stamp text NOT NULL,
    host text NOT NULL,
    os_user text NOT NULL,
    port text NOT NULL,
    pid bigint NOT NULL,
    reserved_at timestamptz NOT NULL DEFAULT now(),
    recorded_at timestamptz,
    record_time text,
    chip text,
    stamp_hex text,
    crc32 text,
    result text,
    verified boolean,
    seconds double precision,
    UNIQUE (pool, value));
CREATE TABLE velmora_list_entries (
    pool text NOT NULL REFERENCES velmora_pools (name),
    value numeric(20, 0) NOT NULL,
    entry text NOT NULL,
    bytes integer NOT NULL,
    position bigserial,
    chip bigint REFERENCES velmora_chips (id),
    PRIMARY KEY (pool, value));
CREATE INDEX velmora_list_free ON velmora_list_entries (pool, position) WHERE chip IS NULL;
)SQL",
};

// Goes into the GRANT hint in Fail, so a table added by a new schema step belongs here too.
const char *const Tables = "velmora_schema, velmora_pools, velmora_chips, velmora_list_entries";

// libpq's defaults for what the address and the PG* environment leave open: a server that does
// not answer ends the station in about ten seconds instead of freezing it.
std::vector<std::pair<std::string, std::string>> Defaults() {
    std::vector<std::pair<std::string, std::string>> d;
    // A keyword handed to libpq wins over its environment variable, so this default is left out
    // when the variable is set.
    if (!std::getenv("PGCONNECT_TIMEOUT"))
        d.emplace_back("connect_timeout", "5");
    // On a quiet connection the first probe goes out after 3 s and two unanswered ones 2 s apart
    // end it, about 3 + 2 * 2 = 7 s in all. tcp_user_timeout is in milliseconds and limits how
    // long sent data may stay unacknowledged.
    d.emplace_back("keepalives", "1");
    d.emplace_back("keepalives_idle", "3");
    d.emplace_back("keepalives_interval", "2");
    d.emplace_back("keepalives_count", "2");
    d.emplace_back("tcp_user_timeout", "9000");
    if (!std::getenv("PGAPPNAME"))
        d.emplace_back("application_name", "velmora");
    return d;
}

// The password the address gives, if any, so it can be kept out of every message.
std::string PasswordOf(const std::string &address) {
    std::string password;
    char *error = nullptr;
    // PQconninfoParse takes both the keyword form and the URI form. For an address it cannot parse
    // it returns null and sets the error text, which has to be freed by PQfreemem; the search then
    // falls back to the environment.
    if (PQconninfoOption *options = PQconninfoParse(address.c_str(), &error)) {
        for (PQconninfoOption *o = options; o->keyword; ++o)
            if (std::string(o->keyword) == "password" && o->val)
                password = o->val;
        PQconninfoFree(options);
    }
    if (error)
        PQfreemem(error);
    if (password.empty())
        if (const char *env = std::getenv("PGPASSWORD"))
            password = env;
    return password;
}

// Runs in one transaction: either all missing steps and their version numbers are committed, or
// none. The version is read only after SchemaLock is held, so a station that waited for another's
// first use finds the finished tables and has no step left to run. COMMIT or ROLLBACK releases the
// lock.
void BringTablesUpToDate(ServerPool::Connection &c) {
    c.Run("BEGIN");
    try {
        c.Run(SchemaLock);
        int version = 0;
        // to_regclass gives NULL instead of an error for a missing table, which would otherwise
        // abort the transaction. No table means version 0.
        if (c.Run("SELECT to_regclass('velmora_schema') IS NOT NULL").Text(0, 0) == "t") {
            const PgResult r = c.Run("SELECT max(version) FROM velmora_schema");
            version = r.Null(0, 0) ? 0 : std::atoi(r.Text(0, 0).c_str());
            if (version > SchemaVersion)
                throw PoolError(PoolError::Code::NewerSchema,
                                "the pool's tables in " + c.shown + " are of version " +
                                    std::to_string(version) +
                                    ", made by a newer Velmora; this one knows version " +
                                    std::to_string(SchemaVersion) +
                                    " and writes nothing there: update this station");
        }
        // SchemaSteps[step] leads from version step to step + 1: on an empty database step 0 makes
        // the tables with version 0 in them, and the UPDATE below turns that into 1.
        for (int step = version; step < SchemaVersion; ++step) {
            try {
                c.Run(SchemaSteps[step]);
            } catch (const PoolError &e) {
                // Fail's own hint grants rights on existing tables, which is no help while they
                // are still to be made, so the error is replaced by one about creating them.
                if (e.code() != PoolError::Code::MissingRight)
                    throw;
                throw PoolError(PoolError::Code::MissingRight,
                                "the role \"" + c.role + "\" may not create the pool's tables in " +
                                    c.shown +
                                    ": the database's owner can run GRANT CREATE ON "
                                    "SCHEMA public TO \"" +
                                    c.role + "\" (or create them once as a role that may)");
            }
            c.Run("UPDATE velmora_schema SET version = " + std::to_string(step + 1));
        }
        c.Run("COMMIT");
    } catch (const PoolError &e) {
        // After Unreachable the connection is already closed and there is nothing to roll back on.
        // A failing ROLLBACK is swallowed so that the first error is the one reported.
        if (e.code() != PoolError::Code::Unreachable) {
            try {
                c.Run("ROLLBACK");
            } catch (const PoolError &) {
            }
        }
        throw;
    }
}

} // namespace

// Lost sets conn to null after closing it, so it is not finished a second time here.
ServerPool::Connection::~Connection() {
    if (conn)
        PQfinish(conn);
}

// libpq ends its messages with a line break; it is cut off so the text can stand inside a longer
// sentence.
std::string ServerPool::Connection::Scrubbed(std::string text) const {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (password.size() >= 3)
        for (size_t at; (at = text.find(password)) != std::string::npos;)
            text.replace(at, password.size(), "***");
    return text;
}

void ServerPool::Connection::Lost(const std::string &why) {
    // The message belongs to the connection and has to be copied before PQfinish frees it. With
    // conn null from then on, each later Run ends at its first check; nothing here connects again.
    const std::string text = conn ? Scrubbed(PQerrorMessage(conn)) : std::string();
    if (conn)
        PQfinish(conn);
    conn = nullptr;
    throw PoolError(PoolError::Code::Unreachable, "the pool's server at " + shown + " " + why +
                                                      (text.empty() ? std::string() : ": " + text));
}

// False means only that a slice ran out or a signal came in; callers loop, and the deadline is
// checked afresh on each call. The pool's methods hold the connection's lock while they wait here,
// so the pump must not call back into the same pool: the mutex is not recursive.
bool ServerPool::Connection::Ready(short events, Clock::time_point deadline, const char *late) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        Lost(late);
    // With a pump the wait is cut into slices, so that the window stays painted meanwhile.
    const long slice = pump ? std::min<long>(left.count(), 30) : static_cast<long>(left.count());
    // The socket is asked for each time, since libpq may change it while connecting.
    pollfd p{PQsocket(conn), events, 0};
    const int ready = poll(&p, 1, static_cast<int>(slice));
    if (ready < 0 && errno != EINTR)
        Lost("could not be waited for");
    if (pump)
        pump();
    return ready > 0;
}

// The time runs per result, not per Run: a text of several statements gets a fresh AnswerWait for
// each answer.
void ServerPool::Connection::Await() {
    const auto deadline = Clock::now() + AnswerWait;
    const std::string late = "did not answer within " + std::to_string(AnswerWait.count()) + " s";
    while (PQisBusy(conn)) {
        // The return value can be ignored, as PQconsumeInput simply finds nothing to read after an
        // empty slice and PQisBusy stays true.
        Ready(POLLIN, deadline, late.c_str());
        if (!PQconsumeInput(conn))
            Lost("went away");
    }
}

PgResult ServerPool::Connection::Run(const std::string &sql,
                                     const std::vector<std::string> &params) {
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        Lost("is no longer connected");
    // These pointers reach into params, which has to stay unchanged until the statement is sent.
    std::vector<const char *> values;
    for (const std::string &p : params)
        values.push_back(p.c_str());
    // PQsendQuery accepts several statements in one text, as the schema steps need;
    // PQsendQueryParams takes just one. Parameters go as text and the server works out their
    // types, hence the casts in the SQL.
    const int sent = params.empty()
                         ? PQsendQuery(conn, sql.c_str())
                         : PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()),
                                             nullptr, values.data(), nullptr, nullptr, 0);
    if (!sent)
        Lost("could not be sent the statement");
    PgResult last(nullptr), failed(nullptr);
    // Results are read until libpq returns null, even after a failure, because the connection
    // takes no new statement before that. The first failure is kept for the message, and a later
    // good result replaces the one before it.
    for (;;) {
        Await();
        PGresult *r = PQgetResult(conn);
        if (!r)
            break;
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (!failed.r)
                failed.r = r;
            else
                PQclear(r);
        } else {
            PQclear(last.r);
            last.r = r;
        }
    }
    // Fail throws without freeing the result; `failed` clears it as the stack unwinds.
    if (failed.r)
        Fail(failed.r);
    if (PQstatus(conn) != CONNECTION_OK)
        Lost("went away");
    return last;
}

void ServerPool::Connection::Fail(PGresult *r) {
    // The state is null when libpq made the error itself rather than the server.
    const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const std::string code = state ? state : "";
    const std::string message = Scrubbed(PQresultErrorMessage(r));
    // Class 08 is connection trouble; 57P01, 57P02 and 57P03 are a server shutting down, crashing
    // or not yet taking connections. All of them end the connection here.
    if (PQstatus(conn) != CONNECTION_OK || code.rfind("08", 0) == 0 || code == "57P01" ||
        code == "57P02" || code == "57P03")
        Lost("went away");
    // 42501 is PostgreSQL's insufficient_privilege.
    if (code == "42501")
        throw PoolError(PoolError::Code::MissingRight,
                        "the role \"" + role + "\" lacks a right on the pool's tables in " + shown +
                            " (" + message +
                            "): the database's owner can give it with GRANT SELECT, INSERT, "
                            "UPDATE ON " +
                            Tables + " TO \"" + role +
                            "\" and GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO \"" + role +
                            "\"");
    throw PoolError(PoolError::Code::Failed,
                    "the pool's server at " + shown + " refused a statement: " + message);
}

// Waits for the connection to be made; libpq leaves the time-out of a connection made step by
// step to its caller, so the one in force (the address's, the environment's or ours) is kept
// here.
void AwaitConnection(ServerPool::Connection &c) {
    // Stays 0 when no connect_timeout is in force, and a set value of 0 is treated the same: both
    // give the 10 s of AnswerWait.
    int seconds = 0;
    if (PQconninfoOption *options = PQconninfo(c.conn)) {
        for (PQconninfoOption *o = options; o->keyword; ++o)
            if (std::string(o->keyword) == "connect_timeout" && o->val)
                seconds = std::atoi(o->val);
        PQconninfoFree(options);
    }
    // libpq counts a connect_timeout under 2 s as 2 s; none at all is our own answer wait.
    const auto wait = seconds > 0 ? std::chrono::seconds(std::max(seconds, 2)) : AnswerWait;
    const auto deadline = Clock::now() + wait;
    const std::string late =
        "cannot be reached: no answer within " + std::to_string(wait.count()) + " s";
    // libpq asks its caller to begin as if PQconnectPoll had just returned WRITING. PQconnectPoll
    // is called again only once the socket is ready for what the last step named; an empty slice
    // repeats the wait with the same step.
    for (PostgresPollingStatusType step = PGRES_POLLING_WRITING;;) {
        if (step == PGRES_POLLING_OK)
            return;
        if (step == PGRES_POLLING_FAILED)
            c.Lost("cannot be reached");
        if (step == PGRES_POLLING_READING || step == PGRES_POLLING_WRITING)
            if (!c.Ready(step == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, late.c_str()))
                continue;
        step = PQconnectPoll(c.conn);
    }
}

std::unique_ptr<ServerPool::Connection> ConnectToServer(const std::string &address,
                                                        std::function<void()> pump) {
    auto c = std::make_unique<ServerPool::Connection>();
    c->pump = std::move(pump);
    c->shown = MaskedAddress(address);
    c->host = platform::HostName();
    c->user = platform::UserName();
    c->password = PasswordOf(address);
    // The address comes last, so what it sets wins over these defaults.
    std::vector<std::pair<std::string, std::string>> words = Defaults();
    words.emplace_back("dbname", address);
    // The keys and values point into `words`, which must not change or go away before
    // PQconnectStartParams returns.
    std::vector<const char *> keys, values;
    for (const auto &[k, v] : words) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The last argument lets dbname be a whole connection string or URI, which libpq takes apart
    // in place.
    c->conn = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!c->conn || PQstatus(c->conn) == CONNECTION_BAD)
        c->Lost("cannot be reached");
    AwaitConnection(*c);
    // Taken from the open connection, so a role that came from the environment or a libpq default
    // is named too. Fail needs it from the first Run on.
    c->role = PQuser(c->conn);
    c->database = PQdb(c->conn);
    c->Run(StatementTimeout);
    BringTablesUpToDate(*c);
    return c;
}

} // namespace pool

#include "ServerPool.h"

#include "Lexical.h"
#include "Process.h"
#include "ProductionErrors.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>

using production::PoolError;
using Clock = std::chrono::steady_clock;

namespace pool {

namespace {

// How long a statement may take before the station gives up on the server: the server's own
// statement time-out is shorter, so this only ends waits on a server that no longer answers.
constexpr auto AnswerWait = std::chrono::seconds(10);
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

const char *const Tables = "velmora_schema, velmora_pools, velmora_chips, velmora_list_entries";

// Time stamps as the records write them: ISO 8601 with the offset.
constexpr const char *IsoTime = "'YYYY-MM-DD\"T\"HH24:MI:SSTZH:TZM'";

// A text array literal for one parameter: every element quoted.
std::string ArrayLiteral(const std::vector<std::string> &items) {
    std::string text = "{";
    for (const std::string &item : items) {
        text += text.size() > 1 ? ",\"" : "\"";
        for (char c : item) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

uint64_t Number(const char *text) {
    return std::strtoull(text, nullptr, 10);
}

struct Result {
    PGresult *r = nullptr;
    explicit Result(PGresult *result) : r(result) {}
    Result(Result &&o) noexcept : r(o.r) { o.r = nullptr; }
    Result(const Result &) = delete;
    ~Result() { PQclear(r); }
    int Rows() const { return PQntuples(r); }
    std::string Text(int row, int column) const { return PQgetvalue(r, row, column); }
    bool Null(int row, int column) const { return PQgetisnull(r, row, column) != 0; }
    uint64_t Value(int row, int column) const { return Number(PQgetvalue(r, row, column)); }
};

} // namespace

struct ServerPool::Connection {
    PGconn *conn = nullptr;
    std::string shown, role, database;
    std::string password; // only to take out of the server's messages
    std::string host = platform::HostName(), user = platform::UserName();
    std::mutex lock;

    ~Connection() {
        if (conn)
            PQfinish(conn);
    }

    std::string Scrubbed(std::string text) const {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (password.size() >= 3)
            for (size_t at; (at = text.find(password)) != std::string::npos;)
                text.replace(at, password.size(), "***");
        return text;
    }

    [[noreturn]] void Lost(const std::string &why) {
        const std::string text = conn ? Scrubbed(PQerrorMessage(conn)) : std::string();
        if (conn)
            PQfinish(conn);
        conn = nullptr;
        throw PoolError(PoolError::Code::Unreachable,
                        "the pool's server at " + shown + " " + why +
                            (text.empty() ? std::string() : ": " + text));
    }

    // Waits for the answer, at most AnswerWait; a server gone quiet ends the connection.
    void Await() {
        const auto deadline = Clock::now() + AnswerWait;
        while (PQisBusy(conn)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (left.count() <= 0)
                Lost("did not answer within " + std::to_string(AnswerWait.count()) + " s");
            pollfd p{PQsocket(conn), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                Lost("could not be waited for");
            if (!PQconsumeInput(conn))
                Lost("went away");
        }
    }

    // One statement (several without parameters), its last result; a failed one throws.
    Result Run(const std::string &sql, const std::vector<std::string> &params = {}) {
        if (!conn || PQstatus(conn) != CONNECTION_OK)
            Lost("is no longer connected");
        std::vector<const char *> values;
        for (const std::string &p : params)
            values.push_back(p.c_str());
        const int sent =
            params.empty() ? PQsendQuery(conn, sql.c_str())
                           : PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()),
                                               nullptr, values.data(), nullptr, nullptr, 0);
        if (!sent)
            Lost("could not be sent the statement");
        Result last(nullptr), failed(nullptr);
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
        if (failed.r)
            Fail(failed.r);
        if (PQstatus(conn) != CONNECTION_OK)
            Lost("went away");
        return last;
    }

    [[noreturn]] void Fail(PGresult *r) {
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const std::string code = state ? state : "";
        const std::string message = Scrubbed(PQresultErrorMessage(r));
        if (PQstatus(conn) != CONNECTION_OK || code.rfind("08", 0) == 0 || code == "57P01" ||
            code == "57P02" || code == "57P03")
            Lost("went away");
        if (code == "42501")
            throw PoolError(PoolError::Code::MissingRight,
                            "the role \"" + role + "\" lacks a right on the pool's tables in " +
                                shown + " (" + message +
                                "): the database's owner can give it with GRANT SELECT, INSERT, "
                                "UPDATE ON " +
                                Tables + " TO \"" + role +
                                "\" and GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO \"" +
                                role + "\"");
        throw PoolError(PoolError::Code::Failed,
                        "the pool's server at " + shown + " refused a statement: " + message);
    }
};

namespace {

// libpq's defaults for what the address and the PG* environment leave open: a server that does
// not answer ends the station in about ten seconds instead of freezing it.
std::vector<std::pair<std::string, std::string>> Defaults() {
    std::vector<std::pair<std::string, std::string>> d;
    if (!std::getenv("PGCONNECT_TIMEOUT"))
        d.emplace_back("connect_timeout", "5");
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

void BringTablesUpToDate(ServerPool::Connection &c) {
    c.Run("BEGIN");
    try {
        c.Run(SchemaLock);
        int version = 0;
        if (c.Run("SELECT to_regclass('velmora_schema') IS NOT NULL").Text(0, 0) == "t") {
            const Result r = c.Run("SELECT max(version) FROM velmora_schema");
            version = r.Null(0, 0) ? 0 : std::atoi(r.Text(0, 0).c_str());
            if (version > SchemaVersion)
                throw PoolError(PoolError::Code::NewerSchema,
                                "the pool's tables in " + c.shown + " are of version " +
                                    std::to_string(version) +
                                    ", made by a newer Velmora; this one knows version " +
                                    std::to_string(SchemaVersion) +
                                    " and writes nothing there: update this station");
        }
        for (int step = version; step < SchemaVersion; ++step) {
            try {
                c.Run(SchemaSteps[step]);
            } catch (const PoolError &e) {
                if (e.code() != PoolError::Code::MissingRight)
                    throw;
                throw PoolError(PoolError::Code::MissingRight,
                                "the role \"" + c.role + "\" may not create the pool's tables in " +
                                    c.shown + ": the database's owner can run GRANT CREATE ON "
                                              "SCHEMA public TO \"" +
                                    c.role + "\" (or create them once as a role that may)");
            }
            c.Run("UPDATE velmora_schema SET version = " + std::to_string(step + 1));
        }
        c.Run("COMMIT");
    } catch (const PoolError &e) {
        if (e.code() != PoolError::Code::Unreachable) {
            try {
                c.Run("ROLLBACK");
            } catch (const PoolError &) {
            }
        }
        throw;
    }
}

// A list's entries added to the pool in their order; an entry there already, issued or not, is
// kept as it is. How many were new.
uint64_t AddEntries(ServerPool::Connection &c, const std::string &name,
                    const std::vector<formats::ListedStamp> &list) {
    std::vector<std::string> values, texts, bytes;
    for (const formats::ListedStamp &entry : list) {
        values.push_back(std::to_string(entry.value));
        texts.push_back(entry.text);
        bytes.push_back(std::to_string(entry.bytes));
    }
    return c
        .Run("WITH added AS (INSERT INTO velmora_list_entries (pool, value, entry, bytes) "
             "SELECT $1, v::numeric, e, b::integer "
             "FROM unnest($2::text[], $3::text[], $4::text[]) WITH ORDINALITY AS t(v, e, b, n) "
             "ORDER BY n ON CONFLICT (pool, value) DO NOTHING RETURNING 1) "
             "SELECT count(*) FROM added",
             {name, ArrayLiteral(values), ArrayLiteral(texts), ArrayLiteral(bytes)})
        .Value(0, 0);
}

bool IsList(const production::Stamp &stamp) {
    return stamp.used && stamp.fromList;
}

} // namespace

bool Supported() {
    return true;
}

ServerPool::ServerPool(std::unique_ptr<Connection> connection)
    : FConnection(std::move(connection)) {}
ServerPool::~ServerPool() = default;

std::unique_ptr<ServerPool> ServerPool::Connect(const std::string &address) {
    auto c = std::make_unique<Connection>();
    c->shown = MaskedAddress(address);
    c->password = PasswordOf(address);
    // The address comes last, so what it sets wins over these defaults.
    std::vector<std::pair<std::string, std::string>> words = Defaults();
    words.emplace_back("dbname", address);
    std::vector<const char *> keys, values;
    for (const auto &[k, v] : words) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    c->conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!c->conn || PQstatus(c->conn) != CONNECTION_OK)
        c->Lost("cannot be reached");
    c->role = PQuser(c->conn);
    c->database = PQdb(c->conn);
    c->Run(StatementTimeout);
    BringTablesUpToDate(*c);
    return std::unique_ptr<ServerPool>(new ServerPool(std::move(c)));
}

std::string ServerPool::Shown() const {
    return FConnection->shown;
}

production::BatchState ServerPool::Open(const production::Stamp &stamp,
                                        const std::optional<int64_t> &count) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    const std::string name = PoolName(stamp);
    const std::string source = IsList(stamp) ? "list" : "counter";
    const uint64_t start = stamp.used && !IsList(stamp) ? stamp.counter.start : 1;
    const std::string format = stamp.used ? formats::StampFormatName(stamp.format) : "none";
    c.Run("INSERT INTO velmora_pools (name, source, next_value, stamp_format) "
          "VALUES ($1, $2, $3, $4) ON CONFLICT (name) DO NOTHING",
          {name, source, std::to_string(start), format});
    const Result pool = c.Run("SELECT source, GREATEST(next_value, $2::numeric)::text, "
                              "(SELECT max(value)::text FROM velmora_chips WHERE pool = $1) "
                              "FROM velmora_pools WHERE name = $1",
                              {name, std::to_string(start)});
    production::BatchState state;
    state.source = source;
    if (pool.Text(0, 0) != source) {
        production::StateError e(production::StateError::Code::OtherSource,
                                 "the pool " + name + " in " + c.shown +
                                     " belongs to numbers handed out by a " + pool.Text(0, 0) +
                                     ", so a " + source + " could repeat them");
        e.file = c.shown + " (pool " + name + ")";
        e.source = pool.Text(0, 0);
        e.wanted = source;
        throw e;
    }
    state.next = pool.Value(0, 1);
    if (!pool.Null(0, 2))
        state.highest = pool.Value(0, 2);
    const uint64_t wanted = count ? static_cast<uint64_t>(*count) : 1;
    if (!IsList(stamp)) {
        production::RefuseWhatCannotFinish(stamp, state, count, c.shown + " (pool " + name + ")",
                                           state.highest.has_value());
        return state;
    }
    AddEntries(c, name, stamp.list);
    const Result free = c.Run("SELECT value::text, entry, bytes FROM velmora_list_entries "
                              "WHERE pool = $1 AND chip IS NULL ORDER BY position",
                              {name});
    for (int row = 0; row < free.Rows(); ++row) {
        formats::ListedStamp entry;
        entry.value = free.Value(row, 0);
        entry.text = free.Text(row, 1);
        entry.bytes = static_cast<unsigned>(free.Value(row, 2));
        const std::string misfit = formats::StampEntryMisfit(entry, stamp.format);
        if (misfit.empty())
            continue;
        production::StampError e(production::StampError::Code::EntryMisfit,
                                 "the pool " + name + " holds \"" + entry.text + "\", which is " +
                                     misfit);
        e.list = "pool " + name;
        e.entry = entry.text;
        e.reason = misfit;
        throw e;
    }
    if (static_cast<uint64_t>(free.Rows()) < wanted)
        throw production::StampError(
            production::StampError::Code::ListShort,
            "the pool " + name + " in " + c.shown + " has " +
                (free.Rows() == 0 ? std::string("no entry left: all have been handed out")
                                  : "only " + std::to_string(free.Rows()) + " entries left for " +
                                        std::to_string(wanted) + " chips"));
    return state;
}

std::optional<production::PoolDraw> ServerPool::Reserve(const production::Stamp &stamp,
                                                        uint64_t largest, const std::string &port,
                                                        std::string &endNote) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    const std::string name = PoolName(stamp);
    const std::string pid = std::to_string(platform::CurrentProcessId());
    if (!IsList(stamp)) {
        const uint64_t start = stamp.used ? stamp.counter.start : 1;
        const uint64_t step = stamp.used ? stamp.counter.step : 1;
        // One statement, so one short transaction: the pool's row is locked only while the
        // counter moves on and the reservation is written beside it, and both commit together.
        const Result r =
            c.Run("WITH moved AS (UPDATE velmora_pools SET next_value = "
                  "GREATEST(next_value, $2::numeric) + $3::numeric WHERE name = $1 "
                  "AND GREATEST(next_value, $2::numeric) <= $4::numeric "
                  "RETURNING next_value - $3::numeric AS value) "
                  "INSERT INTO velmora_chips (pool, value, stamp, host, os_user, port, pid) "
                  "SELECT $1, value, value::text, $5, $6, $7, $8 FROM moved "
                  "RETURNING id, value::text",
                  {name, std::to_string(start), std::to_string(step), std::to_string(largest),
                   c.host, c.user, port, pid});
        if (r.Rows() == 1)
            return production::PoolDraw{static_cast<int64_t>(r.Value(0, 0)), r.Value(0, 1),
                                        r.Text(0, 1)};
        const Result next = c.Run("SELECT next_value::text FROM velmora_pools WHERE name = $1",
                                  {name});
        endNote = next.Rows() == 0
                      ? "the pool " + name + " is gone from " + c.shown
                      : "the pool " + name + "'s counter has reached " + next.Text(0, 0) +
                            ", more than " +
                            (stamp.used ? formats::StampFormatName(stamp.format) : "a counter") +
                            " holds";
        return std::nullopt;
    }
    // Entries another station holds are skipped, not waited for; only when none is free is it
    // asked whether some are still held, in which case they may come free again.
    const auto deadline = Clock::now() + AnswerWait;
    for (;;) {
        const Result r = c.Run(
            "WITH taken AS (SELECT value, entry FROM velmora_list_entries WHERE pool = $1 "
            "AND chip IS NULL ORDER BY position LIMIT 1 FOR UPDATE SKIP LOCKED), "
            "chip AS (INSERT INTO velmora_chips (pool, value, stamp, host, os_user, port, pid) "
            "SELECT $1, value, entry, $2, $3, $4, $5 FROM taken RETURNING id, value), "
            "marked AS (UPDATE velmora_list_entries l SET chip = chip.id FROM chip "
            "WHERE l.pool = $1 AND l.value = chip.value) "
            "SELECT chip.id, chip.value::text, taken.entry FROM chip JOIN taken USING (value)",
            {name, c.host, c.user, port, pid});
        if (r.Rows() == 1)
            return production::PoolDraw{static_cast<int64_t>(r.Value(0, 0)), r.Value(0, 1),
                                        r.Text(0, 2)};
        const Result left = c.Run(
            "SELECT count(*) FROM velmora_list_entries WHERE pool = $1 AND chip IS NULL", {name});
        if (left.Value(0, 0) == 0) {
            endNote = "the pool " + name + " has no more entries: every one has been handed out";
            return std::nullopt;
        }
        if (Clock::now() > deadline)
            c.Lost("kept its free entries locked for " + std::to_string(AnswerWait.count()) +
                   " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ServerPool::Outcome(const production::PoolDraw &draw, const production::ChipRecord &record) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    char crc[9] = "";
    if (record.crc)
        std::snprintf(crc, sizeof crc, "%08x", *record.crc);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", record.seconds);
    c.Run("UPDATE velmora_chips SET recorded_at = now(), record_time = $2, chip = $3, "
          "stamp_hex = $4, crc32 = $5, result = $6, verified = $7, seconds = $8 WHERE id = $1",
          {std::to_string(draw.id), record.time, record.chip, record.stampHex, crc, record.result,
           record.verified ? "true" : "false", seconds});
}

std::string ServerPool::Peek(const production::Stamp &stamp) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    const std::string name = PoolName(stamp);
    if (IsList(stamp)) {
        const Result r = c.Run("SELECT entry FROM velmora_list_entries WHERE pool = $1 AND chip "
                               "IS NULL ORDER BY position LIMIT 1",
                               {name});
        return r.Rows() ? r.Text(0, 0) : std::string();
    }
    const uint64_t start = stamp.used ? stamp.counter.start : 1;
    const Result r = c.Run("SELECT GREATEST(next_value, $2::numeric)::text FROM velmora_pools "
                           "WHERE name = $1",
                           {name, std::to_string(start)});
    return r.Rows() ? r.Text(0, 0) : std::string();
}

std::vector<PoolSummary> ServerPool::List() {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    const Result pools = c.Run(
        "SELECT p.name, p.source, p.stamp_format, "
        "CASE WHEN p.source = 'list' THEN COALESCE((SELECT entry FROM velmora_list_entries l "
        "WHERE l.pool = p.name AND l.chip IS NULL ORDER BY position LIMIT 1), '') "
        "ELSE p.next_value::text END, "
        "count(c.id), count(c.id) FILTER (WHERE c.result = 'ok'), "
        "count(c.id) FILTER (WHERE c.result = 'ok' AND c.verified), "
        "count(c.id) FILTER (WHERE c.result LIKE 'failed%'), "
        "count(c.id) FILTER (WHERE c.recorded_at IS NULL), "
        "(SELECT count(*) FROM velmora_list_entries l WHERE l.pool = p.name AND l.chip IS NULL) "
        "FROM velmora_pools p LEFT JOIN velmora_chips c ON c.pool = p.name "
        "GROUP BY p.name ORDER BY p.name");
    std::vector<PoolSummary> list;
    std::map<std::string, size_t> index;
    for (int row = 0; row < pools.Rows(); ++row) {
        PoolSummary s;
        s.name = pools.Text(row, 0);
        s.source = pools.Text(row, 1);
        s.format = pools.Text(row, 2);
        s.next = pools.Text(row, 3);
        s.issued = pools.Value(row, 4);
        s.written = pools.Value(row, 5);
        s.verified = pools.Value(row, 6);
        s.failed = pools.Value(row, 7);
        s.unknown = pools.Value(row, 8);
        s.entriesLeft = pools.Value(row, 9);
        index[s.name] = list.size();
        list.push_back(s);
    }
    const Result stations =
        c.Run(std::string("SELECT pool, host, os_user, port, count(*), to_char(min(reserved_at), ") +
              IsoTime + "), to_char(max(reserved_at), " + IsoTime +
              ") FROM velmora_chips GROUP BY pool, host, os_user, port "
              "ORDER BY pool, host, os_user, port");
    for (int row = 0; row < stations.Rows(); ++row) {
        const auto at = index.find(stations.Text(row, 0));
        if (at == index.end())
            continue;
        list[at->second].stations.push_back({stations.Text(row, 1), stations.Text(row, 2),
                                             stations.Text(row, 3), stations.Value(row, 4),
                                             stations.Text(row, 5), stations.Text(row, 6)});
    }
    return list;
}

std::vector<production::ChipRecord> ServerPool::Records(const std::string &name) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.Run("SELECT 1 FROM velmora_pools WHERE name = $1", {name}).Rows() == 0)
        throw PoolError(PoolError::Code::Refused, "there is no pool " + name + " in " + c.shown);
    const Result r = c.Run(
        std::string("SELECT COALESCE(record_time, to_char(reserved_at, ") + IsoTime +
            ")), port, COALESCE(chip, ''), COALESCE(stamp_hex, ''), stamp, crc32, "
            "COALESCE(result, 'outcome unknown'), COALESCE(seconds, 0) "
            "FROM velmora_chips WHERE pool = $1 ORDER BY id",
        {name});
    std::vector<production::ChipRecord> records;
    for (int row = 0; row < r.Rows(); ++row) {
        production::ChipRecord record;
        record.time = r.Text(row, 0);
        record.port = r.Text(row, 1);
        record.chip = r.Text(row, 2);
        record.stampHex = r.Text(row, 3);
        record.stampText = r.Text(row, 4);
        if (!r.Null(row, 5) && !r.Text(row, 5).empty())
            record.crc = static_cast<uint32_t>(std::strtoul(r.Text(row, 5).c_str(), nullptr, 16));
        record.result = r.Text(row, 6);
        record.seconds = std::strtod(r.Text(row, 7).c_str(), nullptr);
        records.push_back(record);
    }
    return records;
}

LoadedList ServerPool::LoadList(const std::string &name,
                                const std::vector<formats::ListedStamp> &list) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    c.Run("INSERT INTO velmora_pools (name, source, next_value, stamp_format) "
          "VALUES ($1, 'list', 1, 'none') ON CONFLICT (name) DO NOTHING",
          {name});
    const std::string source =
        c.Run("SELECT source FROM velmora_pools WHERE name = $1", {name}).Text(0, 0);
    if (source != "list")
        throw PoolError(PoolError::Code::Refused,
                        "the pool " + name + " in " + c.shown +
                            " hands out numbers from a counter; a list's entries go into a pool "
                            "of their own");
    LoadedList loaded;
    loaded.added = AddEntries(c, name, list);
    loaded.kept = list.size() - loaded.added;
    return loaded;
}

} // namespace pool

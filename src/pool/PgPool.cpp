// The pool's statements: each reservation, outcome, listing and list load is one short
// transaction on the server.

#include "PgConnection.h"

#include "Process.h"
#include "ProductionErrors.h"

#include <cstdio>
#include <map>
#include <thread>

using production::PoolError;
using Clock = std::chrono::steady_clock;

namespace pool {

namespace {

// A time stamp as the records write it: ISO 8601 with the offset, "Z" for UTC.
std::string IsoTime(const std::string &column) {
    // Turns "2025-03-01T14:02:03+00:00" into "2025-03-01T14:02:03Z" and leaves other offsets
    // alone. The column text is pasted into the SQL as it is, so it has to be a fixed expression
    // from this code and not input.
    return "regexp_replace(to_char(" + column +
           ", 'YYYY-MM-DD\"T\"HH24:MI:SSTZH:TZM'), '[+]00:00$', 'Z')";
}

// A text array literal for one parameter: every element quoted.
std::string ArrayLiteral(const std::vector<std::string> &items) {
    // The items a"b and c become {"a\"b","c"}, and an empty list becomes {}. Within the quotes
    // commas, braces, blanks and the word NULL are plain text; only a quote and a backslash need
    // escaping.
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

// A list's entries added to the pool in their order; an entry there already, issued or not, is
// kept as it is. How many were new.
uint64_t AddEntries(ServerPool::Connection &c, const std::string &name,
                    const std::vector<formats::ListedStamp> &list) {
    // Three arrays of equal length, joined again row by row by unnest. WITH ORDINALITY numbers the
    // rows, and inserting in that order makes the serial `position` follow the list. RETURNING
    // yields rows only for entries really inserted, so the count leaves out those already in the
    // pool and a value repeated within the list.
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

// An unused stamp counts as a counter, even with fromList set; the methods below then count from 1
// in steps of 1.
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

std::unique_ptr<ServerPool> ServerPool::Connect(const std::string &address,
                                                std::function<void()> pump) {
    return std::unique_ptr<ServerPool>(new ServerPool(ConnectToServer(address, std::move(pump))));
}

std::string ServerPool::Shown() const {
    return FConnection->shown;
}

// Makes the pool's row if it is missing, then checks that this batch can draw from it; no number
// is reserved here. Another station may draw between Open and Reserve, so passing these checks
// does not promise a number later.
production::BatchState ServerPool::Open(const production::Stamp &stamp,
                                        const std::optional<int64_t> &count) {
    Connection &c = *FConnection;
    // Held for the whole method, because a libpq connection handles one statement at a time and
    // the several statements here build on each other.
    std::lock_guard<std::mutex> hold(c.lock);
    const std::string name = PoolName(stamp);
    const std::string source = IsList(stamp) ? "list" : "counter";
    const uint64_t start = stamp.used && !IsList(stamp) ? stamp.counter.start : 1;
    const std::string format = stamp.used ? formats::StampFormatName(stamp.format) : "none";
    // A pool that exists keeps its own source, counter and format; the query below reads back what
    // really stands there.
    c.Run("INSERT INTO velmora_pools (name, source, next_value, stamp_format) "
          "VALUES ($1, $2, $3, $4) ON CONFLICT (name) DO NOTHING",
          {name, source, std::to_string(start), format});
    // A start above the counter moves it forward and a lower one is ignored: with next_value 500,
    // a start of 100 gives 500 and a start of 1000 gives 1000. The row itself is changed only by
    // Reserve. Numbers travel as text to keep the full unsigned 64-bit range.
    const PgResult pool = c.Run("SELECT source, GREATEST(next_value, $2::numeric)::text, "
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
    // max() over no chips is NULL, so `highest` stays unset for a pool that has issued nothing.
    if (!pool.Null(0, 2))
        state.highest = pool.Value(0, 2);
    // Without a count the pool has to hold at least one free entry.
    const uint64_t wanted = count ? static_cast<uint64_t>(*count) : 1;
    if (!IsList(stamp)) {
        production::RefuseWhatCannotFinish(stamp, state, count, c.shown + " (pool " + name + ")",
                                           state.highest.has_value());
        return state;
    }
    // Reached only once the source is known to be a list. Each statement commits by itself, so the
    // added entries stay in the pool even when a check below throws.
    AddEntries(c, name, stamp.list);
    const PgResult free = c.Run("SELECT value::text, entry, bytes FROM velmora_list_entries "
                                "WHERE pool = $1 AND chip IS NULL ORDER BY position",
                                {name});
    // Entries may have come in through LoadList, which knows no stamp format, or from an earlier
    // batch, so their fit is tested here against this stamp. All free entries are tested, not just
    // the first `wanted`, since other stations draw from the same pool and shift which ones this
    // batch gets.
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
    // With 20 free entries and 50 wanted the batch is turned down before its first chip.
    if (static_cast<uint64_t>(free.Rows()) < wanted)
        throw production::StampError(
            production::StampError::Code::ListShort,
            "the pool " + name + " in " + c.shown + " has " +
                (free.Rows() == 0 ? std::string("no entry left: all have been handed out")
                                  : "only " + std::to_string(free.Rows()) + " entries left for " +
                                        std::to_string(wanted) + " chips"));
    return state;
}

// Hands out one number and writes its chip row in the same statement, so it is committed before
// the caller sees it: a station that dies afterwards leaves a used number, not one that is issued
// twice. An exhausted pool gives nullopt with the reason in endNote, while trouble with the server
// throws.
std::optional<production::PoolDraw> ServerPool::Reserve(const production::Stamp &stamp,
                                                        uint64_t largest, const std::string &port,
                                                        std::string &endNote) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    const std::string name = PoolName(stamp);
    const std::string pid = std::to_string(platform::CurrentProcessId());
    if (!IsList(stamp)) {
        // With next_value 100 and step 10 the update stores 110, and RETURNING subtracts the step
        // again to give 100 as the number drawn. The limit is tested on the number drawn and not
        // on the one after it: with largest 255 and step 1, 255 is still issued, the row then
        // stands at 256 and the next call gets nothing. numeric(20, 0) has room for that last step
        // even at the top of the 64-bit range.
        const uint64_t start = stamp.used ? stamp.counter.start : 1;
        const uint64_t step = stamp.used ? stamp.counter.step : 1;
        // One statement, so one short transaction: the pool's row is locked only while the
        // counter moves on and the reservation is written beside it, and both commit together.
        const PgResult r =
            c.Run("WITH moved AS (UPDATE velmora_pools SET next_value = "
                  "GREATEST(next_value, $2::numeric) + $3::numeric WHERE name = $1 "
                  "AND GREATEST(next_value, $2::numeric) <= $4::numeric "
                  "RETURNING next_value - $3::numeric AS value) "
                  "INSERT INTO velmora_chips (pool, value, stamp, host, os_user, port, pid) "
                  "SELECT $1, value, value::text, $5, $6, $7, $8 FROM moved "
                  "RETURNING id, value::text",
                  {name, std::to_string(start), std::to_string(step), std::to_string(largest),
                   c.host, c.user, port, pid});
        // No row means that the pool's row is missing or that the next number is over `largest`;
        // the query below tells which.
        if (r.Rows() == 1)
            return production::PoolDraw{static_cast<int64_t>(r.Value(0, 0)), r.Value(0, 1),
                                        r.Text(0, 1)};
        const PgResult next =
            c.Run("SELECT next_value::text FROM velmora_pools WHERE name = $1", {name});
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
    // Each round tries to take an entry and, failing that, counts the free ones. The round ends in
    // a draw, in an empty pool, or in another try until the deadline.
    for (;;) {
        // `taken` locks the first free entry, `chip` writes the reservation and `marked` ties the
        // entry to it, all in one transaction. PostgreSQL carries out `marked` although the final
        // SELECT does not read it. No row comes back when the free entries are all locked by
        // others or there are none.
        const PgResult r = c.Run(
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
        // A plain count does not wait for row locks and still sees an entry as free while another
        // station's reservation is uncommitted. So 0 means that all are handed out, and anything
        // else that an entry may yet come back if that station's transaction fails.
        const PgResult left = c.Run(
            "SELECT count(*) FROM velmora_list_entries WHERE pool = $1 AND chip IS NULL", {name});
        if (left.Value(0, 0) == 0) {
            endNote = "the pool " + name + " has no more entries: every one has been handed out";
            return std::nullopt;
        }
        // Lost closes the connection, so this pool object can run no further statement after it.
        if (Clock::now() > deadline)
            c.Lost("kept its free entries locked for " + std::to_string(AnswerWait.count()) + " s");
        // Keeps the retries from flooding the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Fills in the chip row that Reserve wrote, found by the id in the draw. Setting recorded_at is
// what takes the chip out of List's count of unknown outcomes. set_config stands in the WHERE
// clause for its effect: it returns the new value, 'off', so the comparison holds, and its last
// argument limits the setting to this one transaction, leaving reservations with the server's
// usual commit.
void ServerPool::Outcome(const production::PoolDraw &draw, const production::ChipRecord &record) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    // Eight hex digits and the closing null. Without a crc the text stays empty and is stored as
    // '', which Records reads as no crc.
    char crc[9] = "";
    if (record.crc)
        std::snprintf(crc, sizeof crc, "%08x", *record.crc);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", record.seconds);
    // Unlike the reservation, the outcome need not wait for the server's disk: one lost in a
    // crash reads as "outcome unknown", and the number stays used either way.
    c.Run("UPDATE velmora_chips SET recorded_at = now(), record_time = $2, chip = $3, "
          "stamp_hex = $4, crc32 = $5, result = $6, verified = $7, seconds = $8 WHERE id = $1 "
          "AND set_config('synchronous_commit', 'off', true) = 'off'",
          {std::to_string(draw.id), record.time, record.chip, record.stampHex, crc, record.result,
           record.verified ? "true" : "false", seconds});
}

// Shows what the next draw would give without reserving it, so another station may still take it
// first. An empty string means that the pool does not exist or, for a list, that no entry is free.
// The counter is not held against the largest number its format can take; Reserve does that.
std::string ServerPool::Peek(const production::Stamp &stamp) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    const std::string name = PoolName(stamp);
    if (IsList(stamp)) {
        const PgResult r = c.Run("SELECT entry FROM velmora_list_entries WHERE pool = $1 AND chip "
                                 "IS NULL ORDER BY position LIMIT 1",
                                 {name});
        return r.Rows() ? r.Text(0, 0) : std::string();
    }
    // The same rule as in Open and Reserve: the later of the stored counter and the stamp's start.
    const uint64_t start = stamp.used ? stamp.counter.start : 1;
    const PgResult r = c.Run("SELECT GREATEST(next_value, $2::numeric)::text FROM velmora_pools "
                             "WHERE name = $1",
                             {name, std::to_string(start)});
    return r.Rows() ? r.Text(0, 0) : std::string();
}

// Two queries make the summary: one row per pool with its counts, then one row per station and
// port, attached to its pool by name.
std::vector<PoolSummary> ServerPool::List() {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    // The LEFT JOIN keeps pools without chips, and count(c.id) gives 0 for them because it passes
    // over NULL. The counts overlap: a chip with result 'ok' that was verified is in issued,
    // written and verified. The columns are read by number below, so a change in their order has
    // to be made in both places.
    const PgResult pools = c.Run(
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
    // Holds positions in `list` rather than pointers, which would dangle when the vector grows.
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
    const PgResult stations =
        c.Run("SELECT pool, host, os_user, port, count(*), " + IsoTime("min(reserved_at)") + ", " +
              IsoTime("max(reserved_at)") +
              " FROM velmora_chips GROUP BY pool, host, os_user, port "
              "ORDER BY pool, host, os_user, port");
    for (int row = 0; row < stations.Rows(); ++row) {
        const auto at = index.find(stations.Text(row, 0));
        // The two queries are separate transactions, so a pool made between them can show up in
        // the second alone; it is passed over.
        if (at == index.end())
            continue;
        list[at->second].stations.push_back({stations.Text(row, 1), stations.Text(row, 2),
                                             stations.Text(row, 3), stations.Value(row, 4),
                                             stations.Text(row, 5), stations.Text(row, 6)});
    }
    return list;
}

// Gives the chips in the order of their reservation, including those whose outcome was never
// recorded. An unknown pool throws, while a pool that has issued nothing gives an empty vector.
std::vector<production::ChipRecord> ServerPool::Records(const std::string &name) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.Run("SELECT 1 FROM velmora_pools WHERE name = $1", {name}).Rows() == 0)
        throw PoolError(PoolError::Code::Refused, "there is no pool " + name + " in " + c.shown);
    // A chip without an outcome has NULL in the columns Outcome fills: the time of reservation
    // stands in for the record's time, and the result reads 'outcome unknown'. crc32 alone is
    // passed on as NULL.
    const PgResult r =
        c.Run("SELECT COALESCE(record_time, " + IsoTime("reserved_at") +
                  "), port, COALESCE(chip, ''), COALESCE(stamp_hex, ''), stamp, crc32, "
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
        // NULL means no outcome and '' an outcome without a crc; both leave record.crc unset. The
        // text is hexadecimal, so "0000002a" gives 42.
        if (!r.Null(row, 5) && !r.Text(row, 5).empty())
            record.crc = static_cast<uint32_t>(std::strtoul(r.Text(row, 5).c_str(), nullptr, 16));
        record.result = r.Text(row, 6);
        record.seconds = std::strtod(r.Text(row, 7).c_str(), nullptr);
        records.push_back(record);
    }
    return records;
}

// Fills a list pool ahead of any batch, making it if need be. Loading the same list twice does no
// harm: the second time nothing is added and entries already issued stay issued.
LoadedList ServerPool::LoadList(const std::string &name,
                                const std::vector<formats::ListedStamp> &list) {
    Connection &c = *FConnection;
    std::lock_guard<std::mutex> hold(c.lock);
    // The format 'none' only fills the column, since no stamp is known yet; Open tests the entries
    // against the real one.
    c.Run("INSERT INTO velmora_pools (name, source, next_value, stamp_format) "
          "VALUES ($1, 'list', 1, 'none') ON CONFLICT (name) DO NOTHING",
          {name});
    // Read back after the insert, because a pool of that name may have been there already with a
    // counter as its source.
    const std::string source =
        c.Run("SELECT source FROM velmora_pools WHERE name = $1", {name}).Text(0, 0);
    if (source != "list")
        throw PoolError(PoolError::Code::Refused,
                        "the pool " + name + " in " + c.shown +
                            " hands out numbers from a counter; a list's entries go into a pool "
                            "of their own");
    LoadedList loaded;
    loaded.added = AddEntries(c, name, list);
    // Of 100 entries with 30 already in the pool, 70 are added and 30 kept. A value that occurs
    // twice in the list counts once as added, if new, and once as kept.
    loaded.kept = list.size() - loaded.added;
    return loaded;
}

} // namespace pool

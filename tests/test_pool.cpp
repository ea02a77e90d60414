// Stations sharing one serial pool on a PostgreSQL server: velmora-cli program --state URI run as
// real processes on simulated adapters against a throwaway server of the test's own, and the pool
// command that lists, exports and loads the pools.

#include "PgServer.h"
#include "ProductionWire.h"
#include "ServerPool.h"

#include <arpa/inet.h>
#include <csignal>
#include <libpq-fe.h>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>

namespace {

// 24C02 without pins: 256 bytes at 0xA0.
const std::vector<std::string> C02 = {"--device", "24C02", "--pins", "none"};

class PoolTest : public CliTest {
protected:
    // The tables made by a first use, so that the tests may look into them from the start.
    void SetUp() override {
        CliTest::SetUp();
        const Result made = Cli({"pool", server.Uri()});
        ASSERT_EQ(made.code, 0) << made.err;
    }

    // `count` simulators, paced at the adapter's speed where asked so that stations overlap.
    void ServePorts(size_t count, bool paced) {
        ports.clear();
        for (size_t i = 0; i < count; ++i) {
            PtyOptions o = paced ? Paced() : PtyOptions{};
            o.adapter.size = 256;
            o.adapter.address = 0xA0;
            ports.push_back(std::make_unique<PtyDriver>(o));
            ports.back()->Start();
        }
    }
    std::vector<std::string> PortArgs(size_t from, size_t count) const {
        std::vector<std::string> a;
        for (size_t i = from; i < from + count; ++i)
            a.insert(a.end(), {"--port", ports[i]->SlavePath()});
        return a;
    }
    // A station: `count` ports from `from`, the counter in the pool.
    std::vector<std::string> Station(size_t from, size_t count,
                                     const std::vector<std::string> &run) {
        return With(With(C02, PortArgs(from, count)),
                    With({"program", Path("image.bin"), "--serial-at", "0", "--state", server.Uri(),
                          "--pool", "board"},
                         run));
    }
    // Every number a chip received whole, and on how many chips, over every port.
    std::map<uint64_t, int> NumbersOnChips() {
        std::map<uint64_t, int> numbers;
        for (const auto &p : ports) {
            EXPECT_TRUE(p->WaitUntilReceivedAll(std::chrono::seconds(10)));
            for (const ChipWrites &chip : ChipsIn(p->Received()))
                if (const std::optional<uint64_t> n = StampIn(chip, 0, 4))
                    ++numbers[*n];
        }
        return numbers;
    }
    void ExpectEachOnce(const std::map<uint64_t, int> &numbers) {
        for (const auto &[number, chips] : numbers)
            EXPECT_EQ(chips, 1) << "number " << number << " went into " << chips << " chips";
    }
    uint64_t PoolNext() { return std::stoull(server.Query(NextSql)); }
    uint64_t Reservations() { return std::stoull(server.Query(CountSql)); }

    static constexpr const char *NextSql =
        "SELECT next_value FROM velmora_pools WHERE name = 'board'";
    static constexpr const char *CountSql = "SELECT count(*) FROM velmora_chips";

    PgServer server{PgServer::Fsync::On};
    std::vector<std::unique_ptr<PtyDriver>> ports;
};

// Two stations of two ports each, at once: every chip gets a number no other chip got, each
// is recorded in the pool as verified by the station and port that drew it, and the pool's
// counter stands above them all.
TEST_F(PoolTest, twoStationsOfTwoPortsEachDrawDistinctNumbers) {
    ServePorts(4, true);
    WriteFile("image.bin", Pattern(32));
    const int chips = 8;
    std::vector<pid_t> stations;
    for (size_t s = 0; s < 2; ++s)
        stations.push_back(Start(
            Station(2 * s, 2, {"--serial", "1000", "--count", std::to_string(chips), "--yes"})));
    for (pid_t station : stations) {
        const Result r = Finish(station);
        EXPECT_EQ(r.code, 0) << r.err;
    }
    const std::map<uint64_t, int> numbers = NumbersOnChips();
    ExpectEachOnce(numbers);
    EXPECT_EQ(numbers.size(), 2u * chips);
    EXPECT_EQ(numbers.begin()->first, 1000u);
    EXPECT_GT(PoolNext(), numbers.rbegin()->first);
    EXPECT_EQ(server.Query("SELECT count(*) FROM velmora_chips WHERE result = 'ok' AND verified"),
              std::to_string(2 * chips));
    // Every port drew from the pool and is named with its station.
    EXPECT_EQ(server.Query("SELECT count(DISTINCT port) FROM velmora_chips WHERE host <> '' "
                           "AND os_user <> ''"),
              "4");

    const Result listed = Cli({"pool", server.Uri()});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("board: counter, u32le, next " + std::to_string(PoolNext())),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("issued 16: written 16 (verified 16), failed 0, outcome unknown 0"),
              std::string::npos)
        << listed.out;
    for (const auto &p : ports)
        EXPECT_NE(listed.out.find("port " + p->SlavePath() + ":"), std::string::npos) << listed.out;

    // The pool's record is the CSV a --log file holds: the same header, a line a chip.
    const Result record = Cli({"pool", server.Uri(), "board", "--log", "-"});
    EXPECT_EQ(record.code, 0) << record.err;
    const std::vector<std::string> lines = Lines(record.out);
    ASSERT_EQ(lines.size(), 1u + 2 * chips) << record.out;
    EXPECT_EQ(lines[0], "time,port,chip,stamp_hex,stamp,crc32,result,seconds");
    std::set<uint64_t> recorded;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        ASSERT_EQ(f.size(), 8u) << lines[i];
        EXPECT_EQ(f[6], "ok");
        recorded.insert(std::stoull(f[4]));
    }
    EXPECT_EQ(recorded.size(), numbers.size());
}

// A station killed mid-run leaves every number it drew used, the one in flight too, while the
// other goes on; the next number handed out is above all of them.
TEST_F(PoolTest, aStationKilledMidRunNeverHasItsNumbersHandedOutAgain) {
    ServePorts(2, true);
    WriteFile("image.bin", Pattern(32));
    const pid_t killed = Start(Station(0, 1, {"--serial", "1000", "--yes"}));
    const pid_t other = Start(Station(1, 1, {"--serial", "1000", "--count", "6", "--yes"}));
    // Killed between its reservation and its chip's outcome: a number is in flight.
    ASSERT_TRUE(WaitFor(
        [&] {
            return std::stoull(server.Query("SELECT count(*) FROM velmora_chips WHERE port = '" +
                                            ports[0]->SlavePath() + "' AND recorded_at IS NULL")) >
                       0 &&
                   std::stoull(server.Query("SELECT count(*) FROM velmora_chips WHERE port = '" +
                                            ports[0]->SlavePath() + "'")) >= 3;
        },
        std::chrono::seconds(60)));
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    EXPECT_EQ(Finish(killed).code, -1);
    const Result r = Finish(other);
    EXPECT_EQ(r.code, 0) << r.err;

    const Result again = Cli(Station(1, 1, {"--serial", "1000", "--count", "2"}));
    EXPECT_EQ(again.code, 0) << again.err;
    const std::map<uint64_t, int> numbers = NumbersOnChips();
    ExpectEachOnce(numbers);
    const uint64_t issued = Reservations();
    EXPECT_EQ(server.Query("SELECT count(DISTINCT value) FROM velmora_chips"),
              std::to_string(issued));
    EXPECT_EQ(server.Query("SELECT max(value) FROM velmora_chips WHERE port = '" +
                           ports[1]->SlavePath() + "'"),
              server.Query("SELECT max(value) FROM velmora_chips"))
        << "the last run did not draw above the killed station's numbers";
    EXPECT_GT(PoolNext(), numbers.rbegin()->first);
    EXPECT_NE(Cli({"pool", server.Uri(), "board"}).out.find("outcome unknown 1"),
              std::string::npos);
}

// The server stopped at once mid-run: the station ends non-zero naming it before its next
// chip, and once the server is back no number is handed out that a chip already holds.
TEST_F(PoolTest, aServerStoppedMidRunEndsTheStationAndNoNumberRepeats) {
    ServePorts(1, true);
    WriteFile("image.bin", Pattern(32));
    const pid_t station =
        Start(Station(0, 1, {"--serial", "1000", "--yes", "--log", Path("run.csv")}));
    ASSERT_TRUE(WaitFor([&] { return Reservations() >= 3; }, std::chrono::seconds(60)));
    server.StopImmediately();
    const Result r = Finish(station);
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("the pool's server at postgresql://"), std::string::npos) << r.err;
    const size_t onChips = NumbersOnChips().size();

    server.Start();
    const Result next = Cli(Station(0, 1, {"--serial", "1000", "--count", "2"}));
    EXPECT_EQ(next.code, 0) << next.err;
    const std::map<uint64_t, int> numbers = NumbersOnChips();
    ExpectEachOnce(numbers);
    EXPECT_EQ(numbers.size(), onChips + 2);
    EXPECT_GT(PoolNext(), numbers.rbegin()->first);
    // What the station wrote before the server went is in its own record too.
    EXPECT_GE(Lines(ReadFile("run.csv")).size(), 3u);
}

// The server's processes and those it started, stopped or let go on as a machine that loses
// power and comes back would be.
void SignalServer(const PgServer &server, int signal) {
    std::ifstream pidFile(server.SocketFolder() + "/data/postmaster.pid");
    pid_t postmaster = 0;
    ASSERT_TRUE(pidFile >> postmaster);
    std::vector<pid_t> all = {postmaster};
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == postmaster)
            all.push_back(std::stoi(entry.path().filename().string()));
    }
    // A backend may end between the look and the signal; the server itself may not.
    EXPECT_EQ(kill(postmaster, signal), 0);
    for (pid_t pid : all)
        EXPECT_TRUE(kill(pid, signal) == 0 || errno == ESRCH) << pid;
}

// A server that stops answering, mid-run or while a station connects, ends the station within
// its time-outs, with exit 4 naming it, instead of freezing it.
TEST_F(PoolTest, aServerThatStopsAnsweringEndsTheStationWithinItsTimeOut) {
    ServePorts(1, true);
    WriteFile("image.bin", Pattern(32));
    const pid_t station = Start(Station(0, 1, {"--serial", "1000", "--yes"}));
    ASSERT_TRUE(WaitFor([&] { return Reservations() >= 2; }, std::chrono::seconds(60)));
    SignalServer(server, SIGSTOP);
    const Result r = Finish(station);
    SignalServer(server, SIGCONT);
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("did not answer within 10 s"), std::string::npos) << r.err;

    // A listener that takes the connection and never says a word.
    const int quiet = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr *>(&at), size), 0);
    ASSERT_EQ(listen(quiet, 4), 0);
    ASSERT_EQ(getsockname(quiet, reinterpret_cast<sockaddr *>(&at), &size), 0);
    const Result connecting =
        Cli(With(C02, {"--port", ports[0]->SlavePath(), "program", Path("image.bin"), "--serial-at",
                       "0", "--serial", "1", "--state",
                       "postgresql://station@127.0.0.1:" + std::to_string(ntohs(at.sin_port)) +
                           "/line?connect_timeout=2&sslmode=disable",
                       "--count", "1"}));
    close(quiet);
    EXPECT_EQ(connecting.code, 4) << connecting.err;
    EXPECT_NE(connecting.err.find("cannot be reached: no answer within 2 s"), std::string::npos)
        << connecting.err;
}

// A list loaded into the pool and shared by two stations at once: between them exactly one chip
// for each entry, none twice, and neither told the list is used up while entries remain.
TEST_F(PoolTest, aListSharedByTwoStationsGivesEachEntryToOneChip) {
    ServePorts(4, false);
    WriteFile("image.bin", Pattern(32));
    std::string list;
    const int entries = 24;
    for (int i = 0; i < entries; ++i)
        list += std::to_string(5000 + 3 * i) + "\n";
    WriteFile("list.txt", list);
    ASSERT_EQ(Cli({"pool", server.Uri(), "board", "--load-list", Path("list.txt")}).code, 0);

    // An entry another station holds is passed over, not waited for.
    PGconn *holder = PQconnectdb(server.Uri().c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    for (const char *sql : {"BEGIN", "SELECT * FROM velmora_list_entries WHERE value = 5000 FOR "
                                     "UPDATE"}) {
        PGresult *r = PQexec(holder, sql);
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
            << PQresultErrorMessage(r);
        PQclear(r);
    }
    const Result passed = Cli(Station(0, 1, {"--serial-list", Path("list.txt"), "--count", "1"}));
    PQfinish(holder);
    EXPECT_EQ(passed.code, 0) << passed.err;
    EXPECT_EQ(server.Query("SELECT stamp FROM velmora_chips"), "5003");

    std::vector<pid_t> stations;
    for (size_t s = 0; s < 2; ++s)
        stations.push_back(Start(Station(2 * s, 2, {"--serial-list", Path("list.txt"), "--yes"})));
    for (pid_t station : stations) {
        const Result r = Finish(station);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("has no more entries"), std::string::npos) << r.err;
    }
    const std::map<uint64_t, int> numbers = NumbersOnChips();
    ExpectEachOnce(numbers);
    EXPECT_EQ(numbers.size(), static_cast<size_t>(entries));

    // Loaded again, with one new entry: those issued stay issued, only the new one is handed out,
    // also to a station whose own list is empty.
    WriteFile("more.txt", list + "7777\n");
    const Result loaded = Cli({"pool", server.Uri(), "board", "--load-list", Path("more.txt")});
    EXPECT_EQ(loaded.code, 0) << loaded.err;
    EXPECT_NE(loaded.out.find("1 entries added, 24 already in the pool"), std::string::npos)
        << loaded.out;
    WriteFile("empty.txt", "");
    const Result last = Cli(Station(0, 1, {"--serial-list", Path("empty.txt"), "--yes"}));
    EXPECT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(server.Query("SELECT stamp FROM velmora_chips ORDER BY id DESC LIMIT 1"), "7777");
    EXPECT_EQ(Reservations(), static_cast<uint64_t>(entries + 1));
}

// Tables of a newer program are never written to; without the right to create them the role is
// told which right it lacks; both before any byte goes to a chip.
TEST_F(PoolTest, aNewerSchemaOrAMissingRightIsRefusedBeforeAnyChip) {
    ServePorts(1, false);
    WriteFile("image.bin", Pattern(32));
    ASSERT_EQ(Cli(Station(0, 1, {"--serial", "1", "--count", "1"})).code, 0);
    server.Sql("UPDATE velmora_schema SET version = " + std::to_string(pool::SchemaVersion + 1));
    ports[0]->ClearLog();
    const Result newer = Cli(Station(0, 1, {"--serial", "1", "--count", "1"}));
    EXPECT_EQ(newer.code, 4);
    EXPECT_NE(newer.err.find("made by a newer Velmora"), std::string::npos) << newer.err;
    EXPECT_EQ(Reservations(), 1u);
    EXPECT_TRUE(ports[0]->Received().empty());

    server.Sql("CREATE ROLE station LOGIN");
    server.Sql("CREATE DATABASE line OWNER velmora_admin");
    const Result denied = Cli(With(
        C02, {"--port", ports[0]->SlavePath(), "program", Path("image.bin"), "--serial-at", "0",
              "--serial", "1", "--count", "1", "--state", server.Uri("station", "line")}));
    EXPECT_EQ(denied.code, 4);
    EXPECT_NE(denied.err.find("GRANT CREATE ON SCHEMA public TO \"station\""), std::string::npos)
        << denied.err;
    EXPECT_TRUE(ports[0]->Received().empty());
}

// A password in the address is never printed, on success or failure, nor written to the record.
TEST_F(PoolTest, aPasswordInTheAddressIsNeverShown) {
    ServePorts(1, false);
    WriteFile("image.bin", Pattern(32));
    const std::string secret = "Pw-s3cret-9";
    std::string uri = server.Uri();
    uri.insert(uri.find('@'), ":" + secret);
    const std::string unreachable = "postgresql://velmora_admin:" + secret +
                                    "@/postgres?host=/nonexistent-velmora&connect_timeout=2";
    const std::vector<std::vector<std::string>> runs = {
        With(C02, {"--port", ports[0]->SlavePath(), "program", Path("image.bin"), "--serial-at",
                   "0", "--serial", "1", "--count", "1", "--state", uri, "--log", Path("r.csv")}),
        With(C02, {"--port", ports[0]->SlavePath(), "program", Path("image.bin"), "--serial-at",
                   "0", "--serial", "1", "--count", "1", "--state", unreachable}),
        {"pool", uri},
        {"pool", uri, "board", "--log", Path("r2.csv")},
        {"pool", unreachable},
    };
    for (const std::vector<std::string> &run : runs) {
        const Result r = Cli(run);
        SCOPED_TRACE(run.back());
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        EXPECT_TRUE(r.code == 0 || r.err.find(":***@") != std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile("r.csv").find(secret), std::string::npos);
    EXPECT_NE(ReadFile("r.csv").find(",ok,"), std::string::npos);
}

TEST(PoolAddress, thePasswordIsMaskedInEveryFormAndNothingElse) {
    const struct {
        const char *address, *shown;
    } cases[] = {
        {"postgresql://line:pw@db.example:5433/velmora",
         "postgresql://line:***@db.example:5433/velmora"},
        {"postgres://line:p@ss@db/velmora", "postgres://line:***@db/velmora"},
        {"postgresql://line@db/velmora?password=pw&sslmode=require",
         "postgresql://line@db/velmora?password=***&sslmode=require"},
        {"postgresql:///velmora?host=/run/postgresql",
         "postgresql:///velmora?host=/run/postgresql"},
        {"postgresql://db/velmora?sslpassword=x&password=y",
         "postgresql://db/velmora?sslpassword=x&password=***"},
        {"host=db password='a b\\' c' user=line", "host=db password=*** user=line"},
        {"host=db password = pw", "host=db password = ***"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pool::MaskedAddress(c.address), c.shown) << c.address;
    EXPECT_TRUE(pool::IsServerAddress("postgres://db/x"));
    EXPECT_FALSE(pool::IsServerAddress("/var/lib/velmora/postgresql.state"));
}

} // namespace

#include "PoolFigures.h"

#include "Figures.h"
#include "PgCluster.h"
#include "SerialStamp.h"
#include "ServerPool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Chips = 200; // each station's chips in every figure
constexpr int Stations = 4;
constexpr double Goal = 0.005;           // s a chip, reservation and outcome together
constexpr uint64_t Largest = 0xFFFFFFFF; // what a u32le stamp holds

enum class Source { Counter, List };

double Since(Clock::time_point began) {
    return std::chrono::duration<double>(Clock::now() - began).count();
}

// A u32le stamp drawn from the pool `name`: a counter from 1, or a list of 1 to `entries`.
production::Stamp PoolStamp(Source source, const std::string &name, int entries) {
    production::Stamp stamp;
    stamp.used = true;
    stamp.at = 0;
    stamp.format = *formats::ParseStampFormat("u32le");
    stamp.space = "pool-" + name;
    if (source == Source::Counter) {
        stamp.counter = {1, 1};
        return stamp;
    }
    std::string text;
    for (int i = 1; i <= entries; ++i)
        text += std::to_string(i) + "\n";
    stamp.fromList = true;
    stamp.list = formats::ParseStampList(text);
    return stamp;
}

production::ChipRecord Record(const std::string &port, const production::PoolDraw &draw) {
    production::ChipRecord r;
    r.time = "2024-05-06T07:08:09+02:00";
    r.port = port;
    r.chip = "24C64";
    r.stampText = draw.text;
    r.crc = 0x1234abcd;
    r.result = "ok";
    r.seconds = 8.86;
    r.verified = true;
    return r;
}

struct Station {
    std::vector<double> times;   // each chip's reservation and outcome, s
    std::vector<double> reserve; // the reservation's share of it
    std::vector<uint64_t> values;
    double wall = 0;
};

// What the loop pays the pool around each chip: the number reserved and committed before the
// chip, its outcome after.
void Draw(pool::ServerPool &p, const production::Stamp &stamp, const std::string &port,
          Station &s) {
    const Clock::time_point first = Clock::now();
    for (int i = 0; i < Chips; ++i) {
        const Clock::time_point began = Clock::now();
        std::string endNote;
        const std::optional<production::PoolDraw> draw = p.Reserve(stamp, Largest, port, endNote);
        if (!draw)
            throw std::runtime_error("the pool ran out early: " + endNote);
        s.reserve.push_back(Since(began));
        p.Outcome(*draw, Record(port, *draw));
        s.times.push_back(Since(began));
        s.values.push_back(draw->value);
    }
    s.wall = Since(first);
}

struct Spread {
    double median = 0, p95 = 0;
};

Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.p95 = v[static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1];
    return s;
}

// What a commit waits for on this disk: 8 KiB written over the same place in a file and
// flushed, as the server overwrites its log's segment, in the folder the server keeps its data in.
Spread DiskFlush(const std::string &folder) {
    const std::string path = folder + "/flush-probe";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const std::vector<char> block(8192, 'x');
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
        const Clock::time_point began = Clock::now();
        if (pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) ||
            fdatasync(fd) != 0)
            break;
        times.push_back(Since(began));
    }
    close(fd);
    unlink(path.c_str());
    return SpreadOf(times);
}

Station OneStation(const std::string &uri, Source source, const std::string &name) {
    const std::unique_ptr<pool::ServerPool> p = pool::ServerPool::Connect(uri);
    const production::Stamp stamp = PoolStamp(source, name, Chips);
    p->Open(stamp, Chips);
    Station s;
    Draw(*p, stamp, "/dev/ttyUSB0", s);
    return s;
}

struct Contended {
    std::vector<double> times;
    double wall = 0;
    size_t issued = 0, distinct = 0;              // the numbers the stations were handed
    bool inRange = false;                         // all of them from 1 to Stations x Chips
    uint64_t serverIssued = 0, serverUnknown = 0; // the pool's own count afterwards
    std::string error;
};

// Four stations, each with a connection of its own as four processes would have, released at
// once to draw Chips numbers each: from the same pool when `shared`, else each from a pool of its
// own, which leaves them the machine to share but no row.
Contended FourStations(const std::string &uri, Source source, const std::string &name,
                       bool shared) {
    const int total = Stations * Chips;
    std::vector<production::Stamp> stamps;
    std::vector<std::unique_ptr<pool::ServerPool>> pools;
    for (int i = 0; i < Stations; ++i) {
        stamps.push_back(shared ? PoolStamp(source, name, total)
                                : PoolStamp(source, name + "-" + std::to_string(i), Chips));
        pools.push_back(pool::ServerPool::Connect(uri));
        // Each station opens the run, as velmora-cli does.
        pools.back()->Open(stamps.back(), shared ? total : Chips);
    }
    std::promise<void> go;
    const std::shared_future<void> released = go.get_future().share();
    std::vector<Station> stations(Stations);
    std::vector<std::string> errors(Stations);
    std::vector<std::thread> threads;
    for (int i = 0; i < Stations; ++i)
        threads.emplace_back([&, i] {
            released.wait();
            try {
                Draw(*pools[i], stamps[i], "/dev/ttyUSB" + std::to_string(i), stations[i]);
            } catch (const std::exception &e) {
                errors[i] = e.what();
            }
        });
    const Clock::time_point began = Clock::now();
    go.set_value();
    for (std::thread &t : threads)
        t.join();
    Contended c;
    c.wall = Since(began);
    std::vector<uint64_t> values;
    for (int i = 0; i < Stations; ++i) {
        c.times.insert(c.times.end(), stations[i].times.begin(), stations[i].times.end());
        values.insert(values.end(), stations[i].values.begin(), stations[i].values.end());
        if (c.error.empty())
            c.error = errors[i];
    }
    std::sort(values.begin(), values.end());
    c.issued = values.size();
    c.distinct = static_cast<size_t>(std::unique(values.begin(), values.end()) - values.begin());
    c.inRange =
        values.empty() || (values.front() >= 1 && values.back() <= static_cast<uint64_t>(total));
    for (const pool::PoolSummary &summary : pools[0]->List())
        if (summary.name == name) {
            c.serverIssued = summary.issued;
            c.serverUnknown = summary.unknown;
        }
    return c;
}

std::string Milliseconds(const Spread &s) {
    return Format("%.2f ms", s.median * 1e3) + Format("; p95 %.2f ms", s.p95 * 1e3);
}

void SourceRows(const PgCluster &server, Source source) {
    const std::string kind = source == Source::Counter ? "counter" : "list";
    const std::string name = "bench-" + kind;
    const std::string one = "pool (" + kind + "): a chip's reservation and outcome (Reserve + " +
                            "Outcome), one station";
    Station alone;
    try {
        // The disk's flush varies over minutes on a virtual machine: taken next to each figure.
        const Spread flush = DiskFlush(server.Folder());
        alone = OneStation(server.Uri(), source, name);
        // The share of the commits' flushes to disk: the same without waiting for them.
        const Station unflushed =
            OneStation(server.Uri({"synchronous_commit=off"}), source, name + "-unflushed");
        const Spread s = SpreadOf(alone.times), u = SpreadOf(unflushed.times);
        Row(one, Milliseconds(s), "< 5 ms", s.median < Goal ? "met" : "missed",
            std::to_string(Chips) + Format(" chips, %.0f a second", Chips / alone.wall) +
                Format("; Reserve alone %.2f ms", SpreadOf(alone.reserve).median * 1e3) +
                "; without waiting for the WAL flush (synchronous_commit off): " + Milliseconds(u) +
                "; 8 KiB written and flushed (fdatasync) on this disk just before: " +
                Milliseconds(flush));
    } catch (const std::exception &e) {
        Row(one, "-", "< 5 ms", "void", e.what());
        return;
    }

    const int total = Stations * Chips;
    const std::string four = "pool (" + kind + "): the same, four stations at once (a " +
                             "connection each, " + std::to_string(Chips) + " chips each)";
    Contended c, apart;
    const Spread flush = DiskFlush(server.Folder());
    try {
        c = FourStations(server.Uri(), source, name + "-four", true);
        apart = FourStations(server.Uri(), source, name + "-apart", false);
    } catch (const std::exception &e) {
        c.error = e.what();
    }
    const Spread s = SpreadOf(c.times), a = SpreadOf(apart.times);
    if (!c.error.empty() || !apart.error.empty() || c.times.empty()) {
        Row(four, "-", "< 5 ms", "void",
            !c.error.empty()       ? c.error
            : !apart.error.empty() ? apart.error
                                   : "no chip");
        return;
    }
    Row(four, Milliseconds(s), "< 5 ms", s.median < Goal ? "met" : "missed",
        Format("wall %.2f s", c.wall) + Format(", %.0f reservations a second", total / c.wall) +
            Format(" (one station alone: %.0f)", Chips / alone.wall) +
            Format("; a flush just before: %.2f ms", flush.median * 1e3));
    const double alonesMedian = SpreadOf(alone.times).median;
    Row("the same: four stations' median / one station's", Format("%.2f", s.median / alonesMedian),
        "-", "-",
        Format("ms: %.2f / ", s.median * 1e3) + Format("%.2f", alonesMedian * 1e3) +
            Format("; p95 / p95: %.2f", s.p95 / SpreadOf(alone.times).p95) +
            "; four stations on four pools of their own (no row in common): " +
            Format("%.2f ms", a.median * 1e3) +
            Format(", the shared pool's median / theirs: %.2f", s.median / a.median));
    const bool verified = c.issued == static_cast<size_t>(total) && c.distinct == c.issued &&
                          c.inRange && c.serverIssued == c.issued && c.serverUnknown == 0;
    Row("the same: the numbers the four stations were handed",
        std::to_string(c.distinct) + " distinct of " + std::to_string(c.issued),
        "no duplicate, 1 to " + std::to_string(total), verified ? "verified" : "void",
        "the pool counts " + std::to_string(c.serverIssued) + " issued, " +
            std::to_string(c.serverUnknown) + " without an outcome" +
            (c.inRange ? "" : "; some outside 1 to " + std::to_string(total)));
}

} // namespace

void PoolRows() {
    std::unique_ptr<PgCluster> server;
    try {
        server = std::make_unique<PgCluster>(PgCluster::Fsync::On);
    } catch (const std::exception &e) {
        std::string why = e.what(); // a tool's complaint, lines and all, in one cell of the table
        std::replace(why.begin(), why.end(), '\n', ' ');
        Row("pool: a chip's reservation and outcome on a local PostgreSQL server", "-", "< 5 ms",
            "void", why);
        return;
    }
    SourceRows(*server, Source::Counter);
    SourceRows(*server, Source::List);
}

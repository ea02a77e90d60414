// pool: what the stations of a line have drawn from a pool on a server, a pool's record as the
// CSV a --log file holds, and a list's entries loaded into a pool.

#include "Production.h"

#include "CliError.h"
#include "FileIo.h"
#include "SerialStamp.h"
#include "ServerPool.h"

#include <cstdio>

namespace {

// Prints the source and, unless it is "none", the format on the first line, then the counts of
// outcomes, then a line for each station in the summary.
void ShowPool(const pool::PoolSummary &p) {
    std::printf("%s: %s", p.name.c_str(), p.source.c_str());
    if (p.format != "none")
        std::printf(", %s", p.format.c_str());
    // A list can run out, so it shows how many entries are left and names the next one only if
    // there is one; other sources simply show their next value.
    if (p.source == "list")
        std::printf(", %llu entries left%s%s\n", static_cast<unsigned long long>(p.entriesLeft),
                    p.next.empty() ? "" : ", next ", p.next.c_str());
    else
        std::printf(", next %s\n", p.next.c_str());
    std::printf(
        "  issued %llu: written %llu (verified %llu), failed %llu, outcome unknown %llu\n",
        static_cast<unsigned long long>(p.issued), static_cast<unsigned long long>(p.written),
        static_cast<unsigned long long>(p.verified), static_cast<unsigned long long>(p.failed),
        static_cast<unsigned long long>(p.unknown));
    for (const pool::StationUse &s : p.stations)
        std::printf("  %s, user %s, port %s: %llu, %s to %s\n", s.host.c_str(), s.user.c_str(),
                    s.port.c_str(), static_cast<unsigned long long>(s.chips), s.first.c_str(),
                    s.last.c_str());
}

// Needs args.log to be set, which RunPool checks. The whole text is gathered before the file
// object is made, so a pool that fails while being read throws before the output is touched.
int WriteRecord(pool::ServerPool &shared, const Arguments &args) {
    std::string text = production::RecordHeader;
    for (const production::ChipRecord &chip : shared.Records(args.poolName))
        text += production::RecordLine(chip);
    OutputFile out(*args.log);
    out.Commit(text);
    return ExitSuccess;
}

// A list that cannot be parsed is reported under its file name, and the pool is not changed, since
// loading starts only after the parse.
int LoadList(pool::ServerPool &shared, const Arguments &args) {
    std::vector<formats::ListedStamp> list;
    try {
        list = formats::ParseStampList(ReadInput(*args.loadList));
    } catch (const formats::FileFormatError &e) {
        throw CliError(ExitFileOrPort, *args.loadList + ": " + e.what());
    }
    const pool::LoadedList loaded = shared.LoadList(args.poolName, list);
    if (!args.quiet)
        std::printf("%s: %llu entries added, %llu already in the pool kept as they were\n",
                    args.poolName.c_str(), static_cast<unsigned long long>(loaded.added),
                    static_cast<unsigned long long>(loaded.kept));
    return ExitSuccess;
}

} // namespace

int RunPool(const Arguments &args) {
    const std::unique_ptr<pool::ServerPool> shared = pool::ServerPool::Connect(args.poolAddress);
    // --log is looked at before --load-list, and either one ends the command without the listing
    // below.
    if (args.log)
        return WriteRecord(*shared, args);
    if (args.loadList)
        return LoadList(*shared, args);
    // Remembers whether a pool was printed, since an empty poolName matches each pool while a
    // given one may match none.
    bool shown = false;
    for (const pool::PoolSummary &p : shared->List())
        if (args.poolName.empty() || p.name == args.poolName) {
            ShowPool(p);
            shown = true;
        }
    // A named pool that is not there is an error; a server without pools is a success with a
    // remark.
    if (!shown && !args.poolName.empty())
        throw CliError(ExitFileOrPort,
                       "there is no pool " + args.poolName + " in " + shared->Shown());
    if (!shown && !args.quiet)
        std::printf("no pools in %s yet\n", shared->Shown().c_str());
    std::fflush(stdout);
    return ExitSuccess;
}

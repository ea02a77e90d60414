/*
 * Turns the stamp options of the command line into a checked production::Stamp and makes the
 * per-user folder for the production state. ReadStamp first refuses options that do not go
 * together, then fills in format, number space and place, checks the place on its own, reads the
 * values and checks the stamp again with them. Wrong options end in UsageError, a malformed list
 * or a folder that cannot be made in CliError, and a StampError from the checks goes through
 * ThrowForCli.
 */
#include "ProductionStamp.h"

#include "AppPaths.h"
#include "CliError.h"
#include "Errors.h"
#include "FileIo.h"
#include "ProductionErrors.h"
#include "ServerPool.h"

#include <QFile>
#include <filesystem>

using formats::MemoryRun;
namespace fs = std::filesystem;

namespace {

// The stamp is taken as filled in at the call: ReadStamp has set used and format by then, but
// neither the place nor the values. Without --pool the space is built from an empty pool name.
std::string SpaceOf(const Arguments &args, const production::Stamp &stamp) {
    if (args.pool && !production::SafePoolName(*args.pool))
        throw UsageError("--pool takes a name of letters, digits, '.', '_' and '-' (not "
                         "first a '.', at most 64), since it names a file; not \"" +
                         *args.pool + "\"");
    return production::NumberSpace(stamp, args.pool.value_or(std::string()));
}

// The stamp's values: the counter, or the list read from its file.
void ReadValues(const Arguments &args, production::Stamp &s) {
    // ReadStamp has already made sure that exactly one of --serial and --serial-list is given, so
    // serialList may be dereferenced below without a test.
    if (args.serial) {
        const std::optional<formats::StampCounter> counter =
            formats::ParseStampCounter(*args.serial);
        if (!counter)
            throw UsageError("--serial takes START or START:STEP, decimal or 0x hexadecimal, "
                             "STEP at least 1; not \"" +
                             *args.serial + "\"");
        s.counter = *counter;
        return;
    }
    s.fromList = true;
    s.listName = *args.serialList;
    try {
        s.list = formats::ParseStampList(ReadInput(s.listName));
    } catch (const formats::FileFormatError &e) {
        // The parser's message does not come from a place that knows the file, so its name is put
        // in front here. Other exceptions of ReadInput pass through unchanged.
        throw CliError(ExitFileOrPort, s.listName + ": " + e.what());
    }
}

} // namespace

production::Stamp ReadStamp(const Arguments &args, const std::vector<MemoryRun> &runs,
                            int64_t chipSize) {
    production::Stamp s;
    if (args.pool && !args.serialAt && !args.serial && !args.serialList)
        throw UsageError("--pool names the number space of a stamp: give the stamp too");
    if (args.pool && args.state && !pool::IsServerAddress(*args.state))
        throw UsageError("--pool and --state FILE both name where the counter lives; give one "
                         "(--pool goes with --state postgresql://...)");
    // No stamp is asked for: used keeps its default, but the space is still filled in.
    // --serial-format alone does not return here; it goes on and is refused for its missing
    // values.
    if (!args.serialAt && !args.serial && !args.serialList && !args.serialFormat) {
        s.space = SpaceOf(args, s);
        return s;
    }
    if (args.serial && args.serialList)
        throw UsageError("give --serial or --serial-list, not both");
    if (!args.serial && !args.serialList)
        throw UsageError("the stamp needs its values: --serial START[:STEP] or --serial-list FILE");
    if (!args.serialAt)
        throw UsageError("the stamp needs its place on the chip: --serial-at ADDR");
    // The error text below dereferences serialFormat, which relies on the default u32le being a
    // format that parses.
    const std::optional<formats::StampFormat> format =
        formats::ParseStampFormat(args.serialFormat.value_or("u32le"));
    if (!format)
        throw UsageError("--serial-format takes u8, u16le .. u64le, u16be .. u64be (whole bytes), "
                         "dec:N (N 1 to 20) or hex:N (N 1 to 16), not \"" +
                         *args.serialFormat + "\"");
    s.used = true;
    s.format = *format;
    s.space = SpaceOf(args, s);
    s.at = static_cast<uint32_t>(*args.serialAt);
    // The place is checked before the list is read, as the list's entries are after it.
    production::Stamp placeOnly = s;
    try {
        production::CheckStamp(placeOnly, runs, chipSize);
        ReadValues(args, s);
        // A pool on a server holds the entries loaded into it: a station's list may add none.
        if (!(s.fromList && s.list.empty() && args.state && pool::IsServerAddress(*args.state)))
            production::CheckStamp(s, runs, chipSize);
    } catch (const production::StampError &e) {
        ThrowForCli(e, runs);
    }
    return s;
}

std::string ProductionFolder() {
    const fs::path folder = fs::u8path(QFile::encodeName(ProductionDirectory()).toStdString());
    try {
        platform::MakeFolder(folder.u8string(), platform::FolderAccess::User);
    } catch (const platform::FileError &e) {
        throw CliError(ExitFileOrPort, "cannot make the folder " + folder.u8string() +
                                           " for the production state: " + e.Reason() +
                                           "; name a state file with --state");
    }
    return folder.u8string();
}

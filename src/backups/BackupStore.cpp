/*
 * Keeps backups of chip contents as numbered pairs of files, the raw bytes and a sidecar that
 * describes them. The sidecar is what makes a pair a backup: Take writes it last, Remove and Prune
 * delete it first, and List starts from it. Take and Remove hold the process-wide mutex and then
 * the folder's lock file, and Prune relies on Take already holding both, while List and Load take
 * neither. A record from List can go through ChooseBackup and CheckRestore, and Load compares the
 * bytes with the recorded count and CRC-32 before handing them out.
 */
#include "BackupStore.h"

#include "Crc32.h"
#include "Files.h"
#include "Lexical.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace backups {

namespace {

// Two adapters of one production run may store backups at once: one sequence number each.
std::mutex StoreLock;

// No backup comes near this (a chip holds at most 64 KiB); reading stops here so a file put in
// a backup's place by mistake is refused at once instead of filling the memory.
constexpr size_t kReadLimit = size_t{16} << 20;

// Returns the files with this extension whose names yield a number, in no particular order. Errors
// do not throw: a missing folder gives an empty list, and a failure midway ends the walk with what
// was found so far.
std::vector<std::pair<uint64_t, fs::path>> NumberedFiles(const std::string &folder,
                                                         const std::string &extension) {
    std::vector<std::pair<uint64_t, fs::path>> found;
    std::error_code error;
    for (fs::directory_iterator it(fs::u8path(folder), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() != extension)
            continue;
        if (const std::optional<uint64_t> number = NumberOfName(it->path().stem().u8string()))
            found.emplace_back(*number, it->path());
    }
    return found;
}

// Another process (another adapter) storing a backup in the same second would pick the same
// number and name, and its rename would replace this backup. A store takes milliseconds, so
// waiting for the folder's lock is short.
platform::FileLock LockFolder(const std::string &folder) {
    // The lock file lies beside the backup folder, not in it: "data/backups" is guarded by
    // "data/backups.lock". Folders with the same parent therefore share one lock.
    const std::string lockPath = (fs::u8path(folder).parent_path() / "backups.lock").u8string();
    for (int tries = 0;; ++tries) {
        try {
            return platform::FileLock(lockPath, "in use");
        } catch (const platform::FileError &e) {
            // Gives up at the 1001st failed attempt, after 1000 pauses of 10 ms, so a caller may
            // wait about ten seconds before StoreError.
            if (tries == 1000)
                throw StoreError(StoreError::Code::Lock, folder,
                                 std::string("its lock stayed taken: ") + e.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// Pads to six digits: 42 becomes "000042", while 1234567 keeps its seven. The size test matters
// because 6 minus a larger unsigned size would wrap to a huge count.
std::string SequenceText(uint64_t number) {
    std::string text = std::to_string(number);
    text.insert(0, text.size() < 6 ? 6 - text.size() : 0, '0');
    return text;
}

} // namespace

// The base class is initialised before the members, so the message is built from `folder` and
// `reason` before they are moved from. The other exception constructors below depend on the same
// order.
StoreError::StoreError(Code code, std::string folder, std::string reason)
    : std::runtime_error("the backup could not be stored in " + folder + ": " + reason),
      FCode(code), FFolder(std::move(folder)), FReason(std::move(reason)) {}

Damaged::Damaged(std::string file)
    : std::runtime_error(file + ": its bytes do not match the count and CRC-32 its sidecar "
                                "records"),
      FFile(std::move(file)) {}

NotFound::NotFound(std::string folder, std::optional<uint64_t> number)
    : std::runtime_error(number ? "there is no backup " + std::to_string(*number)
                                : "no backups in " + folder),
      FFolder(std::move(folder)), FNumber(number) {}

// Keeps copies of both sides, so a handler can show what differed after the originals are gone.
Mismatch::Mismatch(Code differs, Backup of, RestoreTarget onto)
    : std::runtime_error("backup " + std::to_string(of.number) + " belongs to another " +
                         (differs == Code::Device          ? "chip type"
                          : differs == Code::DeviceAddress ? "device address"
                                                           : "range")),
      code(differs), backup(std::move(of)), target(std::move(onto)) {}

// Throws at the first difference, in the order chip type, device address, range. Chip names are
// compared without regard to ASCII case. An unset start or count in the target accepts any value:
// for a backup of 256 bytes from 0, a target with only count 128 fails as Range.
void CheckRestore(const Backup &backup, const RestoreTarget &target) {
    if (AsciiLower(target.device) != AsciiLower(backup.device))
        throw Mismatch(Mismatch::Code::Device, backup, target);
    if (target.deviceAddress != backup.deviceAddress)
        throw Mismatch(Mismatch::Code::DeviceAddress, backup, target);
    if ((target.start && *target.start != backup.start) ||
        (target.count && *target.count != backup.count))
        throw Mismatch(Mismatch::Code::Range, backup, target);
}

// The result refers to an element of `newestFirst`, so the caller must keep that vector alive and
// unchanged. Without a number the front element is taken, which is the latest only if the list is
// ordered as List orders it.
const Backup &ChooseBackup(const std::vector<Backup> &newestFirst, const std::string &folder,
                           std::optional<uint64_t> number) {
    if (newestFirst.empty())
        throw NotFound(folder, std::nullopt);
    if (!number)
        return newestFirst.front();
    for (const Backup &b : newestFirst)
        if (b.number == *number)
            return b;
    throw NotFound(folder, number);
}

Store::Store(std::string folder, Limits limits) : FFolder(std::move(folder)), FLimits(limits) {}

void Store::CheckFolder() const {
    try {
        platform::MakeFolder(FFolder, platform::FolderAccess::User);
    } catch (const platform::FileError &e) {
        throw StoreError(StoreError::Code::Folder, FFolder, e.Reason());
    }
    // Backups may hold a board's calibration or keys: the user's alone.
    platform::KeepToOwner(FFolder);
    try {
        // Checks that the folder takes a new file, creating none.
        platform::OutputFile probe((fs::u8path(FFolder) / "probe").u8string());
    } catch (const platform::FileError &e) {
        throw StoreError(StoreError::Code::Folder, FFolder, e.what());
    }
}

// Both locks are held from choosing the number to pruning, so no other store that takes them can
// claim the same number in between. Returns the record of the new backup.
Backup Store::Take(const Origin &origin, int64_t start, const std::vector<uint8_t> &bytes,
                   std::chrono::system_clock::time_point now) const {
    const std::lock_guard<std::mutex> lock(StoreLock);
    CheckFolder();
    // Taken after the mutex, so threads of this process queue there and only one of them at a time
    // polls the lock file.
    const platform::FileLock folderLock = LockFolder(FFolder);

    // Both extensions are searched, so a .bin left without its sidecar still uses up its number:
    // with a sidecar 7 and a lone .bin 9, the next backup is 10. An empty folder starts at 1.
    uint64_t last = 0;
    for (const char *extension : {".bin", ".ini"})
        for (const auto &file : NumberedFiles(FFolder, extension))
            last = std::max(last, file.first);
    Backup b;
    b.number = last + 1;
    b.folder = FFolder;
    const TakenAt taken = TimeTaken(now);
    b.time = taken.iso;
    b.name = taken.name + "-" + SequenceText(b.number);
    b.command = origin.command;
    b.port = origin.port;
    b.device = origin.device;
    b.deviceAddress = origin.deviceAddress;
    b.start = start;
    b.count = static_cast<int64_t>(bytes.size());
    b.crc = formats::Crc32(bytes.data(), bytes.size());
    try {
        // The bytes first: a sidecar names only a complete backup.
        platform::ReplaceContents(b.BinPath(), std::string(bytes.begin(), bytes.end()),
                                  platform::Durability::Synced);
        platform::ReplaceContents(b.SidecarPath(), SidecarText(b), platform::Durability::Synced);
    } catch (const platform::FileError &e) {
        // Reached when either write fails. Any .bin already written is removed, and an error from
        // that removal is dropped so that the write's own reason is reported.
        std::error_code error;
        fs::remove(fs::u8path(b.BinPath()), error);
        throw StoreError(StoreError::Code::Write, FFolder, e.what());
    }
    // Comes after both writes, so older backups are given up only once the new one is complete.
    Prune(b.number);
    return b;
}

// Takes no lock, which lets Prune call it while Take holds the mutex; locking that mutex again
// here would deadlock.
std::vector<Backup> Store::List() const {
    std::vector<Backup> backups;
    for (const auto &[number, path] : NumberedFiles(FFolder, ".ini")) {
        std::optional<Backup> b;
        try {
            b = ReadSidecar(platform::ReadWholeFile(path.u8string(), kReadLimit));
        } catch (const platform::FileError &) {
            continue; // a sidecar that cannot be read names no backup
        }
        if (!b)
            continue;
        // Number, folder and name come from where the file lies, replacing whatever the sidecar
        // text gave, so the paths built from them lead back to this pair.
        b->number = number;
        b->folder = FFolder;
        b->name = path.stem().u8string();
        std::error_code error;
        // A sidecar whose bytes are gone is left out, as there would be nothing to restore.
        if (fs::is_regular_file(fs::u8path(b->BinPath()), error))
            backups.push_back(*b);
    }
    // Sorted by number, not by time, so a clock that was set back does not upset the order. Prune
    // depends on newest first.
    std::sort(backups.begin(), backups.end(),
              [](const Backup &a, const Backup &b) { return a.number > b.number; });
    return backups;
}

void Store::Remove(const Backup &backup) const {
    const std::lock_guard<std::mutex> lock(StoreLock);
    const platform::FileLock folderLock = LockFolder(FFolder);
    std::error_code error;
    // fs::remove returns false without an error when the file does not exist, so a sidecar already
    // gone is no failure and its .bin is still removed below.
    if (!fs::remove(fs::u8path(backup.SidecarPath()), error) && error)
        throw StoreError(StoreError::Code::Remove, FFolder,
                         "cannot remove " + backup.SidecarPath() + ": " + error.message());
    fs::remove(fs::u8path(backup.BinPath()), error);
}

// Walks from newest to oldest and keeps what fits both limits. The backup just taken stays even if
// it alone exceeds them, but it counts towards both. With maxMiB 1 the budget is 1048576 bytes,
// room for 16 backups of 65536. A backup that does not fit is deleted without ending the walk, so
// a smaller, older one may still be kept.
void Store::Prune(uint64_t current) const {
    const uint64_t maxBytes = uint64_t(FLimits.maxMiB) << 20;
    uint64_t kept = 0, bytes = 0;
    for (const Backup &b : List()) {
        const auto size = static_cast<uint64_t>(b.count);
        if (b.number == current || (kept < uint64_t(FLimits.keep) && bytes + size <= maxBytes)) {
            ++kept;
            bytes += size;
            continue;
        }
        // The sidecar first: a backup without it is no longer one, whatever happens next.
        std::error_code error;
        // The .bin goes only if the sidecar was really deleted; otherwise the pair stays whole and
        // a later Prune can try again.
        if (fs::remove(fs::u8path(b.SidecarPath()), error))
            fs::remove(fs::u8path(b.BinPath()), error);
    }
}

// A read error passes through as platform::FileError; Damaged means the file was read but differs
// from its record. The count is compared first, so a file of the wrong length is refused without
// computing its CRC.
std::vector<uint8_t> Store::Load(const Backup &backup, const std::function<bool()> &stop) const {
    const std::string content = platform::ReadWholeFile(backup.BinPath(), kReadLimit, stop);
    const std::vector<uint8_t> bytes(content.begin(), content.end());
    if (static_cast<int64_t>(bytes.size()) != backup.count ||
        formats::Crc32(bytes.data(), bytes.size()) != backup.crc)
        throw Damaged(backup.BinPath());
    return bytes;
}

} // namespace backups

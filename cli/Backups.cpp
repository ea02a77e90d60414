#include "Backups.h"

#include "AppPaths.h"
#include "CliError.h"
#include "Crc32.h"
#include "FileIo.h"
#include "KeyValueLines.h"
#include "Lexical.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Two adapters of one production run may store backups at once: one sequence number each.
std::mutex StoreLock;

fs::path Folder() {
    return fs::u8path(BackupFolder());
}

// "20261217-165734-000042": the time the backup was taken, UTC, and its sequence number.
bool NumberOfName(const std::string &stem, uint64_t &number) {
    if (stem.size() != 22 || stem[8] != '-' || stem[15] != '-')
        return false;
    return ParseDigits(stem.substr(16), 10, UINT64_MAX, number);
}

std::vector<std::pair<uint64_t, fs::path>> NumberedFiles(const std::string &extension) {
    std::vector<std::pair<uint64_t, fs::path>> found;
    std::error_code error;
    for (fs::directory_iterator it(Folder(), error), end; !error && it != end;
         it.increment(error)) {
        uint64_t number = 0;
        if (it->path().extension() == extension &&
            NumberOfName(it->path().stem().u8string(), number))
            found.emplace_back(number, it->path());
    }
    return found;
}

bool ParseSidecar(const fs::path &path, Backup &backup) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    std::map<std::string, std::string> values = LastValueOfEachKey(text.str());
    uint64_t address = 0, start = 0, count = 0, crc = 0;
    if (!ParseBoundedNumber(values["address"], 0xFF, address) ||
        !ParseBoundedNumber(values["start"], 0xFFFF, start) ||
        !ParseBoundedNumber(values["count"], 0x10000, count) || count == 0 ||
        !ParseDigits(values["crc32"], 16, 0xFFFFFFFFu, crc) || values["device"].empty())
        return false;
    backup.time = values["time"];
    backup.command = values["command"];
    backup.port = values["port"];
    backup.device = values["device"];
    backup.deviceAddress = static_cast<int32_t>(address);
    backup.start = static_cast<int64_t>(start);
    backup.count = static_cast<int64_t>(count);
    backup.crc = static_cast<uint32_t>(crc);
    return true;
}

std::string SidecarText(const Backup &b) {
    return KeyValueText({{"time", b.time},
                         {"command", b.command},
                         {"port", b.port},
                         {"device", b.device},
                         {"address", HexText(static_cast<uint64_t>(b.deviceAddress), 2)},
                         {"start", HexText(static_cast<uint64_t>(b.start), 4)},
                         {"count", std::to_string(b.count)},
                         {"crc32", AsciiLower(HexText(b.crc, 8).substr(2))}});
}

CliError StoreFailed(const std::string &reason) {
    return CliError(ExitFileOrPort, "the backup could not be stored in " + BackupFolder() + ": " +
                                        reason +
                                        "; nothing was sent to the chip (--no-backup runs the "
                                        "command without one)");
}

} // namespace

std::string Backup::BinPath() const {
    return (Folder() / fs::u8path(name + ".bin")).u8string();
}

std::string Backup::SidecarPath() const {
    return (Folder() / fs::u8path(name + ".ini")).u8string();
}

std::string BackupFolder() {
    return BackupDirectory().toStdString();
}

settings::BackupLimits BackupLimitsInUse() {
    const settings::BackupLimits limits = settings::ReadBackupLimits();
    static std::once_flag told;
    std::call_once(told, [&limits] {
        for (const std::string &note : limits.ignored)
            std::fprintf(stderr, "velmora-cli: %s\n", note.c_str());
    });
    return limits;
}

void CheckBackupFolder() {
    BackupLimitsInUse();
    try {
        platform::MakeFolder(Folder().u8string(), platform::FolderAccess::User);
    } catch (const platform::FileError &e) {
        throw StoreFailed(e.Reason());
    }
    // Backups may hold a board's calibration or keys: the user's alone.
    platform::KeepToOwner(Folder().u8string());
    try {
        // Checks that the folder takes a new file, creating none.
        OutputFile probe((Folder() / "probe").u8string());
    } catch (const CliError &e) {
        throw StoreFailed(e.what());
    }
}

Backup TakeBackup(const std::string &command, const std::string &port, const std::string &device,
                  int32_t deviceAddress, int64_t start, const std::vector<uint8_t> &bytes) {
    const std::lock_guard<std::mutex> lock(StoreLock);
    CheckBackupFolder();
    // Another velmora-cli (another adapter) storing a backup in the same second would pick the
    // same number and name, and its rename would replace this backup. A store takes
    // milliseconds, so waiting for the folder's lock is short.
    std::optional<FileLock> folderLock;
    for (int tries = 0; !folderLock; ++tries) {
        try {
            folderLock.emplace((Folder().parent_path() / "backups.lock").u8string(), "in use");
        } catch (const CliError &e) {
            if (tries == 1000)
                throw StoreFailed(std::string("its lock stayed taken: ") + e.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::error_code error;

    uint64_t last = 0;
    for (const char *extension : {".bin", ".ini"})
        for (const auto &file : NumberedFiles(extension))
            last = std::max(last, file.first);
    Backup b;
    b.number = last + 1;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    b.time = now.toString(Qt::ISODate).toStdString();
    std::string number = std::to_string(b.number);
    number.insert(0, number.size() < 6 ? 6 - number.size() : 0, '0');
    b.name = now.toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString() + "-" + number;
    b.command = command;
    b.port = port;
    b.device = device;
    b.deviceAddress = deviceAddress;
    b.start = start;
    b.count = static_cast<int64_t>(bytes.size());
    b.crc = formats::Crc32(bytes.data(), bytes.size());
    try {
        // The bytes first: a sidecar names only a complete backup.
        ReplaceDurably(b.BinPath(), std::string(bytes.begin(), bytes.end()));
        ReplaceDurably(b.SidecarPath(), SidecarText(b));
    } catch (const CliError &e) {
        fs::remove(fs::u8path(b.BinPath()), error);
        throw StoreFailed(e.what());
    }
    PruneBackups(BackupLimitsInUse(), b.number);
    return b;
}

std::vector<Backup> ListBackups() {
    std::vector<Backup> backups;
    for (const auto &[number, path] : NumberedFiles(".ini")) {
        Backup b;
        b.number = number;
        b.name = path.stem().u8string();
        std::error_code error;
        if (ParseSidecar(path, b) && fs::is_regular_file(fs::u8path(b.BinPath()), error))
            backups.push_back(b);
    }
    std::sort(backups.begin(), backups.end(),
              [](const Backup &a, const Backup &b) { return a.number > b.number; });
    return backups;
}

void PruneBackups(const settings::BackupLimits &limits, uint64_t current) {
    const uint64_t maxBytes = uint64_t(limits.maxMiB) << 20;
    uint64_t kept = 0, bytes = 0;
    for (const Backup &b : ListBackups()) {
        const uint64_t size = static_cast<uint64_t>(b.count);
        if (b.number == current || (kept < uint64_t(limits.keep) && bytes + size <= maxBytes)) {
            ++kept;
            bytes += size;
            continue;
        }
        // The sidecar first: a backup without it is no longer one, whatever happens next.
        std::error_code error;
        if (fs::remove(fs::u8path(b.SidecarPath()), error))
            fs::remove(fs::u8path(b.BinPath()), error);
    }
}

std::vector<uint8_t> LoadBackup(const Backup &backup) {
    const std::string content = ReadInput(backup.BinPath());
    const std::vector<uint8_t> bytes(content.begin(), content.end());
    if (static_cast<int64_t>(bytes.size()) != backup.count ||
        formats::Crc32(bytes.data(), bytes.size()) != backup.crc)
        throw CliError(ExitFileOrPort, backup.BinPath() +
                                           ": its bytes do not match the count and CRC-32 its "
                                           "sidecar records; nothing was sent to the chip");
    return bytes;
}

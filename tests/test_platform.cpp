// The platform library on the real file system and with real processes. The files that must not
// be lost are written with their system calls recorded in order: the order of write, fsync,
// rename and the folder's fsync is all that keeps a crash from leaving a torn or vanished file,
// and nothing but the calls themselves shows it.

#include "FileCalls.h"
#include "Files.h"
#include "Process.h"
#include "ProcessWaits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using platform::Durability;
using platform::FileCalls;
using platform::FileError;
using platform::FileStep;

void ReplaceDurably(const std::string &path, const std::string &bytes) {
    platform::ReplaceContents(path, bytes, Durability::Synced);
}

// One system call: what it did and to which file or folder (by name, also for a descriptor).
struct Call {
    std::string kind; // create, open, write, sync, close, rename, unlink
    std::string path;
    std::string bytes; // write: the bytes; rename: the new name
};

// Records every call and passes it on to the system; `fail` makes the first call that matches
// it fail with EIO instead, as a full disk or a dying device would.
class RecordingCalls : public FileCalls {
public:
    std::vector<Call> calls;
    std::function<bool(const Call &)> fail;

    RecordingCalls() { platform::InstallFileCalls(this); }
    ~RecordingCalls() override { platform::InstallFileCalls(nullptr); }

    int MakeTemporary(std::string &pattern, int flags) override {
        const int fd = FileCalls::MakeTemporary(pattern, flags);
        Named(fd, pattern);
        Record({"create", pattern, {}});
        return fd;
    }
    int Open(const std::string &path, int flags, mode_t mode) override {
        const int fd = FileCalls::Open(path, flags, mode);
        Named(fd, path);
        Record({"open", path, {}});
        return fd;
    }
    ssize_t Write(int fd, const void *data, size_t size) override {
        if (Failed({"write", FNames[fd], std::string(static_cast<const char *>(data), size)}))
            return -1;
        return FileCalls::Write(fd, data, size);
    }
    int Sync(int fd) override {
        return Failed({"sync", FNames[fd], {}}) ? -1 : FileCalls::Sync(fd);
    }
    int Close(int fd) override {
        Record({"close", FNames[fd], {}});
        return FileCalls::Close(fd);
    }
    int Rename(const std::string &from, const std::string &to) override {
        return Failed({"rename", from, to}) ? -1 : FileCalls::Rename(from, to);
    }
    int Unlink(const std::string &path) override {
        Record({"unlink", path, {}});
        return FileCalls::Unlink(path);
    }

    // The first call of that kind on that path, or calls.size() when there is none.
    size_t First(const std::string &kind, const std::string &path) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].kind == kind && calls[i].path == path)
                return i;
        return calls.size();
    }
    size_t Last(const std::string &kind, const std::string &path) const {
        for (size_t i = calls.size(); i-- > 0;)
            if (calls[i].kind == kind && calls[i].path == path)
                return i;
        return calls.size();
    }
    // The temporary file of the first (or only) write made beside a target.
    std::string Temporary() const {
        for (const Call &c : calls)
            if (c.kind == "create")
                return c.path;
        return {};
    }
    std::string Listing() const {
        std::ostringstream text;
        for (const Call &c : calls)
            text << c.kind << ' ' << c.path
                 << (c.kind == "rename"  ? " -> " + c.bytes
                     : c.kind == "write" ? " (" + std::to_string(c.bytes.size()) + " bytes)"
                                         : std::string())
                 << '\n';
        return text.str();
    }

private:
    void Named(int fd, const std::string &path) {
        if (fd >= 0)
            FNames[fd] = path;
    }
    void Record(const Call &call) { calls.push_back(call); }
    bool Failed(const Call &call) {
        Record(call);
        if (!fail || !fail(call))
            return false;
        fail = nullptr;
        errno = EIO;
        return true;
    }

    std::map<int, std::string> FNames;
};

class DurableFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string made = (fs::temp_directory_path() / "velmora-file-io-XXXXXX").string();
        ASSERT_NE(mkdtemp(made.data()), nullptr) << std::strerror(errno);
        // As the program names it after resolving links, so names compare as they are.
        folder = fs::canonical(made);
        target = (folder / "state").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    void Write(const std::string &path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // What the folder holds besides the target: a left temporary file shows here.
    std::vector<std::string> Others() const {
        std::vector<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator(folder))
            if (e.path() != fs::path(target))
                names.push_back(e.path().filename().string());
        return names;
    }

    fs::path folder;
    std::string target;
};

// Tests of the other files and folders, in the same temporary folder.
class Reading : public DurableFiles {};
class Locks : public DurableFiles {};
class Folders : public DurableFiles {};
class Paths : public DurableFiles {};

// ReplaceDurably also makes the rename durable; an output file only promises whole bytes, the old
// ones or the new.
TEST_F(DurableFiles, theNewFileIsSyncedAfterItsLastWriteBeforeTheRenameAndTheFolderAfterIt) {
    const std::string bytes = std::string(100000, 'n') + "end\n";
    const struct {
        const char *name;
        std::function<void(const std::string &)> replace;
        bool folderSynced;
    } writers[] = {
        {"ReplaceDurably", [&](const std::string &path) { ReplaceDurably(path, bytes); }, true},
        {"OutputFile",
         [&](const std::string &path) { platform::OutputFile(path).Commit(bytes); }, false},
    };
    for (const auto &w : writers) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(w.name) + (existing ? " over an existing file" : " new"));
            fs::remove(target);
            if (existing)
                Write(target, "old bytes\n");
            RecordingCalls record;
            w.replace(target);
            const std::string temporary = record.Temporary();
            ASSERT_EQ(fs::path(temporary).parent_path(), folder) << "made beside the target";
            const size_t lastWrite = record.Last("write", temporary);
            const size_t sync = record.First("sync", temporary);
            const size_t rename = record.First("rename", temporary);
            const std::string calls = record.Listing();
            const size_t none = record.calls.size();
            ASSERT_LT(lastWrite, none) << calls;
            ASSERT_LT(sync, none) << "the file is never synced\n" << calls;
            ASSERT_LT(rename, none) << calls;
            EXPECT_LT(lastWrite, sync) << "the file is synced after its last write\n" << calls;
            EXPECT_EQ(record.calls[rename].bytes, target);
            EXPECT_LT(sync, rename) << "the file is synced before it is renamed\n" << calls;
            EXPECT_LT(record.First("close", temporary), rename) << calls;
            if (w.folderSynced) {
                const std::string name = folder.string();
                const size_t open = record.Last("open", name);
                const size_t folderSync = record.Last("sync", name);
                ASSERT_LT(folderSync, none) << "the folder is never synced\n" << calls;
                EXPECT_LT(rename, open) << calls;
                EXPECT_LT(rename, folderSync) << "the folder is synced after the rename\n" << calls;
                EXPECT_LT(folderSync, record.Last("close", name)) << calls;
            }
            EXPECT_EQ(Read(target), bytes);
            EXPECT_TRUE(Others().empty());
        }
    }
}

// A failure before the rename leaves the old file and no temporary file; a failing folder sync
// comes after the rename, so the new bytes are in place but the caller still learns of it.
TEST_F(DurableFiles, aFailingCallLeavesTheEarlierFileAndNoTemporaryFileAndSaysWhy) {
    const struct {
        const char *call;
        bool onFolder;
        const char *says;
        bool renamed;
    } cases[] = {
        {"write", false, "cannot write ", false},
        {"sync", false, "cannot write ", false},
        {"rename", false, "cannot write ", false},
        {"sync", true, "cannot sync the folder of ", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.onFolder ? " of the folder" : " of the file"));
        Write(target, "old bytes\n");
        RecordingCalls record;
        const std::string folderName = folder.string();
        record.fail = [&](const Call &call) {
            return call.kind == c.call && (call.path == folderName) == c.onFolder;
        };
        try {
            ReplaceDurably(target, "new bytes\n");
            ADD_FAILURE() << "no error\n" << record.Listing();
        } catch (const FileError &error) {
            EXPECT_EQ(std::string(error.what()), c.says + target + ": " + std::strerror(EIO));
            EXPECT_EQ(error.Path(), target);
            EXPECT_EQ(error.Reason(), std::strerror(EIO));
        }
        EXPECT_TRUE(record.fail == nullptr) << "the failing call was never made\n"
                                            << record.Listing();
        EXPECT_EQ(Read(target), c.renamed ? "new bytes\n" : "old bytes\n");
        EXPECT_TRUE(Others().empty()) << record.Listing();
    }
}

// A production record is with the system once AppendRecord returns, and in one write, so that
// two programs appending to the same log never interleave within a line.
TEST_F(DurableFiles, eachRecordIsAppendedInOneWriteWithTheHeaderBeforeTheFirstOnly) {
    RecordingCalls record;
    platform::AppendRecord(target, "header\n", "first\n");
    platform::AppendRecord(target, "header\n", "second\n");
    std::vector<std::string> writes;
    for (const Call &c : record.calls)
        if (c.kind == "write")
            writes.push_back(c.bytes);
    EXPECT_EQ(writes, (std::vector<std::string>{"header\nfirst\n", "second\n"}))
        << record.Listing();
    EXPECT_EQ(Read(target), "header\nfirst\nsecond\n");
}


// A record rewritten many times a second keeps its pace: no sync at all. Still every byte goes to
// the temporary file and the rename comes after the last of them, so a reader finds the old
// bytes or the new ones whole; a failed write leaves the old file as it was.
TEST_F(DurableFiles, theUnsyncedReplaceSyncsNothingAndRenamesAWholeFileOverTheOld) {
    const std::string temporary = target + ".tmp";
    const std::string bytes = std::string(100000, 'u') + "end\n";
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing file" : "new");
        fs::remove(target);
        if (existing)
            Write(target, "old bytes\n");
        RecordingCalls record;
        platform::ReplaceContents(target, bytes, Durability::Unsynced);
        const std::string calls = record.Listing();
        std::string written;
        for (const Call &c : record.calls) {
            EXPECT_NE(c.kind, "sync") << calls;
            EXPECT_FALSE(c.kind == "write" && c.path != temporary) << calls;
            if (c.kind == "write")
                written += c.bytes;
        }
        EXPECT_EQ(written, bytes) << calls;
        const size_t rename = record.First("rename", temporary);
        ASSERT_LT(rename, record.calls.size()) << calls;
        EXPECT_EQ(record.calls[rename].bytes, target);
        EXPECT_LT(record.Last("write", temporary), rename) << calls;
        EXPECT_LT(record.First("close", temporary), rename) << calls;
        EXPECT_EQ(Read(target), bytes);
        EXPECT_TRUE(Others().empty());
    }
    RecordingCalls failing;
    failing.fail = [](const Call &call) { return call.kind == "write"; };
    try {
        platform::ReplaceContents(target, "new bytes\n", Durability::Unsynced);
        ADD_FAILURE() << "no error\n" << failing.Listing();
    } catch (const FileError &error) {
        EXPECT_EQ(error.Step(), FileStep::Write);
        EXPECT_EQ(std::string(error.what()), "cannot write " + target + ": " + std::strerror(EIO));
    }
    EXPECT_EQ(Read(target), bytes);
}

// Whole files as the command line reads them: up to the caller's limit, and no further when the
// caller asks to stop.
TEST_F(Reading, aFileIsReadWholeUpToTheLimitAndNotPastAStopRequest) {
    Write(target, "0123456789");
    struct Case {
        const char *name;
        size_t limit;
        bool stop;
        FileStep fails; // Read: no failure
        std::string message;
    } cases[] = {
        {"at the limit", 10, false, FileStep::Read, {}},
        {"one byte over", 9, false, FileStep::TooLarge,
         "cannot read " + target + ": it holds more than 9 bytes"},
        {"over whole MiB", size_t{1} << 20, false, FileStep::Read, {}},
        {"stopped", 10, true, FileStep::Stopped, "stopped while reading " + target},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(platform::ReadWholeFile(target, c.limit, [&] { return c.stop; }),
                      "0123456789");
            EXPECT_EQ(c.fails, FileStep::Read) << "no error";
        } catch (const FileError &error) {
            EXPECT_EQ(error.Step(), c.fails);
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.Path(), target);
        }
    }
    Write(target, std::string((size_t{1} << 20) + 1, 'x'));
    try {
        platform::ReadWholeFile(target, size_t{1} << 20);
        ADD_FAILURE() << "no error";
    } catch (const FileError &error) {
        EXPECT_EQ(std::string(error.what()), "cannot read " + target + ": it holds more than 1 MiB");
    }
}

// A lock another holder has is refused with the caller's own words; it is free again once its
// holder lets go.
TEST_F(Locks, aLockTakenIsRefusedWithTheCallersTextUntilItsHolderLetsGo) {
    const std::string lockPath = (folder / "state.lock").string();
    std::optional<platform::FileLock> first;
    first.emplace(lockPath, "the state is in use");
    try {
        platform::FileLock second(lockPath, "the state is in use");
        ADD_FAILURE() << "taken twice";
    } catch (const FileError &error) {
        EXPECT_EQ(error.Step(), FileStep::InUse);
        EXPECT_EQ(std::string(error.what()), "the state is in use");
    }
    first.reset();
    EXPECT_NO_THROW(platform::FileLock again(lockPath, "the state is in use"));
}

// Each folder made on the way gets the access asked for, whatever the user's mask; a folder that
// was there keeps its own mode, and a file in the way is named with the system's reason.
TEST_F(Folders, everyFolderMadeGetsTheAccessAskedForAndAnExistingOneKeepsItsMode) {
    const mode_t mask = umask(022);
    const struct {
        const char *name;
        platform::FolderAccess access;
        mode_t made;
    } cases[] = {
        {"owner", platform::FolderAccess::Owner, 0700},
        {"user", platform::FolderAccess::User, 0755},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path there = folder / c.name;
        fs::create_directory(there);
        fs::permissions(there, fs::perms(0750));
        const fs::path deepest = there / "a" / "b";
        platform::MakeFolder(deepest.string(), c.access);
        for (const fs::path &p : {there / "a", deepest}) {
            struct stat info {};
            ASSERT_EQ(stat(p.c_str(), &info), 0) << p;
            EXPECT_TRUE(S_ISDIR(info.st_mode)) << p;
            EXPECT_EQ(info.st_mode & 07777, c.made) << p;
        }
        EXPECT_EQ(fs::status(there).permissions(), fs::perms(0750));
        EXPECT_NO_THROW(platform::MakeFolder(deepest.string(), c.access)) << "made already";
    }
    umask(mask);
    Write((folder / "file").string(), "x");
    const std::string under = (folder / "file" / "sub").string();
    try {
        platform::MakeFolder(under, platform::FolderAccess::Owner);
        ADD_FAILURE() << "a folder under a file";
    } catch (const FileError &error) {
        EXPECT_EQ(error.Step(), FileStep::MakeFolder);
        EXPECT_EQ(error.Reason(), std::strerror(ENOTDIR));
    }
}

// One file reached by a link and by its own name gives one path; a name that leads nowhere gives
// none.
TEST_F(Paths, aLinkAndItsTargetGiveOneCanonicalPath) {
    Write(target, "x");
    fs::create_symlink(target, folder / "link");
    fs::create_directory(folder / "sub");
    EXPECT_EQ(platform::CanonicalPath((folder / "link").string()), target);
    EXPECT_EQ(platform::CanonicalPath((folder / "sub" / ".." / "state").string()), target);
    EXPECT_EQ(platform::CanonicalPath((folder / "missing").string()), "");
    fs::create_symlink(folder / "missing", folder / "dangling");
    EXPECT_EQ(platform::CanonicalPath((folder / "dangling").string()), "");
}

TEST(Processes, aProcessIsGoneOnceItEndedAndANumberTakenAgainIsAnotherProcess) {
    const int64_t self = getpid();
    const std::string stamp = platform::ProcessStamp(self);
    EXPECT_TRUE(platform::ProcessRunning(self));
    EXPECT_TRUE(platform::ProcessRunning(self, stamp));
    if (!stamp.empty()) {
        EXPECT_FALSE(platform::ProcessRunning(self, stamp + "0")) << "another process, same number";
    }
    for (int64_t group : {0, -1})
        EXPECT_FALSE(platform::ProcessRunning(group)) << group;

    pid_t child = 0;
    char name[] = "true";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "true", nullptr, nullptr, argv, environ), 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(platform::ProcessRunning(child)) << "ended, though not yet collected";
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(platform::ProcessRunning(child));
}

// The start time of a process in clock ticks after boot, read from /proc/PID/stat (field 22) by
// the test's own parse; 0 when it cannot be read.
unsigned long long StartTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t name = line.rfind(')');
    unsigned long long ticks = 0;
    if (name == std::string::npos ||
        std::sscanf(line.c_str() + name + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d "
                    "%llu",
                    &ticks) != 1)
        return 0;
    return ticks;
}

pid_t SpawnSleeper() {
    pid_t pid = 0;
    char name[] = "sleep", seconds[] = "600";
    char *argv[] = {name, seconds, nullptr};
    return posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

void EndSleeper(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A number taken again by a later process must not pass for the journal's writer: the stamp is
// the start time itself, so two processes that started a clock tick apart differ.
TEST(Processes, theStampIsTheStartTimeSoProcessesATickApartDiffer) {
    if (!std::filesystem::exists("/proc/self/stat"))
        GTEST_SKIP() << "no /proc on this system";
    std::string boot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    ASSERT_FALSE(boot.empty());
    const pid_t first = SpawnSleeper();
    ASSERT_GT(first, 0);
    const unsigned long long firstTicks = StartTicks(first);
    ASSERT_GT(firstTicks, 0u);
    // Started again until the clock has ticked: no fixed sleep, just another look.
    pid_t second = -1;
    unsigned long long secondTicks = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (second > 0)
                EndSleeper(second);
            second = SpawnSleeper();
            secondTicks = second > 0 ? StartTicks(second) : 0;
            return secondTicks > firstTicks;
        },
        std::chrono::seconds(60)));

    const std::string firstStamp = platform::ProcessStamp(first);
    const std::string secondStamp = platform::ProcessStamp(second);
    EXPECT_EQ(firstStamp, boot + "/" + std::to_string(firstTicks));
    EXPECT_EQ(secondStamp, boot + "/" + std::to_string(secondTicks));
    EXPECT_NE(firstStamp, secondStamp);
    EXPECT_TRUE(platform::ProcessRunning(first, firstStamp));
    EXPECT_FALSE(platform::ProcessRunning(second, firstStamp))
        << "a process started later under a number taken again is not the writer";
    EndSleeper(first);
    EndSleeper(second);
}

} // namespace

// The files velmora-cli must not lose, written on the real file system with their system calls
// recorded in order: the order of write, fsync, rename and the folder's fsync is all that keeps a
// crash from leaving a torn or vanished file, and nothing but the calls themselves shows it.

#include "CliError.h"
#include "FileCalls.h"
#include "FileIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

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

    RecordingCalls() { InstallFileCalls(this); }
    ~RecordingCalls() override { InstallFileCalls(nullptr); }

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
        {"OutputFile", [&](const std::string &path) { OutputFile(path).Commit(bytes); }, false},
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
        } catch (const CliError &error) {
            EXPECT_EQ(error.code(), ExitFileOrPort);
            EXPECT_EQ(std::string(error.what()), c.says + target + ": " + std::strerror(EIO));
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
    AppendRecord(target, "header\n", "first\n");
    AppendRecord(target, "header\n", "second\n");
    std::vector<std::string> writes;
    for (const Call &c : record.calls)
        if (c.kind == "write")
            writes.push_back(c.bytes);
    EXPECT_EQ(writes, (std::vector<std::string>{"header\nfirst\n", "second\n"}))
        << record.Listing();
    EXPECT_EQ(Read(target), "header\nfirst\nsecond\n");
}

} // namespace

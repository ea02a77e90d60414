#pragma once
// Root opens every file, so a test that needs a refusal runs its checks in a forked child that
// has dropped to an ordinary user (nobody), or runs the program as nobody. Whatever nobody must
// reach goes through the helpers here: the modes are set explicitly, whatever the umask, and a
// program of the build runs from a copy, since the checkout and its build folder may sit in a home
// only their owner may enter (mode 0700, as root's).

#include "OrdinaryUserBase.h"

#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Opens a folder the test made, with everything in it, or one file, to nobody: folders get
// `folderMode` (0777 where he must create files), programs 0755 and other files 0644. Every folder
// above it must already let others pass, as the temporary folder does; the test fails naming the
// first that does not. Symbolic links and devices are left as they are.
inline void OpenToOrdinaryUser(const std::string &path,
                               std::filesystem::perms folderMode = std::filesystem::perms(0755)) {
    namespace fs = std::filesystem;
    const fs::path where = fs::canonical(path);
    if (const fs::path closed = FolderClosedToOthers(where); !closed.empty()) {
        ADD_FAILURE() << closed << " does not let other users pass, so nobody cannot reach "
                      << where << "; give the tests a temporary folder others may enter";
        return;
    }
    const auto open = [&](const fs::path &p) {
        const fs::file_status status = fs::symlink_status(p);
        if (fs::is_directory(status))
            fs::permissions(p, folderMode);
        else if (fs::is_regular_file(status))
            fs::permissions(p, (status.permissions() & fs::perms::owner_exec) != fs::perms::none
                                   ? fs::perms(0755)
                                   : fs::perms(0644));
    };
    open(where);
    if (fs::is_directory(fs::symlink_status(where)))
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(where))
            open(e.path());
}

// A program of the build, with the INI files found beside it, copied into `folder` (made when
// missing) and opened to nobody; the copy's path.
inline std::string CopyForOrdinaryUser(const std::string &program, const std::string &folder) {
    namespace fs = std::filesystem;
    const fs::path built(program);
    fs::create_directories(folder);
    fs::copy_file(built, folder / built.filename(), fs::copy_options::overwrite_existing);
    fs::permissions(folder / built.filename(), fs::perms(0755));
    for (const fs::directory_entry &e : fs::directory_iterator(built.parent_path()))
        if (e.path().extension() == ".ini")
            fs::copy_file(e.path(), folder / e.path().filename(),
                          fs::copy_options::overwrite_existing);
    OpenToOrdinaryUser(folder);
    return (fs::path(folder) / built.filename()).string();
}

// Runs `checks` in a child process, as nobody when this process is root, and expects every check
// there to pass. The child's failures are printed by the child and reported to the parent through
// its exit code. What the checks open must have been opened to nobody (OpenToOrdinaryUser).
inline void ExpectAsOrdinaryUser(const std::function<void()> &checks) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(OrdinaryGroupId) != 0 ||
                               setuid(OrdinaryUserId) != 0))
            _exit(125);
        checks();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not finish";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "checks failed in the child (see its output above)";
}

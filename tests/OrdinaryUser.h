#pragma once
// Root opens every file, so a test that needs an unreadable file makes its checks in a forked
// child that has dropped to an ordinary user (nobody). The child's failures are printed by the
// child and reported to the parent through its exit code.

#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `checks` in a child process, as uid and gid 65534 when this process is root, and expects
// every check there to pass. Folders on the way to the file must be open to others.
inline void ExpectAsOrdinaryUser(const std::function<void()> &checks) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        checks();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not finish";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "checks failed in the child (see its output above)";
}

#pragma once
// Small helpers of the tests that run programs and wait for what they do.

#include <chrono>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

// Waits for an event, at most `limit`, looking again as soon as the thread gets its turn; false
// when it did not come.
template <typename Ready> bool WaitFor(Ready ready, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The number of a process that has ended and been collected.
inline pid_t EndedProcess() {
    pid_t pid = 0;
    char name[] = "true";
    char *argv[] = {name, nullptr};
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0)
        return -1;
    waitpid(pid, nullptr, 0);
    return pid;
}

// argv or envp for posix_spawn: the texts' own bytes, then a null.
inline std::vector<char *> ArgvPointers(std::vector<std::string> &texts) {
    std::vector<char *> p;
    for (std::string &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

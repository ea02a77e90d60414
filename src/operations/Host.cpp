#include "Host.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fstream>
#include <unistd.h>
#endif

namespace chipjobs {

#ifdef _WIN32

int64_t CurrentProcessId() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

bool ProcessRunning(int64_t pid) {
    if (pid <= 0 || pid > static_cast<int64_t>(MAXDWORD))
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED; // it exists, it is just not ours
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[40] = "";
    if (localtime_s(&local, &now) == 0)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

#else

int64_t CurrentProcessId() {
    return static_cast<int64_t>(getpid());
}

bool ProcessRunning(int64_t pid) {
    // 0 and negative numbers name process groups, not a process.
    if (pid <= 0 || pid != static_cast<int64_t>(static_cast<pid_t>(pid)))
        return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // Linux: a killed process that its parent has not yet collected still answers kill(); its
    // state in /proc is Z. Without /proc the answer above stands.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t name = line.rfind(')'); // the command name may hold blanks and parentheses
    return name == std::string::npos || name + 2 >= line.size() || line[name + 2] != 'Z';
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[40] = "";
    if (localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

#endif

} // namespace chipjobs

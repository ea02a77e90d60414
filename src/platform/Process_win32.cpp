#include "Process.h"

#include <cstdio>
#include <ctime>
#include <windows.h>

namespace platform {

namespace {

// A process id comes back for a later process: the start stamp tells them apart. A stamp that
// cannot be read now, or none recorded, proves nothing either way.
bool SameStart(int64_t pid, const std::string &stamp) {
    if (stamp.empty())
        return true;
    const std::string now = ProcessStamp(pid);
    return now.empty() || now == stamp;
}

bool LocalTime(std::time_t when, std::tm &local); // the system's thread-safe localtime

} // namespace

int64_t CurrentProcessId() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

std::string ProcessStamp(int64_t pid) {
    if (pid <= 0 || pid > static_cast<int64_t>(MAXDWORD))
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    std::string stamp;
    if (GetProcessTimes(process, &created, &exited, &kernel, &user))
        stamp = std::to_string((static_cast<uint64_t>(created.dwHighDateTime) << 32) |
                               created.dwLowDateTime);
    CloseHandle(process);
    return stamp;
}

bool ProcessRunning(int64_t pid, const std::string &stamp) {
    if (pid <= 0 || pid > static_cast<int64_t>(MAXDWORD))
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED; // it exists, it is just not ours
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running && SameStart(pid, stamp);
}

namespace {

bool LocalTime(std::time_t when, std::tm &local) {
    return localtime_s(&local, &when) == 0;
}

} // namespace

namespace {

// "+01:00" for an offset of an hour east of UTC; "Z" for none.
std::string OffsetText(long seconds) {
    if (seconds == 0)
        return "Z";
    const char sign = seconds < 0 ? '-' : '+';
    const long minutes = (seconds < 0 ? -seconds : seconds) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
    return text;
}

} // namespace

std::string LocalTimeText() {
    std::tm local{};
    char text[40] = "";
    if (LocalTime(std::time(nullptr), local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

std::string IsoLocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[40] = "";
    if (!LocalTime(now, local))
        return text;
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text + OffsetText(static_cast<long>(_mkgmtime(&local) - now));
}

} // namespace platform

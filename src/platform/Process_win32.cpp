/*
 * Tells processes apart and reads the local time, machine name and user name through the Windows
 * API. A process is opened by number with limited query rights, asked for its times or exit code
 * and closed again; its creation time becomes the stamp that SameStart compares later. Names
 * arrive as UTF-16 and leave as UTF-8 through one helper, with "?" where nothing can be read.
 */
#include "Process.h"
#include "ProcessParts.h"

#include <cstdio>
#include <ctime>
#include <windows.h>

namespace platform {

int64_t CurrentProcessId() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

std::string ProcessStamp(int64_t pid) {
    if (pid <= 0 || pid > static_cast<int64_t>(MAXDWORD))
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return {};
    // GetProcessTimes fills all four places, though only the creation time is used; its two 32-bit
    // halves are joined into one 64-bit number.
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

bool LocalTime(std::time_t when, std::tm &local) {
    return localtime_s(&local, &when) == 0;
}

long UtcOffset(std::time_t when, const std::tm &local) {
    // _mkgmtime reads the local fields as if they were UTC, so the difference is the offset: an
    // hour east of UTC gives 3600. It may rewrite its argument, hence the copy.
    std::tm copy = local;
    return static_cast<long>(_mkgmtime(&copy) - when);
}

namespace {

std::string Utf8(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the closing null, so 1 is an empty text and 0 a failed conversion.
    if (size <= 1)
        return "?";
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

} // namespace

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = L"";
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? Utf8(name) : "?";
}

std::string UserName() {
    wchar_t name[257] = L"";
    DWORD size = 257;
    return GetUserNameW(name, &size) ? Utf8(name) : "?";
}

} // namespace platform

#include "Process.h"
#include "ProcessParts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace platform {

int64_t CurrentProcessId() {
    return static_cast<int64_t>(getpid());
}

namespace {

// The fields of /proc/PID/stat after the command name, from the third (the state) on; empty
// without /proc.
std::vector<std::string> StatFields(int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::vector<std::string> fields;
    if (!std::getline(stat, line))
        return fields;
    const size_t name = line.rfind(')'); // the command name may hold blanks and parentheses
    if (name == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(name + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

} // namespace

std::string ProcessStamp(int64_t pid) {
    if (pid <= 0)
        return {};
    const std::vector<std::string> fields = StatFields(pid);
    std::ifstream bootFile("/proc/sys/kernel/random/boot_id");
    std::string boot;
    std::getline(bootFile, boot);
    // Field 22, the start time in clock ticks after boot.
    if (fields.size() < 20 || boot.empty())
        return {};
    return boot + "/" + fields[19];
}

bool ProcessRunning(int64_t pid, const std::string &stamp) {
    // 0 and negative numbers name process groups, not a process.
    if (pid <= 0 || pid != static_cast<int64_t>(static_cast<pid_t>(pid)))
        return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // Linux: a killed process that its parent has not yet collected still answers kill(); its
    // state in /proc is Z. Without /proc the answer above stands.
    const std::vector<std::string> fields = StatFields(pid);
    if (!fields.empty() && fields.front() == "Z")
        return false;
    return SameStart(pid, stamp);
}

bool LocalTime(std::time_t when, std::tm &local) {
    return localtime_r(&when, &local) != nullptr;
}

long UtcOffset(std::time_t, const std::tm &local) {
    return local.tm_gmtoff;
}

std::string HostName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "?";
    return name;
}

std::string UserName() {
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    return std::to_string(geteuid());
}

} // namespace platform

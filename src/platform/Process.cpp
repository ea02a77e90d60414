// What process identity and the local time share on every system.

#include "Process.h"
#include "ProcessParts.h"

#include <cstdio>

namespace platform {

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

bool SameStart(int64_t pid, const std::string &stamp) {
    if (stamp.empty())
        return true;
    const std::string now = ProcessStamp(pid);
    return now.empty() || now == stamp;
}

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
    return text + OffsetText(UtcOffset(now, local));
}

} // namespace platform

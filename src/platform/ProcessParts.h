#pragma once
// The two halves of Process.h: what each system gives (Process_posix.cpp, Process_win32.cpp),
// and what Process.cpp makes of it the same way on every system.

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Each system's: the local time of `when`, and how far it lies east of UTC, in seconds.
bool LocalTime(std::time_t when, std::tm &local);
long UtcOffset(std::time_t when, const std::tm &local);

// A process id comes back for a later process: the start stamp tells them apart. A stamp that
// cannot be read now, or none recorded, proves nothing either way.
bool SameStart(int64_t pid, const std::string &stamp);

} // namespace platform

#pragma once
// Processes and the local time, one file per system (Process_posix.cpp, _win32.cpp): the process
// that writes a record and when it started, whether a process still runs, and the time a person
// reads in a record.

#include <cstdint>
#include <string>

namespace platform {

int64_t CurrentProcessId();
// When a process started, in a form only compared for equality (Linux: the boot and the start
// time after it); empty where it cannot be told. A process number may be taken again by a new
// process once its owner has ended; the stamp tells the two apart.
std::string ProcessStamp(int64_t pid);
// A process of that number runs and, when a stamp is given and can be told, it is the process the
// stamp was taken of. A process that has ended counts as gone even while its parent has not
// collected it yet.
bool ProcessRunning(int64_t pid, const std::string &stamp = {});
// Who draws a number from a shared counter, as its records name the station: this machine's
// name and the user running the program ("?" where the system does not say).
std::string HostName();
std::string UserName();
// The local time, such as "2025-03-01 14:02:03 +0100".
std::string LocalTimeText();
// The local time in ISO 8601 with the offset from UTC, such as "2025-03-01T14:02:03+01:00", and
// "Z" in place of an offset of zero.
std::string IsoLocalTimeText();

} // namespace platform

#pragma once
// What the port journal asks of the operating system, in one place with a half per system: the
// process that writes a record and when it started, whether a process still runs, and the time a
// person reads in it. The process only names a record's writer: whether an exchange was cut off
// is told by the exclusive hold on the port.

#include <cstdint>
#include <string>

namespace chipjobs {

int64_t CurrentProcessId();
// When a process started, in a form only compared for equality (Linux: the boot and the start
// time after it); empty where it cannot be told. A process number may be taken again by a new
// process once its owner has ended; the stamp tells the two apart.
std::string ProcessStamp(int64_t pid);
// A process of that number runs and, when a stamp is given and can be told, it is the process the
// stamp was taken of. A process that has ended counts as gone even while its parent has not
// collected it yet.
bool ProcessRunning(int64_t pid, const std::string &stamp = {});
// The local time, such as "2025-03-01 14:02:03 +0100".
std::string LocalTimeText();

} // namespace chipjobs

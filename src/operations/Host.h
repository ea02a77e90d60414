#pragma once
// What the port journal asks of the operating system, in one place with a half per system: the
// process that writes a record, whether the process of an old record still runs, and the time a
// person reads in it.

#include <cstdint>
#include <string>

namespace chipjobs {

int64_t CurrentProcessId();
// A process that has ended counts as gone even while its parent has not collected it yet.
bool ProcessRunning(int64_t pid);
// The local time, such as "2025-03-01 14:02:03 +0100".
std::string LocalTimeText();

} // namespace chipjobs

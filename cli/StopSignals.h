#pragma once
// Ctrl+C and SIGTERM during a transfer (on Windows Ctrl+C and Ctrl+Break, through the console's
// control handler). The first asks the job to stop after the exchange under way, so the adapter
// is left idle and the next command finds a quiet line; the second abandons at once and says the
// adapter may need a power cycle. One file per system: StopSignals_posix.cpp, _win32.cpp.

void InstallStopHandlers();
bool StopRequested();

#pragma once
// Ctrl+C and SIGTERM during a transfer. The first asks the job to stop after the exchange under
// way, so the adapter is left idle and the next command finds a quiet line; the second abandons
// at once and says the adapter may need a power cycle.

void InstallStopHandlers();
bool StopRequested();

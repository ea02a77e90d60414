#include "StopSignals.h"

#include "CliError.h"

#include <atomic>
#include <cstring>
#include <windows.h>

namespace {

std::atomic<int> Signals{0};

void Say(const char *text) {
    // Straight to the handle: the handler runs on a thread of its own while the main thread may
    // hold the C library's stream lock.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
              &written, nullptr);
}

BOOL WINAPI OnStop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE; // closing the console or logging off ends the program as usual
    if (Signals.fetch_add(1) == 0) {
        Say("\nvelmora-cli: stopping once the exchange under way has ended, so the adapter is "
            "left idle; press Ctrl+C again to abandon at once\n");
        return TRUE;
    }
    Say("\nvelmora-cli: abandoned in the middle of an exchange; the adapter may still be sending "
        "or waiting for data: the next command waits for it, or after a write refuses until you "
        "switch it off and on (then give --adapter-restarted)\n");
    // As _exit() on POSIX: no clean-up that could wait on the main thread's locks.
    TerminateProcess(GetCurrentProcess(), ExitInterrupted);
    return TRUE;
}

} // namespace

void InstallStopHandlers() {
    SetConsoleCtrlHandler(OnStop, TRUE);
}

bool StopRequested() {
    return Signals.load() > 0;
}

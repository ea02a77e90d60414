#include "StopSignals.h"

#include "CliError.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<int> Signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may touch only lock-free data");

void Say(const char *text) {
    // write() is what a signal handler may call; a short write only shortens the notice.
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
}

void OnStop(int) {
    if (Signals.fetch_add(1) == 0) {
        Say("\nvelmora-cli: stopping once the exchange under way has ended, so the adapter is "
            "left idle; press Ctrl+C again to abandon at once\n");
        return;
    }
    // The port's journal keeps the exchange, so the next command on the port knows of it.
    Say("\nvelmora-cli: abandoned in the middle of an exchange; the adapter may still be sending "
        "or waiting for data: the next command waits for it, or after a write refuses until you "
        "switch it off and on (then give --adapter-restarted)\n");
    _exit(ExitInterrupted);
}

} // namespace

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // An output beyond the file size limit (ulimit -f) is then a failed write with its message
    // and exit code 4, not a death without a word.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool StopRequested() {
    return Signals.load() > 0;
}

#include "PtyDriver.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The longest the serving thread sleeps, so Stop is noticed soon.
constexpr auto MaxWait = 50ms;
// Received bytes held for processing at line pace before the client is made to wait.
constexpr size_t InputLimit = 4096;
constexpr size_t WriteChunk = 4096;
// The kernel hands bytes written on the master to the slave a moment later; a hang-up waits this
// long after the last byte before it trusts an empty slave queue.
constexpr auto HandOverTime = 20ms;
// A timer wakes the serving thread tens of microseconds late. For the one byte a client waits for
// (a reply, the last byte of a read) it wakes this much early and waits out the rest awake, so
// the byte leaves when it has crossed the line, as from a real adapter.
constexpr auto WakeAhead = 60us;

[[noreturn]] void ThrowErrno(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

timespec ToTimespec(std::chrono::steady_clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(d, d.zero()));
    return timespec{static_cast<time_t>(ns.count() / 1000000000),
                    static_cast<long>(ns.count() % 1000000000)};
}

} // namespace

PtyDriver::PtyDriver(PtyOptions options)
    : FOptions(std::move(options)), FAdapter(FOptions.adapter) {
    FStartTime = Clock::now();
    try {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (FMaster < 0)
            ThrowErrno("posix_openpt");
        if (fcntl(FMaster, F_SETFD, FD_CLOEXEC) < 0 ||
            fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK) < 0)
            ThrowErrno("fcntl on the pseudo-terminal");
        if (grantpt(FMaster) < 0 || unlockpt(FMaster) < 0)
            ThrowErrno("grantpt/unlockpt");
        char name[256];
        if (ptsname_r(FMaster, name, sizeof name) != 0)
            ThrowErrno("ptsname");
        FSlavePath = name;
        if (pipe2(FWake, O_NONBLOCK | O_CLOEXEC) < 0)
            ThrowErrno("pipe");

        FSlaveKeepAlive = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FSlaveKeepAlive < 0)
            ThrowErrno("open " + FSlavePath);
        termios tio{};
        if (tcgetattr(FSlaveKeepAlive, &tio) < 0)
            ThrowErrno("tcgetattr " + FSlavePath);
        cfmakeraw(&tio);
        if (tcsetattr(FSlaveKeepAlive, TCSANOW, &tio) < 0)
            ThrowErrno("tcsetattr " + FSlavePath);

        if (!FOptions.logPath.empty()) {
            FLogFile = std::fopen(FOptions.logPath.c_str(), "w");
            if (!FLogFile)
                ThrowErrno("open log " + FOptions.logPath);
        }
        if (!FOptions.linkPath.empty()) {
            struct stat st {};
            // Replace a link left by an earlier run, never a real file.
            if (lstat(FOptions.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                unlink(FOptions.linkPath.c_str());
            if (symlink(FSlavePath.c_str(), FOptions.linkPath.c_str()) < 0)
                ThrowErrno("link " + FOptions.linkPath);
        }
    } catch (...) {
        CloseAll();
        CloseWakePipe();
        if (FLogFile)
            std::fclose(FLogFile);
        throw;
    }
}

PtyDriver::~PtyDriver() {
    Stop();
    CloseAll();
    CloseWakePipe();
    if (FLogFile)
        std::fclose(FLogFile);
    if (!FOptions.linkPath.empty()) {
        char target[256];
        const ssize_t n = readlink(FOptions.linkPath.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<size_t>(n)) == FSlavePath)
            unlink(FOptions.linkPath.c_str());
    }
}

void PtyDriver::CloseAll() {
    if (FMaster >= 0)
        close(FMaster);
    if (FSlaveKeepAlive >= 0)
        close(FSlaveKeepAlive);
    FMaster = FSlaveKeepAlive = -1;
}

void PtyDriver::CloseWakePipe() {
    for (int &fd : FWake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void PtyDriver::Start() {
    if (FThread.joinable())
        return;
    FStop = false;
    FThread = std::thread([this] { Serve(FStop); });
}

void PtyDriver::Stop() {
    FStop = true;
    if (FThread.joinable())
        FThread.join();
}

PtyDriver::Timing PtyDriver::CurrentTiming() const {
    std::lock_guard<std::mutex> lock(FMutex);
    Timing t;
    if (FOptions.paceBaud > 0)
        t.byteTime = std::chrono::nanoseconds(10'000'000'000LL / FOptions.paceBaud);
    t.replyDelay = std::chrono::milliseconds(FOptions.replyDelayMs);
    t.delayAt = FOptions.delayAt;
    t.hangupAfter = FOptions.hangupAfter;
    t.hangupAfterSent = FOptions.hangupAfterSent;
    return t;
}

void PtyDriver::Serve(const std::atomic<bool> &stop) {
    while (!stop.load()) {
        const Timing timing = CurrentTiming();
        bool hangUpNow;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            hangUpNow = !FHungUp && timing.hangupAfter >= 0 && FReceivedCount >= timing.hangupAfter;
        }
        if (!hangUpNow && !FHungUp && SentAllBeforeHangUp(timing) &&
            Clock::now() - FLastSent >= HandOverTime && ClientHasReadEverything())
            hangUpNow = true;
        if (hangUpNow)
            HangUp();
        if (FHungUp) {
            const timespec wait = ToTimespec(MaxWait);
            nanosleep(&wait, nullptr);
            continue;
        }

        ProcessInput(timing);
        if (FHungUp)
            continue;
        const bool writable = SendOutput(timing);
        if (FLogFile)
            std::fflush(FLogFile);
        AnswerDrainRequest(timing);

        const auto now = Clock::now();
        auto wake = now + MaxWait;
        if (!FInput.empty())
            wake = std::min(wake, FInput.front().arrival);
        if (!FOutput.empty() && writable && !SentAllBeforeHangUp(timing))
            wake = std::min(wake, NextDue(timing) - (AwaitedAlone() ? WakeAhead : 0us));
        const timespec wait = ToTimespec(wake - now);
        pollfd fds[2] = {{FMaster, 0, 0}, {FWake[0], POLLIN, 0}};
        pollfd &p = fds[0];
        if (FInput.size() < InputLimit)
            p.events |= POLLIN;
        if (!writable)
            p.events |= POLLOUT;
        if (ppoll(fds, 2, &wait, nullptr) <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            char drained[64];
            while (read(FWake[0], drained, sizeof drained) > 0) {
            }
        }
        if (p.revents & POLLIN)
            ReadAvailable(timing);
        else if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
            nanosleep(&wait, nullptr); // a dead line must not spin the loop
    }
}

ssize_t PtyDriver::ReadAvailable(const Timing &timing) {
    uint8_t buffer[InputLimit];
    const ssize_t n = read(FMaster, buffer, InputLimit - FInput.size());
    if (n <= 0)
        return n;
    const auto now = Clock::now();
    for (ssize_t i = 0; i < n; ++i) {
        // A paced byte has crossed the line one byte time after the line was free for it.
        FLastArrival = std::max(FLastArrival, now) + timing.byteTime;
        FInput.push_back({buffer[i], FLastArrival});
    }
    return n;
}

void PtyDriver::AnswerDrainRequest(const Timing &timing) {
    uint64_t wanted;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        wanted = FDrainWanted;
        if (wanted == FDrainDone)
            return;
    }
    if (!FInput.empty())
        return; // bytes still crossing the paced line
    // An empty read on the master proves the line holds nothing more from the client: the
    // kernel hands over bytes still in flight before it lets read() come back empty.
    if (ReadAvailable(timing) > 0)
        return;
    std::lock_guard<std::mutex> lock(FMutex);
    FDrainDone = wanted;
    FLogChanged.notify_all();
}

void PtyDriver::ProcessInput(const Timing &timing) {
    std::vector<uint8_t> answer;
    while (!FInput.empty()) {
        const auto now = Clock::now();
        if (FInput.front().arrival > now)
            return;
        const uint8_t byte = FInput.front().byte;
        // An adapter answers a byte when it has crossed the line, however late this thread woke.
        const Clock::time_point arrival = FInput.front().arrival;
        FInput.pop_front();
        Record(&byte, 1, true, now);
        bool hangUpNow;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FAdapter.Feed(byte, answer);
            ++FReceivedCount;
            hangUpNow = timing.hangupAfter >= 0 && FReceivedCount >= timing.hangupAfter;
        }
        for (uint8_t b : answer)
            FOutput.push_back({b, arrival});
        answer.clear();
        if (hangUpNow) {
            HangUp();
            return;
        }
    }
}

PtyDriver::Clock::time_point PtyDriver::NextDue(const Timing &timing) const {
    const bool delayed = timing.delayAt == 0 || FSentCount.load() + 1 == timing.delayAt;
    return std::max(FLastSent, FOutput.front().produced) +
           (delayed ? timing.replyDelay : Clock::duration::zero()) + timing.byteTime;
}

bool PtyDriver::AwaitedAlone() const {
    return FOutput.size() == 1 && FInput.empty();
}

bool PtyDriver::SentAllBeforeHangUp(const Timing &timing) const {
    return timing.hangupAfterSent >= 0 && FSentCount.load() >= timing.hangupAfterSent;
}

bool PtyDriver::ClientHasReadEverything() const {
    int waiting = 0;
    return FSlaveKeepAlive >= 0 && ioctl(FSlaveKeepAlive, FIONREAD, &waiting) == 0 && waiting == 0;
}

bool PtyDriver::SendOutput(const Timing &timing) {
    // Unpaced and undelayed, everything pending goes out in large writes; otherwise one byte at
    // a time, each when its turn on the line has come.
    const bool batch = timing.byteTime.count() == 0 && timing.replyDelay.count() == 0 &&
                       timing.hangupAfterSent < 0;
    uint8_t chunk[WriteChunk];
    while (!FOutput.empty()) {
        if (SentAllBeforeHangUp(timing))
            return true; // the rest dies with the line
        auto now = Clock::now();
        const auto due = NextDue(timing);
        if (!batch && due > now && due - now <= WakeAhead && AwaitedAlone()) {
            while (now < due)
                now = Clock::now();
        }
        if (!batch && due > now)
            return true;
        size_t want = batch ? std::min(FOutput.size(), WriteChunk) : 1;
        // A paced line keeps its schedule however late this thread wakes: the bytes whose turn
        // has passed meanwhile crossed the line back to back and go out together. A delayed
        // reply, or a line about to hang up, keeps going one byte at a time.
        auto lastDue = due;
        if (!batch && timing.replyDelay.count() == 0 && timing.hangupAfterSent < 0) {
            while (want < std::min(FOutput.size(), WriteChunk)) {
                const auto next = std::max(lastDue, FOutput[want].produced) + timing.byteTime;
                if (next > now)
                    break;
                lastDue = next;
                ++want;
            }
        }
        for (size_t i = 0; i < want; ++i)
            chunk[i] = FOutput[i].byte;
        ssize_t n;
        {
            // Logged and counted under the lock the write was made in, so a test that saw the
            // bytes arrive and then clears the log or sets new faults never meets them again.
            std::lock_guard<std::mutex> lock(FMutex);
            n = write(FMaster, chunk, want);
            if (n > 0) {
                AppendLog(chunk, static_cast<size_t>(n), false, now);
                FSentCount += n;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return false;
            FOutput.clear(); // the line is gone; nobody can take these bytes any more
            return true;
        }
        const auto written = static_cast<size_t>(n);
        WriteLogFile(chunk, written, false, now);
        FOutput.erase(FOutput.begin(), FOutput.begin() + static_cast<ptrdiff_t>(written));
        if (written < want) {
            FLastSent = now; // the client is not taking bytes; its line starts again from here
            return false;
        }
        FLastSent = batch ? now : lastDue;
    }
    return true;
}

void PtyDriver::Record(const uint8_t *bytes, size_t count, bool received, Clock::time_point time) {
    WriteLogFile(bytes, count, received, time);
    std::lock_guard<std::mutex> lock(FMutex);
    AppendLog(bytes, count, received, time);
}

void PtyDriver::WriteLogFile(const uint8_t *bytes, size_t count, bool received,
                             Clock::time_point time) {
    if (!FLogFile)
        return;
    const double seconds = std::chrono::duration<double>(time - FStartTime).count();
    for (size_t i = 0; i < count; ++i)
        std::fprintf(FLogFile, "%.6f %s %02X\n", seconds, received ? "recv" : "sent",
                     static_cast<unsigned>(bytes[i]));
}

void PtyDriver::AppendLog(const uint8_t *bytes, size_t count, bool received,
                          Clock::time_point time) {
    if (!FOptions.keepLog)
        return;
    for (size_t i = 0; i < count; ++i)
        FLog.push_back({time, received, bytes[i]});
    (received ? FLogReceived : FLogSent) += count;
    FLogChanged.notify_all();
}

void PtyDriver::HangUp() {
    {
        // Set first: a client that sees the hang-up may ask at once.
        std::lock_guard<std::mutex> lock(FMutex);
        FHungUp = true;
        FLogChanged.notify_all();
    }
    CloseAll();
    FInput.clear();
    FOutput.clear();
}

std::vector<LogEntry> PtyDriver::Log() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLog;
}

std::vector<uint8_t> PtyDriver::Received() const {
    std::lock_guard<std::mutex> lock(FMutex);
    std::vector<uint8_t> bytes;
    for (const LogEntry &e : FLog)
        if (e.received)
            bytes.push_back(e.byte);
    return bytes;
}

std::vector<uint8_t> PtyDriver::Sent() const {
    std::lock_guard<std::mutex> lock(FMutex);
    std::vector<uint8_t> bytes;
    for (const LogEntry &e : FLog)
        if (!e.received)
            bytes.push_back(e.byte);
    return bytes;
}

void PtyDriver::ClearLog() {
    std::lock_guard<std::mutex> lock(FMutex);
    FLog.clear();
    FLogReceived = FLogSent = 0;
}

bool PtyDriver::WaitForLog(size_t received, size_t sent, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(FMutex);
    return FLogChanged.wait_for(lock, limit,
                                [&] { return FLogReceived >= received && FLogSent >= sent; });
}

bool PtyDriver::WaitUntilReceivedAll(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(FMutex);
    const uint64_t ticket = ++FDrainWanted;
    const char wake = 1;
    if (write(FWake[1], &wake, 1) < 0 && errno != EAGAIN)
        return false; // a full pipe already wakes the thread
    return FLogChanged.wait_for(lock, limit, [&] { return FHungUp || FDrainDone >= ticket; });
}

std::vector<uint8_t> PtyDriver::Image() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FAdapter.Image();
}

void PtyDriver::SetImage(const std::vector<uint8_t> &image) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (image.size() != FAdapter.Image().size()) {
        FOptions.adapter.size = static_cast<uint32_t>(image.size());
        FAdapter.SetOptions(FOptions.adapter);
    }
    FAdapter.Image() = image;
}

void PtyDriver::SetOptions(const PtyOptions &options) {
    std::lock_guard<std::mutex> lock(FMutex);
    // The log file and the link were made at construction and stay as they are.
    const std::string logPath = FOptions.logPath;
    const std::string linkPath = FOptions.linkPath;
    FOptions = options;
    FOptions.logPath = logPath;
    FOptions.linkPath = linkPath;
    FAdapter.SetOptions(options.adapter);
    FReceivedCount = 0;
    FSentCount = 0;
}

void PtyDriver::SetAdapterFaults(const AdapterOptions &faults) {
    PtyOptions options = Options();
    AdapterOptions adapter = faults;
    adapter.size = options.adapter.size;
    adapter.address = options.adapter.address;
    options.adapter = adapter;
    SetOptions(options);
}

void PtyDriver::Inject(const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(FMaster, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            ThrowErrno("inject into " + FSlavePath);
        if (n > 0) {
            Record(bytes.data() + done, static_cast<size_t>(n), false, Clock::now());
            done += static_cast<size_t>(n);
        }
    }
    const auto deadline = Clock::now() + 2s;
    int waiting = 0;
    while (ioctl(FSlaveKeepAlive, FIONREAD, &waiting) == 0 &&
           static_cast<size_t>(waiting) < bytes.size() && Clock::now() < deadline) {
        const timespec wait = ToTimespec(1ms);
        nanosleep(&wait, nullptr);
    }
}

void PtyDriver::ResetAdapter() {
    std::lock_guard<std::mutex> lock(FMutex);
    FAdapter.Restart();
}

PtyOptions PtyDriver::Options() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FOptions;
}

std::vector<std::string> PtyDriver::Faults() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FAdapter.Faults();
}

bool PtyDriver::HungUp() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FHungUp;
}

#pragma once
// Serves an AdapterSimulator on the master side of a POSIX pseudo-terminal. Clients open the
// slave path like any serial device. Pacing, delays, hang-up and the byte log live here.

#include "AdapterSimulator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct PtyOptions {
    AdapterOptions adapter;
    uint32_t paceBaud = 0;     // 0 = unpaced; else no faster than baud/10 bytes a second
    uint32_t replyDelayMs = 0; // wait before every reply and data byte sent
    int64_t delayAt = 0;       // 1-based: only this byte sent waits replyDelayMs; 0 = every byte
    int64_t hangupAfter = -1;  // close the line after this many received bytes; -1 = never
    // Close the line once this many bytes were sent and the client has read them; -1 = never.
    int64_t hangupAfterSent = -1;
    std::string logPath;  // also write the log to this file when set
    std::string linkPath; // symbolic link to the slave device when set
    bool keepLog = true;  // off for long sessions, which would grow the log without end
};

struct LogEntry {
    std::chrono::steady_clock::time_point time;
    bool received; // true: from the client; false: sent by the adapter
    uint8_t byte;
};

class PtyDriver {
public:
    explicit PtyDriver(PtyOptions options = {});
    ~PtyDriver(); // stops the thread, closes the pseudo-terminal, removes the link

    const std::string &SlavePath() const { return FSlavePath; }

    void Start(); // serve on a background thread (tests)
    void Stop();
    void Serve(const std::atomic<bool> &stop); // serve on the calling thread (velmora-sim)

    // Thread-safe access while serving.
    std::vector<LogEntry> Log() const;
    std::vector<uint8_t> Received() const; // the received bytes of the log, in order
    std::vector<uint8_t> Sent() const;
    void ClearLog();
    // Waits until the log holds at least `received` bytes from the client and `sent` bytes to
    // it; false when the limit passed first. Tests wait on this instead of sleeping.
    bool WaitForLog(size_t received, size_t sent, std::chrono::milliseconds limit) const;
    // Waits until every byte the client wrote before the call has been taken in and logged (or the
    // line hung up); false when the limit passed first or nothing serves.
    bool WaitUntilReceivedAll(std::chrono::milliseconds limit);
    std::vector<uint8_t> Image() const;
    void SetImage(const std::vector<uint8_t> &image);
    void SetOptions(const PtyOptions &options); // faults for the next bytes; the image stays
    // The adapter's fault switches alone: the chip's size and strapped address stay.
    void SetAdapterFaults(const AdapterOptions &faults);
    // Sends unsolicited bytes at once, outside any exchange; returns when they wait on the client
    // side of the line.
    void Inject(const std::vector<uint8_t> &bytes);
    // Drops a command under way, as switching the adapter off and on would; the image stays.
    void ResetAdapter();
    PtyOptions Options() const;
    std::vector<std::string> Faults() const;
    bool HungUp() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Incoming {
        uint8_t byte;
        Clock::time_point arrival; // when the byte has fully crossed the paced line
    };
    struct Outgoing {
        uint8_t byte;
        Clock::time_point produced;
    };
    struct Timing {
        Clock::duration byteTime{0}; // one byte on the paced line; 0 = unpaced
        Clock::duration replyDelay{0};
        int64_t delayAt = 0;
        int64_t hangupAfter = -1;
        int64_t hangupAfterSent = -1;
    };

    PtyOptions FOptions;
    AdapterSimulator FAdapter;
    int FMaster = -1;
    int FSlaveKeepAlive = -1; // keeps the master readable while no client has the slave open
    std::string FSlavePath;
    std::vector<LogEntry> FLog;
    int64_t FReceivedCount = 0;         // since the options were last set
    std::atomic<int64_t> FSentCount{0}; // since the options were last set
    bool FHungUp = false;
    mutable std::mutex FMutex;
    mutable std::condition_variable FLogChanged; // notified under FMutex whenever the log grows
    size_t FLogReceived = 0;                     // received bytes in FLog
    size_t FLogSent = 0;                         // sent bytes in FLog
    uint64_t FDrainWanted = 0;                   // WaitUntilReceivedAll calls made
    uint64_t FDrainDone = 0; // of those, how many the serving thread has answered
    int FWake[2] = {-1, -1}; // a pipe that wakes the serving thread for a drain request
    std::thread FThread;
    std::atomic<bool> FStop{false};

    // Owned by the serving thread alone.
    std::deque<Incoming> FInput;
    std::deque<Outgoing> FOutput;
    Clock::time_point FLastArrival{};
    Clock::time_point FLastSent{};
    Clock::time_point FStartTime;
    std::FILE *FLogFile = nullptr;

    Timing CurrentTiming() const;
    ssize_t ReadAvailable(const Timing &timing); // read()'s result
    void ProcessInput(const Timing &timing);
    bool SendOutput(const Timing &timing); // false while the master takes no more bytes
    Clock::time_point NextDue(const Timing &timing) const;
    bool AwaitedAlone() const; // one byte to send, and nothing coming in meanwhile
    bool SentAllBeforeHangUp(const Timing &timing) const;
    bool ClientHasReadEverything() const;
    void Record(const uint8_t *bytes, size_t count, bool received, Clock::time_point time);
    void WriteLogFile(const uint8_t *bytes, size_t count, bool received, Clock::time_point time);
    void AppendLog(const uint8_t *bytes, size_t count, bool received,
                   Clock::time_point time); // FMutex held
    void HangUp();
    void CloseAll();
    void AnswerDrainRequest(const Timing &timing); // once the master reads empty
    void CloseWakePipe();
};

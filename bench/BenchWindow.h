#pragma once
// The real main window as the benchmark drives it: configuration files and settings in folders of
// its own, COM1 mapped to a simulator's device, every box answered at once and time-stamped, so a
// handler's time runs from the click to its closing message.

#include "Dialogs.h"
#include "Unit1.h"

#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

double SecondsBetween(BenchClock::time_point from, BenchClock::time_point to);
double ThreadCpuSeconds(); // user + sys of the calling thread

class BenchDialogs : public TDialogs {
public:
    struct Box {
        int number; // 0 for an error box
        QString text;
        BenchClock::time_point shown;
    };
    std::vector<Box> boxes;

    MsgAnswer ShowMessage(QWidget *, int number, const QString &, const QString &text, MsgIcon,
                          MsgButtons buttons) override;
    // What the file dialogs answer: none by default.
    QString openName, saveName;

    QString SaveFileName(QWidget *, const QString &, const QString &) override { return saveName; }
    QString OpenFileName(QWidget *, const QString &) override { return openName; }
    void ShowError(QWidget *, const QString &text) override;
    bool OpenFolder(const QString &) override { return false; }
};

// Folders for device.ini, language.ini and the settings store, removed when it goes. The shipped
// configuration files are copied in; the process's settings are pointed there.
class BenchFolders {
public:
    BenchFolders();
    QString ConfigPath() const { return FConfig.path(); }
    QString SettingsPath() const { return FSettings.path(); }
    QString WorkPath() const { return FWork.path(); }

private:
    QTemporaryDir FConfig, FSettings, FWork;
};

// Points this process at existing folders: configuration lookups, the settings store and the
// port resolver, as main() has them.
void UseFolders(const QString &configPath, const QString &settingsPath);
void MapPort(const char *name, const std::string &device);

class BenchWindow;

// A child process's window on a 24C512 with COM1 being `device`, in folders of its own; no
// window, said on standard error, when it did not connect.
struct ChildWindow {
    explicit ChildWindow(const std::string &device);
    ~ChildWindow();
    BenchFolders folders;
    std::unique_ptr<BenchWindow> window;
};

// A read of a child's window with the process's CPU around it (user + sys, and user alone);
// nothing, the window's boxes said on standard error, when the read failed.
struct TimedRead {
    double wall = 0, cpu = 0, user = 0;
};
std::optional<TimedRead> ReadTimed(BenchWindow &window, int64_t start, int64_t count);

// A shown, connected main window on the given catalogue entry, COM1 being `device`.
class BenchWindow {
public:
    BenchWindow(const QString &deviceName, const std::string &device);
    ~BenchWindow();
    BenchWindow(const BenchWindow &) = delete;
    BenchWindow &operator=(const BenchWindow &) = delete;

    bool Connected() const;
    // Brings the Read tab to the front and waits until its bar has been painted; false when that
    // did not happen within 10 s.
    bool ShowReadTab();
    int ReadBarPaints() const; // the read bar's paints since ShowReadTab()
    // Seconds from the click on Read to its success message; negative when another box came.
    double Read(int64_t start, int64_t count);
    // The same for a HEX string typed into the write field and sent with its button.
    double WriteHex(int64_t start, const std::vector<uint8_t> &data);
    QString DumpText() const;
    // The Production tab in front with `image`, a u32le stamp at `stampAt` counting from 1,
    // `count` chips and the record in `record`, then Start. False when no batch began.
    bool StartBatch(const QString &image, int64_t stampAt, int count, const QString &record);
    // Seconds from the click on Next chip to its return (one chip stamped, written, verified
    // and recorded), and the tab's line on that chip.
    double NextChip();
    QString LastChip() const;
    BenchClock::time_point LastClick() const { return FClick; }
    // CPU time (user + sys) of this thread, the window's, during the last command.
    double LastThreadCpu() const { return FThreadCpu; }
    // The boxes of the last command, for a report when it did not succeed.
    QString LastBoxes() const;

private:
    BenchDialogs FDialogs;
    std::unique_ptr<TForm1> FForm;
    size_t FFirstBox = 0;
    BenchClock::time_point FClick;
    double FThreadCpu = 0;
    std::unique_ptr<class PaintCounter> FReadBarPaints;

    double TimeClick(class QAbstractButton *button, int successMessage);
};

std::vector<uint8_t> BytePattern(size_t count, unsigned seed);
std::string HexText(const std::vector<uint8_t> &data);
double Median(std::vector<double> values);
// True when the dump text holds exactly `count` bytes, a fresh simulated chip's from address 0.
bool DumpHoldsFreshChip(const QString &dump, size_t count);

#pragma once
// A window connected to a 24C04 (512 bytes) on the adapter simulator, with every box time-stamped,
// and one case of a table of line faults: the case sets the simulator's faults, runs one
// operation through its button, checks what the user saw and what crossed the line, and then
// shows that the next operation succeeds.

#include "WindowFixture.h"

#include <QProgressBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Records when each box came up, so a time-out can be held against the line's last byte, and
// where the operation's bar stood then.
class TimedDialogs : public ScriptedDialogs {
public:
    std::vector<Clock::time_point> times;
    QProgressBar *bar = nullptr;
    std::vector<int> bars;

    MsgAnswer ShowMessage(QWidget *parent, int number, const QString &title, const QString &text,
                          MsgIcon icon, MsgButtons buttons) override {
        times.push_back(Clock::now());
        bars.push_back(bar ? bar->value() : -1);
        return ScriptedDialogs::ShowMessage(parent, number, title, text, icon, buttons);
    }
    void ShowError(QWidget *parent, const QString &text) override {
        times.push_back(Clock::now());
        ScriptedDialogs::ShowError(parent, text);
    }
    void Clear() {
        shown.clear();
        times.clear();
        bars.clear();
    }
};

enum class Op { Read, StringWrite, FileWrite, Erase };

// How the box relates to the last byte on the line before it.
enum class Quiet {
    None,    // success: no fault to measure from
    Within,  // at most 2000 ms and the margin after the last byte (100 ms on an idle machine)
    Timeout, // the program waited out its 2000 ms per byte, and no more than the margin longer
};

// A bar position no operation here produces.
constexpr int UntouchedBar = 777;

struct FaultCase {
    const char *name;
    PtyOptions line; // the simulator's faults for this run
    Bytes inject;    // unsolicited bytes waiting on the line when the operation starts
    int message;
    size_t received; // bytes the simulator took: the frame and the data up to the fault
    size_t sent;     // bytes the simulator sent in all, late ones included
    int progress;    // the operation's bar when the box came up
    Quiet quiet;
    bool adapterStuck = false; // the adapter still waits for data the program will never send
};

// One row of the table: an operation and the fault it meets.
struct OperationFault {
    Op op;
    FaultCase fault;
};
inline void PrintTo(const OperationFault &row, std::ostream *out) {
    *out << row.fault.name;
}

class FaultMatrixTest : public WindowTest, public ::testing::WithParamInterface<OperationFault> {
protected:
    static constexpr int Untouched = UntouchedBar;
    static constexpr uint32_t ChipSize = 512;

    void SetUp() override {
        WindowTest::SetUp();
        ShipConfiguration();
        StartSimulator(ChipSize);
        form = std::make_unique<TForm1>(boxes);
        boxes.window = form.get();
        ui = form->ui;
        Pick(ui->cmbGeraet, 2);
        ASSERT_EQ(form->Speichergroesse, 512);
        Connect();
        fresh = sim->Image();
        for (int i = 0; i < 70; ++i) {
            stringData.push_back(static_cast<uint8_t>(0xA5 ^ (i * 7)));
            fileData.push_back(static_cast<uint8_t>(0xF0 - i * 3));
        }
    }

    // Read 10 from 16; write 70 at 32 (replies after the frame and after bytes 32, 64, 70);
    // erase 300 from 100 (replies for two blocks of 128 and a tail of 44).
    static Bytes Frame(Op op) {
        switch (op) {
        case Op::Read:
            return {0x5C, 0xA0, 0x10, 0x00, 0x10, 0x00, 0x0A};
        case Op::Erase:
            return {0x10, 0xA0, 0x10, 0x00, 0x64, 0x01, 0x2C};
        default:
            return {0xF0, 0xA0, 0x10, 0x00, 0x20, 0x00, 0x46};
        }
    }

    Bytes Stream(Op op) const {
        Bytes bytes = Frame(op);
        const Bytes *data = op == Op::StringWrite ? &stringData
                            : op == Op::FileWrite ? &fileData
                                                  : nullptr;
        if (data)
            for (uint8_t b : *data) // not insert(): GCC 12 at -O2 warns falsely about its memcpy
                bytes.push_back(b);
        return bytes;
    }

    static int Success(Op op) { return op == Op::Read ? 19 : op == Op::Erase ? 20 : 18; }

    QProgressBar *Bar(Op op) const {
        return op == Op::Read ? ui->pgbLesen : op == Op::Erase ? ui->pgbLoeschen : ui->pgbSchreiben;
    }

    void LoadFile() {
        const QString path = workDir.filePath(QStringLiteral("seventy.hex"));
        QByteArray text = "Hex=0020;\r\n\r\n";
        for (uint8_t b : fileData)
            text +=
                QByteArray("h") + QByteArray::number(b, 16).rightJustified(2, '0').toUpper() + ' ';
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        boxes.openNames = {path};
        ui->btnHexDateiLaden->click();
        ASSERT_EQ(form->FileByteCount, 70);
    }

    void Run(Op op) {
        switch (op) {
        case Op::Read:
            ui->edtAbAdresseLesen->setText(QStringLiteral("16"));
            ui->edtAnzahlBytesLesen->setText(QStringLiteral("10"));
            ui->btnLesen->click();
            break;
        case Op::StringWrite: {
            QString hex;
            for (uint8_t b : stringData)
                hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
            ui->edtSpeicheradresse->setText(QStringLiteral("32"));
            ui->edtMehrereBytesSchreiben->setText(hex);
            ui->btnMehrereBytesSchreiben->click();
            break;
        }
        case Op::FileWrite:
            if (!ui->btnHexDateiSchreiben->isEnabled())
                LoadFile(); // again after a reconnect, which forgets the loaded file
            ui->edtSpeicheradresse->setText(QStringLiteral("32"));
            ui->btnHexDateiSchreiben->click();
            break;
        case Op::Erase:
            ui->edtAbAdresseLoeschen->setText(QStringLiteral("100"));
            ui->edtAnzahlBytesLoeschen->setText(QStringLiteral("300"));
            ui->btnBereichLoeschen->click();
            break;
        }
    }

    // Late bytes must be on the line before the next operation's purge, as on a real line
    // where the adapter answers after the program gave up.
    // Every byte the window wrote is taken in, so a stray one is in the log too.
    void WaitForSent(size_t count) {
        sim->WaitForLog(0, count, std::chrono::seconds(10));
        EXPECT_TRUE(sim->WaitUntilReceivedAll(std::chrono::seconds(10)));
    }

    // The operation's result, for a successful run.
    void ExpectDone(Op op) {
        EXPECT_EQ(sim->Received(), Stream(op));
        const Bytes image = sim->Image();
        switch (op) {
        case Op::Read: {
            const QStringList lines = ui->txtHexLesen->toPlainText().split(QLatin1Char('\n'));
            ASSERT_EQ(lines.size(), 6);
            EXPECT_EQ(lines[5], QStringLiteral("0010:  h10 h11 h12 h13 h14 h15 h16 h17 h18 h19"));
            EXPECT_TRUE(ui->btnSpeichern->isEnabled());
            break;
        }
        case Op::StringWrite:
        case Op::FileWrite:
            EXPECT_EQ(Bytes(image.begin() + 32, image.begin() + 102),
                      op == Op::StringWrite ? stringData : fileData);
            break;
        case Op::Erase:
            EXPECT_EQ(Bytes(image.begin() + 100, image.begin() + 400), Bytes(300, 0xFF));
            EXPECT_EQ(image[99], fresh[99]);
            EXPECT_EQ(image[400], fresh[400]);
            break;
        }
        EXPECT_EQ(Bar(op)->value(), op == Op::Read ? 10 : op == Op::Erase ? 300 : 70);
    }

    // The line and the boxes in ms from the line's first byte, for a failure's report.
    std::string Timeline(const std::vector<LogEntry> &log) const {
        if (log.empty())
            return "nothing crossed the line";
        std::string text;
        char line[64];
        const auto ms = [&](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - log.front().time).count();
        };
        for (const LogEntry &e : log) {
            std::snprintf(line, sizeof line, "%9.1f %s %02X\n", ms(e.time),
                          e.received ? "took" : "sent", e.byte);
            text += line;
        }
        for (Clock::time_point t : boxes.times) {
            std::snprintf(line, sizeof line, "%9.1f box\n", ms(t));
            text += line;
        }
        return text;
    }

    void RunCase(Op op, const FaultCase &c);
    void RunNextOperation(Op op, const FaultCase &c);

    // The program's own time here and now from the line's last byte to the box, on a run of the
    // same operation without a fault: what a loaded machine or a sanitizer build adds to every
    // wait, and so the margin of the time windows above the 2000 ms time-out.
    void MeasureReference(Op op) {
        SetFaults(PtyOptions{});
        sim->SetImage(fresh);
        sim->ClearLog();
        boxes.Clear();
        Run(op);
        ASSERT_EQ(boxes.Numbers(), std::vector<int>{Success(op)}) << "the reference run failed";
        Clock::time_point last{};
        for (const LogEntry &e : sim->Log())
            last = std::max(last, e.time);
        const auto own =
            std::chrono::duration_cast<std::chrono::milliseconds>(boxes.times[0] - last);
        margin = std::max(std::chrono::milliseconds(100), 4 * own);
    }

    TimedDialogs boxes;
    Bytes fresh, stringData, fileData;
    std::chrono::milliseconds margin{100}; // above 2000 ms, and below it for a time-out
};

inline void FaultMatrixTest::RunCase(Op op, const FaultCase &c) {
    SetFaults(c.line);
    sim->SetImage(fresh);
    sim->ClearLog();
    Bar(op)->setRange(0, 1000);
    Bar(op)->setValue(Untouched);
    const QString earlierDump = QStringLiteral("earlier dump");
    ui->txtHexLesen->setPlainText(earlierDump);
    const bool saveEnabled = ui->btnSpeichern->isEnabled();
    boxes.Clear();
    boxes.bar = Bar(op);
    if (!c.inject.empty())
        sim->Inject(c.inject);

    Run(op);
    WaitForSent(c.sent);

    ASSERT_EQ(boxes.Numbers(), std::vector<int>{c.message}) << Timeline(sim->Log());
    EXPECT_EQ(boxes.shown[0].icon,
              c.message == Success(op) ? MsgIcon::Information : MsgIcon::Error);
    EXPECT_FALSE(boxes.shown[0].windowEnabled) << "the box came while the window took input";
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(boxes.bars[0], c.progress);
    const bool portGone = c.message == static_cast<int>(Msg::PortGone);
    if (portGone) {
        // Back in the disconnected state, as after the Close button.
        EXPECT_FALSE(form->Port->IsHeld()) << "the port was left open";
        EXPECT_TRUE(ui->btnOeffneCOM->isEnabled());
        EXPECT_FALSE(ui->btnSchliesseCOM->isEnabled());
        EXPECT_TRUE(ui->txtHexLesen->toPlainText().isEmpty());
        EXPECT_FALSE(ui->btnSpeichern->isEnabled());
    } else {
        EXPECT_TRUE(ui->btnSchliesseCOM->isEnabled()) << "the port was closed";
        EXPECT_EQ(Bar(op)->value(), c.progress);
    }
    const std::vector<LogEntry> log = sim->Log();
    Bytes received;
    size_t sent = 0;
    for (const LogEntry &e : log) {
        if (e.received)
            received.push_back(e.byte);
        else
            ++sent;
    }
    Bytes expected = Stream(op);
    expected.resize(c.received);
    EXPECT_EQ(received, expected) << "the program sent something after the fault";
    EXPECT_EQ(sent, c.sent + c.inject.size());

    if (c.message == Success(op)) {
        ExpectDone(op);
    } else if (op == Op::Read && !portGone) {
        EXPECT_EQ(ui->txtHexLesen->toPlainText(), earlierDump);
        EXPECT_EQ(ui->btnSpeichern->isEnabled(), saveEnabled);
    }
    if (c.quiet != Quiet::None) {
        Clock::time_point last{};
        for (const LogEntry &e : log)
            if (e.time <= boxes.times[0])
                last = std::max(last, e.time);
        const auto quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(boxes.times[0] - last).count();
        EXPECT_LE(quiet, 2000 + margin.count()) << "ms from the line's last byte to the box\n"
                                                << Timeline(log);
        if (c.quiet == Quiet::Timeout) {
            EXPECT_GE(quiet, 1800) << "ms from the line's last byte to the box\n" << Timeline(log);
        }
    }
}

inline void FaultMatrixTest::RunNextOperation(Op op, const FaultCase &c) {
    if (c.line.hangupAfter >= 0 || c.line.hangupAfterSent >= 0) {
        // The master side is closed and its pseudo-terminal gone: nothing on this line can
        // succeed again. The window has closed the port; the user connects again once the
        // adapter is back, here a fresh simulator on a new pseudo-terminal mapped to the same
        // COM1.
        EXPECT_TRUE(sim->HungUp());
        sim.reset();
        StartSimulator(ChipSize);
        ConnectAgain(boxes);
    } else if (c.adapterStuck) {
        // The adapter still counts on data bytes and would take the next frame as data; the
        // protocol has no way to resynchronise, so it is switched off and on.
        sim->ResetAdapter();
    }
    SetFaults(PtyOptions{});
    sim->SetImage(fresh);
    sim->ClearLog();
    boxes.Clear();
    Run(op);
    EXPECT_EQ(boxes.Numbers(), std::vector<int>{Success(op)}) << "the next operation failed";
    ExpectDone(op);
}

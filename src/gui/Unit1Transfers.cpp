// Read, write and erase as the buttons run them: the entry checks and messages here, the range
// checks, the clean line and the exchanges in the operations layer, progress after every byte.

#include "Unit1.h"

#include "PacedBar.h"
#include "TextCodec.h"
#include "HexDump.h"
#include "DumpStamp.h"
#include "ui_Unit1.h"

#include <QCloseEvent>
#include <QFile>

class TForm1::BusyScope {
public:
    explicit BusyScope(TForm1 *window) : FWindow(window) {
        FWindow->FBusy = true;
        FWindow->setEnabled(false);
    }
    ~BusyScope() {
        FWindow->setEnabled(true);
        FWindow->FBusy = false;
        QCoreApplication::processEvents();
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    TForm1 *FWindow;
};

namespace {

std::string Text(const QLineEdit *field) {
    return field->text().toStdString();
}

// The dump's lines joined by '\n', from its file text: built in one buffer instead of a string
// per row. No line holds a CR of its own (digits, date and time), so every CR LF is a line end.
QString ShownDump(const std::string &fileText) {
    std::string lines;
    lines.reserve(fileText.size());
    size_t from = 0;
    for (size_t cr = fileText.find("\r\n"); cr != std::string::npos;
         cr = fileText.find("\r\n", from)) {
        lines.append(fileText, from, cr - from).push_back('\n');
        from = cr + 2;
    }
    lines.append(fileText, from, std::string::npos);
    if (!lines.empty() && lines.back() == '\n')
        lines.pop_back(); // the last line has no end of its own on screen
    return QString::fromStdString(lines);
}

// A progress report that drives one of the window's bars and keeps the window painted.
protocol::Progress BarProgress(QProgressBar *bar, int64_t count, bool pumpAtBegin) {
    return PacedBar::Report(bar, count, pumpAtBegin);
}

// The window sends a read or an erase of up to 64 KiB as one frame (a whole 24C512 with count
// 0x0000), a write of up to 65535 bytes likewise; only a larger write is split.
chipjobs::JobOptions WindowJob(bool pauseBeforeData = false) {
    chipjobs::JobOptions options;
    options.singleLimit = static_cast<uint32_t>(chipjobs::FrameReach);
    options.pauseBeforeData = pauseBeforeData;
    return options;
}

} // namespace

void TForm1::ReportOutcome(const chipjobs::JobResult &result, int64_t count, Msg success) {
    switch (result.outcome) {
    case protocol::Outcome::Success:
        ShowMsg(success, MsgIcon::Information);
        break;
    case protocol::Outcome::AdapterError:
        ShowDeviceError();
        break;
    case protocol::Outcome::Timeout:
        if (!result.lineGone) {
            ShowTimeout();
            break;
        }
        ShowMsgWith(Msg::PortGone, MsgIcon::Error,
                    {QString::number(result.done), QString::number(count)});
        // Every later operation on a port that went away would only time out again. Closed after
        // the box, which comes up over the bar as the transfer left it.
        CloseConnection();
        break;
    case protocol::Outcome::ExtraBytes:
        ShowMsgWith(Msg::ExtraBytesAfterRead, MsgIcon::Error, {QString::number(count)});
        break;
    case protocol::Outcome::LineBusy:
        ShowMsg(Msg::AdapterStillSending, MsgIcon::Error);
        break;
    case protocol::Outcome::NotRecorded:
        ShowMsgWith(Msg::JournalNotKept, MsgIcon::Error,
                    {QFile::decodeName(result.journalFolder.c_str()),
                     QString::fromLocal8Bit(result.journalProblem.c_str())});
        break;
    case protocol::Outcome::Stopped: // the window asks no job to stop
        break;
    }
}

// Shows why the range may not go ahead, if it may not. A chip entry above 64 KiB lets the fields
// name addresses the frame's 16 bits cannot carry; they would wrap to the chip's start.
bool TForm1::RangeRefused(int64_t start, int64_t count, Msg beyondChip) {
    switch (chipjobs::CheckRange(start, count, Chip.size)) {
    case chipjobs::RangeCheck::Fits:
        return false;
    case chipjobs::RangeCheck::EmptyCount:
        ShowMissingInput();
        break;
    case chipjobs::RangeCheck::BeyondChip:
        ShowMsg(beyondChip, MsgIcon::Error);
        break;
    case chipjobs::RangeCheck::BeyondFrame:
        ShowMsgWith(Msg::BeyondFrameReach, MsgIcon::Error, {QString::number(start + count - 1)});
        break;
    }
    return true;
}

void TForm1::closeEvent(QCloseEvent *event) {
    if (FBusy) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::btnLesenClick() {
    BusyScope busy(this);
    const std::string startText = Text(ui->edtAbAdresseLesen);
    const std::string countText = Text(ui->edtAnzahlBytesLesen);
    int64_t start = 0, count = 0;
    if (!DecimalValue(startText, start) || !DecimalValue(countText, count)) {
        ShowMissingInput();
        return;
    }
    if (RangeRefused(start, count, Msg::ReadBeyondChip))
        return;
    std::vector<uint8_t> chipBytes;
    const chipjobs::JobResult result = chipjobs::ReadRange(
        *Line, Chip, start, count, chipBytes, BarProgress(ui->pgbLesen, count, false), WindowJob());
    if (result.outcome != protocol::Outcome::Success) {
        ReportOutcome(result, count, Msg::ReadDone);
        return;
    }
    const DumpStamp stamp = DumpStampNow();
    // The header shows the entries as typed.
    const std::string dump =
        FormatHexDump(static_cast<uint64_t>(start), chipBytes.data(), chipBytes.size(), stamp.date,
                      stamp.time, DumpEntryTexts{startText, countText});
    ui->txtHexLesen->setPlainText(ShownDump(dump)); // also scrolls to the first line
    ui->btnSpeichern->setEnabled(true);
    ShowMsg(Msg::ReadDone, MsgIcon::Information);
}

void TForm1::btnKomplettLesenClick() {
    ui->edtAbAdresseLesen->setText(QStringLiteral("0"));
    ui->edtAnzahlBytesLesen->setText(QString::number(Speichergroesse));
    btnLesenClick();
    ui->edtAbAdresseLesen->clear();
    ui->edtAnzahlBytesLesen->clear();
}

void TForm1::WriteBytes(int64_t start, const std::vector<uint8_t> &chipBytes,
                        bool pauseBeforeData) {
    const auto count = static_cast<int64_t>(chipBytes.size());
    ReportOutcome(chipjobs::WriteRange(
                      *Line, Chip, start, chipBytes.data(), static_cast<uint32_t>(count),
                      BarProgress(ui->pgbSchreiben, count, false), WindowJob(pauseBeforeData)),
                  count, Msg::WriteDone);
}

void TForm1::btnMehrereBytesSchreibenClick() {
    BusyScope busy(this);
    if (ui->edtSpeicheradresse->text().isEmpty() ||
        ui->edtMehrereBytesSchreiben->text().isEmpty()) {
        ShowMissingInput();
        return;
    }
    StringByteCount = 0;
    std::vector<uint8_t> chipBytes;
    const QString typed = ui->edtMehrereBytesSchreiben->text();
    if (!AsciiMode) {
        if (typed.size() % 2 != 0) {
            ShowMsg(Msg::OddHexDigitCount, MsgIcon::Error);
            return;
        }
        DecodeHexPairs(typed.toStdString(), chipBytes);
    } else {
        std::string bytes;
        size_t bad = 0;
        if (!EncodeCp1252(typed.toStdString(), bytes, &bad)) {
            // Sending some other byte in its place would put wrong data on the chip.
            const char32_t code =
                static_cast<char32_t>(typed.toUcs4()[static_cast<qsizetype>(bad)]);
            ShowMsgWith(Msg::CharacterWithoutByte, MsgIcon::Error,
                        {QString::fromUcs4(&code, 1), QString::number(bad + 1)});
            return;
        }
        chipBytes.assign(bytes.begin(), bytes.end());
    }
    if (chipBytes.size() > chipjobs::MaxWriteCount) {
        ShowMsgWith(Msg::StringTooLongForOneWrite, MsgIcon::Error,
                    {QString::number(chipBytes.size())});
        return;
    }
    StringByteCount = static_cast<uint16_t>(chipBytes.size());
    int64_t start = 0; // a start too long to read counts as 0
    DecimalValue(Text(ui->edtSpeicheradresse), start);
    if (RangeRefused(start, StringByteCount, Msg::StringBeyondChip))
        return;
    WriteBytes(start, chipBytes, false);
}

void TForm1::btnHexDateiSchreibenClick() {
    BusyScope busy(this);
    if (ui->edtSpeicheradresse->text().isEmpty()) {
        ShowMissingInput();
        return;
    }
    int64_t start = 0; // a start too long to read counts as 0
    DecimalValue(Text(ui->edtSpeicheradresse), start);
    if (RangeRefused(start, FileByteCount, Msg::FileBeyondChip))
        return;
    std::vector<uint8_t> chipBytes(FileBytes.begin(), FileBytes.begin() + FileByteCount);
    WriteBytes(start, chipBytes, true);
}

void TForm1::btnBereichLoeschenClick() {
    BusyScope busy(this);
    int64_t start = 0, count = 0;
    if (!DecimalValue(Text(ui->edtAbAdresseLoeschen), start) ||
        !DecimalValue(Text(ui->edtAnzahlBytesLoeschen), count)) {
        ShowMissingInput();
        return;
    }
    if (RangeRefused(start, count, Msg::EraseBeyondChip))
        return;
    ReportOutcome(chipjobs::EraseRange(*Line, Chip, start, count,
                                       BarProgress(ui->pgbLoeschen, count, true), WindowJob()),
                  count, Msg::EraseDone);
}

void TForm1::btnKomplettLoeschenClick() {
    if (ShowMsg(Msg::EraseWholeChip, MsgIcon::Warning, MsgButtons::YesNo) == MsgAnswer::Yes) {
        ui->edtAbAdresseLoeschen->setText(QStringLiteral("0"));
        ui->edtAnzahlBytesLoeschen->setText(QString::number(Speichergroesse));
        btnBereichLoeschenClick();
    }
    ui->edtAbAdresseLoeschen->clear();
    ui->edtAnzahlBytesLoeschen->clear();
}

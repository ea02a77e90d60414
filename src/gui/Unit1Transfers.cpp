// Read, write and erase as the buttons run them: the entry checks and messages here, the range
// checks, the clean line and the exchanges in the operations layer, the backup, the write of what
// changed and the read-back in the change job, progress after every byte.

#include "Unit1.h"

#include "DumpStamp.h"
#include "HexDump.h"
#include "PacedBar.h"
#include "TextCodec.h"
#include "WindowBackups.h"
#include "ui_Unit1.h"

#include <QCloseEvent>
#include <QFile>

#include <memory>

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

// The change job's phases (backup, read, write, verify, erase) on one bar, each from 0 to its own
// total once its data begin, so a phase that fails at its frame leaves the bar as it was. The erase
// lets the window paint as it begins, as the erase button always has.
changes::Progress PhaseProgress(QProgressBar *bar) {
    auto phase = std::make_shared<protocol::Progress>();
    changes::Progress progress;
    progress.begin = [bar, phase](const std::string &name, uint64_t total) {
        *phase = BarProgress(bar, static_cast<int64_t>(total), name == "erase");
    };
    progress.dataBegin = [phase] {
        if (phase->begin)
            phase->begin();
    };
    progress.step = [phase](uint64_t done) {
        if (phase->step)
            phase->step(done);
    };
    // Letting the phase's report go shows its last step, before any box about the phase.
    progress.end = [phase] { *phase = protocol::Progress{}; };
    return progress;
}

QString ByteText(uint8_t byte) {
    return QStringLiteral("0x") +
           QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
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

void TForm1::ReportFailure(const changes::ExchangeFailed &failure) {
    ReportOutcome(failure.result, static_cast<int64_t>(failure.count), Msg::WriteDone);
}

void TForm1::ReportFailure(const backups::StoreError &failure) {
    ShowMsgWith(Msg::BackupNotKept, MsgIcon::Error,
                {QString::fromStdString(failure.Folder()),
                 QString::fromLocal8Bit(failure.Reason().c_str())});
}

bool TForm1::RunChange(const std::function<void()> &change) {
    try {
        change();
    } catch (const changes::ExchangeFailed &e) {
        RefreshBackups(); // one may have been kept before the failure
        ReportFailure(e);
        return false;
    } catch (const backups::StoreError &e) {
        ReportFailure(e);
        return false;
    }
    RefreshBackups();
    return true;
}

backups::Origin TForm1::OriginOf(const char *command) const {
    return backups::Origin{command, FPortName.toStdString(), FDeviceName, Chip.deviceAddress};
}

void TForm1::ChangeChip(const std::vector<formats::MemoryRun> &image, QProgressBar *bar,
                        bool pauseBeforeData, const char *command, Msg success,
                        const QStringList &successDetails) {
    const TWindowOptions chosen = ChosenOptions();
    WindowKeeper keeper(OriginOf(command));
    changes::ChangeRequest request;
    request.chip = Chip;
    request.image = image;
    request.keeper = chosen.BackupBeforeOverwrite ? &keeper : nullptr;
    request.changedOnly = chosen.WriteChangedOnly;
    // Changed runs alone are no proof of the range: the whole of it is read back, unless nothing
    // was written and the read before has just shown the chip holds it.
    request.verify = !chosen.VerifyAfterWrite  ? changes::Verify::None
                     : chosen.WriteChangedOnly ? changes::Verify::WholeRangeIfWritten
                                               : changes::Verify::Written;
    request.job = WindowJob(pauseBeforeData);
    changes::ChangeResult result;
    if (!RunChange([&] { result = changes::Change(*Line, request, PhaseProgress(bar)); }))
        return;
    if (result.differences.count) {
        const changes::Difference &first = result.differences.first.front();
        ShowMsgWith(Msg::VerifyFailed, MsgIcon::Error,
                    {AddressText(first.address), ByteText(first.expected), ByteText(first.read),
                     QString::number(result.differences.count)});
        return;
    }
    ShowMsgWith(success, MsgIcon::Information, successDetails);
}

void TForm1::WriteBytes(int64_t start, const std::vector<uint8_t> &chipBytes,
                        bool pauseBeforeData) {
    ChangeChip({formats::MemoryRun{static_cast<uint32_t>(start), chipBytes}}, ui->pgbSchreiben,
               pauseBeforeData, "write", Msg::WriteDone);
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
    EraseChip(start, count);
}

void TForm1::EraseChip(int64_t start, int64_t count) {
    WindowKeeper keeper(OriginOf("erase"));
    changes::EraseRequest request;
    request.chip = Chip;
    request.start = start;
    request.count = count;
    request.keeper = ChosenOptions().BackupBeforeOverwrite ? &keeper : nullptr;
    request.job = WindowJob();
    if (RunChange([&] { changes::Erase(*Line, request, PhaseProgress(ui->pgbLoeschen)); }))
        ShowMsg(Msg::EraseDone, MsgIcon::Information);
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

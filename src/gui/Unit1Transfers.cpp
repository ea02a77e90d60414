// Read, write and erase as the buttons run them: entry checks, one exchange with the adapter,
// progress after every byte or reply, and one message for the outcome.

#include "gui/Unit1.h"

#include "config/TextCodec.h"
#include "hexfile/HexDump.h"
#include "operations/DumpStamp.h"
#include "ui_Unit1.h"

namespace {

// The window refuses input from the first step to the last, also when something throws.
class BusyWindow {
public:
    explicit BusyWindow(QWidget *window) : FWindow(window) { FWindow->setEnabled(false); }
    ~BusyWindow() {
        FWindow->setEnabled(true);
        QCoreApplication::processEvents();
    }
    BusyWindow(const BusyWindow &) = delete;
    BusyWindow &operator=(const BusyWindow &) = delete;

private:
    QWidget *FWindow;
};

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

QString TooLongText(uint32_t limit) {
    return QStringLiteral("One transfer carries at most %1 bytes. Split the job into parts.")
        .arg(limit);
}

} // namespace

protocol::FrameArgs TForm1::Frame(int64_t start, int64_t count) const {
    protocol::FrameArgs args;
    args.deviceAddress = Epromadresse;
    args.bank = Banksize;
    args.start = start;
    args.count = count;
    return args;
}

void TForm1::ReportOutcome(protocol::Outcome outcome, int successMessage) {
    switch (outcome) {
    case protocol::Outcome::Success:
        ShowMsg(successMessage, MsgIcon::Information);
        break;
    case protocol::Outcome::AdapterError:
        ShowDeviceError();
        break;
    case protocol::Outcome::Timeout:
        ShowTimeout();
        break;
    }
}

void TForm1::btnLesenClick() {
    BusyWindow busy(this);
    const std::string startText = Text(ui->edtAbAdresseLesen);
    const std::string countText = Text(ui->edtAnzahlBytesLesen);
    int64_t start = 0, count = 0;
    if (!DecimalValue(startText, start) || !DecimalValue(countText, count) || count == 0) {
        ShowMissingInput();
        return;
    }
    if (!FitsChip(start, count, Speichergroesse)) {
        ShowMsg(8, MsgIcon::Error);
        return;
    }
    if (count > protocol::MaxTransfer) {
        ShowErrorBox(TooLongText(protocol::MaxTransfer));
        return;
    }
    Port->Purge();
    std::vector<uint8_t> chipBytes;
    protocol::Progress progress;
    progress.begin = [this, count] {
        ui->pgbLesen->setMaximum(static_cast<int>(count));
        ui->pgbLesen->setValue(0);
    };
    progress.step = [this](uint32_t done) {
        ui->pgbLesen->setValue(static_cast<int>(done));
        Pump();
    };
    const protocol::Outcome outcome = protocol::ReadExchange(
        *Port, Frame(start, count), static_cast<uint32_t>(count), chipBytes, progress);
    if (outcome != protocol::Outcome::Success) {
        ShowTimeout();
        return;
    }
    const DumpStamp stamp = DumpStampNow();
    const std::string dump = FormatHexDump(startText, countText, chipBytes.data(), chipBytes.size(),
                                           stamp.date, stamp.time);
    ui->txtHexLesen->setPlainText(ShownDump(dump)); // also scrolls to the first line
    ui->btnSpeichern->setEnabled(true);
    ShowMsg(19, MsgIcon::Information);
}

void TForm1::btnKomplettLesenClick() {
    ui->edtAbAdresseLesen->setText(QStringLiteral("0"));
    ui->edtAnzahlBytesLesen->setText(QString::number(Speichergroesse));
    btnLesenClick();
    ui->edtAbAdresseLesen->clear();
    ui->edtAnzahlBytesLesen->clear();
}

void TForm1::WriteBytes(const std::vector<uint8_t> &chipBytes, bool pauseBeforeData) {
    int64_t start = 0;
    DecimalValue(Text(ui->edtSpeicheradresse), start);
    protocol::Progress progress;
    progress.begin = [this, &chipBytes] {
        ui->pgbSchreiben->setMaximum(static_cast<int>(chipBytes.size()));
        ui->pgbSchreiben->setValue(0);
    };
    progress.step = [this](uint32_t done) {
        ui->pgbSchreiben->setValue(static_cast<int>(done));
        Pump();
    };
    ReportOutcome(protocol::WriteExchange(
                      *Port, Frame(start, static_cast<int64_t>(chipBytes.size())), chipBytes.data(),
                      static_cast<uint32_t>(chipBytes.size()), pauseBeforeData, progress),
                  18);
}

void TForm1::btnMehrereBytesSchreibenClick() {
    BusyWindow busy(this);
    Port->Purge();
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
            ShowMsg(2, MsgIcon::Error);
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
            const QString c = QString::fromUcs4(&code, 1);
            ShowErrorBox(QStringLiteral("The character \"%1\" at position %2 has no single-byte "
                                        "code (Windows-1252). Nothing was written.")
                             .arg(c)
                             .arg(bad + 1));
            return;
        }
        chipBytes.assign(bytes.begin(), bytes.end());
    }
    if (chipBytes.size() >= FileTableSize) {
        ShowErrorBox(TooLongText(FileTableSize - 1));
        return;
    }
    StringByteCount = static_cast<uint16_t>(chipBytes.size());
    int64_t start = 0;
    DecimalValue(Text(ui->edtSpeicheradresse), start);
    if (!FitsChip(start, StringByteCount, Speichergroesse)) {
        ShowMsg(3, MsgIcon::Error);
        return;
    }
    WriteBytes(chipBytes, false);
}

void TForm1::btnHexDateiSchreibenClick() {
    BusyWindow busy(this);
    Port->Purge();
    if (ui->edtSpeicheradresse->text().isEmpty()) {
        ShowMissingInput();
        return;
    }
    int64_t start = 0;
    DecimalValue(Text(ui->edtSpeicheradresse), start);
    if (!FitsChip(start, FileByteCount, Speichergroesse)) {
        ShowMsg(7, MsgIcon::Error);
        return;
    }
    std::vector<uint8_t> chipBytes(FileBytes.begin(), FileBytes.begin() + FileByteCount);
    WriteBytes(chipBytes, true);
}

void TForm1::btnBereichLoeschenClick() {
    BusyWindow busy(this);
    Port->Purge();
    int64_t start = 0, count = 0;
    if (!DecimalValue(Text(ui->edtAbAdresseLoeschen), start) ||
        !DecimalValue(Text(ui->edtAnzahlBytesLoeschen), count) || count == 0) {
        ShowMissingInput();
        return;
    }
    if (!FitsChip(start, count, Speichergroesse)) {
        ShowMsg(10, MsgIcon::Error);
        return;
    }
    if (count > protocol::MaxTransfer) {
        ShowErrorBox(TooLongText(protocol::MaxTransfer));
        return;
    }
    protocol::Progress progress;
    progress.begin = [this, count] {
        ui->pgbLoeschen->setMaximum(static_cast<int>(count));
        ui->pgbLoeschen->setValue(0);
        Pump();
    };
    progress.step = [this](uint32_t done) {
        ui->pgbLoeschen->setValue(static_cast<int>(done));
        Pump();
    };
    ReportOutcome(
        protocol::EraseExchange(*Port, Frame(start, count), static_cast<uint32_t>(count), progress),
        20);
}

void TForm1::btnKomplettLoeschenClick() {
    if (ShowMsg(11, MsgIcon::Warning, MsgButtons::YesNo) == MsgAnswer::Yes) {
        ui->edtAbAdresseLoeschen->setText(QStringLiteral("0"));
        ui->edtAnzahlBytesLoeschen->setText(QString::number(Speichergroesse));
        btnBereichLoeschenClick();
    }
    ui->edtAbAdresseLoeschen->clear();
    ui->edtAnzahlBytesLoeschen->clear();
}

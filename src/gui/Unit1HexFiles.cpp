// Save the read dump; load a dump, Intel HEX, S-record or binary file for the loaded-file write;
// show a loaded file's text.

#include "Unit1.h"

#include "DumpImage.h"
#include "FileImage.h"
#include "Files.h"
#include "HexDump.h"
#include "TextCodec.h"
#include "TextFile.h"
#include "Unit3.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString HexFilter = QStringLiteral("HEX-Datei(*.hex)");
// The dump first, as the save writes it; then the formats the command line reads as well.
const QString OpenFilter = HexFilter + QStringLiteral(";;Intel HEX(*.hex *.ihx *.ihex)"
                                                      ";;S-Record(*.s19 *.s28 *.s37 *.srec *.mot)"
                                                      ";;Binärdatei(*.bin);;Alle Dateien(*)");

// Past any address a record can name: the image is read where its file puts it, and the window's
// own checks say what does not fit.
constexpr int64_t AnyAddress = int64_t{1} << 32;

// The format the command line reads the file in: a name that says its format decides, else the
// content. Where that is the dump, no format at all, or nothing (an empty or missing file), the
// window's own loose dump reader takes the text, as it took every file before.
formats::FileFormat WindowFormat(const QString &fileName, const std::string &content) {
    using formats::FileFormat;
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (content.empty())
        return FileFormat::Dump;
    if (suffix == QLatin1String("bin"))
        return FileFormat::Binary;
    const FileFormat named = formats::FormatFromFileName(QFile::encodeName(fileName).toStdString());
    if (named == FileFormat::IntelHex || named == FileFormat::SRecord)
        return named;
    try {
        const FileFormat found = formats::DetectFormat(content);
        // A .hex file is text: bytes that are none still go to the dump reader.
        return suffix == QLatin1String("hex") && found == FileFormat::Binary ? FileFormat::Dump
                                                                             : found;
    } catch (const formats::FileFormatError &) {
        return FileFormat::Dump;
    }
}

// The file's bytes: the shown lines, each ending in CR LF as the dump's lines do.
QByteArray FileBytesOf(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.isEmpty())
        lines.clear();
    QString joined;
    for (const QString &line : lines)
        joined += line + QStringLiteral("\r\n");
    return QByteArray::fromStdString(formats::DumpFileBytes(joined.toStdString()));
}

} // namespace

QString AddressText(uint64_t address) {
    return QStringLiteral("0x%1 (%2)")
        .arg(QString::number(address, 16).toUpper().rightJustified(4, QLatin1Char('0')))
        .arg(address);
}

void TForm1::btnSpeichernClick() {
    QString fileName;
    for (;;) {
        fileName = FDialogs.SaveFileName(this, HexFilter, QStringLiteral("hex"));
        if (fileName.isEmpty())
            return;
        if (!QFileInfo::exists(fileName) ||
            ShowMsg(Msg::OverwriteFile, MsgIcon::Information, MsgButtons::YesNo) == MsgAnswer::Yes)
            break;
    }
    // Written beside the target and renamed over it, so a failed save leaves the old file whole.
    // A file the user may write in a folder the user may not is written in place instead.
    const QByteArray bytes = FileBytesOf(ui->txtHexLesen->toPlainText());
    try {
        platform::OutputFile file(QFile::encodeName(fileName).toStdString());
        file.Commit(bytes.toStdString());
    } catch (const platform::FileError &e) {
        ShowMsgWith(Msg::FileNotSaved, MsgIcon::Error,
                    {QDir::toNativeSeparators(fileName), QString::fromLocal8Bit(e.Reason())});
    }
}

void TForm1::btnHexDateiLadenClick() {
    const QString fileName = FDialogs.OpenFileName(this, OpenFilter);
    if (fileName.isEmpty())
        return;
    std::fill(FileBytes.begin(), FileBytes.end(), 0);
    ui->edtHexDateiSchreiben->setText(QDir::toNativeSeparators(fileName));
    ui->btnHexDateiAnzeigen->setEnabled(true);

    std::string text;
    try {
        text = LoadTextFile(QFile::encodeName(fileName).toStdString(), 0, 0);
    } catch (const std::exception &e) { // cannot open, cannot read, or too large to hold
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
        ui->btnHexDateiSchreiben->setEnabled(false);
        return;
    }

    FileByteCount = 0;
    const formats::FileFormat format = WindowFormat(fileName, text);
    if (format == formats::FileFormat::Dump)
        TakeDump(text);
    else
        TakeImage(text, format, fileName);
}

void TForm1::TakeDump(const std::string &text) {
    HexParseEvents events;
    events.startAddress = [this](int32_t address) {
        ui->edtSpeicheradresse->setText(QString::number(address));
    };
    events.beyondDevice = [this] { ShowMsg(Msg::FileStartOutsideChip, MsgIcon::Error); };
    // The table holds a whole 24C512: 65536 tokens load, one more is too many.
    const HexParseResult result = ParseHexFile(text, Speichergroesse, events, FileTableSize + 1);

    switch (result.outcome) {
    case HexParseOutcome::TooManyBytes:
        RefuseTooManyBytes();
        break;
    case HexParseOutcome::NoBytes:
        ShowMsg(Msg::FileHoldsNoBytes, MsgIcon::Error);
        ui->btnHexDateiAnzeigen->setEnabled(false);
        ui->btnHexDateiSchreiben->setEnabled(false);
        break;
    case HexParseOutcome::UnreadableStartAddress:
        ShowErrorBox(QStringLiteral("\"%1\" is not a valid integer value.")
                         .arg(QString::fromStdString(DecodeToUtf8(result.unreadableField))));
        ui->btnHexDateiSchreiben->setEnabled(false);
        break;
    case HexParseOutcome::BytesFound:
        TakeFileBytes(result.bytes);
        break;
    }
}

// An image is placed where its file says, as the command line places it: its first address goes
// into the start address field, where the dump's Hex= field would. Only one block fits the
// window's single write.
void TForm1::TakeImage(const std::string &text, formats::FileFormat format,
                       const QString &fileName) {
    std::vector<formats::MemoryRun> runs;
    try {
        runs = formats::LoadImage(text, format, AnyAddress);
    } catch (const formats::FileFormatError &e) {
        ShowErrorBox(QStringLiteral("%1 (%2): %3")
                         .arg(QDir::toNativeSeparators(fileName),
                              QString::fromLatin1(formats::FormatName(format)),
                              QString::fromStdString(DecodeToUtf8(e.what()))));
        ui->btnHexDateiSchreiben->setEnabled(false);
        return;
    }
    if (runs.size() > 1) {
        const uint64_t gapStart = runs[0].address + runs[0].bytes.size();
        ShowMsgWith(Msg::FileWithGaps, MsgIcon::Error,
                    {AddressText(gapStart), AddressText(uint64_t{runs[1].address} - 1)});
        ui->btnHexDateiSchreiben->setEnabled(false);
        ui->edtGroesse->setText(QStringLiteral("0"));
        return;
    }
    const formats::MemoryRun &run = runs.front();
    if (run.address < static_cast<uint64_t>(std::max(Speichergroesse, 0)))
        ui->edtSpeicheradresse->setText(QString::number(run.address));
    else
        ShowMsg(Msg::FileStartOutsideChip, MsgIcon::Error);
    if (run.bytes.size() > FileTableSize ||
        run.bytes.size() > static_cast<uint64_t>(std::max(Speichergroesse, 0))) {
        RefuseTooManyBytes();
        return;
    }
    TakeFileBytes(run.bytes);
}

void TForm1::RefuseTooManyBytes() {
    // Beyond a chip larger than the table, the table is what overflowed.
    if (Speichergroesse > static_cast<int32_t>(FileTableSize))
        ShowMsg(Msg::FileLargerThanTable, MsgIcon::Error);
    else
        ShowMsg(Msg::FileLargerThanChip, MsgIcon::Error);
    ui->btnHexDateiAnzeigen->setEnabled(false);
    ui->btnHexDateiSchreiben->setEnabled(false);
    ui->edtGroesse->setText(QStringLiteral("0"));
}

void TForm1::TakeFileBytes(const std::vector<uint8_t> &bytes) {
    FileByteCount = static_cast<uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), FileBytes.begin());
    ui->edtGroesse->setText(QString::number(FileByteCount));
    ui->btnHexDateiSchreiben->setEnabled(true);
}

void TForm1::btnHexDateiAnzeigenClick() {
    auto *viewer = new TfrmDateiAnzeigen(this, ui->edtHexDateiSchreiben->text(),
                                         [this](const QString &error) { ShowErrorBox(error); });
    viewer->show();
}

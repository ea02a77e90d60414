// Save the read dump, load a dump for the loaded-file write, and show a loaded file's text.

#include "Unit1.h"

#include "TextCodec.h"
#include "TextFile.h"
#include "Unit3.h"
#include "HexDump.h"
#include "DumpImage.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

const QString HexFilter = QStringLiteral("HEX-Datei(*.hex)");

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
    // Unbuffered, because a write error that only shows when the buffer is flushed would not
    // stop the rename (seen with a file-size limit).
    // A file the user may write in a folder the user may not is written in place instead.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    const QByteArray bytes = FileBytesOf(ui->txtHexLesen->toPlainText());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        ShowMsgWith(Msg::FileNotSaved, MsgIcon::Error,
                    {QDir::toNativeSeparators(fileName), file.errorString()});
    }
}

void TForm1::btnHexDateiLadenClick() {
    const QString fileName = FDialogs.OpenFileName(this, HexFilter);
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
    HexParseEvents events;
    events.startAddress = [this](int32_t address) {
        ui->edtSpeicheradresse->setText(QString::number(address));
    };
    events.beyondDevice = [this] { ShowMsg(Msg::FileStartOutsideChip, MsgIcon::Error); };
    // The table holds a whole 24C512: 65536 tokens load, one more is too many.
    const HexParseResult result = ParseHexFile(text, Speichergroesse, events, FileTableSize + 1);

    switch (result.outcome) {
    case HexParseOutcome::TooManyBytes:
        // Beyond a chip larger than the table, the table is what overflowed.
        if (Speichergroesse > static_cast<int32_t>(FileTableSize))
            ShowMsg(Msg::FileLargerThanTable, MsgIcon::Error);
        else
            ShowMsg(Msg::FileLargerThanChip, MsgIcon::Error);
        ui->btnHexDateiAnzeigen->setEnabled(false);
        ui->btnHexDateiSchreiben->setEnabled(false);
        ui->edtGroesse->setText(QStringLiteral("0"));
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
        FileByteCount = static_cast<uint32_t>(result.bytes.size());
        std::copy(result.bytes.begin(), result.bytes.end(), FileBytes.begin());
        ui->edtGroesse->setText(QString::number(FileByteCount));
        ui->btnHexDateiSchreiben->setEnabled(true);
        break;
    }
}

void TForm1::btnHexDateiAnzeigenClick() {
    auto *viewer = new TfrmDateiAnzeigen(this, ui->edtHexDateiSchreiben->text(),
                                         [this](const QString &error) { ShowErrorBox(error); });
    viewer->show();
}

// The Backups tab: the choices every change of the chip follows, and the backups of the store
// listed, restored and deleted.

#include "Unit1.h"

#include "AppPaths.h"
#include "DeviceCatalogue.h"
#include "FileError.h"
#include "WindowBackups.h"
#include "ui_Unit1.h"

#include <QDateTime>

namespace {

enum Column { ColNumber, ColTime, ColCommand, ColDevice, ColAddress, ColRange, ColSize, ColCrc };

// The moment in the user's local time; the record's own text when it is no ISO time.
QString LocalTime(const std::string &iso) {
    const QDateTime at = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate);
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                        : QString::fromStdString(iso);
}

QString Hex(int64_t value, int digits) {
    return QStringLiteral("0x") +
           QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// In decimal, as the address and count fields take them.
QString RangeText(const backups::Backup &b) {
    return QStringLiteral("%1-%2").arg(b.start).arg(b.start + b.count - 1);
}

// What the questions about a backup name: its number, time, size and first address.
QStringList Facts(const backups::Backup &b) {
    return {QString::number(b.number), LocalTime(b.time), QString::number(b.count),
            AddressText(static_cast<uint64_t>(b.start))};
}

// Whether the backup would go back onto this chip: the restore's own rule.
QString FromUtf8Title(const std::array<MessageText, MessageCount> &messages, Msg message) {
    return QString::fromStdString(messages[static_cast<size_t>(message) - 1].title);
}

bool OfChip(const backups::Backup &b, const std::string &device, int32_t deviceAddress) {
    try {
        backups::CheckRestore(b, backups::RestoreTarget{device, deviceAddress, {}, {}});
        return true;
    } catch (const backups::Mismatch &) {
        return false;
    }
}

} // namespace

TWindowOptions TForm1::ChosenOptions() const {
    TWindowOptions options;
    options.VerifyAfterWrite = ui->cbxNachSchreibenPruefen->isChecked();
    options.BackupBeforeOverwrite = ui->cbxVorUeberschreibenSichern->isChecked();
    options.WriteChangedOnly = ui->cbxNurGeaendertesSchreiben->isChecked();
    return options;
}

void TForm1::ShowOptions(const TWindowOptions &options) {
    ui->cbxNachSchreibenPruefen->setChecked(options.VerifyAfterWrite);
    ui->cbxVorUeberschreibenSichern->setChecked(options.BackupBeforeOverwrite);
    ui->cbxNurGeaendertesSchreiben->setChecked(options.WriteChangedOnly);
}

// Each backup's bytes are checked against its CRC-32 as it is listed: a few MiB at most, read in
// milliseconds, and a damaged one shows before anyone relies on it.
void TForm1::RefreshBackups() {
    const backups::Store store = WindowBackupStore();
    const bool onlyThisChip = ui->cbxNurDieserChip->isChecked();
    const std::string device = ui->cmbGeraet->currentIndex() < 0
                                   ? std::string()
                                   : ui->cmbGeraet->currentText().toStdString();
    const int32_t deviceAddress =
        chipjobs::ChipOf(Device,
                         {ui->cbxE2->isChecked(), ui->cbxE1->isChecked(), ui->cbxE0->isChecked()})
            .deviceAddress;
    const uint64_t selected = SelectedBackup() ? SelectedBackup()->number : 0;
    FListed.clear();
    FIntact.clear();
    ui->lvwSicherungen->clear();
    for (const backups::Backup &b : store.List()) {
        if (onlyThisChip && !OfChip(b, device, deviceAddress))
            continue;
        bool intact = true;
        try {
            store.Load(b);
        } catch (const std::exception &) { // damaged, or its bytes cannot be read
            intact = false;
        }
        // Whether its bytes match the CRC-32 its record names; the number in the tooltip.
        const QString crc = intact ? QStringLiteral("\u2713") : QStringLiteral("\u2717");
        auto *row = new QTreeWidgetItem(ui->lvwSicherungen);
        row->setText(ColNumber, QString::number(b.number));
        row->setText(ColTime, LocalTime(b.time));
        row->setText(ColCommand, QString::fromStdString(b.command));
        row->setText(ColDevice, QString::fromStdString(b.device));
        row->setText(ColAddress, Hex(b.deviceAddress, 2));
        row->setText(ColRange, RangeText(b));
        row->setText(ColSize, QString::number(b.count));
        row->setText(ColCrc, crc);
        row->setToolTip(ColCrc,
                        intact ? Hex(b.crc, 8) : FromUtf8Title(Messages, Msg::BackupDamaged));
        row->setTextAlignment(ColCrc, Qt::AlignHCenter | Qt::AlignVCenter);
        for (int c : {ColNumber, ColSize})
            row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        FListed.push_back(b);
        FIntact.push_back(intact);
        if (b.number == selected)
            ui->lvwSicherungen->setCurrentItem(row);
    }
    UpdateBackupButtons();
}

// Restore and delete need a backup picked, and a damaged one cannot be restored.
void TForm1::UpdateBackupButtons() {
    const backups::Backup *picked = ui->btnSchliesseCOM->isEnabled() ? SelectedBackup() : nullptr;
    ui->btnWiederherstellen->setEnabled(picked &&
                                        FIntact[static_cast<size_t>(picked - FListed.data())]);
    ui->btnSicherungLoeschen->setEnabled(picked != nullptr);
}

const backups::Backup *TForm1::SelectedBackup() const {
    const int row = ui->lvwSicherungen->indexOfTopLevelItem(ui->lvwSicherungen->currentItem());
    return row >= 0 && static_cast<size_t>(row) < FListed.size()
               ? &FListed[static_cast<size_t>(row)]
               : nullptr;
}

void TForm1::btnWiederherstellenClick() {
    BusyScope busy(this);
    if (!SelectedBackup())
        return;
    const backups::Backup backup = *SelectedBackup();
    try {
        backups::CheckRestore(backup,
                              backups::RestoreTarget{FDeviceName, Chip.deviceAddress, {}, {}});
    } catch (const backups::Mismatch &) {
        ShowMsgWith(Msg::BackupOfAnotherChip, MsgIcon::Error,
                    {QString::number(backup.number), QString::fromStdString(backup.device),
                     Hex(backup.deviceAddress, 2), QString::fromStdString(FDeviceName),
                     Hex(Chip.deviceAddress, 2)});
        return;
    }
    if (RangeRefused(backup.start, backup.count, Msg::FileBeyondChip))
        return;
    if (ShowMsgWith(Msg::RestoreBackup, MsgIcon::Warning, Facts(backup), MsgButtons::YesNo) !=
        MsgAnswer::Yes)
        return;
    std::vector<uint8_t> bytes;
    try {
        bytes = WindowBackupStore().Load(backup);
    } catch (const backups::Damaged &e) {
        ShowMsgWith(Msg::BackupDamaged, MsgIcon::Error,
                    {QString::number(backup.number), QString::fromStdString(e.File())});
        RefreshBackups();
        return;
    } catch (const platform::FileError &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
        return;
    }
    ChangeChip({formats::MemoryRun{static_cast<uint32_t>(backup.start), bytes}}, ui->pgbSicherungen,
               true, "restore", Msg::RestoreDone, {QString::number(backup.number)});
}

void TForm1::btnSicherungLoeschenClick() {
    if (!SelectedBackup())
        return;
    const backups::Backup backup = *SelectedBackup();
    if (ShowMsgWith(Msg::DeleteBackup, MsgIcon::Warning, Facts(backup), MsgButtons::YesNo) !=
        MsgAnswer::Yes)
        return;
    try {
        WindowBackupStore().Remove(backup);
    } catch (const backups::StoreError &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.Reason().c_str()));
    }
    RefreshBackups();
}

void TForm1::btnOrdnerOeffnenClick() {
    const backups::Store store = WindowBackupStore();
    try {
        store.CheckFolder(); // made when missing, so there is a folder to show
    } catch (const backups::StoreError &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
        return;
    }
    const QString folder = QString::fromStdString(store.Folder());
    if (!FDialogs.OpenFolder(folder))
        ShowErrorBox(QStringLiteral("No file manager could be started to show %1.").arg(folder));
}

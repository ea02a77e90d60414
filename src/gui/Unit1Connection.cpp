// Connect and disconnect: the port opens and closes, the configuration row and the work controls
// swap their states. No byte is exchanged with the adapter here; connecting only listens, when
// the port's journal says an exchange of a process that has ended was cut off.

#include "Unit1.h"

#include "AppPaths.h"
#include "DeviceCatalogue.h"
#include "ProductionRun.h"
#include "SettingsStore.h"
#include "ui_Unit1.h"

#include <QFile>

void TForm1::btnOeffneCOMClick() {
    const QString portName =
        ui->cmbComport->currentIndex() < 0 ? QString() : ui->cmbComport->currentText();
    // The configuration row stays locked while connected, so the chip is fixed until disconnect.
    Chip = chipjobs::ChipOf(
        Device, {ui->cbxE2->isChecked(), ui->cbxE1->isChecked(), ui->cbxE0->isChecked()});
    Epromadresse = Chip.deviceAddress;
    Line->KeepJournalIn(QFile::encodeName(JournalDirectory()).toStdString());
    if (!Line->Open(settings::PortDevice(portName).toStdString())) {
        ShowMsg(Msg::PortNotOpened, MsgIcon::Error);
        return;
    }
    if (!AcceptPortJournal()) {
        Line->Close();
        return;
    }
    Line->ProveQuiet(); // so the first command need not wait for the quiet line again
    FDeviceName = ui->cmbGeraet->currentIndex() < 0 ? std::string()
                                                    : ui->cmbGeraet->currentText().toStdString();
    FPortName = portName;
    ApplyConnectedState(true);
    RefreshBackups();
    ui->rbnHEX->setChecked(true); // runs rbnHEXClick when it was not checked before
    AsciiMode = false;
    ui->pgbLesen->setValue(0);
    ui->pgbSchreiben->setValue(0);
}

// After a cut-off read or erase the check has waited until the adapter finished. A write cut off
// in its data leaves the adapter taking every frame as data: only the user, having switched it
// off and on, may let the window connect.
bool TForm1::AcceptPortJournal() {
    chipjobs::JournalCheck check = Line->CheckJournal(false);
    if (check.finding == chipjobs::JournalFinding::CutOffWrite) {
        const chipjobs::JournalRecord &r = check.record;
        QStringList details(5, QStringLiteral("?"));
        if (!r.unreadable)
            details = {QString::number(r.count), QString::number(r.start),
                       QString::number(r.confirmed),
                       QString::number(r.start + static_cast<int64_t>(r.confirmed)),
                       QString::number(r.start + static_cast<int64_t>(r.count) - 1)};
        const int number = static_cast<int>(Msg::CutOffWrite);
        const MessageText &m = Messages[static_cast<size_t>(number - 1)];
        const QString text = QString::fromStdString(m.text).arg(details[0], details[1], details[2],
                                                                details[3], details[4]);
        if (FDialogs.ShowMessage(this, number, QString::fromStdString(m.title), text,
                                 MsgIcon::Warning, MsgButtons::YesNo) != MsgAnswer::Yes)
            return false;
        check = Line->CheckJournal(true);
    }
    if (check.finding == chipjobs::JournalFinding::LineBusy) {
        ShowMsg(Msg::AdapterStillSending, MsgIcon::Error);
        return false;
    }
    return true;
}

void TForm1::btnSchliesseCOMClick() {
    CloseConnection();
}

void TForm1::CloseConnection() {
    Line->Close();
    // Emptying runs the entry rules; the string rule enables the write button for a moment, so the
    // controls are switched only afterwards.
    for (QLineEdit *e : {ui->edtSpeicheradresse, ui->edtMehrereBytesSchreiben,
                         ui->edtHexDateiSchreiben, ui->edtAbAdresseLesen, ui->edtAnzahlBytesLesen,
                         ui->edtAbAdresseLoeschen, ui->edtAnzahlBytesLoeschen})
        e->clear();
    ui->txtHexLesen->clear();
    ui->edtGroesse->clear();
    ApplyConnectedState(false);
    // An auto-exclusive radio button cannot be unchecked directly.
    ui->rbnASCII->setAutoExclusive(false);
    ui->rbnASCII->setChecked(false);
    ui->rbnASCII->setAutoExclusive(true);
    ui->pgbLesen->setValue(0);
    ui->pgbSchreiben->setValue(0);
}

void TForm1::ApplyConnectedState(bool connected) {
    const bool configuration = !connected;
    const QList<QWidget *> configurationRow = {ui->cmbComport, ui->btnOeffneCOM, ui->cmbGeraet,
                                               ui->cbxE2,      ui->cbxE1,        ui->cbxE0};
    for (QWidget *w : configurationRow)
        w->setEnabled(configuration);
    ui->btnSchliesseCOM->setEnabled(connected);

    // Work controls that both commands switch.
    const QList<QWidget *> work = {ui->lblSpeicheradresse,
                                   ui->edtSpeicheradresse,
                                   ui->lblMaxBytesSchreiben,
                                   ui->edtMaxBytesSchreiben,
                                   ui->lblBytes2,
                                   ui->lblHEX2,
                                   ui->edtMehrereBytesSchreiben,
                                   ui->lblGroesse2,
                                   ui->edtGroesse2,
                                   ui->lblbytes3,
                                   ui->rbnHEX,
                                   ui->rbnASCII,
                                   ui->btnMehrereBytesSchreiben,
                                   ui->lblPfad,
                                   ui->edtHexDateiSchreiben,
                                   ui->btnHexDateiLaden,
                                   ui->lblGroesse,
                                   ui->lblBytes,
                                   ui->edtGroesse,
                                   ui->pgbSchreiben,
                                   ui->lblAbAdresseLesen,
                                   ui->lblAnzahlBytesLesen,
                                   ui->edtAbAdresseLesen,
                                   ui->edtAnzahlBytesLesen,
                                   ui->btnLesen,
                                   ui->btnKomplettLesen,
                                   ui->txtHexLesen,
                                   ui->pgbLesen,
                                   ui->lblAbAdresseLoeschen,
                                   ui->lblAnzahlBytesLoeschen,
                                   ui->edtAbAdresseLoeschen,
                                   ui->edtAnzahlBytesLoeschen,
                                   ui->btnBereichLoeschen,
                                   ui->btnKomplettLoeschen,
                                   ui->cbxNachSchreibenPruefen,
                                   ui->cbxVorUeberschreibenSichern,
                                   ui->cbxNurGeaendertesSchreiben,
                                   ui->cbxNurDieserChip,
                                   ui->lvwSicherungen,
                                   ui->btnOrdnerOeffnen};
    for (QWidget *w : work)
        w->setEnabled(connected);
    UpdateBackupButtons();
    if (!connected)
        FProduction.reset(); // a batch lives on one connection; its counter keeps its numbers
    ApplyBatchState();
    // Enabled only by a load or a completed read; disconnect switches them off.
    if (!connected) {
        ui->btnHexDateiAnzeigen->setEnabled(false);
        ui->btnHexDateiSchreiben->setEnabled(false);
        ui->btnSpeichern->setEnabled(false);
    }
}

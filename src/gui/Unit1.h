#pragma once
// The main window: configuration row, the Write, Read and Erase tabs, and the Backups tab with
// the choices every change of the chip follows. Handlers read their entries, call into the layers
// below and show the outcome.

#include "BackupStore.h"
#include "ChangeJob.h"
#include "ChipJobs.h"
#include "DeviceState.h"
#include "Dialogs.h"
#include "FileImage.h"
#include "LanguageTable.h"
#include "SettingsStore.h"
#include "uCOMPort.h"

#include <QCoreApplication>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ui {
class TForm1;
}
class QLineEdit;
class QProgressBar;
struct TProductionRun;

// "0x0010 (16)": in hexadecimal as files and dumps give addresses, in decimal as the fields take
// them.
QString AddressText(uint64_t address);

class TForm1 : public QWidget, public TDeviceState {
    Q_OBJECT
public:
    explicit TForm1(TDialogs &dialogs, QWidget *parent = nullptr);
    ~TForm1() override;

    Ui::TForm1 *ui;
    std::unique_ptr<TComPort> Port;
    std::unique_ptr<chipjobs::AdapterLine> Line;    // Port as the operations drive it
    std::array<MessageText, MessageCount> Messages; // message N is Messages[N - 1]

    // Start-up and shut-down.
    void FormCreate();
    void FormDestroy();

    // Configuration row.
    void cmbGeraetChanged();
    void cmbSpracheChanged();
    void btnOeffneCOMClick();
    void btnSchliesseCOMClick();
    void CloseConnection();

    // Transfers.
    void btnLesenClick();
    void btnKomplettLesenClick();
    void btnMehrereBytesSchreibenClick();
    void btnHexDateiSchreibenClick();
    void btnBereichLoeschenClick();
    void btnKomplettLoeschenClick();

    // Backups tab.
    TWindowOptions ChosenOptions() const;
    void ShowOptions(const TWindowOptions &options);
    void RefreshBackups();
    void btnWiederherstellenClick();
    void btnSicherungLoeschenClick();
    void btnOrdnerOeffnenClick();

    // Production tab.
    void btnAbbildLadenClick();
    void btnListeLadenClick();
    void btnProtokollWaehlenClick();
    void btnChargeStartenClick();
    void btnNaechsterChipClick();
    void btnChargeStoppenClick();

    // Hex files.
    void btnSpeichernClick();
    void btnHexDateiLadenClick();
    void btnHexDateiAnzeigenClick();

    // Entry rules.
    QString FilterHexDigits(const QString &text);
    QString FilterDecimalDigits(const QString &text);
    void SpeicheradresseChanged();
    void edtAbAdresseLesenChanged();
    void edtAnzahlBytesLesenChanged();
    void edtAbAdresseLoeschenChanged();
    void edtAnzahlBytesLoeschenChanged();
    void edtMehrereBytesSchreibenChanged();
    void rbnHEXClick();
    void rbnASCIIClick();

    // Message table.
    MsgAnswer ShowMsg(Msg message, MsgIcon icon, MsgButtons buttons = MsgButtons::Ok);
    // A message whose text holds %1, %2, ... (up to %5) for these details.
    MsgAnswer ShowMsgWith(Msg message, MsgIcon icon, const QStringList &details,
                          MsgButtons buttons = MsgButtons::Ok);
    void ShowDeviceError();
    void ShowMissingInput();
    void ShowTimeout();
    void ShowErrorBox(const QString &text);

protected:
    // Ignored while an operation runs, as a disabled window ignores it on Windows: the transfer
    // must not go on hidden, its outcome box closing with the window.
    void closeEvent(QCloseEvent *event) override;

private:
    class BusyScope; // disables the window for an operation, on every path
    void UpdateBackupButtons();
    // The production tab's controls as the connection and the batch under way allow.
    void ApplyBatchState();
    void EndBatch();
    std::unique_ptr<TProductionRun> PrepareBatch();
    bool OpenPoolBatch(TProductionRun &run, const std::string &address, const std::string &logPath,
                       const std::optional<int64_t> &count);
    void ShowBatchProgress();
    TDialogs &FDialogs;
    bool FBusy = false;
    std::string FDeviceName;                     // the catalogue name of the chip connected
    QString FPortName;                           // the port connected, as the list names it
    std::vector<backups::Backup> FListed;        // the rows of the backup list, in their order
    std::vector<bool> FIntact;                   // for each row: its bytes match its CRC-32
    QString FImageFile, FListFile;               // the production tab's files, as picked
    std::unique_ptr<TProductionRun> FProduction; // the batch under way, if any

    void WireEvents();
    void ApplyConnectedState(bool connected);
    bool AcceptPortJournal();
    // `count`: the bytes the job was to move, for the boxes that say how far it got.
    void ReportOutcome(const chipjobs::JobResult &result, int64_t count, Msg success);
    // A write of `image` as the Backups tab's choices ask: the chip's bytes read and kept first,
    // only what changed written, then read back and compared. `success` (with its details) when
    // the chip holds the image.
    void ChangeChip(const std::vector<formats::MemoryRun> &image, QProgressBar *bar,
                    bool pauseBeforeData, const char *command, Msg success,
                    const QStringList &successDetails = {});
    // An erase of the range, kept first when the choice asks for it.
    void EraseChip(int64_t start, int64_t count);
    // Runs a change job and refreshes the backup list; false, with the failure shown as a box,
    // when the job failed.
    bool RunChange(const std::function<void()> &change);
    // The change job's failures as boxes.
    void ReportFailure(const changes::ExchangeFailed &failure);
    void ReportFailure(const backups::StoreError &failure);
    backups::Origin OriginOf(const char *command) const;
    const backups::Backup *SelectedBackup() const;
    bool RangeRefused(int64_t start, int64_t count, Msg beyondChip);
    void StartAddressRule(QLineEdit *field, QLineEdit *derived);
    void CountRule(QLineEdit *field);
    void WriteBytes(int64_t start, const std::vector<uint8_t> &data, bool pauseBeforeData);
    // The loaded file's text as the window's dump, or as an image of another format.
    void TakeDump(const std::string &text);
    void TakeImage(const std::string &text, formats::FileFormat format, const QString &fileName);
    void RefuseTooManyBytes();
    void TakeFileBytes(const std::vector<uint8_t> &bytes);
};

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

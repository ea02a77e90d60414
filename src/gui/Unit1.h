#pragma once
// The main window: configuration row, and the Write, Read and Erase tabs. Handlers read their
// entries, call into the layers below and show the outcome.

#include "LanguageTable.h"
#include "Dialogs.h"
#include "ChipJobs.h"
#include "DeviceState.h"
#include "FileImage.h"
#include "uCOMPort.h"

#include <QWidget>
#include <array>
#include <memory>

namespace Ui {
class TForm1;
}
class QLineEdit;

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
    // A message whose text holds %1, %2, ... for these details.
    void ShowMsgWith(Msg message, MsgIcon icon, const QStringList &details);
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
    TDialogs &FDialogs;
    bool FBusy = false;

    void WireEvents();
    void ApplyConnectedState(bool connected);
    bool AcceptPortJournal();
    // `count`: the bytes the job was to move, for the boxes that say how far it got.
    void ReportOutcome(const chipjobs::JobResult &result, int64_t count, Msg success);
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

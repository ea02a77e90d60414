#pragma once
// The main window: configuration row, and the Write, Read and Erase tabs. Handlers read their
// entries, call into the layers below and show the outcome.

#include "config/LanguageTable.h"
#include "gui/Dialogs.h"
#include "operations/DeviceState.h"
#include "protocol/Protocol.h"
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
    std::array<MessageText, 20> Messages; // message N is Messages[N - 1]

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
    MsgAnswer ShowMsg(int number, MsgIcon icon, MsgButtons buttons = MsgButtons::Ok);
    void ShowDeviceError();
    void ShowMissingInput();
    void ShowTimeout();
    void ShowErrorBox(const QString &text);

private:
    TDialogs &FDialogs;

    void WireEvents();
    void ApplyConnectedState(bool connected);
    void ReportOutcome(protocol::Outcome outcome, int successMessage);
    void StartAddressRule(QLineEdit *field, QLineEdit *derived);
    void CountRule(QLineEdit *field);
    protocol::FrameArgs Frame(int64_t start, int64_t count) const;
    void WriteBytes(const std::vector<uint8_t> &data, bool pauseBeforeData);
    static void Pump();
};

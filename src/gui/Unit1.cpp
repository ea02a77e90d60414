/*
 * Runs the main window from start-up to shut-down and gives the other handlers their base: the
 * chosen device, the caption language and the message boxes. The constructor builds the widgets,
 * connects their signals and then lets FormCreate restore the stored settings, while FormDestroy
 * closes the port and stores them again. Picking a device or a language reads its configuration
 * file afresh and refills shared state: Device, Speichergroesse and Banksize for the one,
 * LanguageText and Messages for the other. ShowMsg and ShowMsgWith draw their texts from Messages,
 * so cmbSpracheChanged must have run before a box can show its wording.
 */
#include "Unit1.h"

#include "AppPaths.h"
#include "Catalogue.h"
#include "DeviceCatalogue.h"
#include "IniFile.h"
#include "ProductionRun.h"
#include "Sections.h"
#include "SettingsStore.h"
#include "TextCodec.h"
#include "TextFile.h"
#include "WindowLook.h"
#include "ui_Unit1.h"

#include <QGroupBox>
#include <QShortcut>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

QString FromUtf8(const std::string &text) {
    return QString::fromStdString(text);
}

// A configuration file's text as UTF-8, decided for the whole file: valid UTF-8 stays, anything
// else is Windows-1252. A file that exists but cannot be read throws.
std::string ConfigText(const char *name) {
    return DecodeToUtf8(LoadTextFile(EncodedConfigFilePath(QString::fromLatin1(name)), 0, 0));
}

// For lookups, which report nothing: a file that cannot be read gives every default.
std::string ConfigTextOrNone(const char *name) {
    try {
        return ConfigText(name);
    } catch (const std::exception &) {
        return std::string();
    }
}

// With nothing selected the name is empty; the lookups in cmbGeraetChanged and cmbSpracheChanged
// still run with it.
std::string SectionOf(const QComboBox *list) {
    return list->currentIndex() < 0 ? std::string() : list->currentText().toStdString();
}

// Fills a list from a configuration file's sections behind its placeholder; returns whether any
// section was found. The stored index selects an entry when it is in range.
bool FillList(QComboBox *list, const char *fileName, int32_t stored) {
    // Read with the throwing variant: an unreadable file ends FormCreate here, and the constructor
    // shows the reason in a box.
    const std::vector<std::string> names = ListSections(ConfigText(fileName));
    for (const std::string &name : names)
        list->addItem(FromUtf8(name));
    // A count of 1 means only the placeholder is there. It stays as the visible entry, and the
    // caller decides what has to be disabled.
    if (list->count() < 2)
        return false;
    // The placeholder goes before the stored index is applied, so indexes count sections from 0.
    // With three sections the list shrinks from 4 to 3 entries: a stored 2 picks the third, while
    // a stored 3 is out of range and falls back to the first.
    list->removeItem(0);
    // A negative index was stored when nothing was selected, and that state is restored as it was.
    if (stored < 0)
        list->setCurrentIndex(-1);
    else
        list->setCurrentIndex(stored < list->count() ? stored : 0);
    return true;
}

} // namespace

TForm1::TForm1(TDialogs &dialogs, QWidget *parent)
    : QWidget(parent), ui(new Ui::TForm1), FDialogs(dialogs) {
    // The widgets must exist before the look and the connections touch them. Signals are connected
    // before FormCreate, so values it sets already pass through the connected rules.
    ui->setupUi(this);
    ApplyMainWindowLook(this, *ui);
    WireEvents();
    try {
        // The failure is shown with ShowErrorBox, which takes its text directly: the message table
        // may not be filled yet when a step in here throws.
        FormCreate();
    } catch (const std::exception &e) {
        // The window opens in the state reached so far.
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}

TForm1::~TForm1() {
    // FormDestroy reads the widgets through ui, so it has to run before ui is deleted. The widgets
    // themselves are children of the window and go with the QWidget base.
    FormDestroy();
    delete ui;
}

void TForm1::FormCreate() {
    // Line is built on a reference to *Port, so Port is created first; FormDestroy releases them
    // in the reverse order.
    Port = std::make_unique<TComPort>();
    Line = std::make_unique<chipjobs::AdapterLine>(*Port);

    const TStoredSettings stored = settings::Restore();
    ui->cmbComport->setCurrentIndex(
        stored.Comport >= 0 && stored.Comport < ui->cmbComport->count() ? stored.Comport : -1);
    // The pins are ticked before cmbGeraetChanged runs below, because that call takes the current
    // ticks and keeps what the device offers.
    ui->cbxE2->setChecked(stored.E2);
    ui->cbxE1->setChecked(stored.E1);
    ui->cbxE0->setChecked(stored.E0);

    // The language comes before the device list, so the captions and messages are in place if
    // reading device.ini throws.
    FillList(ui->cmbSprache, "language.ini", stored.Sprache);
    // The lists are connected through activated, which Qt emits for a user's pick but not for
    // setCurrentIndex, so the handler is called by hand here and again for the device.
    cmbSpracheChanged();
    SizeWarningShown = false;

    if (!FillList(ui->cmbGeraet, "device.ini", stored.Geraet))
        ui->btnOeffneCOM->setEnabled(false);
    // Called even when no device was found: the lookup then fails and Device takes its defaults.
    cmbGeraetChanged();
    SizeWarningShown = false;
    ShowOptions(settings::RestoreOptions());
    // The command line's stamp formats; any other it takes may be typed.
    ui->cmbFormat->addItems({QStringLiteral("u32le"), QStringLiteral("u32be"),
                             QStringLiteral("u16le"), QStringLiteral("u16be"),
                             QStringLiteral("u64le"), QStringLiteral("u64be"), QStringLiteral("u8"),
                             QStringLiteral("dec:8"), QStringLiteral("hex:8")});
}

void TForm1::FormDestroy() {
    if (!Port)
        return; // already shut down
    try {
        // The port is closed while Line still exists, then Line goes before the Port it refers to.
        // The empty Port afterwards marks the shut-down as done, so a second call returns at the
        // top.
        Port->Close();
        Line.reset();
        Port.reset();
        TStoredSettings values;
        // With nothing selected this is -1, which FormCreate turns back into an empty selection.
        values.Comport = ui->cmbComport->currentIndex();
        values.E2 = ui->cbxE2->isChecked();
        values.E1 = ui->cbxE1->isChecked();
        values.E0 = ui->cbxE0->isChecked();
        values.Geraet = ui->cmbGeraet->currentIndex();
        values.Sprache = ui->cmbSprache->currentIndex();
        settings::Store(values);
        settings::StoreOptions(ChosenOptions());
    } catch (const std::exception &e) {
        ShowMsgWith(Msg::SettingsNotSaved, MsgIcon::Error, {QString::fromLocal8Bit(e.what())});
    }
}

// device.ini is read on every pick: an edit made while the window is open counts from the next.
void TForm1::cmbGeraetChanged() {
    const std::vector<chipjobs::CatalogueEntry> catalogue =
        chipjobs::ReadCatalogue(ConfigTextOrNone("device.ini"));
    const chipjobs::CatalogueEntry *picked =
        chipjobs::FindEntry(catalogue, SectionOf(ui->cmbGeraet));
    // The entry is copied into Device because the catalogue lives only for this call. A name that
    // is not found gives a default DeviceEntry, and the size, pins and bank size below follow from
    // it.
    Device = picked ? picked->entry : DeviceEntry();
    Speichergroesse = Device.size;
    ui->cbxE2->setEnabled(Device.e2);
    ui->cbxE1->setEnabled(Device.e1);
    ui->cbxE0->setEnabled(Device.e0);
    Banksize = Device.banksize;
    // Ticks set for the previous device pass through OfferedPins with the new one, and the result
    // is written back to the boxes.
    const chipjobs::Pins kept = chipjobs::OfferedPins(
        Device, {ui->cbxE2->isChecked(), ui->cbxE1->isChecked(), ui->cbxE0->isChecked()});
    ui->cbxE2->setChecked(kept.e2);
    ui->cbxE1->setChecked(kept.e1);
    ui->cbxE0->setChecked(kept.e0);
}

void TForm1::cmbSpracheChanged() {
    LanguageText = SectionOf(ui->cmbSprache);
    const IniFile ini = IniFile::FromText(ConfigTextOrNone("language.ini"));
    const LanguageTexts texts = ReadLanguage(ini, LanguageText);
    // Apart from "Titel", which names the window title, a key is the object name of a widget, and
    // the widget's class decides which of its texts the caption sets.
    for (const auto &[key, value] : texts.captions) {
        const QString caption = FromUtf8(value);
        if (key == "Titel") {
            setWindowTitle(caption);
            continue;
        }
        // A key without a matching widget gives null. Each qobject_cast then gives null too, and
        // the last branch tests control itself, so the key is passed over.
        QWidget *control = findChild<QWidget *>(QString::fromStdString(key));
        if (auto *label = qobject_cast<QLabel *>(control)) {
            label->setTextFormat(Qt::PlainText); // a caption is text, never markup
            label->setText(caption);
        } else if (auto *button = qobject_cast<QAbstractButton *>(control))
            button->setText(caption);
        else if (auto *group = qobject_cast<QGroupBox *>(control))
            group->setTitle(caption);
        else if (auto *list = qobject_cast<QTreeWidget *>(control))
            list->setHeaderLabels(caption.split(QLatin1Char('|')));
        else if (auto *entry = qobject_cast<QLineEdit *>(control)) {
            // What an empty entry means, and still said once something is typed.
            entry->setPlaceholderText(caption);
            entry->setToolTip(caption);
        } else if (control && ui->PageControll->indexOf(control) >= 0)
            ui->PageControll->setTabText(ui->PageControll->indexOf(control), caption);
    }
    Messages = texts.messages;
}

MsgAnswer TForm1::ShowMsg(Msg message, MsgIcon icon, MsgButtons buttons) {
    const int number = static_cast<int>(message);
    // Messages are numbered from 1 and the array from 0: message 1 is Messages[0].
    const MessageText &m = Messages[static_cast<size_t>(number - 1)];
    return FDialogs.ShowMessage(this, number, FromUtf8(m.title), FromUtf8(m.text), icon, buttons);
}

MsgAnswer TForm1::ShowMsgWith(Msg message, MsgIcon icon, const QStringList &details,
                              MsgButtons buttons) {
    const int number = static_cast<int>(message);
    const MessageText &m = Messages[static_cast<size_t>(number - 1)];
    QString text = FromUtf8(m.text);
    // In one pass, so a detail that itself holds "%2" stays as it is.
    const auto d = [&details](qsizetype i) { return details.value(i); };
    // The multi-argument arg takes a fixed number of strings, hence one case per count. With "%1
    // in %2" and the details "a%2" and "b" it gives "a%2 in b"; chained calls would give "ab in
    // b". More than five details fall under default, which uses the first five.
    switch (details.size()) {
    case 0:
        break;
    case 1:
        text = text.arg(d(0));
        break;
    case 2:
        text = text.arg(d(0), d(1));
        break;
    case 3:
        text = text.arg(d(0), d(1), d(2));
        break;
    case 4:
        text = text.arg(d(0), d(1), d(2), d(3));
        break;
    default:
        text = text.arg(d(0), d(1), d(2), d(3), d(4));
        break;
    }
    return FDialogs.ShowMessage(this, number, FromUtf8(m.title), text, icon, buttons);
}

void TForm1::ShowDeviceError() {
    ShowMsg(Msg::AdapterError, MsgIcon::Error);
}
void TForm1::ShowMissingInput() {
    ShowMsg(Msg::MissingInput, MsgIcon::Error);
}
void TForm1::ShowTimeout() {
    ShowMsg(Msg::NoAnswer, MsgIcon::Error);
}
void TForm1::ShowErrorBox(const QString &text) {
    FDialogs.ShowError(this, text);
}

void TForm1::WireEvents() {
    // activated reports the user's picks only, so code that changes a selection must call the
    // handler itself, as FormCreate does.
    connect(ui->cmbGeraet, &QComboBox::activated, this, [this] { cmbGeraetChanged(); });
    connect(ui->cmbSprache, &QComboBox::activated, this, [this] { cmbSpracheChanged(); });
    connect(ui->btnOeffneCOM, &QPushButton::clicked, this, &TForm1::btnOeffneCOMClick);
    connect(ui->btnSchliesseCOM, &QPushButton::clicked, this, &TForm1::btnSchliesseCOMClick);
    connect(ui->btnLesen, &QPushButton::clicked, this, &TForm1::btnLesenClick);
    connect(ui->btnKomplettLesen, &QPushButton::clicked, this, &TForm1::btnKomplettLesenClick);
    connect(ui->btnMehrereBytesSchreiben, &QPushButton::clicked, this,
            &TForm1::btnMehrereBytesSchreibenClick);
    connect(ui->btnHexDateiSchreiben, &QPushButton::clicked, this,
            &TForm1::btnHexDateiSchreibenClick);
    connect(ui->btnBereichLoeschen, &QPushButton::clicked, this, &TForm1::btnBereichLoeschenClick);
    connect(ui->btnKomplettLoeschen, &QPushButton::clicked, this,
            &TForm1::btnKomplettLoeschenClick);
    connect(ui->btnSpeichern, &QPushButton::clicked, this, &TForm1::btnSpeichernClick);
    connect(ui->btnHexDateiLaden, &QPushButton::clicked, this, &TForm1::btnHexDateiLadenClick);
    connect(ui->btnHexDateiAnzeigen, &QPushButton::clicked, this,
            &TForm1::btnHexDateiAnzeigenClick);
    connect(ui->btnWiederherstellen, &QPushButton::clicked, this,
            &TForm1::btnWiederherstellenClick);
    connect(ui->btnSicherungLoeschen, &QPushButton::clicked, this,
            &TForm1::btnSicherungLoeschenClick);
    connect(ui->btnOrdnerOeffnen, &QPushButton::clicked, this, &TForm1::btnOrdnerOeffnenClick);
    connect(ui->btnAbbildLaden, &QPushButton::clicked, this, &TForm1::btnAbbildLadenClick);
    connect(ui->btnListeLaden, &QPushButton::clicked, this, &TForm1::btnListeLadenClick);
    connect(ui->btnProtokollWaehlen, &QPushButton::clicked, this,
            &TForm1::btnProtokollWaehlenClick);
    connect(ui->btnChargeStarten, &QPushButton::clicked, this, &TForm1::btnChargeStartenClick);
    connect(ui->btnNaechsterChip, &QPushButton::clicked, this, &TForm1::btnNaechsterChipClick);
    connect(ui->btnChargeStoppen, &QPushButton::clicked, this, &TForm1::btnChargeStoppenClick);
    // Enter on the Production tab asks for the next chip, as the operator's hands expect.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto *next = new QShortcut(QKeySequence(key), ui->tstProduktion);
        // The shortcut fires only while the focus is on this tab or a widget inside it, so Enter
        // keeps its usual meaning on the other tabs.
        next->setContext(Qt::WidgetWithChildrenShortcut);
        connect(next, &QShortcut::activated, this, [this] {
            if (ui->btnNaechsterChip->isEnabled())
                ui->btnNaechsterChip->click();
        });
    }
    connect(ui->edtStempelAdresse, &QLineEdit::textChanged, this,
            [this] { StartAddressRule(ui->edtStempelAdresse, nullptr); });
    connect(ui->edtAnzahl, &QLineEdit::textChanged, this, [this] { CountRule(ui->edtAnzahl); });
    connect(ui->edtSchritt, &QLineEdit::textChanged, this, [this] { CountRule(ui->edtSchritt); });
    connect(ui->cbxNurDieserChip, &QCheckBox::toggled, this, [this] { RefreshBackups(); });
    // This also fires while RefreshBackups rebuilds the list. That method empties FListed before
    // the tree and adds a row's entry before selecting it, so SelectedBackup never reaches past
    // the end.
    connect(ui->lvwSicherungen, &QTreeWidget::currentItemChanged, this,
            [this] { UpdateBackupButtons(); });
    // The entry rules run for typing, pasting and the program's own writes alike.
    connect(ui->edtSpeicheradresse, &QLineEdit::textChanged, this, &TForm1::SpeicheradresseChanged);
    connect(ui->edtAbAdresseLesen, &QLineEdit::textChanged, this,
            &TForm1::edtAbAdresseLesenChanged);
    connect(ui->edtAnzahlBytesLesen, &QLineEdit::textChanged, this,
            &TForm1::edtAnzahlBytesLesenChanged);
    connect(ui->edtAbAdresseLoeschen, &QLineEdit::textChanged, this,
            &TForm1::edtAbAdresseLoeschenChanged);
    connect(ui->edtAnzahlBytesLoeschen, &QLineEdit::textChanged, this,
            &TForm1::edtAnzahlBytesLoeschenChanged);
    connect(ui->edtMehrereBytesSchreiben, &QLineEdit::textChanged, this,
            &TForm1::edtMehrereBytesSchreibenChanged);
    // The mode rules run when a button becomes checked, by a click or by the program.
    connect(ui->rbnHEX, &QRadioButton::toggled, this, [this](bool checked) {
        // Switching modes toggles both buttons, one off and one on; the check keeps the rule of
        // the button being left from running.
        if (checked)
            rbnHEXClick();
    });
    connect(ui->rbnASCII, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            rbnASCIIClick();
    });
}

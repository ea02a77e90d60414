/*
 * Drives the application's main form through its own widgets and measures how long its commands
 * take. BenchWindow fills in fields and clicks buttons; BenchDialogs answers the boxes this raises
 * without waiting and records when each came, and TimeClick() turns that record into a duration.
 * The folders must be set with UseFolders() before a window is built, because the window's
 * constructor writes its port mapping to the settings store. ChildWindow does both in the right
 * order, and the free functions make and check test data.
 */
#include "BenchWindow.h"

#include "AdapterSimulator.h"
#include "AppPaths.h"
#include "HexDump.h"
#include "Lexical.h"
#include "SettingsStore.h"
#include "ui_Unit1.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <sys/resource.h>

// RUSAGE_THREAD counts the calling thread alone, so work done on other threads is missing from
// this figure; ReadTimed() takes the whole process instead.
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double SecondsBetween(BenchClock::time_point from, BenchClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

MsgAnswer BenchDialogs::ShowMessage(QWidget *, int number, const QString &, const QString &text,
                                    MsgIcon, MsgButtons buttons) {
    // The time is taken as the box is requested, and the call returns at once, so the handler goes
    // on without a user. A box with more than an Ok button is answered Yes.
    boxes.push_back({number, text, BenchClock::now()});
    return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Yes;
}

void BenchDialogs::ShowError(QWidget *, const QString &text) {
    // Number 0 matches neither success message TimeClick() is asked for, so an error box makes the
    // command count as failed.
    boxes.push_back({0, text, BenchClock::now()});
}

BenchFolders::BenchFolders() {
    if (!FConfig.isValid() || !FSettings.isValid() || !FWork.isValid())
        throw std::runtime_error("cannot create temporary folders");
    for (const char *name : {"device.ini", "language.ini"}) {
        const QString target = FConfig.filePath(QString::fromLatin1(name));
        if (!QFile::copy(QStringLiteral(VELMORA_DATA_DIR "/") + QLatin1String(name), target))
            throw std::runtime_error(std::string("cannot copy ") + name);
    }
}

void UseFolders(const QString &configPath, const QString &settingsPath) {
    // QSettings::setPath() affects only objects created later, so this has to run before the store
    // is first opened. Both formats are redirected, as either may be used to open it.
    SetConfigDirectoryForTesting(configPath);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsPath);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsPath);
}

void MapPort(const char *name, const std::string &device) {
    // Writes to whatever store UseFolders() last selected; called before it, this would change the
    // user's own settings. The value is written out at the latest when `s` is destroyed.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope,
                QString::fromLatin1(settings::Organization),
                QString::fromLatin1(settings::Application));
    s.setValue(QStringLiteral("Ports/") + QLatin1String(name), QString::fromStdString(device));
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on; true would keep the bar from being painted at all.
        return false;
    }
};

BenchWindow::BenchWindow(const QString &deviceName, const std::string &device) {
    MapPort("COM1", device);
    FForm = std::make_unique<TForm1>(FDialogs);
    FForm->show();
    QCoreApplication::processEvents();
    Ui::TForm1 *ui = FForm->ui;
    const int index = ui->cmbGeraet->findText(deviceName);
    if (index < 0)
        throw std::runtime_error("no catalogue entry " + deviceName.toStdString());
    // As the user picks it: the change handler runs.
    ui->cmbGeraet->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so it is emitted by hand.
    emit ui->cmbGeraet->activated(index);
    ui->cmbComport->setCurrentIndex(0);
    for (QCheckBox *pin : {ui->cbxE2, ui->cbxE1, ui->cbxE0})
        pin->setChecked(false);
    // A failed connection does not throw here; callers have to ask Connected().
    ui->btnOeffneCOM->click();
    QCoreApplication::processEvents();
}

BenchWindow::~BenchWindow() {
    if (Connected())
        FForm->ui->btnSchliesseCOM->click();
    // The form goes first, while the paint counter that filters its bar and the dialogs it was
    // given still exist.
    FForm.reset();
}

bool BenchWindow::ShowReadTab() {
    Ui::TForm1 *ui = FForm->ui;
    // A new counter starts at zero, and destroying the previous one also removes it as an event
    // filter, so a repeated call does not count paints twice.
    FReadBarPaints = std::make_unique<PaintCounter>();
    ui->pgbLesen->installEventFilter(FReadBarPaints.get());
    ui->PageControll->setCurrentWidget(ui->tstLesen);
    const BenchClock::time_point deadline = BenchClock::now() + std::chrono::seconds(10);
    while (FReadBarPaints->paints == 0 && BenchClock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return FReadBarPaints->paints > 0;
}

int BenchWindow::ReadBarPaints() const {
    return FReadBarPaints ? FReadBarPaints->paints : 0;
}

bool BenchWindow::Connected() const {
    return FForm->ui->btnSchliesseCOM->isEnabled();
}

// Relies on click() returning only after the handler has run, so its boxes are already recorded.
// Success means exactly one new box with the expected number; no box, a second one or another
// number gives -1. The time ends when the box was requested, whereas the CPU figure covers the
// whole click.
double BenchWindow::TimeClick(QAbstractButton *button, int successMessage) {
    FFirstBox = FDialogs.boxes.size();
    const double cpuBefore = ThreadCpuSeconds();
    FClick = BenchClock::now();
    button->click();
    FThreadCpu = ThreadCpuSeconds() - cpuBefore;
    if (FDialogs.boxes.size() != FFirstBox + 1 || FDialogs.boxes.back().number != successMessage)
        return -1;
    return SecondsBetween(FClick, FDialogs.boxes.back().shown);
}

double BenchWindow::Read(int64_t start, int64_t count) {
    Ui::TForm1 *ui = FForm->ui;
    ui->edtAbAdresseLesen->setText(QString::number(start));
    ui->edtAnzahlBytesLesen->setText(QString::number(count));
    return TimeClick(ui->btnLesen, 19);
}

double BenchWindow::WriteHex(int64_t start, const std::vector<uint8_t> &data) {
    Ui::TForm1 *ui = FForm->ui;
    ui->rbnHEX->setChecked(true);
    ui->edtSpeicheradresse->setText(QString::number(start));
    ui->edtMehrereBytesSchreiben->setText(QString::fromStdString(HexText(data)));
    return TimeClick(ui->btnMehrereBytesSchreiben, 18);
}

QString BenchWindow::DumpText() const {
    return FForm->ui->txtHexLesen->toPlainText();
}

bool BenchWindow::StartBatch(const QString &image, int64_t stampAt, int count,
                             const QString &record) {
    Ui::TForm1 *ui = FForm->ui;
    ui->PageControll->setCurrentWidget(ui->tstProduktion);
    FFirstBox = FDialogs.boxes.size();
    // The file dialogs return these names, so each must be set before the click that opens its
    // dialog. Both are cleared afterwards, and a later dialog gets an empty name again.
    FDialogs.openName = image;
    ui->btnAbbildLaden->click();
    ui->edtStempelAdresse->setText(QString::number(stampAt));
    ui->cmbFormat->setEditText(QStringLiteral("u32le"));
    ui->rbnZaehler->setChecked(true);
    ui->edtStart->setText(QStringLiteral("1"));
    ui->edtAnzahl->setText(QString::number(count));
    FDialogs.saveName = record;
    ui->btnProtokollWaehlen->click();
    FDialogs.openName.clear();
    FDialogs.saveName.clear();
    ui->btnChargeStarten->click();
    QCoreApplication::processEvents();
    return ui->btnNaechsterChip->isEnabled();
}

double BenchWindow::NextChip() {
    FFirstBox = FDialogs.boxes.size();
    const double cpuBefore = ThreadCpuSeconds();
    FClick = BenchClock::now();
    FForm->ui->btnNaechsterChip->click();
    // Timed to the return of the click, not to a box, and with no check of success: LastChip() and
    // LastBoxes() tell how it went.
    const double seconds = SecondsBetween(FClick, BenchClock::now());
    FThreadCpu = ThreadCpuSeconds() - cpuBefore;
    return seconds;
}

QString BenchWindow::LastChip() const {
    return FForm->ui->edtLetzterChip->text();
}

QString BenchWindow::LastBoxes() const {
    QString text;
    // FFirstBox is the number of boxes there were before the last command, so earlier ones are
    // left out.
    for (size_t i = FFirstBox; i < FDialogs.boxes.size(); ++i)
        text += QStringLiteral("[box %1: %2] ")
                    .arg(FDialogs.boxes[i].number)
                    .arg(FDialogs.boxes[i].text.left(80));
    return text.isEmpty() ? QStringLiteral("[no box]") : text;
}

std::vector<uint8_t> BytePattern(size_t count, unsigned seed) {
    std::vector<uint8_t> bytes(count);
    // A xorshift generator: the same seed gives the same bytes on each run. It cannot leave a
    // state of zero, so a seed equal to the constant would yield nothing but zero bytes.
    uint32_t state = 2463534242u ^ seed;
    for (uint8_t &b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state);
    }
    return bytes;
}

std::string HexText(const std::vector<uint8_t> &data) {
    std::string text;
    text.reserve(data.size() * 2);
    for (uint8_t b : data) {
        text += UpperHexDigits[b >> 4];
        text += UpperHexDigits[b & 15];
    }
    return text;
}

// Takes a copy because it sorts. For 10, 1, 4 and 2 the middle pair is 2 and 4, giving 3; an empty
// list gives -1.
double Median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool DumpHoldsFreshChip(const QString &dump, size_t count) {
    const HexParseResult parsed = ParseHexFile(dump.toStdString(), 65536);
    if (parsed.outcome != HexParseOutcome::BytesFound || parsed.bytes.size() != count)
        return false;
    // The size was compared above, so the index stays within the parsed bytes.
    for (size_t a = 0; a < count; ++a)
        if (parsed.bytes[a] != AdapterSimulator::FreshByte(static_cast<uint32_t>(a)))
            return false;
    return true;
}

std::optional<TimedRead> ReadTimed(BenchWindow &window, int64_t start, int64_t count) {
    // Differences of RUSAGE_SELF cover every thread of the process, so a worker's share of the
    // read is counted too.
    const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    TimedRead read;
    read.wall = window.Read(start, count);
    getrusage(RUSAGE_SELF, &after);
    if (read.wall < 0) {
        std::fprintf(stderr, "velmora-bench: child read failed: %s\n",
                     window.LastBoxes().toStdString().c_str());
        return std::nullopt;
    }
    read.user = seconds(after.ru_utime) - seconds(before.ru_utime);
    read.cpu = read.user + seconds(after.ru_stime) - seconds(before.ru_stime);
    return read;
}

ChildWindow::ChildWindow(const std::string &device) {
    // The members are built before this body, so the folders already exist; the process must be
    // pointed at them before the window reads or writes a setting.
    UseFolders(folders.ConfigPath(), folders.SettingsPath());
    window = std::make_unique<BenchWindow>(QStringLiteral("24C512"), device);
    if (window->Connected())
        return;
    std::fprintf(stderr, "velmora-bench: child cannot connect to %s\n", device.c_str());
    window.reset();
}

// Defined here because BenchWindow is only declared where the header defines ChildWindow. `window`
// is destroyed before `folders`, so the form is gone when its files are removed.
ChildWindow::~ChildWindow() = default;

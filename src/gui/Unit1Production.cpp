// The Production tab: an image with a serial number stamped into each chip, drawn from the same
// counter velmora-cli program uses (a state file here, or a pool on a server every station of the
// line shares), one chip each time the operator asks for the next. Between chips the window is
// usable, so the operator can stop; the counter's lock is held only while a number is reserved.

#include "Unit1.h"

#include "AppPaths.h"
#include "FileError.h"
#include "Files.h"
#include "ImageShaping.h"
#include "ProductionErrors.h"
#include "ProductionRun.h"
#include "SerialStamp.h"
#include "ServerPool.h"
#include "TextCodec.h"
#include "WindowBackups.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

namespace {

std::string Encoded(const QString &fileName) {
    return QFile::encodeName(fileName).toStdString();
}

// The folder of the counters, made for the user alone when missing. Throws platform::FileError.
std::string ProductionFolder() {
    const std::string folder = Encoded(ProductionDirectory());
    platform::MakeFolder(folder, platform::FolderAccess::User);
    return folder;
}

// A refusal's text for the boxes: the core's own words.
QString Reason(const std::exception &e) {
    return QString::fromLocal8Bit(e.what());
}

// While the server is waited for: the window takes no clicks then, and says why.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// The pool's failure, and the lines of the chips whose outcome it did not take: their numbers
// stay reserved there with the outcome unknown, so the operator keeps them here.
QString PoolFailureText(const production::Batch &batch) {
    QString text = Reason(*batch.PoolFailure());
    if (batch.Unrecorded().empty())
        return text;
    text += QStringLiteral("\n\nNot recorded in the pool:");
    for (const production::ChipRecord &chip : batch.Unrecorded())
        text += QLatin1Char('\n') + QString::fromStdString(production::RecordLine(chip)).trimmed();
    return text;
}

} // namespace

void TForm1::btnAbbildLadenClick() {
    const QString fileName = FDialogs.OpenFileName(
        this, QStringLiteral("Intel HEX, S-Record, HEX-Datei, Binärdatei"
                             "(*.hex *.ihx *.ihex *.s19 *.s28 *.s37 *.srec *.mot *.bin)"
                             ";;Alle Dateien(*)"));
    if (fileName.isEmpty())
        return;
    FImageFile = fileName;
    ui->edtAbbild->setText(QDir::toNativeSeparators(fileName));
}

void TForm1::btnListeLadenClick() {
    const QString fileName = FDialogs.OpenFileName(this, QStringLiteral("Alle Dateien(*)"));
    if (fileName.isEmpty())
        return;
    FListFile = fileName;
    ui->edtListe->setText(QDir::toNativeSeparators(fileName));
    ui->rbnListe->setChecked(true);
}

void TForm1::btnProtokollWaehlenClick() {
    // An existing record is appended to, so the dialog asks nothing about it.
    const QString fileName =
        FDialogs.SaveFileName(this, QStringLiteral("CSV(*.csv)"), QStringLiteral("csv"));
    ui->edtProtokoll->setText(QDir::toNativeSeparators(fileName));
}

// Every entry checked as velmora-cli program checks its options, before any chip: the image, the
// stamp's place and format, its counter or list, the number space, and the state the counter
// goes on from. Null, with the reason shown, when the batch may not start.
std::unique_ptr<TProductionRun> TForm1::PrepareBatch() {
    auto run = std::make_unique<TProductionRun>();
    if (FImageFile.isEmpty()) {
        ShowMissingInput();
        return nullptr;
    }
    try {
        const std::string content = platform::ReadWholeFile(Encoded(FImageFile), size_t{16} << 20);
        run->image =
            formats::ShapeImage(content, formats::InputFormat(Encoded(FImageFile), content),
                                Chip.size, formats::ImageShape{});
    } catch (const std::exception &e) { // unreadable, not of its format, or past the chip
        ShowErrorBox(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(FImageFile), Reason(e)));
        return nullptr;
    }

    production::Stamp &stamp = run->stamp;
    std::optional<int64_t> count;
    int64_t value = 0;
    if (DecimalValue(ui->edtAnzahl->text().toStdString(), value))
        count = value;
    if (count && *count == 0) {
        ShowMissingInput();
        return nullptr;
    }
    const QString pool = ui->edtPool->text();
    if (!pool.isEmpty() && !production::SafePoolName(pool.toStdString())) {
        ShowMsgWith(Msg::StampRefused, MsgIcon::Error,
                    {QStringLiteral("\"%1\": a pool's name takes letters, digits, '.', '_' and "
                                    "'-', not first a '.', at most 64")
                         .arg(pool)});
        return nullptr;
    }
    // Not shown back: a mistyped address may still hold a password.
    const std::string server = ui->edtServer->text().trimmed().toStdString();
    if (!server.empty() && !pool::IsServerAddress(server)) {
        ShowMsg(Msg::NoServerAddress, MsgIcon::Error);
        return nullptr;
    }
    try {
        if (DecimalValue(ui->edtStempelAdresse->text().toStdString(), value)) {
            const std::optional<formats::StampFormat> format =
                formats::ParseStampFormat(ui->cmbFormat->currentText().toStdString());
            if (!format) {
                ShowMsgWith(Msg::StampRefused, MsgIcon::Error,
                            {QStringLiteral("\"%1\" is no stamp format (u8, u16le .. u64le, "
                                            "u16be .. u64be, dec:N, hex:N)")
                                 .arg(ui->cmbFormat->currentText())});
                return nullptr;
            }
            stamp.used = true;
            stamp.at = static_cast<uint32_t>(value);
            stamp.format = *format;
            if (ui->rbnListe->isChecked()) {
                if (FListFile.isEmpty()) {
                    ShowMissingInput();
                    return nullptr;
                }
                stamp.fromList = true;
                stamp.listName = Encoded(FListFile);
                stamp.list = formats::ParseStampList(
                    platform::ReadWholeFile(stamp.listName, size_t{16} << 20));
            } else {
                const QString step =
                    ui->edtSchritt->text().isEmpty() ? QStringLiteral("1") : ui->edtSchritt->text();
                const std::optional<formats::StampCounter> counter = formats::ParseStampCounter(
                    (ui->edtStart->text() + QLatin1Char(':') + step).toStdString());
                if (!counter) {
                    ShowMsgWith(Msg::StampRefused, MsgIcon::Error,
                                {QStringLiteral("\"%1\" counting in steps of %2 is no start "
                                                "number (decimal, or hexadecimal after 0x)")
                                     .arg(ui->edtStart->text(), step)});
                    return nullptr;
                }
                stamp.counter = *counter;
            }
            production::CheckStamp(stamp, run->image, Chip.size);
        } else if (!pool.isEmpty()) {
            ShowMsgWith(Msg::StampRefused, MsgIcon::Error,
                        {QStringLiteral("a pool names the number space of a stamp: give the "
                                        "stamp's address too")});
            return nullptr;
        }
        stamp.space = production::NumberSpace(stamp, pool.toStdString());
        const std::string chosenLog =
            ui->edtProtokoll->text().isEmpty()
                ? std::string()
                : Encoded(QDir::fromNativeSeparators(ui->edtProtokoll->text()));
        if (!server.empty())
            return OpenPoolBatch(*run, server, chosenLog, count) ? std::move(run) : nullptr;
        const std::string statePath = production::SpaceStatePath(ProductionFolder(), stamp.space);
        const std::string logPath =
            chosenLog.empty() ? production::RecordPathBeside(statePath) : chosenLog;
        std::vector<std::string> records = {production::RecordPathBeside(statePath)};
        if (logPath != records.front())
            records.push_back(logPath);
        production::OpenedState opened = production::OpenState(stamp, statePath, true, records);
        production::DescribeRun(opened.state, stamp, run->image);
        production::RefuseWhatCannotFinish(stamp, opened.state, count, statePath, opened.stored);
        run->batch = std::make_unique<production::Batch>(
            run->stamp, opened.state, statePath, logPath,
            count ? std::optional<uint64_t>(static_cast<uint64_t>(*count)) : std::nullopt);
    } catch (const production::StateError &e) {
        ShowMsgWith(Msg::StateRefused, MsgIcon::Error,
                    {QString::fromStdString(e.file),
                     e.reason.empty() ? Reason(e) : QString::fromStdString(e.reason),
                     QString::number(e.highest)});
        return nullptr;
    } catch (const production::StampError &e) {
        ShowMsgWith(Msg::StampRefused, MsgIcon::Error, {Reason(e)});
        return nullptr;
    } catch (const formats::FileFormatError &e) { // the list
        ShowMsgWith(Msg::StampRefused, MsgIcon::Error,
                    {QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(FListFile), Reason(e))});
        return nullptr;
    } catch (const platform::FileError &e) {
        ShowErrorBox(Reason(e));
        return nullptr;
    }
    return run;
}

// The pool on the server, opened for this run and refused there as a state file would be; the
// chips are recorded in the pool, and in the CSV record too when one is chosen. False, with the
// server's reason shown (its password masked by the pool), when the batch may not start.
bool TForm1::OpenPoolBatch(TProductionRun &run, const std::string &address,
                           const std::string &logPath, const std::optional<int64_t> &count) {
    try {
        production::BatchState state;
        {
            BusyScope busy(this); // the server's time-outs bound the wait
            WaitCursor wait;
            // Painted while the server is waited for, now and at every chip; no click may end the
            // batch while the pool is in the middle of a statement.
            run.pool = pool::ServerPool::Connect(address, [] {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            });
            state = run.pool->Open(run.stamp, count);
        }
        production::DescribeRun(state, run.stamp, run.image);
        run.batch = std::make_unique<production::Batch>(
            run.stamp, run.pool, state, logPath,
            count ? std::optional<uint64_t>(static_cast<uint64_t>(*count)) : std::nullopt);
        return true;
    } catch (const production::PoolError &e) {
        ShowErrorBox(Reason(e));
    } catch (const production::StateError &e) { // the pool holds the other source's numbers
        ShowErrorBox(Reason(e));
    } catch (const production::StampError &e) {
        ShowMsgWith(Msg::StampRefused, MsgIcon::Error, {Reason(e)});
    }
    return false;
}

void TForm1::btnChargeStartenClick() {
    FProduction = PrepareBatch();
    ui->pgbProduktion->setValue(0);
    ui->edtGut->setText(FProduction ? QStringLiteral("0") : QString());
    ui->edtFehler->setText(FProduction ? QStringLiteral("0") : QString());
    ui->edtLetzterChip->clear();
    ShowBatchProgress();
    ApplyBatchState();
    if (FProduction)
        ui->btnNaechsterChip->setFocus();
}

void TForm1::ShowBatchProgress() {
    if (!FProduction) {
        ui->edtNaechsteNummer->clear();
        return;
    }
    ui->edtNaechsteNummer->setText(
        FProduction->stamp.used ? QString::fromStdString(FProduction->batch->Peek()) : QString());
    ui->edtGut->setText(QString::number(FProduction->tally.ok));
    ui->edtFehler->setText(QString::number(FProduction->tally.failed));
}

void TForm1::btnNaechsterChipClick() {
    if (!FProduction)
        return;
    TProductionRun &run = *FProduction;
    {
        BusyScope busy(this);
        WindowKeeper keeper(OriginOf("program"));
        production::PortRequest request;
        request.port = FPortName.toStdString();
        request.line = Line.get();
        request.chip = Chip;
        request.chipName = FDeviceName;
        request.image = &run.image;
        request.verify = true;
        // Each chip's bytes only when asked: a batch would push the user's own backups out.
        request.keeper = ui->cbxChipsSichern->isChecked() ? &keeper : nullptr;
        request.failureText = [](const std::exception_ptr &) { return std::string(); };
        request.progress = [this](const production::ChipUnderWay &, const std::string &,
                                  unsigned percent) {
            ui->pgbProduktion->setValue(static_cast<int>(percent));
            QCoreApplication::processEvents();
        };
        request.finished = [this](const production::ChipUnderWay &chip, const std::string &result,
                                  double, const production::PortTally &) {
            const QString number = chip.stampText.empty() ? QString::number(chip.chip)
                                                          : QString::fromStdString(chip.stampText);
            ui->edtLetzterChip->setText(number + QStringLiteral(": ") +
                                        QString::fromStdString(result));
        };
        production::RunPort(*run.batch, run.stamp, request, run.tally, 1);
        ShowBatchProgress();
        const bool adapterFailed = static_cast<bool>(run.tally.stoppedBy);
        if (adapterFailed) {
            // The adapter or the port failed: the chip is recorded failed, the batch ends here.
            try {
                std::rethrow_exception(run.tally.stoppedBy);
            } catch (const changes::ExchangeFailed &e) {
                ReportFailure(e);
            } catch (const backups::StoreError &e) {
                ReportFailure(e);
            } catch (const std::exception &e) {
                ShowErrorBox(Reason(e));
            }
        }
        if (run.batch->PoolFailure()) {
            // The server failed: the number in flight stays reserved there, the batch ends here.
            ShowErrorBox(PoolFailureText(*run.batch));
        } else if (adapterFailed) {
            // Shown above; the batch ends here.
        } else if (const production::StateError *refused = run.batch->Refused()) {
            // The counter's file changed between chips in a way no run of ours leaves it.
            ShowMsgWith(Msg::StateRefused, MsgIcon::Error,
                        {QString::fromStdString(refused->file),
                         refused->reason.empty() ? Reason(*refused)
                                                 : QString::fromStdString(refused->reason),
                         QString::number(refused->highest)});
        } else if (const platform::FileError *fatal = run.batch->Fatal()) {
            ShowErrorBox(QString::fromLocal8Bit(fatal->what()));
        } else if (run.batch->Ended()) {
            ShowMsgWith(Msg::BatchEnded, MsgIcon::Information,
                        {QString::fromStdString(run.batch->EndNote())});
        } else {
            return; // the next chip, when the operator asks
        }
    }
    EndBatch();
}

void TForm1::btnChargeStoppenClick() {
    EndBatch();
}

// The counter keeps every number handed out; a new start goes on from it.
void TForm1::EndBatch() {
    FProduction.reset();
    ShowBatchProgress();
    ApplyBatchState();
}

void TForm1::ApplyBatchState() {
    const bool connected = ui->btnSchliesseCOM->isEnabled();
    const bool running = FProduction != nullptr;
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->lblAbbild,         ui->edtAbbild,         ui->btnAbbildLaden,
             ui->lblStempelAdresse, ui->edtStempelAdresse, ui->lblFormat,
             ui->cmbFormat,         ui->lblAnzahl,         ui->edtAnzahl,
             ui->rbnZaehler,        ui->edtStart,          ui->lblSchritt,
             ui->edtSchritt,        ui->lblPool,           ui->edtPool,
             ui->rbnListe,          ui->edtListe,          ui->btnListeLaden,
             ui->lblProtokoll,      ui->edtProtokoll,      ui->btnProtokollWaehlen,
             ui->lblServer,         ui->edtServer,         ui->btnChargeStarten,
             ui->cbxChipsSichern})
        w->setEnabled(connected && !running);
    for (QWidget *w : std::initializer_list<QWidget *>{ui->btnNaechsterChip, ui->btnChargeStoppen,
                                                       ui->lblNaechsteNummer, ui->edtNaechsteNummer,
                                                       ui->lblBilanz, ui->edtGut, ui->edtFehler,
                                                       ui->lblLetzterChip, ui->edtLetzterChip})
        w->setEnabled(connected && running);
}

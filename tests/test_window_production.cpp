// The Production tab against the simulator: each chip gets the next number of the counter
// velmora-cli program draws from, is written, read back and recorded; a failed chip keeps its
// number used; every refusal comes before the first frame.

#include "ProductionTabFixture.h"

#include <QProcess>
#include <fstream>

namespace {

TEST_F(ProductionTabTest, aBatchStampsConsecutiveNumbersVerifiesEachAndRecordsEveryChip) {
    Enter(QStringLiteral("1000"), QStringLiteral("3"));
    ui->btnChargeStarten->click();
    ASSERT_TRUE(ui->btnNaechsterChip->isEnabled()) << dialogs.shown.size();
    EXPECT_EQ(ui->edtNaechsteNummer->text(), QStringLiteral("1000"));
    EXPECT_FALSE(ui->btnChargeStarten->isEnabled()) << "the entries stay as the batch began";

    // While a chip is written, its number is already stored as handed out: a crash then
    // cannot hand it out again.
    const QString state =
        stateDir.filePath(QStringLiteral("velmora/production/format-u32le.state"));
    QString stateDuringWrite;
    QObject::connect(ui->pgbProduktion, &QProgressBar::valueChanged, form.get(), [&](int value) {
        if (value == 0 || !stateDuringWrite.isEmpty())
            return;
        QFile f(state);
        stateDuringWrite =
            f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(none)");
    });
    for (uint32_t number : {1000u, 1001u, 1002u}) {
        NewChip();
        stateDuringWrite.clear();
        ui->btnNaechsterChip->click();
        EXPECT_TRUE(stateDuringWrite.contains(QStringLiteral("next=%1").arg(number + 1)))
            << number << ": " << stateDuringWrite.toStdString();
        EXPECT_EQ(sim->Image(), Stamped(number)) << number;
        EXPECT_TRUE(ui->edtLetzterChip->text().startsWith(QString::number(number) + ": ok"))
            << ui->edtLetzterChip->text().toStdString();
        // Written, then read back.
        const Bytes received = Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.front(), 0xF0) << number;
        EXPECT_EQ(received[received.size() - 7], 0x5C) << "the verify's read comes last";
    }
    EXPECT_EQ(LastBox(), 42) << "the count is reached";
    EXPECT_FALSE(ui->btnNaechsterChip->isEnabled());
    EXPECT_EQ(ui->edtGut->text(), QStringLiteral("3"));

    const QStringList rows = RecordRows(recordFile);
    ASSERT_EQ(rows.size(), 3) << rows.join('\n').toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(rows[i].contains(QString::number(1000 + i))) << rows[i].toStdString();
        EXPECT_TRUE(rows[i].contains(QStringLiteral(",ok,"))) << rows[i].toStdString();
    }
}

TEST_F(ProductionTabTest, aFailedChipKeepsItsNumberAndTheNextWaitsForTheOperator) {
    Enter(QStringLiteral("500"));
    ui->btnChargeStarten->click();
    ASSERT_TRUE(ui->btnNaechsterChip->isEnabled());

    SetFaults(WornCellAt(StampAt + 1)); // stores one byte of the stamp wrong
    NewChip();
    ui->btnNaechsterChip->click();
    EXPECT_TRUE(ui->edtLetzterChip->text().startsWith(QStringLiteral("500: failed")))
        << ui->edtLetzterChip->text().toStdString();
    EXPECT_EQ(ui->edtFehler->text(), QStringLiteral("1"));
    // The batch waits for the operator; the failed number is not handed out again.
    EXPECT_TRUE(ui->btnNaechsterChip->isEnabled());
    EXPECT_EQ(ui->edtNaechsteNummer->text(), QStringLiteral("501"));
    EXPECT_EQ(RecordRows(recordFile).size(), 1);
    SetFaults({});
    NewChip();

    ui->btnNaechsterChip->click();
    EXPECT_EQ(sim->Image(), Stamped(501));
    const QStringList rows = RecordRows(recordFile);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].contains(QStringLiteral("500")) &&
                rows[0].contains(QStringLiteral("failed")))
        << rows[0].toStdString();

    // An adapter that fails ends the batch; its chip's number stays used for the next one.
    SetFaults(ErrorAt(1));
    NewChip();
    ui->btnNaechsterChip->click();
    EXPECT_EQ(LastBox(), 15);
    EXPECT_FALSE(ui->btnNaechsterChip->isEnabled());
    SetFaults({});
    ui->btnChargeStarten->click();
    EXPECT_EQ(ui->edtNaechsteNummer->text(), QStringLiteral("503"));
}

TEST_F(ProductionTabTest, everyRefusalComesBeforeAnyFrame) {
    const QString list = workDir.filePath(QStringLiteral("serials.txt"));
    struct Case {
        const char *name;
        std::function<void()> enter;
        int box;
    };
    const Case cases[] = {
        {"a state edited by hand",
         [&] {
             Enter(QStringLiteral("1"));
             const QString folder = stateDir.filePath(QStringLiteral("velmora/production"));
             QDir().mkpath(folder);
             std::ofstream(
                 QFile::encodeName(folder + QStringLiteral("/format-u32le.state")).toStdString())
                 << "next=7\n";
         },
         40},
        {"a list with a repeated value",
         [&] {
             Enter(QStringLiteral("1"));
             std::ofstream(QFile::encodeName(list).toStdString()) << "17\n18\n17\n";
             dialogs.openNames = {list};
             ui->btnListeLaden->click();
             ui->edtPool->setText(QStringLiteral("listed"));
         },
         41},
        {"a number the format cannot hold",
         [&] {
             Enter(QStringLiteral("300"));
             ui->cmbFormat->setEditText(QStringLiteral("u8"));
         },
         41},
        {"a stamp past the chip's end",
         [&] {
             Enter(QStringLiteral("1"));
             ui->edtStempelAdresse->setText(QStringLiteral("254"));
         },
         41},
    };
    for (const Case &c : cases) {
        c.enter();
        ui->btnChargeStarten->click();
        EXPECT_EQ(LastBox(), c.box) << c.name;
        EXPECT_FALSE(ui->btnNaechsterChip->isEnabled()) << c.name;
        EXPECT_TRUE(sim->Received().empty()) << c.name;
        QDir(stateDir.filePath(QStringLiteral("velmora"))).removeRecursively();
    }
}

TEST_F(ProductionTabTest, aWindowBatchAndACommandLineRunOnOneCounterNeverShareANumber) {
    Enter(QStringLiteral("1000"));
    ui->btnChargeStarten->click();
    ASSERT_TRUE(ui->btnNaechsterChip->isEnabled());
    NewChip();
    ui->btnNaechsterChip->click();
    ASSERT_EQ(sim->Image(), Stamped(1000));

    // The command line on an adapter of its own, while the window's batch waits for its next chip.
    PtyOptions options;
    options.adapter.size = 256;
    PtyDriver other(options);
    other.Start();
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir.path());
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateDir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsDir.path());
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(VELMORA_CLI),
              {QStringLiteral("--port"), QString::fromStdString(other.SlavePath()),
               QStringLiteral("--device"), QStringLiteral("24C02"), QStringLiteral("--pins"),
               QStringLiteral("none"), QStringLiteral("program"), imageFile,
               QStringLiteral("--serial-at"), QString::number(StampAt), QStringLiteral("--serial"),
               QStringLiteral("1000"), QStringLiteral("--serial-format"), QStringLiteral("u32le"),
               QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--yes")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

    NewChip();
    ui->btnNaechsterChip->click();
    EXPECT_EQ(sim->Image(), Stamped(1003)) << "the command line had 1001 and 1002";
}

} // namespace

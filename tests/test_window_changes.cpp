// The window's writes, erases and restores on the change job: the backup read and kept first,
// only what changed written, the read-back that decides between message 18 and the verify error,
// the Backups tab, and one backup store shared with velmora-cli.

#include "WindowFixture.h"

#include "BackupStore.h"
#include "ChipBytes.h"

#include <QProcess>
#include <QTreeWidget>
#include <chrono>

namespace {

// A frame of the 24C02 the fixture connects to: device address 0xA0, bank 8.
Bytes Frame(uint8_t command, uint16_t address, uint16_t count) {
    return CommandFrame(command, 0xA0, 0x08, address, count);
}

// The first byte of a command frame. In the exchanges expected below, a write frame is followed by
// its data bytes, while read and erase frames stand alone.
constexpr uint8_t Read = 0x5C, Write = 0xF0, Erase = 0x10;

// Starts each test with a connected 24C02 whose contents are known and with an empty log. Tests
// can then compare the complete exchange and the complete image, which also reveals a stray frame
// or a byte changed outside the range.
class WindowChangeTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A failed ASSERT in a called function returns only from that function. Without these
        // checks the set-up would go on with a window or simulator that may not exist.
        if (HasFatalFailure())
            return;
        ConnectTo24C02();
        if (HasFatalFailure())
            return;
        // The image is set and the log cleared after connecting, so that each test's expected
        // frames begin with its own first action.
        sim->SetImage(before);
        sim->ClearLog();
    }

    // Sets all three boxes each time, so a test does not depend on the window's defaults or on an
    // earlier choice.
    void Choose(bool verify, bool backup, bool changedOnly) {
        ui->cbxNachSchreibenPruefen->setChecked(verify);
        ui->cbxVorUeberschreibenSichern->setChecked(backup);
        ui->cbxNurGeaendertesSchreiben->setChecked(changedOnly);
    }

    void WriteHex(int start, const QString &hex) {
        // The start address is typed in decimal, whereas the data is typed as hex digits.
        ui->edtSpeicheradresse->setText(QString::number(start));
        ui->edtMehrereBytesSchreiben->setText(hex);
        ui->btnMehrereBytesSchreiben->click();
    }

    // -1 means that no box has appeared, which cannot be mistaken for a message number; 0 is a
    // real one.
    int LastBox() const { return dialogs.shown.empty() ? -1 : dialogs.shown.back().number; }

    // The starting image with some bytes replaced, for comparison with the whole chip. The copy
    // does not enlarge the image, so at plus the number of bytes must not exceed 256.
    Bytes With(size_t at, const Bytes &bytes) const {
        Bytes after = before;
        std::copy(bytes.begin(), bytes.end(), after.begin() + static_cast<long>(at));
        return after;
    }

    std::vector<backups::Backup> Kept() const {
        // A new store object for each call looks at the folder as it is now, including what the
        // window or velmora-cli has added. The newest backup comes first, which is why the tests
        // take front().
        return backups::Store(BackupFolder().toStdString(), {}).List();
    }
    Bytes Contents(const backups::Backup &b) const {
        return backups::Store(BackupFolder().toStdString(), {}).Load(b);
    }

    // velmora-cli on the simulator's line, with this test's settings and backup folder.
    QProcess::ExitStatus Cli(const QStringList &args, int &code, QString &out) {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both folders are passed on through the environment, so the separate process works with
        // this test's backups and settings instead of the user's own.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsDir.path());
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(VELMORA_CLI),
                  QStringList{QStringLiteral("--port"), QString::fromStdString(DevicePath()),
                              QStringLiteral("--device"), QStringLiteral("24C02"),
                              QStringLiteral("--pins"), QStringLiteral("none")} +
                      args);
        // EXPECT rather than ASSERT, because this function returns a value and a fatal assertion
        // can only be used in a function returning void.
        EXPECT_TRUE(cli.waitForFinished(60000)) << args.join(' ').toStdString();
        code = cli.exitCode();
        out = QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
        // Returned apart from the exit code, because the code means something only if the process
        // ended normally. Callers check this status first.
        return cli.exitStatus();
    }

    // The fixture is constructed anew for each test, so each one starts from its own unmodified
    // copy.
    const Bytes before = Pattern(256);
};

TEST_F(WindowChangeTest, aWriteIsKeptWrittenFrameForFrameAndReadBackAsTheChoicesAsk) {
    struct Case {
        const char *name;
        bool verify, backup;
        Bytes frames;
    };
    // Three bytes at address 16: the command frame, then the data. The cases place the reads
    // before it for the backup and after it for the check.
    const Bytes write = Joined({Frame(Write, 16, 3), {0x01, 0x02, 0x03}});
    const Case cases[] = {
        {"both off: the original exchange alone", false, false, write},
        {"verify", true, false, Joined({write, Frame(Read, 16, 3)})},
        {"backup", false, true, Joined({Frame(Read, 16, 3), write})},
        {"both", true, true, Joined({Frame(Read, 16, 3), write, Frame(Read, 16, 3)})},
    };
    for (const Case &c : cases) {
        // The case before left 01 02 03 on the chip. Without a fresh image the next backup would
        // hold those instead of the original bytes.
        sim->SetImage(before);
        sim->ClearLog();
        // Backups pile up over the cases, so each one is judged by the increase and not by the
        // total.
        const size_t backupsBefore = Kept().size();
        Choose(c.verify, c.backup, false);
        WriteHex(16, QStringLiteral("010203"));
        EXPECT_EQ(Received(), c.frames) << c.name;
        EXPECT_EQ(sim->Image(), With(16, {1, 2, 3})) << c.name;
        EXPECT_EQ(LastBox(), 18) << c.name;
        const std::vector<backups::Backup> kept = Kept();
        // Fatal on a mismatch, so that front() below is not called on an empty list.
        ASSERT_EQ(kept.size(), backupsBefore + (c.backup ? 1 : 0)) << c.name;
        if (c.backup) {
            EXPECT_EQ(kept.front().start, 16);
            // The bytes from 16 to 18 as they were before the write, which shows that the backup
            // was read first.
            EXPECT_EQ(Contents(kept.front()), Bytes(before.begin() + 16, before.begin() + 19));
            EXPECT_EQ(kept.front().command, "write");
            EXPECT_EQ(kept.front().device, "24C02");
        }
    }
    // Two of the four cases asked for a backup, the third and the fourth.
    EXPECT_EQ(ui->lvwSicherungen->topLevelItemCount(), 2) << "the tab lists what was kept";
}

TEST_F(WindowChangeTest, aChipThatStoresAByteWrongShowsTheVerifyErrorInsteadOfMessage18) {
    // Disconnected first, because the simulator behind the port is about to be replaced by one
    // with a faulty cell.
    ui->btnSchliesseCOM->click();
    StartSimulator(256, 0xA0, WornCellAt(18));
    ConnectAgain(dialogs);
    sim->SetImage(before);
    sim->ClearLog();

    Choose(true, false, false);
    // The bytes go to 16, 17 and 18, so the faulty cell receives the third one. It holds 0xCC
    // inverted, 0x33, and the message has to name that address and both values.
    WriteHex(16, QStringLiteral("AABBCC"));
    ASSERT_EQ(LastBox(), 33);
    const QString text = dialogs.shown.back().text;
    EXPECT_TRUE(text.contains(QStringLiteral("0x0012 (18)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("0xCC"))) << text.toStdString(); // written
    EXPECT_TRUE(text.contains(QStringLiteral("0x33"))) << text.toStdString(); // held: inverted
    EXPECT_EQ(dialogs.shown.back().icon, MsgIcon::Error);

    // Without the read-back the same chip is reported written: the check is what tells.
    Choose(false, false, false);
    WriteHex(16, QStringLiteral("AABBCC"));
    EXPECT_EQ(LastBox(), 18);
}

TEST_F(WindowChangeTest, aChangedOnlyWriteSendsTheDifferingBytesAndReadsBackTheWholeRange) {
    Choose(true, false, true);
    Bytes typed(before.begin() + 32, before.begin() + 40);
    // Flipping all bits guarantees a difference from the chip's byte, whatever the pattern holds
    // there. The changed address is 32 + 3 = 35.
    typed[3] ^= 0xFF;
    QString hex;
    // Two digits with a leading zero for each byte; a value below 0x10 printed as one digit would
    // shift all digits after it.
    for (uint8_t b : typed)
        hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    WriteHex(32, hex);
    // The first read happens although the backup is switched off, because the comparison needs the
    // chip's current bytes. One byte is written at 35, but the check covers all 8 from 32.
    EXPECT_EQ(Received(),
              Joined({Frame(Read, 32, 8), Frame(Write, 35, 1), {typed[3]}, Frame(Read, 32, 8)}));
    EXPECT_EQ(sim->Image(), With(32, typed));
    EXPECT_EQ(LastBox(), 18);

    // The chip holds it now: the read before shows it, and nothing more is exchanged.
    sim->ClearLog();
    WriteHex(32, hex);
    // With nothing to write there is no read-back either, although the check is switched on. The
    // write still ends with message 18.
    EXPECT_EQ(Received(), Frame(Read, 32, 8));
    EXPECT_EQ(LastBox(), 18);
}

TEST_F(WindowChangeTest, aBackupThatCannotBeStoredLeavesTheChipUntouched) {
    Choose(true, true, false);
    // A file where the folder should be: nothing can be stored there.
    ASSERT_TRUE(QDir(dataDir.path()).mkpath(QStringLiteral("velmora")));
    QFile blocker(BackupFolder());
    // Opening for writing creates the empty file that occupies the folder's name.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    WriteHex(16, QStringLiteral("0102"));
    EXPECT_EQ(LastBox(), 34);
    EXPECT_TRUE(dialogs.shown.back().text.contains(BackupFolder())) << "names the folder";
    EXPECT_EQ(sim->Image(), before);
    EXPECT_EQ(Received(), Frame(Read, 16, 2)); // the backup's read, and no write

    sim->ClearLog();
    // An erase follows the same rule: the range is read, storing it fails, and the erase frame is
    // not sent.
    ui->edtAbAdresseLoeschen->setText(QStringLiteral("0"));
    ui->edtAnzahlBytesLoeschen->setText(QStringLiteral("4"));
    ui->btnBereichLoeschen->click();
    EXPECT_EQ(LastBox(), 34);
    EXPECT_EQ(sim->Image(), before);
    EXPECT_EQ(Received(), Frame(Read, 0, 4));
}

TEST_F(WindowChangeTest, anEraseKeepsTheRangeFirstAndTheTabRestoresItAfterAsking) {
    Choose(true, true, false);
    ui->edtAbAdresseLoeschen->setText(QStringLiteral("64"));
    ui->edtAnzahlBytesLoeschen->setText(QStringLiteral("32"));
    ui->btnBereichLoeschen->click();
    // The check after writing is switched on, yet no read follows the erase: the exchange ends
    // with the erase frame.
    EXPECT_EQ(Received(), Joined({Frame(Read, 64, 32), Frame(Erase, 64, 32)}));
    EXPECT_EQ(LastBox(), 20);
    ASSERT_EQ(ui->lvwSicherungen->topLevelItemCount(), 1);
    EXPECT_EQ(ui->lvwSicherungen->topLevelItem(0)->text(2), QStringLiteral("erase"));
    // Both ends are included: 32 bytes from 64 end at 64 + 32 - 1 = 95.
    EXPECT_EQ(ui->lvwSicherungen->topLevelItem(0)->text(5), QStringLiteral("64-95"));

    ui->lvwSicherungen->setCurrentItem(ui->lvwSicherungen->topLevelItem(0));
    ASSERT_TRUE(ui->btnWiederherstellen->isEnabled());
    sim->ClearLog();
    // The answer has to be in place before the click, because the question is asked and answered
    // while the click is being handled.
    dialogs.answers = {MsgAnswer::No};
    ui->btnWiederherstellen->click();
    EXPECT_EQ(LastBox(), 35);
    EXPECT_TRUE(sim->Received().empty()) << "No restores nothing";

    dialogs.answers = {MsgAnswer::Yes};
    ui->btnWiederherstellen->click();
    // The last box is now the result; the question, number 35, came before it.
    EXPECT_EQ(LastBox(), 39);
    EXPECT_EQ(sim->Image(), before);
    // What the restore overwrote (the erased range) is kept as well.
    EXPECT_EQ(ui->lvwSicherungen->topLevelItemCount(), 2);
    // The newest backup is the one taken by the restore itself. It holds 32 bytes of 0xFF, the
    // erased state, so a restore can be undone in its turn.
    EXPECT_EQ(Contents(Kept().front()), Bytes(32, 0xFF));
}

TEST_F(WindowChangeTest, aBackupOfAnotherChipOrADamagedOneIsNotRestored) {
    const backups::Store store(BackupFolder().toStdString(), {});
    const auto now = std::chrono::system_clock::now();
    // Each backup has one obstacle: the first has another device address, the second another chip
    // type, and the third matches but is damaged below. All three share one time, so the time
    // cannot tell them apart.
    store.Take(backups::Origin{"write", "COM1", "24C02", 0xA2}, 0, Bytes(4, 0x11), now);
    store.Take(backups::Origin{"write", "COM1", "24C04", 0xA0}, 0, Bytes(4, 0x22), now);
    const backups::Backup damaged =
        store.Take(backups::Origin{"write", "COM1", "24C02", 0xA0}, 0, Bytes(4, 0x33), now);
    // Changes the last byte from 0x33 to 0x34 and keeps the length at 4, so the damage can be
    // noticed only from the contents.
    std::ofstream(damaged.BinPath(), std::ios::binary | std::ios::trunc) << "\x33\x33\x33\x34";

    ui->cbxNurDieserChip->setChecked(false);
    ASSERT_EQ(ui->lvwSicherungen->topLevelItemCount(), 3);
    ui->cbxNurDieserChip->setChecked(true); // this chip's type and address only
    // Only the damaged backup matches both the 24C02 and 0xA0. It stays in the list, but its
    // button is disabled and its tooltip gives the reason.
    ASSERT_EQ(ui->lvwSicherungen->topLevelItemCount(), 1);
    ui->lvwSicherungen->setCurrentItem(ui->lvwSicherungen->topLevelItem(0));
    EXPECT_FALSE(ui->btnWiederherstellen->isEnabled()) << "a damaged backup";
    EXPECT_EQ(ui->lvwSicherungen->topLevelItem(0)->toolTip(7),
              QString::fromStdString(form->Messages[36].title));
    ui->cbxNurDieserChip->setChecked(false);

    // Row 0 is the damaged one, as the list runs from the newest to the oldest. Unlike that one,
    // these two are refused after the click, with message 36 as the last box.
    for (int row : {1, 2}) { // 24C04 at 0xA0, then 24C02 at 0xA2
        ui->lvwSicherungen->setCurrentItem(ui->lvwSicherungen->topLevelItem(row));
        dialogs.answers = {MsgAnswer::Yes};
        ui->btnWiederherstellen->click();
        EXPECT_EQ(LastBox(), 36) << row;
    }
    // Covers all the attempts together: not even a read for a backup was sent.
    EXPECT_TRUE(sim->Received().empty());
    EXPECT_EQ(sim->Image(), before);
}

TEST_F(WindowChangeTest, deleteAsksFirstAndRemovesOnlyThatBackup) {
    Choose(false, true, false);
    // Two separate writes give two backups of one byte each, at 0 and at 1, so the start address
    // tells them apart later.
    WriteHex(0, QStringLiteral("01"));
    WriteHex(1, QStringLiteral("02"));
    ASSERT_EQ(ui->lvwSicherungen->topLevelItemCount(), 2);
    // The newest backup, the one starting at 1. The one starting at 0 must therefore be left after
    // the deletion.
    ui->lvwSicherungen->setCurrentItem(ui->lvwSicherungen->topLevelItem(0));
    dialogs.answers = {MsgAnswer::No};
    ui->btnSicherungLoeschen->click();
    EXPECT_EQ(LastBox(), 38);
    EXPECT_EQ(Kept().size(), 2u);
    dialogs.answers = {MsgAnswer::Yes};
    ui->btnSicherungLoeschen->click();
    const std::vector<backups::Backup> left = Kept();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().start, 0);
    EXPECT_EQ(ui->lvwSicherungen->topLevelItemCount(), 1);

    ui->btnOrdnerOeffnen->click();
    // The fixture records the folder the window asked to open, which lets the test check the path.
    EXPECT_EQ(dialogs.openedFolders, QStringList{BackupFolder()});
}

TEST_F(WindowChangeTest, eachFrontEndListsAndRestoresTheOthersBackups) {
    Choose(true, true, false);
    WriteHex(16, QStringLiteral("A1A2A3"));
    ASSERT_EQ(LastBox(), 18);
    // Kept so that the command line can be told exactly which backup to restore.
    const uint64_t windows = Kept().front().number;
    // The window has to release the port first, since velmora-cli opens the same one.
    ui->btnSchliesseCOM->click();

    int code = -1;
    QString out;
    ASSERT_EQ(Cli({QStringLiteral("backups")}, code, out), QProcess::NormalExit);
    ASSERT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("24C02"))) << out.toStdString();
    ASSERT_EQ(Cli({QStringLiteral("restore"), QString::number(windows)}, code, out),
              QProcess::NormalExit);
    ASSERT_EQ(code, 0) << out.toStdString();
    EXPECT_EQ(sim->Image(), before);

    // The command line's backup of that restore (what it overwrote), restored by the window.
    const backups::Backup cli = Kept().front();
    // Both programs number their backups in one sequence, so the later one from the command line
    // has the higher number.
    ASSERT_GT(cli.number, windows);
    EXPECT_EQ(cli.command, "restore");
    ConnectAgain(dialogs);
    ASSERT_GE(ui->lvwSicherungen->topLevelItemCount(), 2);
    // The window lists a backup that it did not make itself, and as the newest it stands in the
    // first row.
    EXPECT_EQ(ui->lvwSicherungen->topLevelItem(0)->text(0), QString::number(cli.number));
    ui->lvwSicherungen->setCurrentItem(ui->lvwSicherungen->topLevelItem(0));
    dialogs.answers = {MsgAnswer::Yes};
    ui->btnWiederherstellen->click();
    EXPECT_EQ(LastBox(), 39);
    // The command line's backup held what its restore had overwritten, namely the window's bytes.
    // Restoring it brings A1 A2 A3 back to address 16.
    EXPECT_EQ(sim->Image(), With(16, {0xA1, 0xA2, 0xA3}));
}

} // namespace

// Stored at shut-down with the six, read at start-up; a bad value is its default alone.
TEST_F(WindowTest, theThreeChoicesSurviveARestartAndABadOneKeepsItsDefault) {
    ShipConfiguration();
    Open();
    // The check and the changed-only choice are set to the opposite of their defaults, so a return
    // to the default can be told from a value that was kept.
    ui->cbxNachSchreibenPruefen->setChecked(false);
    ui->cbxVorUeberschreibenSichern->setChecked(true);
    ui->cbxNurGeaendertesSchreiben->setChecked(true);
    Pick(ui->cmbSprache, 1);
    form.reset();
    {
        // The scope ends before the second Open, so the two altered values are written out by
        // then.
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quendrel"),
                    QStringLiteral("Velmora"));
        EXPECT_EQ(s.value(QStringLiteral("Options/VerifyAfterWrite")).toInt(), 0);
        EXPECT_EQ(s.value(QStringLiteral("Options/BackupBeforeOverwrite")).toInt(), 1);
        EXPECT_EQ(s.value(QStringLiteral("Options/WriteChangedOnly")).toInt(), 1);
        // A number other than 0 or 1 is not accepted here, in contrast to the pins, where a stored
        // 5 counts as ticked.
        s.setValue(QStringLiteral("Options/VerifyAfterWrite"), QStringLiteral("2"));
        s.setValue(QStringLiteral("Options/WriteChangedOnly"), QStringLiteral("yes"));
    }
    Open();
    EXPECT_TRUE(ui->cbxNachSchreibenPruefen->isChecked()) << "a bad value reads as its default";
    EXPECT_TRUE(ui->cbxVorUeberschreibenSichern->isChecked());
    EXPECT_FALSE(ui->cbxNurGeaendertesSchreiben->isChecked()) << "a bad value reads as its default";
    // A bad choice affects itself alone, whereas one bad value among the six would have reset the
    // language to 0.
    EXPECT_EQ(ui->cmbSprache->currentIndex(), 1) << "the six are undisturbed";
}

// Connecting the window to a port whose last write was cut off in its data: the adapter takes
// every frame as data until it is switched off and on, so the window asks first.

#include "AppPaths.h"
#include "PortJournal.h"
#include "ProcessWaits.h"
#include "WindowFixture.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;

class WindowJournalTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(runtime.isValid());
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        ShipConfiguration();
        StartSimulator(256);
        Open();
        Pick(ui->cmbGeraet, 1); // 24C02
        ASSERT_EQ(form->Speichergroesse, 256);
    }
    void TearDown() override {
        WindowTest::TearDown();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }

    std::string JournalFile() const {
        return QFile::encodeName(JournalDirectory()).toStdString() + "/" +
               chipjobs::JournalFileName(std::filesystem::canonical(DevicePath()).string());
    }

    QTemporaryDir runtime;
    QByteArray savedRuntime;
};

TEST_F(WindowJournalTest, aWriteCutOffInItsDataIsAskedAboutAtConnect) {
    // What a killed velmora-cli leaves: the adapter holds a write frame for 100 bytes at 32 and
    // has 10 of them, and the journal says so.
    const Bytes fresh = sim->Image();
    {
        TComPort killed;
        ASSERT_TRUE(OpenPort(killed));
        for (uint8_t b : {0xF0, 0xA0, 0x08, 0x00, 0x20, 0x00, 0x64})
            killed.WriteByte(b);
        killed.SetReadTimeouts(1000);
        ASSERT_EQ(killed.ReadByte(), 0xFF) << "go-ahead";
        for (int i = 0; i < 10; ++i)
            killed.WriteByte(0x55);
        killed.Close();
    }
    const size_t received = Received().size();
    chipjobs::JournalRecord record;
    record.pid = EndedProcess();
    ASSERT_GT(record.pid, 0);
    record.command = chipjobs::Command::Write;
    record.start = 32;
    record.count = 100;
    record.sent = 10;
    std::filesystem::create_directories(std::filesystem::path(JournalFile()).parent_path());
    std::ofstream(JournalFile()) << chipjobs::RecordText(record);

    dialogs.answers = {MsgAnswer::No};
    ui->btnOeffneCOM->click();
    ASSERT_EQ(dialogs.Numbers(), std::vector<int>{31});
    const ShownBox &box = dialogs.shown.front();
    EXPECT_EQ(box.icon, MsgIcon::Warning);
    EXPECT_EQ(box.buttons, MsgButtons::YesNo);
    for (const char *detail : {"100", "32", "131"})
        EXPECT_TRUE(box.text.contains(QLatin1String(detail)))
            << detail << ": " << box.text.toStdString();
    EXPECT_FALSE(box.text.contains(QLatin1Char('%'))) << box.text.toStdString();
    EXPECT_TRUE(ui->btnOeffneCOM->isEnabled()) << "No leaves the window disconnected";
    EXPECT_FALSE(ui->btnSchliesseCOM->isEnabled());
    {
        TComPort probe;
        EXPECT_TRUE(OpenPort(probe)) << "the port was closed again";
    }
    EXPECT_TRUE(std::filesystem::exists(JournalFile())) << "the record stays for the next try";
    EXPECT_EQ(Received().size(), received) << "nothing sent";
    EXPECT_EQ(sim->Image(), fresh);

    // Switched off and on: Yes connects and forgets the write.
    sim->ResetAdapter();
    dialogs.answers = {MsgAnswer::Yes};
    Connect();
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{31, 31}));
    EXPECT_FALSE(std::filesystem::exists(JournalFile()));

    Bytes expected = fresh;
    expected[200] = 0x0A;
    expected[201] = 0x1B;
    ui->edtSpeicheradresse->setText(QStringLiteral("200"));
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("0a1B"));
    ui->btnMehrereBytesSchreiben->click();
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{31, 31, 18}));
    EXPECT_EQ(sim->Image(), expected);
    EXPECT_FALSE(std::filesystem::exists(JournalFile())) << "the write ended with its last reply";
}

// The record of a write or an erase cannot be stored (its temporary file is /dev/full, as on a
// full file system): nothing is sent, the box names the folder and the reason, and the window
// works on. A read goes on.
TEST_F(WindowJournalTest, aWriteOrEraseWhoseRecordCannotBeStoredIsRefusedWithItsBox) {
    Connect();
    const Bytes fresh = sim->Image();
    const size_t received = Received().size();
    const auto fill = [&] {
        std::filesystem::remove(JournalFile() + ".tmp");
        std::filesystem::create_symlink("/dev/full", JournalFile() + ".tmp");
    };
    const auto expectRefused = [&](const char *what) {
        ASSERT_EQ(dialogs.Numbers(), std::vector<int>{32}) << what;
        const ShownBox &box = dialogs.shown.front();
        EXPECT_EQ(box.icon, MsgIcon::Error) << what;
        EXPECT_TRUE(box.text.contains(JournalDirectory())) << what << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << what << box.text.toStdString();
        EXPECT_FALSE(box.text.contains(QLatin1Char('%'))) << what << box.text.toStdString();
        EXPECT_EQ(Received().size(), received) << what << ": no frame";
        EXPECT_EQ(sim->Image(), fresh) << what;
        EXPECT_TRUE(form->isEnabled()) << what;
        dialogs.shown.clear();
    };

    fill();
    ui->edtSpeicheradresse->setText(QStringLiteral("200"));
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("0a1B"));
    ui->btnMehrereBytesSchreiben->click();
    expectRefused("write");

    fill();
    ui->edtAbAdresseLoeschen->setText(QStringLiteral("16"));
    ui->edtAnzahlBytesLoeschen->setText(QStringLiteral("32"));
    ui->btnBereichLoeschen->click();
    expectRefused("erase");

    fill();
    ui->edtAbAdresseLesen->setText(QStringLiteral("200"));
    ui->edtAnzahlBytesLesen->setText(QStringLiteral("2"));
    ui->btnLesen->click();
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{19}) << "a read goes on";
    dialogs.shown.clear();

    // Room again: the same write goes through.
    std::filesystem::remove(JournalFile() + ".tmp");
    ui->btnMehrereBytesSchreiben->click();
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{18});
    Bytes expected = fresh;
    expected[200] = 0x0A;
    expected[201] = 0x1B;
    EXPECT_EQ(sim->Image(), expected);
    EXPECT_FALSE(std::filesystem::exists(JournalFile()));
}

} // namespace

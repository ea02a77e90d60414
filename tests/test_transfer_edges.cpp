// The edges of the window's transfers a user meets on a bad day: addresses the frame cannot carry,
// the whole dump of the largest chip, a close request in the middle of a transfer, characters from
// outside the Basic Multilingual Plane, captions that look like markup, and a save into a folder
// the user may not write.

#include "OrdinaryUser.h"
#include "WindowFixture.h"

#include <QFile>
#include <QProgressBar>
#include <sys/stat.h>

namespace {

using Bytes = std::vector<uint8_t>;

class EdgeTest : public WindowTest {
protected:
    // The file is flushed and closed as `f` goes out of scope on return, before the window opens
    // it.
    QString WritePath(const char *name, const QByteArray &content) {
        const QString path = workDir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    QByteArray FileText(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(EdgeTest, addressesTheFrameCannotCarryAreRefusedBeforeAnyByteIsSent) {
    ShipConfiguration();
    // The chip is twice as large as a 16-bit address can reach. The cases below all lie inside its
    // 131072 bytes, so the chip's size is no reason to refuse them; only the frame's limit is.
    WriteConfig("device.ini", "[24C1024]\nsize=131072\nE2=0\nE1=1\nE0=1\nbanksize=256\n");
    StartSimulator(65536);
    Open();
    ASSERT_EQ(form->Speichergroesse, 131072);
    Connect();
    // Two bytes, so a file write from 65535 would run on to 65536.
    const QString dump = WritePath("two.hex", "Hex=0010;\r\n\r\n\r\n0010:  h01 h02\r\n");
    dialogs.openNames = {dump};
    ui->btnHexDateiLaden->click();
    ASSERT_TRUE(ui->btnHexDateiSchreiben->isEnabled());

    struct Case {
        const char *op, *start, *second;
    };
    // Each range goes past 65535, by its start or by its length: 65000 with 1000 bytes ends at
    // 65999, and 0 with 65537 bytes ends at 65536. The last erase ends at 131071, the chip's own
    // last byte.
    const Case cases[] = {
        {"read", "65536", "1"},    {"read", "65000", "1000"},   {"read", "0", "65537"},
        {"string", "65536", "AB"}, {"string", "65535", "ABCD"}, {"file", "65536", ""},
        {"file", "65535", ""},     {"erase", "65536", "1"},     {"erase", "131000", "72"},
    };
    for (const Case &c : cases) {
        dialogs.shown.clear();
        sim->ClearLog();
        const QString start = QString::fromLatin1(c.start), second = QString::fromLatin1(c.second);
        const std::string op = c.op;
        if (op == "read") {
            ui->edtAbAdresseLesen->setText(start);
            ui->edtAnzahlBytesLesen->setText(second);
            ui->btnLesen->click();
        } else if (op == "erase") {
            ui->edtAbAdresseLoeschen->setText(start);
            ui->edtAnzahlBytesLoeschen->setText(second);
            ui->btnBereichLoeschen->click();
        } else {
            ui->edtSpeicheradresse->setText(start);
            if (op == "string") {
                ui->edtMehrereBytesSchreiben->setText(second);
                ui->btnMehrereBytesSchreiben->click();
            } else {
                ui->btnHexDateiSchreiben->click();
            }
        }
        EXPECT_EQ(dialogs.Numbers(), std::vector<int>{23}) << c.op << " " << c.start;
        EXPECT_TRUE(sim->Received().empty()) << c.op << " " << c.start;
        EXPECT_TRUE(form->isEnabled());
    }
    // The last address the frame reaches is still fine.
    dialogs.shown.clear();
    ui->edtAbAdresseLesen->setText(QStringLiteral("65535"));
    ui->edtAnzahlBytesLesen->setText(QStringLiteral("1"));
    ui->btnLesen->click();
    // Box 19 is the one a completed read shows. FF FF 00 01 in the frame is address 65535 and a
    // count of 1.
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{19});
    EXPECT_EQ(sim->Received(), (Bytes{0x5C, 0xA0, 0x00, 0xFF, 0xFF, 0x00, 0x01}));
}

TEST_F(EdgeTest, theWindowIgnoresACloseRequestWhileATransferRunsAndClosesAfterwards) {
    ShipConfiguration();
    StartSimulator(256, 0xA0, Paced(19200));
    Open();
    Pick(ui->cmbGeraet, 1);
    Connect();
    form->show();
    // The starting values are the opposite of what is expected, so the checks cannot pass if the
    // slot never runs.
    bool asked = false, closed = true, visible = false;
    // The slot runs within btnLesen's click, in the middle of the transfer, when the bar stands at
    // 64 of 256. `asked` limits it to one close request.
    QObject::connect(ui->pgbLesen, &QProgressBar::valueChanged, form.get(), [&](int value) {
        if (value != 64 || asked)
            return;
        asked = true;
        closed = form->close(); // as the window manager's close button asks
        visible = form->isVisible();
    });
    ui->edtAbAdresseLesen->setText(QStringLiteral("0"));
    ui->edtAnzahlBytesLesen->setText(QStringLiteral("256"));
    ui->btnLesen->click();
    ASSERT_TRUE(asked);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(visible);
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{19});
    EXPECT_EQ(ui->pgbLesen->value(), 256);
    // The same request is accepted once the read has ended, so the refusal did not stick.
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(EdgeTest, aCharacterOutsideTheBasicPlaneIsOneRemovedCharacter) {
    ShipConfiguration();
    StartSimulator(256);
    Open();
    Pick(ui->cmbGeraet, 1);
    Connect();
    // QString stores U+1F600 as two UTF-16 units. Removing it unit by unit could show box 13 twice
    // or leave half a pair behind; one box and the text AB rule out both.
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("A\U0001F600B"));
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{13});
    EXPECT_EQ(ui->edtMehrereBytesSchreiben->text(), QStringLiteral("AB"));
    dialogs.shown.clear();
    // The \U escape takes exactly eight hexadecimal digits, so the last 2 is a character of its
    // own and the field must keep 12.
    ui->edtAbAdresseLesen->setText(QStringLiteral("1\U0001F6002"));
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{14});
    EXPECT_EQ(ui->edtAbAdresseLesen->text(), QStringLiteral("12"));
}

TEST_F(EdgeTest, captionsThatLookLikeMarkupAreShownAsTheyAre) {
    WriteConfig("language.ini", "[Test]\nlblPfad=<b>Pfad</b>\nbtnLesen=<i>Lesen</i>\n");
    Open();
    // text() returns the source string even when a label renders it as rich text, so the format
    // has to be checked as well. A push button draws its text plainly.
    EXPECT_EQ(ui->lblPfad->textFormat(), Qt::PlainText);
    EXPECT_EQ(ui->lblPfad->text(), QStringLiteral("<b>Pfad</b>"));
    EXPECT_EQ(ui->btnLesen->text(), QStringLiteral("<i>Lesen</i>"));
}

TEST_F(EdgeTest, refusalsBeyondTheMessageTableSpeakTheChosenLanguage) {
    ShipConfiguration();
    StartSimulator(256);
    Open();
    Pick(ui->cmbSprache, 0); // Deutsch
    Pick(ui->cmbGeraet, 1);
    Connect();
    ui->rbnASCII->click();
    ui->edtSpeicheradresse->setText(QStringLiteral("0"));
    // The omega is the second character and has no Windows-1252 code. The A before it could be
    // sent, but the text is checked as a whole first, so the line stays silent.
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("A\u03a9"));
    ui->btnMehrereBytesSchreiben->click();
    ASSERT_EQ(dialogs.Numbers(), std::vector<int>{22});
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("Das Zeichen \u201e\u03a9\u201c an Position 2 hat keinen "
                             "Ein-Byte-Code (Windows-1252). Es wurde nichts geschrieben."));
    EXPECT_TRUE(sim->Received().empty());
}

TEST_F(EdgeTest, aSaveOverAWritableFileInAFolderTheUserMayNotWriteSucceeds) {
    ShipConfiguration();
    const QString folder = workDir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/backup.hex");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\r\n");
    }
    // Others may enter the folders and write the file, but not create files in its folder.
    OpenToOrdinaryUser(workDir.path().toStdString());
    OpenToOrdinaryUser(configDir.path().toStdString());
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0666), 0);
    // The save has to write into the existing file: a temporary file renamed over it would need
    // the right to create entries in the folder. The steps run as an ordinary user, since root is
    // not held by these permission bits.
    ExpectAsOrdinaryUser([&] {
        Open();
        ui->txtHexLesen->setPlainText(QStringLiteral("new dump"));
        dialogs.saveNames = {path};
        dialogs.answers = {MsgAnswer::Yes};
        form->btnSpeichernClick();
        EXPECT_EQ(dialogs.Numbers(), std::vector<int>{9});
        EXPECT_EQ(FileText(path), QByteArray("new dump\r\n"));
    });
    EXPECT_EQ(FileText(path), QByteArray("new dump\r\n"));
}

} // namespace

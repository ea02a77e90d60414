// One whole session as a user drives it, through the real window and the simulator: start-up with
// the shipped files, every kind of operation, shut-down, and the restart that restores the choices.

#include "WindowFixture.h"

#include <QTest>

namespace {

using Bytes = std::vector<uint8_t>;

class SessionTest : public WindowTest {
protected:
    void Type(QLineEdit *field, const QString &text) {
        field->clear();
        QTest::keyClicks(field, text);
    }
    void Click(QAbstractButton *button) {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    Bytes ImageAt(size_t start, size_t count) {
        const Bytes image = sim->Image();
        return Bytes(image.begin() + start, image.begin() + start + count);
    }
};

TEST_F(SessionTest, aUserBacksUpPatchesCopiesAndWipesAChipThenFindsTheirChoicesAgain) {
    ShipConfiguration();
    StartSimulator(2048, 0xA0); // a 24C16 has no address pins: it answers at 0xA0
    Open();
    EXPECT_EQ(ui->PageControll->currentWidget(), ui->tstSchreiben);

    // Configuration: COM1, the 24C16, English.
    Pick(ui->cmbSprache, 1);
    Pick(ui->cmbGeraet, 4);
    ASSERT_EQ(ui->cmbGeraet->currentText(), QStringLiteral("24C16"));
    EXPECT_FALSE(ui->cbxE2->isEnabled());
    Click(ui->btnOeffneCOM);
    EXPECT_TRUE(ui->btnSchliesseCOM->isEnabled());

    // A HEX string at 100.
    Type(ui->edtSpeicheradresse, QStringLiteral("100"));
    EXPECT_EQ(ui->edtMaxBytesSchreiben->text(), QStringLiteral("1948"));
    Type(ui->edtMehrereBytesSchreiben, QStringLiteral("c0ffee00"));
    EXPECT_EQ(ui->edtGroesse2->text(), QStringLiteral("4"));
    Click(ui->btnMehrereBytesSchreiben);
    EXPECT_EQ(ImageAt(100, 4), (Bytes{0xC0, 0xFF, 0xEE, 0x00}));

    // Text in ASCII mode right behind it.
    Click(ui->rbnASCII);
    Type(ui->edtSpeicheradresse, QStringLiteral("104"));
    Type(ui->edtMehrereBytesSchreiben, QStringLiteral("Hi!"));
    Click(ui->btnMehrereBytesSchreiben);
    EXPECT_EQ(ImageAt(104, 3), (Bytes{'H', 'i', '!'}));
    EXPECT_EQ(ui->pgbSchreiben->value(), 3);

    // Read the range back, and the whole chip.
    ui->PageControll->setCurrentWidget(ui->tstLesen);
    Type(ui->edtAbAdresseLesen, QStringLiteral("100"));
    Type(ui->edtAnzahlBytesLesen, QStringLiteral("7"));
    Click(ui->btnLesen);
    EXPECT_TRUE(ui->txtHexLesen->toPlainText().endsWith(
        QStringLiteral("0064:  hC0 hFF hEE h00 h48 h69 h21")));
    const QString backup = workDir.filePath(QStringLiteral("backup.hex"));
    dialogs.saveNames = {backup};
    Click(ui->btnSpeichern);
    Click(ui->btnKomplettLesen);
    EXPECT_EQ(ui->pgbLesen->value(), 2048);
    EXPECT_TRUE(
        ui->txtHexLesen->toPlainText().startsWith(QStringLiteral("Velmora: Hexdatei   2048 Byte")));

    // Load the saved range and write it elsewhere.
    ui->PageControll->setCurrentWidget(ui->tstSchreiben);
    dialogs.openNames = {backup};
    Click(ui->btnHexDateiLaden);
    EXPECT_EQ(ui->edtSpeicheradresse->text(), QStringLiteral("100"));
    EXPECT_EQ(ui->edtGroesse->text(), QStringLiteral("7"));
    Type(ui->edtSpeicheradresse, QStringLiteral("2041"));
    Click(ui->btnHexDateiSchreiben);
    EXPECT_EQ(ImageAt(2041, 7), ImageAt(100, 7));

    // Erase a range, then the chip: No first, then Yes.
    ui->PageControll->setCurrentWidget(ui->tstLoeschen);
    Type(ui->edtAbAdresseLoeschen, QStringLiteral("0"));
    Type(ui->edtAnzahlBytesLoeschen, QStringLiteral("102"));
    Click(ui->btnBereichLoeschen);
    EXPECT_EQ(ImageAt(0, 102), Bytes(102, 0xFF));
    EXPECT_EQ(ImageAt(102, 2), (Bytes{0xEE, 0x00}));
    sim->ClearLog();
    dialogs.answers = {MsgAnswer::No};
    Click(ui->btnKomplettLoeschen);
    EXPECT_TRUE(sim->Log().empty());
    dialogs.answers = {MsgAnswer::Yes};
    Click(ui->btnKomplettLoeschen);
    EXPECT_EQ(sim->Image(), Bytes(2048, 0xFF));
    EXPECT_EQ(ui->pgbLoeschen->value(), 2048);

    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{18, 18, 19, 19, 18, 20, 11, 11, 20}));
    for (const ShownBox &b : dialogs.shown) {
        if (b.number != 11) {
            EXPECT_FALSE(b.windowEnabled) << "message " << b.number;
        }
    }
    EXPECT_FALSE(dialogs.shown[0].text.isEmpty());
    EXPECT_TRUE(sim->Faults().empty());

    // Disconnect and close; the next start finds the same choices.
    Click(ui->btnSchliesseCOM);
    EXPECT_FALSE(ui->btnLesen->isEnabled());
    EXPECT_TRUE(ui->cmbGeraet->isEnabled());
    ui->cmbComport->setCurrentIndex(0);
    form.reset();
    Open();
    EXPECT_EQ(ui->cmbGeraet->currentText(), QStringLiteral("24C16"));
    EXPECT_EQ(ui->cmbSprache->currentText(), QStringLiteral("English"));
    EXPECT_EQ(ui->cmbComport->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(form->Speichergroesse, 2048);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_NE(ui->btnOeffneCOM->text(), QStringLiteral("\u00d6ffnen"));
}

} // namespace

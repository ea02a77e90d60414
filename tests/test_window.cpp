// Start-up, shut-down, languages, the catalogue, the settings store and the connection, through
// the real window on the offscreen platform.

#include "OrdinaryUser.h"
#include "WindowFixture.h"

#include <QSettings>

namespace {

// Drives the real window through the shared fixture and checks what an operator would see:
// captions, selections, enabled controls, message numbers and the bytes that reach the simulator.
// A test prepares its files, stored settings and port first, then calls Open, because start-up
// reads them at that point. Destroying the form with form.reset() is the shut-down that writes the
// settings back, so stored values are checked after it. The connection tests add a simulator and
// go through Connect and the close button, whose effect on the controls decides what can be
// changed next.
QSettings Store() {
    // QSettings cannot be copied, so this return relies on C++17 building the object directly in
    // the caller. Objects for the same organisation and application within one process see each
    // other's changes.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quendrel"),
                     QStringLiteral("Velmora"));
}

// All six parameters are plain ints, so a swapped pair compiles silently: the pins run from E2
// down to E0, between the port and the device. The local QSettings writes out its pending changes
// when it is destroyed on return.
void StoreSix(int comport, int e2, int e1, int e0, int geraet, int sprache) {
    QSettings s = Store();
    s.setValue(QStringLiteral("Comport"), comport);
    s.setValue(QStringLiteral("E2"), e2);
    s.setValue(QStringLiteral("E1"), e1);
    s.setValue(QStringLiteral("E0"), e0);
    // The escape keeps the key independent of the source file's encoding. The tests that read this
    // key back must spell it with the same character.
    s.setValue(QStringLiteral("Ger\u00e4t"), geraet);
    s.setValue(QStringLiteral("Sprache"), sprache);
}

using StartupTest = WindowTest;

TEST_F(StartupTest, firstStartWithoutConfigurationFilesLeavesPlaceholdersAndNoWayToConnect) {
    Open();
    EXPECT_EQ(form->windowTitle(), QString());
    EXPECT_EQ(ui->btnOeffneCOM->text(), QString());
    EXPECT_EQ(ui->PageControll->tabText(1), QString());
    // A list without a file still holds one entry, its placeholder, so a count of 1 does not mean
    // that a real device or language was found.
    EXPECT_EQ(ui->cmbSprache->count(), 1);
    EXPECT_EQ(ui->cmbSprache->currentText(), QStringLiteral("No language.ini"));
    EXPECT_EQ(ui->cmbGeraet->count(), 1);
    EXPECT_EQ(ui->cmbGeraet->currentText(), QStringLiteral("No device.ini"));
    EXPECT_FALSE(ui->btnOeffneCOM->isEnabled());
    for (QCheckBox *pin : {ui->cbxE2, ui->cbxE1, ui->cbxE0})
        EXPECT_FALSE(pin->isEnabled() || pin->isChecked()) << pin->objectName().toStdString();
    EXPECT_EQ(form->Speichergroesse, 0);
    // The port list does not come from the configuration files, so it has a selection even here.
    EXPECT_EQ(ui->cmbComport->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(ui->PageControll->currentWidget(), ui->tstSchreiben);
    EXPECT_TRUE(dialogs.shown.empty());
    // The message table is empty: a box keeps its icon and buttons but has no text.
    form->ShowMsg(Msg::NoAnswer, MsgIcon::Error);
    EXPECT_EQ(dialogs.shown.back().text, QString());
}

TEST_F(StartupTest, storedChoicesAreRestoredWhenTheyFitTheLists) {
    ShipConfiguration();
    struct Case {
        // Same order as the parameters of StoreSix, so that a row can be passed straight through.
        int comport, e2, e1, e0, geraet, sprache;
        int expectedPort, expectedDevice, expectedLanguage;
        bool checkedE2, checkedE1, checkedE0;
    };
    // A pin ends up ticked only if its stored value is nonzero and the chip has that pin: device 2
    // with 1, 1, 1 gives true, true, false. Values past the end differ by list: port 7 leaves no
    // selection (-1), while device 10 and language 2 fall back to entry 0. A stored -1 leaves all
    // three lists without a selection. The 5 stored for E1 counts as ticked.
    const Case cases[] = {
        {2, 1, 0, 1, 1, 1, 2, 1, 1, true, false, true},    // 24C02 has every pin
        {0, 1, 1, 1, 4, 0, 0, 4, 0, false, false, false},  // 24C16 has none
        {0, 1, 1, 1, 2, 0, 0, 2, 0, true, true, false},    // 24C04 lacks E0
        {7, 0, 5, 0, 10, 2, -1, 0, 0, false, true, false}, // beyond the lists
        {-1, 0, 0, 0, -1, -1, -1, -1, -1, false, false, false},
    };
    for (const Case &c : cases) {
        // Stored before Open, since the window takes these values over at start-up.
        StoreSix(c.comport, c.e2, c.e1, c.e0, c.geraet, c.sprache);
        Open();
        // The device number is different in each row, which makes it enough to identify the
        // failing one.
        const std::string label = "stored device " + std::to_string(c.geraet);
        EXPECT_EQ(ui->cmbComport->currentIndex(), c.expectedPort) << label;
        EXPECT_EQ(ui->cmbGeraet->currentIndex(), c.expectedDevice) << label;
        EXPECT_EQ(ui->cmbSprache->currentIndex(), c.expectedLanguage) << label;
        EXPECT_EQ(ui->cbxE2->isChecked(), c.checkedE2) << label;
        EXPECT_EQ(ui->cbxE1->isChecked(), c.checkedE1) << label;
        EXPECT_EQ(ui->cbxE0->isChecked(), c.checkedE0) << label;
        // Closing writes the window's values to the same store, so each pass starts by storing a
        // complete set again.
        form.reset();
    }
}

TEST_F(StartupTest, oneMissingOrMistypedValueResetsAllSixToTheDefaults) {
    ShipConfiguration();
    // An invalid QVariant stands for removing the key. The other values are present but do not
    // convert to an int: a word, 2 to the power of 32, and a list of two strings.
    const std::vector<std::pair<QString, QVariant>> spoilers = {
        {QStringLiteral("Sprache"), QVariant()}, // missing
        {QStringLiteral("Sprache"), QStringLiteral("eins")},
        {QStringLiteral("E1"), QStringLiteral("4294967296")}, // beyond 32 bits
        {QStringLiteral("Comport"), QStringList{QStringLiteral("1"), QStringLiteral("2")}},
    };
    for (const auto &[name, value] : spoilers) {
        // A valid set in which no value is 0. After the reset every selection is 0 and every box
        // is clear, so a value that had survived would show.
        StoreSix(2, 1, 1, 1, 1, 1);
        {
            // The inner scope destroys this QSettings, and so writes the spoiled value out, before
            // the window opens.
            QSettings s = Store();
            if (value.isValid())
                s.setValue(name, value);
            else
                s.remove(name);
        }
        Open();
        EXPECT_EQ(ui->cmbComport->currentIndex(), 0) << name.toStdString();
        // The device was stored correctly in each case, yet it falls back too: the six values are
        // accepted or dropped together.
        EXPECT_EQ(ui->cmbGeraet->currentIndex(), 0) << name.toStdString();
        EXPECT_EQ(ui->cmbSprache->currentIndex(), 0) << name.toStdString();
        EXPECT_FALSE(ui->cbxE2->isChecked() || ui->cbxE1->isChecked() || ui->cbxE0->isChecked());
        form.reset();
    }
}

TEST_F(StartupTest, shutDownClosesThePortAndStoresAllSixValues) {
    ShipConfiguration();
    StartSimulator();
    // Device 1 is the 24C02, which has all three pins, so the boxes for E2 and E1 stay ticked up
    // to the shut-down.
    StoreSix(0, 1, 5, 0, 1, 1);
    Open();
    Connect();
    form.reset(); // the window closes while connected
    // The port was released: another program can take it now.
    TComPort other;
    // Opening succeeds only once the window has let go of the port; a port held elsewhere is
    // refused, as the connection tests show.
    EXPECT_TRUE(OpenPort(other));
    QSettings s = Store();
    // In the order of names below. The stored 5 only ticked the box for E1, and a ticked box is
    // written as 1, so the original number is not preserved.
    const int expected[] = {0, 1, 1, 0, 1, 1}; // E1 stored as 5 comes back as 1
    // Narrow strings here, hence the fromUtf8 in the loop: the umlaut takes two bytes and has to
    // be decoded to match the key that StoreSix writes.
    const char *names[] = {"Comport", "E2", "E1", "E0", "Ger\u00e4t", "Sprache"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s.value(QString::fromUtf8(names[i])).toInt(), expected[i]) << names[i];
}

TEST_F(StartupTest, aRunWithoutSectionsStoresZeroesForTheLists) {
    // No configuration is shipped, so both lists hold just their placeholder when the window
    // closes.
    Open();
    form.reset();
    QSettings s = Store();
    EXPECT_EQ(s.value(QStringLiteral("Ger\u00e4t")).toInt(), 0);
    EXPECT_EQ(s.value(QStringLiteral("Sprache")).toInt(), 0);
    EXPECT_EQ(s.value(QStringLiteral("Comport")).toInt(), 0);
}

TEST_F(StartupTest, anUnreadableLanguageFileStopsStartUpWithAnErrorBox) {
    ShipConfiguration();
    // The ordinary user needs access to the folder itself, so that the one file without
    // permissions is what fails.
    OpenToOrdinaryUser(configDir.path().toStdString());
    ASSERT_TRUE(QFile::setPermissions(configDir.filePath(QStringLiteral("language.ini")),
                                      QFileDevice::Permissions()));
    // Permission bits do not stop root, so under root the file would still be readable and the
    // error would not appear. The body therefore runs as an ordinary user.
    ExpectAsOrdinaryUser([&] {
        Open();
        // Exactly one box, with number 0. The ASSERT also guards the access to shown[0] on the
        // next line; it leaves this lambda, not the whole test.
        ASSERT_EQ(dialogs.Numbers(), std::vector<int>{0});
        EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("language.ini")));
        // The steps after the failing one did not run: the layout's captions, unfilled lists.
        EXPECT_EQ(ui->btnOeffneCOM->text(), QStringLiteral("\u00d6ffnen"));
        // device.ini was shipped and is readable, so a single entry shows that the step filling
        // the device list was not reached.
        EXPECT_EQ(ui->cmbGeraet->count(), 1);
        // A completed start without files disables this button; here it is still enabled because
        // that step did not run either.
        EXPECT_TRUE(ui->btnOeffneCOM->isEnabled());
        EXPECT_EQ(form->Speichergroesse, 0);
    });
}

TEST_F(StartupTest, pickingALanguageRelabelsTheWindowAndKeepsTheControlStates) {
    ShipConfiguration();
    StartSimulator();
    Open();
    ASSERT_EQ(ui->cmbSprache->itemText(0), QStringLiteral("Deutsch"));
    ASSERT_EQ(ui->cmbSprache->itemText(1), QStringLiteral("English"));
    EXPECT_EQ(ui->btnOeffneCOM->text(), QStringLiteral("\u00d6ffnen"));
    EXPECT_EQ(ui->PageControll->tabText(2), QStringLiteral("L\u00f6schen"));
    // Connecting first gives the controls states that differ from those at start-up, so a
    // relabelling that reset them would be noticed below.
    Connect();
    Pick(ui->cmbSprache, 1);
    // Compared with the German caption rather than a fixed English one, so the wording in the
    // language file can change without touching this test.
    EXPECT_NE(ui->btnOeffneCOM->text(), QStringLiteral("\u00d6ffnen"));
    EXPECT_FALSE(ui->btnOeffneCOM->text().isEmpty());
    EXPECT_NE(ui->gbxLoeschen->title(), QStringLiteral("EEPROM l\u00f6schen"));
    // This caption also shows the input mode, so it has to read HEX: in the new language as well
    // while hex mode is on.
    EXPECT_EQ(ui->lblHEX2->text(), QStringLiteral("HEX:"));
    EXPECT_TRUE(ui->btnSchliesseCOM->isEnabled());
    EXPECT_FALSE(ui->btnOeffneCOM->isEnabled());
    EXPECT_FALSE(form->Messages[16].text.empty());
}

TEST_F(StartupTest, pickingAChipSetsSizeBankAndAvailablePins) {
    // The three sections cover the ways a pin can be given. In OnlyE1, 0x100 is read as
    // hexadecimal, 256; E1=2 counts as present because it is a nonzero number; E2=true is not a
    // number and counts as absent, like the missing E0. The 24C16 names no pins and gets none.
    WriteConfig("device.ini", "[24C02]\nsize=256\nE2=1\nE1=1\nE0=1\nbanksize=8\n"
                              "[24C16]\nsize=2048\nbanksize=16\n"
                              "[OnlyE1]\nsize=0x100\nE1=2\nE2=true\n");
    Open();
    ASSERT_EQ(ui->cmbGeraet->count(), 3);
    // Ticked while the first chip, which has all pins, is selected. Otherwise the checks for
    // cleared boxes below would pass without the pick doing anything.
    for (QCheckBox *pin : {ui->cbxE2, ui->cbxE1, ui->cbxE0})
        pin->setChecked(true);
    Pick(ui->cmbGeraet, 2);
    EXPECT_EQ(form->Speichergroesse, 256);
    EXPECT_TRUE(ui->cbxE1->isEnabled() && ui->cbxE1->isChecked());
    EXPECT_FALSE(ui->cbxE2->isEnabled() || ui->cbxE2->isChecked());
    EXPECT_FALSE(ui->cbxE0->isEnabled() || ui->cbxE0->isChecked());
    Pick(ui->cmbGeraet, 1);
    EXPECT_EQ(form->Speichergroesse, 2048);
    EXPECT_EQ(form->Banksize, 16);
    // E1 was still ticked for the chip before, so this shows that a pin the new chip lacks is
    // cleared as well as disabled.
    EXPECT_FALSE(ui->cbxE1->isEnabled() || ui->cbxE1->isChecked());
}

using ConnectionTest = WindowTest;

TEST_F(ConnectionTest, connectAndDisconnectSwitchEveryControlOfTheTable) {
    ShipConfiguration();
    StartSimulator();
    Open();
    struct Row {
        QWidget *control;
        bool afterConnect, afterDisconnect;
    };
    // Three buttons stay disabled in both states: showing and writing a hex file, and saving.
    // Connecting alone does not enable them.
    const Row rows[] = {
        {ui->cmbComport, false, true},
        {ui->btnOeffneCOM, false, true},
        {ui->btnSchliesseCOM, true, false},
        {ui->cmbGeraet, false, true},
        {ui->cbxE2, false, true},
        {ui->cbxE1, false, true},
        {ui->cbxE0, false, true},
        {ui->lblSpeicheradresse, true, false},
        {ui->edtSpeicheradresse, true, false},
        {ui->lblMaxBytesSchreiben, true, false},
        {ui->edtMaxBytesSchreiben, true, false},
        {ui->lblBytes2, true, false},
        {ui->lblHEX2, true, false},
        {ui->edtMehrereBytesSchreiben, true, false},
        {ui->lblGroesse2, true, false},
        {ui->edtGroesse2, true, false},
        {ui->lblbytes3, true, false},
        {ui->rbnHEX, true, false},
        {ui->rbnASCII, true, false},
        {ui->btnMehrereBytesSchreiben, true, false},
        {ui->lblPfad, true, false},
        {ui->edtHexDateiSchreiben, true, false},
        {ui->btnHexDateiLaden, true, false},
        {ui->btnHexDateiAnzeigen, false, false},
        {ui->btnHexDateiSchreiben, false, false},
        {ui->lblGroesse, true, false},
        {ui->lblBytes, true, false},
        {ui->edtGroesse, true, false},
        {ui->pgbSchreiben, true, false},
        {ui->lblAbAdresseLesen, true, false},
        {ui->lblAnzahlBytesLesen, true, false},
        {ui->edtAbAdresseLesen, true, false},
        {ui->edtAnzahlBytesLesen, true, false},
        {ui->btnLesen, true, false},
        {ui->btnKomplettLesen, true, false},
        {ui->btnSpeichern, false, false},
        {ui->txtHexLesen, true, false},
        {ui->pgbLesen, true, false},
        {ui->lblAbAdresseLoeschen, true, false},
        {ui->lblAnzahlBytesLoeschen, true, false},
        {ui->edtAbAdresseLoeschen, true, false},
        {ui->edtAnzahlBytesLoeschen, true, false},
        {ui->btnBereichLoeschen, true, false},
        {ui->btnKomplettLoeschen, true, false},
    };
    Connect();
    for (const Row &r : rows)
        EXPECT_EQ(r.control->isEnabled(), r.afterConnect)
            << "after connect: " << r.control->objectName().toStdString();
    EXPECT_TRUE(ui->rbnHEX->isChecked());
    EXPECT_FALSE(ui->rbnASCII->isChecked());
    // Gives the fields some content, so that finding them empty after the disconnect means they
    // were cleared.
    ui->edtSpeicheradresse->setText(QStringLiteral("12"));
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("AB"));
    ui->txtHexLesen->setPlainText(QStringLiteral("dump"));
    ui->btnSchliesseCOM->click();
    for (const Row &r : rows)
        EXPECT_EQ(r.control->isEnabled(), r.afterDisconnect)
            << "after disconnect: " << r.control->objectName().toStdString();
    for (QLineEdit *e : {ui->edtSpeicheradresse, ui->edtMehrereBytesSchreiben,
                         ui->edtMaxBytesSchreiben, ui->edtAbAdresseLesen, ui->edtGroesse})
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    EXPECT_TRUE(ui->txtHexLesen->toPlainText().isEmpty());
    // Nothing went over the line in either direction.
    EXPECT_TRUE(sim->Log().empty());
}

TEST_F(ConnectionTest, theDeviceAddressFollowsThePinBoxes) {
    ShipConfiguration();
    StartSimulator();
    Open();
    Pick(ui->cmbGeraet, 1); // 24C02: every pin
    struct Case {
        bool e2, e1, e0;
        int address;
    };
    // The address is 0xA0 plus 8 for E2, 4 for E1 and 2 for E0. With E2 and E0 ticked that is 0xA0
    // + 8 + 2 = 0xAA; the lowest bit stays 0 throughout.
    const Case cases[] = {{false, false, false, 0xA0}, {true, true, true, 0xAE},
                          {false, true, false, 0xA4},  {true, false, true, 0xAA},
                          {false, false, true, 0xA2},  {true, false, false, 0xA8}};
    for (const Case &c : cases) {
        ui->cbxE2->setChecked(c.e2);
        ui->cbxE1->setChecked(c.e1);
        ui->cbxE0->setChecked(c.e0);
        Connect();
        EXPECT_EQ(form->Epromadresse, c.address);
        // Disconnecting returns the pin boxes to an editable state, so each combination is set as
        // an operator could set it.
        ui->btnSchliesseCOM->click();
    }
}

TEST_F(ConnectionTest, aChipStrappedAtE1AnswersWhenOnlyE1IsTicked) {
    ShipConfiguration();
    // The simulated chip answers at 0xA4, which is 0xA0 plus the 4 for E1, so any other
    // combination of boxes would address a different chip.
    StartSimulator(256, 0xA4);
    Open();
    Pick(ui->cmbGeraet, 1); // 24C02: every pin
    ui->cbxE2->setChecked(false);
    ui->cbxE1->setChecked(true);
    ui->cbxE0->setChecked(false);
    Connect();
    ui->edtAbAdresseLesen->setText(QStringLiteral("5"));
    ui->edtAnzahlBytesLesen->setText(QStringLiteral("3"));
    ui->btnLesen->click();
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{19});
    // The bytes came back, so the simulator has taken the whole frame.
    EXPECT_EQ(sim->Received(), (std::vector<uint8_t>{0x5C, 0xA4, 0x08, 0x00, 0x05, 0x00, 0x03}));
    EXPECT_TRUE(sim->Faults().empty());
    // The read starts at 5 for 3 bytes. The frame above carries both numbers as two bytes, high
    // byte first: 00 05 and 00 03.
    EXPECT_TRUE(ui->txtHexLesen->toPlainText().contains(QStringLiteral("h05 h06 h07")));
}

TEST_F(ConnectionTest, aPortThatCannotBeOpenedShowsMessageOneAndChangesNothing) {
    ShipConfiguration();
    StartSimulator();
    // COM2 is mapped to a path that does not exist, so opening it fails whatever the machine has
    // attached.
    MapPort("COM2", workDir.filePath(QStringLiteral("no-such-device")));
    Open();
    ui->cmbComport->setCurrentIndex(1);
    ui->btnOeffneCOM->click();
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{1});
    EXPECT_TRUE(ui->btnOeffneCOM->isEnabled());
    EXPECT_FALSE(ui->btnSchliesseCOM->isEnabled());

    // Held by another program: refused until it lets go.
    ui->cmbComport->setCurrentIndex(0);
    // Held by pointer so that the port can be released in the middle of the test, by the reset
    // below.
    auto holder = std::make_unique<TComPort>();
    ASSERT_TRUE(OpenPort(*holder));
    ui->btnOeffneCOM->click();
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{1, 1}));
    EXPECT_FALSE(ui->edtSpeicheradresse->isEnabled());
    holder.reset();
    // The same port connects once its holder is gone, so the earlier refusal left nothing behind
    // that blocks a retry.
    Connect();

    // No item selected.
    ui->btnSchliesseCOM->click();
    // Possible only after the disconnect above, since the port list and the open button are
    // disabled while connected. An index of -1 gives the same message as a port that fails to
    // open.
    ui->cmbComport->setCurrentIndex(-1);
    ui->btnOeffneCOM->click();
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{1, 1, 1}));
}

TEST_F(ConnectionTest, theNextConnectReturnsToHexMode) {
    ShipConfiguration();
    StartSimulator();
    Open();
    Connect();
    // click() acts like the operator and emits clicked as well as toggled, whereas setChecked
    // would emit only toggled.
    ui->rbnASCII->click();
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("hello"));
    EXPECT_TRUE(form->AsciiMode);
    EXPECT_EQ(ui->lblHEX2->text(), QStringLiteral("ASCII:"));
    ui->btnSchliesseCOM->click();
    // Disconnecting clears both mode buttons, so the next connect has to choose the mode itself
    // instead of keeping the last one.
    EXPECT_FALSE(ui->rbnHEX->isChecked() || ui->rbnASCII->isChecked());
    EXPECT_FALSE(ui->btnMehrereBytesSchreiben->isEnabled());
    Connect();
    EXPECT_TRUE(ui->rbnHEX->isChecked());
    // The flag, the radio button and the caption have to agree: a stale flag would treat typed hex
    // digits as text.
    EXPECT_FALSE(form->AsciiMode);
    EXPECT_EQ(ui->lblHEX2->text(), QStringLiteral("HEX:"));
    EXPECT_TRUE(ui->edtMehrereBytesSchreiben->text().isEmpty());
}

} // namespace

// The entry rules through real widgets: typing with QTest where typing is the point, and the
// program's own writes where those are.

#include "WindowFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

// Drives the entry fields of a real window against a simulated chip and checks what the rules
// behind them do: drop wrong characters, hold addresses inside the chip, and keep counts and
// buttons in step. Each window test begins with Start, which writes the files, starts the
// simulator, opens the window and connects, in that order. Type and Paste then feed a field, and
// results are read from the widgets and from dialogs. Shown messages pile up there during a test,
// so counting afresh means clearing dialogs.shown first. The decimal parser is tested without a
// window.
class FieldTest : public WindowTest {
protected:
    // A connected window on a chip of the given size.
    void Start(int size) {
        // NoSize has no size entry, and one test picks it by its index 1, so the order of the two
        // sections matters.
        WriteConfig("device.ini",
                    QStringLiteral("[Chip]\nsize=%1\nbanksize=8\n[NoSize]\nbanksize=8\n")
                        .arg(size)
                        .toLatin1());
        ShipLanguages();
        // A size of zero or less gives a 256-byte simulator; casting -1 to uint32_t would ask for
        // 4294967295 bytes instead.
        StartSimulator(size > 0 ? static_cast<uint32_t>(size) : 256);
        Open();
        Connect();
    }

    void ShipLanguages() {
        QFile::copy(QStringLiteral(VELMORA_DATA_DIR "/language.ini"),
                    configDir.filePath(QStringLiteral("language.ini")));
    }

    // Sends one key event per character, so the rules also see each intermediate text.
    static void Type(QLineEdit *field, const QString &text) { QTest::keyClicks(field, text); }

    // Inserts the whole text at the cursor as one edit, so several wrong characters reach the
    // rules together. It overwrites the clipboard.
    static void Paste(QLineEdit *field, const QString &text) {
        QGuiApplication::clipboard()->setText(text);
        field->paste();
    }
};

// The handlers' reading of a decimal entry: fifteen digits are still a value, for the range check
// of the operation to refuse; sixteen are none, and read as missing input.
TEST(EntryValue, fifteenDigitsAreAValueAndSixteenAreNone) {
    struct Case {
        const char *text;
        bool isValue;
        int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"000256", true, 256},
        {"999999999999999", true, 999'999'999'999'999},
        {"000000000000000000999999999999999", true, 999'999'999'999'999},
        {"1000000000000000", false, 0},
        {"9999999999999999", false, 0},
        {"18446744073709551617", false, 0}, // 2^64 + 1 wraps to 1 in 64 bits
        {"", false, 0},
        {"12a", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
    };
    for (const Case &c : cases) {
        // No case expects -7, so finding it afterwards proves that a refused text leaves the
        // output untouched.
        int64_t value = -7;
        EXPECT_EQ(DecimalValue(c.text, value), c.isValue) << c.text;
        EXPECT_EQ(value, c.isValue ? c.value : -7) << c.text;
    }
}

TEST_F(FieldTest, charactersThatDoNotBelongAreRemovedWithOneMessageEach) {
    Start(2048);
    struct Case {
        const char *field;
        bool paste;
        QString input, left;
        int message, times;
    };
    // The message count follows the characters removed, not the edits: pasting x1y2 is one edit
    // but gives message 14 twice. The seven characters from : to @ lie between 9 and A in ASCII,
    // where a loose range check for hex digits would let them through.
    const Case cases[] = {
        {"edtSpeicheradresse", false, QStringLiteral("12a"), QStringLiteral("12"), 14, 1},
        {"edtAnzahlBytesLesen", true, QStringLiteral("x1y2"), QStringLiteral("12"), 14, 2},
        {"edtAbAdresseLoeschen", true, QStringLiteral("1 0"), QStringLiteral("10"), 14, 1},
        {"edtMehrereBytesSchreiben", true, QStringLiteral("G0"), QStringLiteral("0"), 13, 1},
        {"edtMehrereBytesSchreiben", false, QStringLiteral(":;<=>?@"), QString(), 13, 7},
        {"edtMehrereBytesSchreiben", true, QStringLiteral("a-F_9"), QStringLiteral("aF9"), 13, 2},
    };
    for (const Case &c : cases) {
        auto *field = form->findChild<QLineEdit *>(QString::fromLatin1(c.field));
        field->clear();
        // Emptied after field->clear(), so nothing raised by the clearing is counted for this
        // case.
        dialogs.shown.clear();
        c.paste ? Paste(field, c.input) : Type(field, c.input);
        const std::string label = std::string(c.field) + " <- " + c.input.toStdString();
        EXPECT_EQ(field->text(), c.left) << label;
        EXPECT_EQ(dialogs.Numbers(), std::vector<int>(static_cast<size_t>(c.times), c.message))
            << label;
    }
    EXPECT_EQ(ui->edtGroesse2->text(), QStringLiteral("1")); // aF9: one whole byte
}

TEST_F(FieldTest, startAddressesAreHeldInsideTheChipWithoutAMessage) {
    Start(2048);
    struct Case {
        QString typed, left, writable;
    };
    // An address past the end becomes the last one, 2047, and the writable count is size minus
    // address: 2048 - 7 = 2041. Leading zeros stay as typed. 999999 passes the limit at its fourth
    // digit, and the digits after it still end at 2047.
    const Case cases[] = {
        {QStringLiteral("5000"), QStringLiteral("2047"), QStringLiteral("1")},
        {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("2048")},
        {QStringLiteral("007"), QStringLiteral("007"), QStringLiteral("2041")},
        {QStringLiteral("2047"), QStringLiteral("2047"), QStringLiteral("1")},
        {QStringLiteral("999999"), QStringLiteral("2047"), QStringLiteral("1")},
    };
    for (const Case &c : cases) {
        ui->edtSpeicheradresse->clear();
        EXPECT_TRUE(ui->edtMaxBytesSchreiben->text().isEmpty());
        Type(ui->edtSpeicheradresse, c.typed);
        EXPECT_EQ(ui->edtSpeicheradresse->text(), c.left) << c.typed.toStdString();
        EXPECT_EQ(ui->edtMaxBytesSchreiben->text(), c.writable) << c.typed.toStdString();
        Type(ui->edtAbAdresseLesen, c.typed);
        EXPECT_EQ(ui->edtAbAdresseLesen->text(), c.left);
        ui->edtAbAdresseLesen->clear();
    }
    // Counts are not bounded by their fields; the operation checks them when it runs.
    Type(ui->edtAnzahlBytesLoeschen, QStringLiteral("9999999"));
    // Seven digits were typed and six remain, still far above the 2048 bytes of the chip.
    EXPECT_EQ(ui->edtAnzahlBytesLoeschen->text(), QStringLiteral("999999"));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FieldTest, aStringLongerThanTheChipWarnsOnceUntilItFitsAgain) {
    Start(16);
    ui->rbnASCII->click();
    QLineEdit *entry = ui->edtMehrereBytesSchreiben;
    Type(entry, QString(16, QLatin1Char('x')));
    EXPECT_EQ(ui->edtGroesse2->text(), QStringLiteral("16"));
    EXPECT_TRUE(ui->btnMehrereBytesSchreiben->isEnabled());
    // The seventeenth character passes the 16 bytes: message 12 appears, the button goes off and
    // the size reads 0. The eighteenth adds no message, because the warning comes on crossing the
    // limit.
    Type(entry, QStringLiteral("y"));
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{12});
    EXPECT_FALSE(ui->btnMehrereBytesSchreiben->isEnabled());
    EXPECT_EQ(ui->edtGroesse2->text(), QStringLiteral("0"));
    Type(entry, QStringLiteral("z"));
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{12});
    // Going from 18 characters to 16 takes two steps; fitting again re-arms the warning for the
    // next y.
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClick(entry, Qt::Key_Backspace);
    EXPECT_EQ(ui->edtGroesse2->text(), QStringLiteral("16"));
    EXPECT_TRUE(ui->btnMehrereBytesSchreiben->isEnabled());
    Type(entry, QStringLiteral("y"));
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{12, 12}));
    // One filtering edit in HEX mode gives one message 12 even though the rule ran twice.
    ui->rbnHEX->click();
    dialogs.shown.clear();
    // The q is removed with message 13, and the 34 digits left make 17 bytes, one too many for the
    // chip.
    Paste(entry, QString(34, QLatin1Char('A')) + QStringLiteral("q"));
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{13, 12}));
}

TEST_F(FieldTest, switchingModesEmptiesTheEntryAndTheSameModeChangesNothing) {
    Start(256);
    Type(ui->edtMehrereBytesSchreiben, QStringLiteral("ABC"));
    EXPECT_EQ(ui->edtGroesse2->text(), QStringLiteral("1"));
    ui->rbnASCII->click();
    EXPECT_TRUE(ui->edtMehrereBytesSchreiben->text().isEmpty());
    EXPECT_EQ(ui->edtGroesse2->text(), QStringLiteral("0"));
    EXPECT_EQ(ui->lblHEX2->text(), QStringLiteral("ASCII:"));
    Type(ui->edtMehrereBytesSchreiben, QStringLiteral("G!"));
    ui->rbnASCII->click();
    EXPECT_EQ(ui->edtMehrereBytesSchreiben->text(), QStringLiteral("G!"));
    // G and ! are no hex digits, yet no message 13 follows: the switch empties the entry instead
    // of filtering it.
    ui->rbnHEX->click();
    EXPECT_TRUE(ui->edtMehrereBytesSchreiben->text().isEmpty());
    EXPECT_EQ(ui->lblHEX2->text(), QStringLiteral("HEX:"));
    EXPECT_FALSE(form->AsciiMode);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FieldTest, withoutAUsableChipSizeNoStartAddressIsAccepted) {
    Start(2048);
    ui->btnSchliesseCOM->click();
    Pick(ui->cmbGeraet, 1); // a section without size
    ASSERT_EQ(form->Speichergroesse, 0);
    Connect();
    Type(ui->edtSpeicheradresse, QStringLiteral("5"));
    EXPECT_TRUE(ui->edtSpeicheradresse->text().isEmpty());
    EXPECT_TRUE(ui->edtMaxBytesSchreiben->text().isEmpty());
    // Even 0 is refused, since a chip of size 0 has no first byte.
    ui->edtAbAdresseLoeschen->setText(QStringLiteral("0"));
    EXPECT_TRUE(ui->edtAbAdresseLoeschen->text().isEmpty());
    EXPECT_TRUE(dialogs.shown.empty());
    Type(ui->edtMehrereBytesSchreiben, QStringLiteral("AB"));
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{12});
}

// The rules hang on QLineEdit::textChanged: it fires for typing, pasting and the program's own
// writes, and not when the text set equals the current one.
TEST_F(FieldTest, theChangeEventFiresForEveryRealChangeAndOnlyThen) {
    Start(256);
    QSignalSpy spy(ui->edtAnzahlBytesLesen, &QLineEdit::textChanged);
    Type(ui->edtAnzahlBytesLesen, QStringLiteral("12"));
    EXPECT_EQ(spy.count(), 2);
    // The paste turns 12 into 123 in one edit, hence one signal where typing two characters gave
    // two.
    Paste(ui->edtAnzahlBytesLesen, QStringLiteral("3"));
    EXPECT_EQ(spy.count(), 3);
    ui->edtAnzahlBytesLesen->setText(QStringLiteral("45"));
    EXPECT_EQ(spy.count(), 4);
    ui->edtAnzahlBytesLesen->setText(QStringLiteral("45"));
    EXPECT_EQ(spy.count(), 4);
    // And the rule hangs on it: the program's own write of a wrong character is filtered too.
    ui->edtAnzahlBytesLesen->setText(QStringLiteral("1x"));
    EXPECT_EQ(ui->edtAnzahlBytesLesen->text(), QStringLiteral("1"));
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{14});
}

TEST_F(FieldTest, theStringEntryHasNoLengthLimitOfItsOwn) {
    Start(2048);
    ui->rbnASCII->click();
    // QLineEdit cuts text at 32767 characters by default, so 40000 arrive in full only if the form
    // raises that limit.
    Paste(ui->edtMehrereBytesSchreiben, QString(40000, QLatin1Char('A')));
    EXPECT_EQ(ui->edtMehrereBytesSchreiben->text().size(), 40000);
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{12});
    EXPECT_FALSE(ui->btnMehrereBytesSchreiben->isEnabled());
}

} // namespace

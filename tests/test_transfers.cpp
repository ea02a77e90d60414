// Read, write and erase, and the hex file commands, through the real window against the adapter
// simulator on a pseudo-terminal.

#include "WindowFixture.h"

#include <QFile>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// Each test fills the entry fields, clicks the real button and then compares what the window
// showed, what the simulator received and what its chip holds. SetUp opens the connection, so a
// test body starts on a connected 256-byte chip unless it closes the port and starts another
// simulator. The list of shown boxes and the simulator's log grow across operations, so a test
// clears them before the step it wants to judge alone, or expects the whole sequence at its end.
// Faults, dialog answers and file names have to be set before the click that uses them, because
// the click returns only when the operation is over.
class TransferTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ConnectTo24C02();
    }

    // The range must lie inside the chip, because the iterators are not checked: on 256 bytes
    // ImageAt(254, 2) is the last valid pair. The local copy gives both iterators the same vector
    // to point into.
    Bytes ImageAt(size_t start, size_t count) {
        const Bytes image = sim->Image();
        return Bytes(image.begin() + start, image.begin() + start + count);
    }

    QString SavePath(const char *name) { return workDir.filePath(QString::fromLatin1(name)); }

    // Opened without text translation, so CR LF pairs arrive as they are on disk. A file that
    // cannot be opened gives the same empty result as an empty file, which still fails a
    // comparison with expected text.
    QByteArray FileText(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // click() runs the whole read before it returns, so callers can check the result on the next
    // line. On a disabled button it does nothing, which shows up as a missing box number.
    void Read(const char *start, const char *count) {
        ui->edtAbAdresseLesen->setText(QString::fromLatin1(start));
        ui->edtAnzahlBytesLesen->setText(QString::fromLatin1(count));
        ui->btnLesen->click();
    }
};

// Covers three kinds of refusal: an empty or zero entry, an odd number of hex digits, and a range
// that ends one byte past the chip. For the range, 1 + 256, 10 + 247 and 255 + 2 all come to 257
// on a chip of 256 bytes.
TEST_F(TransferTest, entryChecksRefuseBeforeAnyByteIsSent) {
    struct Case {
        const char *op; // "read", "erase", "string"
        const char *start, *second;
        // The exact list of boxes is compared, so a second box after the first refusal also fails
        // the row.
        std::vector<int> messages;
    };
    const Case cases[] = {
        {"read", "", "10", {16}},     {"read", "0", "", {16}},     {"read", "", "", {16}},
        {"read", "0", "0", {16}},     {"read", "0", "00", {16}},   {"read", "1", "256", {8}},
        {"erase", "", "10", {16}},    {"erase", "0", "", {16}},    {"erase", "5", "000", {16}},
        {"erase", "10", "247", {10}}, {"string", "", "AB", {16}},  {"string", "0", "", {16}},
        {"string", "", "", {16}},     {"string", "0", "ABC", {2}}, {"string", "255", "ABCD", {3}},
    };
    for (const Case &c : cases) {
        dialogs.shown.clear();
        sim->ClearLog();
        const QString start = QString::fromLatin1(c.start), second = QString::fromLatin1(c.second);
        if (std::string(c.op) == "read") {
            ui->edtAbAdresseLesen->setText(start);
            ui->edtAnzahlBytesLesen->setText(second);
            ui->btnLesen->click();
        } else if (std::string(c.op) == "erase") {
            ui->edtAbAdresseLoeschen->setText(start);
            ui->edtAnzahlBytesLoeschen->setText(second);
            ui->btnBereichLoeschen->click();
        } else {
            ui->edtSpeicheradresse->setText(start);
            ui->edtMehrereBytesSchreiben->setText(second);
            ui->btnMehrereBytesSchreiben->click();
        }
        const std::string label = std::string(c.op) + " '" + c.start + "' '" + c.second + "'";
        EXPECT_EQ(dialogs.Numbers(), c.messages) << label;
        EXPECT_TRUE(Received().empty()) << label;
        EXPECT_TRUE(form->isEnabled()) << label;
        // windowEnabled is the state noted when the box came up, while the check above looks at
        // the window after the click. Together they demand that the window is locked during the
        // box and released afterwards.
        for (const ShownBox &b : dialogs.shown)
            EXPECT_FALSE(b.windowEnabled) << label << ": box shown while the window took input";
    }
}

// The accepting side of the range check: 0 + 256, 254 + 2 and 128 + 128 each come to exactly 256.
// A comparison that is off by one would refuse them.
TEST_F(TransferTest, rangesThatEndOnTheLastByteAreAccepted) {
    Read("0", "256");
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{19});
    ui->edtSpeicheradresse->setText(QStringLiteral("254"));
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("0a1B"));
    ui->btnMehrereBytesSchreiben->click();
    // Has to be checked before the erase, which covers 128 to 255 and so wipes these two bytes
    // again. The mixed-case entry 0a1B also shows that both cases of hex digit are taken.
    EXPECT_EQ(ImageAt(254, 2), (Bytes{0x0A, 0x1B}));
    ui->edtAbAdresseLoeschen->setText(QStringLiteral("128"));
    ui->edtAnzahlBytesLoeschen->setText(QStringLiteral("128"));
    ui->btnBereichLoeschen->click();
    // The boxes were never cleared, so the list holds the read, the write and the erase in the
    // order they ran.
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{19, 18, 20}));
    EXPECT_EQ(ImageAt(128, 128), Bytes(128, 0xFF));
}

TEST_F(TransferTest, aReadShowsTheDumpAndEnablesSaving) {
    Bytes image = sim->Image();
    // Gives the first byte of the range a value that the dump line can be recognised by further
    // down.
    image[16] = 0xFF;
    sim->SetImage(image);
    Read("16", "20");
    // The last four bytes are the address and the count, high byte first: 16 is 00 10 and 20 is 00
    // 14.
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x08, 0x00, 0x10, 0x00, 0x14}));
    const QStringList lines = ui->txtHexLesen->toPlainText().split(QLatin1Char('\n'));
    // Five heading lines and two data lines: 20 bytes from address 16 fill the line for 0010 with
    // sixteen and leave four for 0020. There is no line end after the last one, or the split would
    // give an eighth, empty entry.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("Velmora: Hexdatei   20 Byte"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Abgespeichert am ")));
    EXPECT_EQ(lines[2], QStringLiteral("Speicheradresse: Dezimal=16, Hex=0010;"));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("0010:  hFF ")));
    // A full line is seven characters of address, colon and blanks, then sixteen tokens of three
    // characters with fifteen blanks between them: 7 + 48 + 15 = 70.
    EXPECT_EQ(lines[5].size(), 70);
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("0020:  ")));
    EXPECT_EQ(ui->pgbLesen->value(), 20);
    EXPECT_TRUE(ui->btnSpeichern->isEnabled());
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{19});
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Information);
}

// Each row provokes one failure and checks where the operation stopped, by the bytes the simulator
// got and by the progress bar. The port must stay open after these failures, so the rows run on
// one connection and a last good read proves it still works.
TEST_F(TransferTest, failuresShowTheirMessageStopAndLeaveTheWindowUsable) {
    struct Case {
        const char *name;
        PtyOptions faults;
        char op; // 'w' string write of 100 bytes, 'r' read of 10, 'e' erase of 200
        int message;
        size_t received;
        int progress;
    };
    // Replies are counted from 1 with the answer to the seven-byte frame first, so ErrorAt(3,
    // 0xFE) hits the second data group: 7 + 2 * 32 bytes were received by then. The bar shows 64
    // there, and 128 after the refused first erase block, so it includes the part that was
    // refused.
    const Case cases[] = {
        {"write: no reply to the frame", Silent(), 'w', 17, 7, 0},
        {"write: frame answered 00", ErrorAt(1), 'w', 15, 7, 0},
        {"write: second group answered FE", ErrorAt(3, 0xFE), 'w', 15, 7 + 64, 64},
        {"read: stops at the third byte", StopAfter(2), 'r', 17, 7, 2},
        {"erase: first block answered 00", ErrorAt(1), 'e', 15, 7, 128},
    };
    for (const Case &c : cases) {
        // Leave a known dump and progress from a good read first.
        SetFaults(PtyOptions{});
        Read("0", "4");
        const QString dumpBefore = ui->txtHexLesen->toPlainText();
        ui->pgbSchreiben->setValue(0);
        dialogs.shown.clear();
        // The fault is set only after the preparing read, which has to succeed, and the log is
        // cleared after it so that its seven frame bytes are not counted in the row.
        SetFaults(c.faults);
        sim->ClearLog();
        QProgressBar *bar = ui->pgbSchreiben;
        if (c.op == 'w') {
            ui->edtSpeicheradresse->setText(QStringLiteral("0"));
            // Two digits make one byte, so 200 digits are 100 bytes, enough for a second full
            // group to be refused.
            ui->edtMehrereBytesSchreiben->setText(QString(200, QLatin1Char('5')));
            ui->btnMehrereBytesSchreiben->click();
        } else if (c.op == 'r') {
            bar = ui->pgbLesen;
            Read("0", "10");
            // The two bytes that did arrive must not reach the memo: it still holds the dump of
            // the preparing read.
            EXPECT_EQ(ui->txtHexLesen->toPlainText(), dumpBefore) << c.name;
        } else {
            bar = ui->pgbLoeschen;
            ui->edtAbAdresseLoeschen->setText(QStringLiteral("0"));
            ui->edtAnzahlBytesLoeschen->setText(QStringLiteral("200"));
            ui->btnBereichLoeschen->click();
        }
        EXPECT_EQ(dialogs.Numbers(), std::vector<int>{c.message}) << c.name;
        EXPECT_EQ(Received().size(), c.received) << c.name;
        EXPECT_EQ(bar->value(), c.progress) << c.name;
        EXPECT_TRUE(form->isEnabled()) << c.name;
        EXPECT_TRUE(ui->btnSchliesseCOM->isEnabled()) << c.name;
    }
    // The port stayed open: the next operation succeeds.
    SetFaults(PtyOptions{});
    dialogs.shown.clear();
    Read("0", "10");
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{19});
}

// The four characters must become one byte each, with the euro sign as 80; in UTF-8 the same text
// would take seven bytes. The Greek letter has no Windows-1252 byte, and it makes the window
// refuse the whole string, so not even the A before it is sent.
TEST_F(TransferTest, asciiModeSendsWindows1252BytesAndRefusesCharactersWithoutOne) {
    ui->rbnASCII->click();
    ui->edtSpeicheradresse->setText(QStringLiteral("10"));
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("AB\u00e9\u20ac"));
    ui->btnMehrereBytesSchreiben->click();
    EXPECT_EQ(ImageAt(10, 4), (Bytes{0x41, 0x42, 0xE9, 0x80}));
    EXPECT_EQ(form->StringByteCount, 4);
    sim->ClearLog();
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("A\u03a9B"));
    ui->btnMehrereBytesSchreiben->click();
    // 18 belongs to the first, accepted string and 22 to the refusal, as the boxes are not cleared
    // in between.
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{18, 22}));
    EXPECT_TRUE(dialogs.shown.back().text.contains(QStringLiteral("\u03a9")));
    EXPECT_TRUE(Received().empty());
}

TEST_F(TransferTest, completeEraseAsksFirstAndOnlyYesErases) {
    // A leftover count makes the check for an empty field below mean something: the click empties
    // it even when the answer is No.
    ui->edtAnzahlBytesLoeschen->setText(QStringLiteral("12"));
    dialogs.answers = {MsgAnswer::No};
    ui->btnKomplettLoeschen->click();
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(ui->edtAnzahlBytesLoeschen->text().isEmpty());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].number, 11);
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Warning);
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);

    dialogs.answers = {MsgAnswer::Yes};
    ui->btnKomplettLoeschen->click();
    // The count is the whole chip, 256, sent as 01 00 after address 00 00.
    EXPECT_EQ(Received(), (Bytes{0x10, 0xA0, 0x08, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(sim->Image(), Bytes(256, 0xFF));
    // The first 11 is the question answered with No, which brings no further box; the second is
    // answered with Yes and followed by the 20 of the finished erase.
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{11, 11, 20}));
    EXPECT_EQ(ui->pgbLoeschen->value(), 256);
    EXPECT_TRUE(ui->edtAbAdresseLoeschen->text().isEmpty());
    EXPECT_TRUE(ui->edtAnzahlBytesLoeschen->text().isEmpty());
}

TEST_F(TransferTest, completeReadReadsTheWholeChipAndEmptiesItsFields) {
    ui->btnKomplettLesen->click();
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x08, 0x00, 0x00, 0x01, 0x00}));
    const QStringList lines = ui->txtHexLesen->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Velmora: Hexdatei   256 Byte"));
    EXPECT_EQ(lines[2], QStringLiteral("Speicheradresse: Dezimal=0, Hex=0000;"));
    // 256 bytes at sixteen to a line make 16 data lines under the five heading lines.
    EXPECT_EQ(lines.size(), 5 + 16);
    EXPECT_TRUE(ui->edtAbAdresseLesen->text().isEmpty());
    EXPECT_TRUE(ui->edtAnzahlBytesLesen->text().isEmpty());
}

TEST_F(TransferTest, saveWritesCrLfLinesAndAsksBeforeReplacingAFile) {
    Read("16", "20");
    const QString path = SavePath("dump.hex");
    dialogs.saveNames = {path};
    ui->btnSpeichern->click();
    const QByteArray first = FileText(path);
    EXPECT_TRUE(first.startsWith("Velmora: Hexdatei   20 Byte\r\n"));
    EXPECT_TRUE(first.endsWith("\r\n"));
    // The dump has seven lines but only six line ends in the memo, so saving adds one after the
    // last line. The equal count of plain LF below proves that none stands without its CR.
    EXPECT_EQ(first.count("\r\n"), 7);
    EXPECT_EQ(first.count('\n'), 7);

    // No opens the dialog again; cancelling there keeps the old file.
    ui->txtHexLesen->setPlainText(QStringLiteral("edited"));
    dialogs.shown.clear();
    // The names are handed out in order, one for each time the dialog opens. The empty second name
    // stands for the cancelled dialog after the No.
    dialogs.saveNames = {path, QString()};
    dialogs.answers = {MsgAnswer::No};
    ui->btnSpeichern->click();
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{9});
    EXPECT_EQ(FileText(path), first);

    dialogs.saveNames = {path};
    dialogs.answers = {MsgAnswer::Yes};
    ui->btnSpeichern->click();
    // The memo's present text is what gets saved, here the edited line and not the bytes of the
    // last read.
    EXPECT_EQ(FileText(path), QByteArray("edited\r\n"));
}

TEST_F(TransferTest, aSaveThatFailsLeavesTheEarlierFileWhole) {
    Read("0", "256");
    const QString path = SavePath("keep.hex");
    {
        // The inner block closes the file before the save starts, so the earlier content is on
        // disk by then.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier content\r\n");
    }
    // A file-size limit far below the dump makes the write fail halfway, also for root.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without special rights.
    small.rlim_cur = 200;
    // By default SIGXFSZ ends the process at the first write past the limit. Ignored, it lets that
    // write fail with an error the program can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    dialogs.saveNames = {path};
    dialogs.answers = {MsgAnswer::Yes};
    dialogs.shown.clear();
    ui->btnSpeichern->click();
    // The limit holds for the whole process, so it is lifted before any check: a failed ASSERT
    // leaves the test at once, and later tests would inherit the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(FileText(path), QByteArray("earlier content\r\n"));
    // 9 is the question about replacing the file, answered with Yes, and 25 follows when the write
    // fails.
    ASSERT_EQ(dialogs.Numbers(), (std::vector<int>{9, 25}));
    EXPECT_TRUE(dialogs.shown.back().text.contains(QStringLiteral("keep.hex")));
    // The directory must hold nothing but the old file, so a partly written helper file left
    // behind would fail here.
    EXPECT_EQ(QDir(workDir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.hex")});
}

TEST_F(TransferTest, loadOutcomesSetTheEntriesAndButtons) {
    Read("16", "20");
    const QString good = SavePath("good.hex");
    dialogs.saveNames = {good};
    ui->btnSpeichern->click();
    auto write = [&](const char *name, const QByteArray &text) {
        QFile f(SavePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return SavePath(name);
    };
    const QString none = write("none.hex", "Hex=0010; no tokens here\r\n");
    const QString bad = write("bad.hex", "Hex=12; h01 h02\r\n");
    const QString beyond = write("beyond.hex", "Hex=0100; h01 h02 h03\r\n");
    const QString tooMany = write("many.hex", QByteArray("h00 ").repeated(257));

    struct Case {
        QString file;
        std::vector<int> messages; // 0: error box
        QString address, size;
        bool view, writeEnabled;
    };
    // The rows build on each other, because a load that fails can leave entries from the row
    // before. After good.hex the file without tokens leaves 16 and 20 standing, while missing.hex
    // comes after many.hex and so finds size 0. The second good.hex brings both buttons back
    // before bad.hex. In beyond.hex the address 0100 is 256, just past the chip: the three bytes
    // are loaded, but the address entry keeps its 16.
    const Case cases[] = {
        {good, {}, QStringLiteral("16"), QStringLiteral("20"), true, true},
        {none, {6}, QStringLiteral("16"), QStringLiteral("20"), false, false},
        {good, {}, QStringLiteral("16"), QStringLiteral("20"), true, true},
        {bad, {0}, QStringLiteral("16"), QStringLiteral("20"), true, false},
        {beyond, {5}, QStringLiteral("16"), QStringLiteral("3"), true, true},
        {tooMany, {4}, QStringLiteral("16"), QStringLiteral("0"), false, false},
        {SavePath("missing.hex"), {6}, QStringLiteral("16"), QStringLiteral("0"), false, false},
    };
    for (const Case &c : cases) {
        dialogs.shown.clear();
        dialogs.openNames = {c.file};
        ui->btnHexDateiLaden->click();
        const std::string label = c.file.toStdString();
        EXPECT_EQ(dialogs.Numbers(), c.messages) << label;
        EXPECT_EQ(ui->edtHexDateiSchreiben->text(), c.file) << label;
        EXPECT_EQ(ui->edtSpeicheradresse->text(), c.address) << label;
        EXPECT_EQ(ui->edtGroesse->text(), c.size) << label;
        EXPECT_EQ(ui->btnHexDateiAnzeigen->isEnabled(), c.view) << label;
        EXPECT_EQ(ui->btnHexDateiSchreiben->isEnabled(), c.writeEnabled) << label;
    }
    // Cancelling the dialog after a good load keeps that file loaded.
    dialogs.openNames = {good};
    ui->btnHexDateiLaden->click();
    dialogs.openNames = {QString()};
    ui->btnHexDateiLaden->click();
    // The count is checked besides the entry, since a cancelled dialog could leave the name in
    // place and still drop the loaded bytes.
    EXPECT_EQ(form->FileByteCount, 20);
    EXPECT_EQ(ui->edtHexDateiSchreiben->text(), good);
    EXPECT_TRUE(ui->btnHexDateiSchreiben->isEnabled());
}

TEST_F(TransferTest, theWholeDumpOfASixtyFourKilobyteChipRestoresByteForByte) {
    ui->btnSchliesseCOM->click();
    Pick(ui->cmbGeraet, 9);
    ASSERT_EQ(form->Speichergroesse, 65536);
    sim = nullptr;
    StartSimulator(65536);
    Connect();
    Bytes backup(65536);
    // 37 * i alone repeats every 256 bytes, so data moved by a whole page would go unnoticed.
    // Adding i / 256 makes the pages differ: byte 0 is 0, byte 256 is 1.
    for (size_t i = 0; i < backup.size(); ++i)
        backup[i] = static_cast<uint8_t>((i * 37 + i / 256) & 0xFF);
    sim->SetImage(backup);
    ui->btnKomplettLesen->click();
    const QString path = SavePath("whole.hex");
    dialogs.saveNames = {path};
    ui->btnSpeichern->click();

    sim->SetImage(Bytes(65536, 0xFF)); // a wiped chip to restore onto
    dialogs.openNames = {path};
    ui->btnHexDateiLaden->click();
    EXPECT_EQ(ui->edtGroesse->text(), QStringLiteral("65536"));
    ASSERT_TRUE(ui->btnHexDateiSchreiben->isEnabled());
    EXPECT_EQ(ui->edtSpeicheradresse->text(), QStringLiteral("0"));
    sim->ClearLog();
    ui->btnHexDateiSchreiben->click();
    // One 18 for the whole file, although it goes out in two exchanges. The 19 comes from the read
    // before it.
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{19, 18}));
    EXPECT_EQ(sim->Image(), backup);
    // Two exchanges of 32 KiB: a 16-bit count cannot say 65536 to a write.
    const Bytes received = sim->Received();
    ASSERT_EQ(received.size(), 2 * 7 + 65536u);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 7),
              (Bytes{0xF0, 0xA0, 0x80, 0x00, 0x00, 0x80, 0x00}));
    // The second frame follows the first frame and its 32768 data bytes. Its address is 80 00,
    // exactly where the first half ended.
    EXPECT_EQ(Bytes(received.begin() + 7 + 32768, received.begin() + 14 + 32768),
              (Bytes{0xF0, 0xA0, 0x80, 0x80, 0x00, 0x80, 0x00}));

    // Saved again after reading it back, the file is the same to the byte but for the stamp.
    ui->btnKomplettLesen->click();
    const QString again = SavePath("again.hex");
    dialogs.saveNames = {again};
    ui->btnSpeichern->click();
    // Cuts the text at the first blank line, which drops the heading with the time stamp that
    // differs between two saves.
    const auto body = [&](const QString &file) {
        const QByteArray text = FileText(file);
        return text.mid(text.indexOf("\r\n\r\n"));
    };
    EXPECT_EQ(body(again), body(path));
    // Every byte is written as one token with a small h, so the number of h is the number of
    // bytes. The heading must be cut off for this, as its words contain that letter too.
    EXPECT_EQ(body(path).count('h'), 65536);
}

TEST_F(TransferTest, aDumpLargerThanTheChipOrTheTableIsRefused) {
    // One token more than 65536, the smallest number that overflows both a 64 KiB chip and the
    // table.
    const QByteArray tooMany = "Hex=0000;\r\n" + QByteArray("h5A ").repeated(65537);
    const QString path = SavePath("toomany.hex");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(tooMany);
    }
    struct Case {
        QByteArray catalogue;
        int message;
    };
    // The first chip holds 65536 bytes, so the file is refused as larger than the chip. The second
    // holds 131072, so the file would fit the chip and only the table's own limit can refuse it.
    const Case cases[] = {
        // Under the name the list's first entry shows, which is the section the window reads.
        {"[24C01]\nsize=65536\nE1=1\nE0=1\nbanksize=128\n", 4},
        {"[24C01]\nsize=131072\nE1=1\nE0=1\nbanksize=256\n", 24}, // the table overflows
    };
    for (const Case &c : cases) {
        ui->btnSchliesseCOM->click();
        // The new catalogue is written while the port is closed and before the pick, so that the
        // pick and the new connection work with the changed size.
        WriteConfig("device.ini", c.catalogue);
        Pick(ui->cmbGeraet, 0);
        Connect();
        dialogs.shown.clear();
        dialogs.openNames = {path};
        ui->btnHexDateiLaden->click();
        EXPECT_EQ(dialogs.Numbers(), std::vector<int>{c.message}) << c.catalogue.constData();
        EXPECT_EQ(ui->edtGroesse->text(), QStringLiteral("0"));
        EXPECT_FALSE(ui->btnHexDateiSchreiben->isEnabled());
    }
}

// The string write's count field holds at most FF FF: one byte more must never go out as a frame
// with count 00 00 followed by 65536 bytes.
TEST_F(TransferTest, aStringOfSixtyFiveThousandFiveHundredThirtyFiveBytesGoesOutAndOneMoreDoesNot) {
    ui->btnSchliesseCOM->click();
    sim.reset();
    StartSimulator(65536);
    Pick(ui->cmbGeraet, 9); // 24C512, no pins set: 0xA0, bank value 128
    ASSERT_EQ(form->Speichergroesse, 65536);
    Connect();
    // The adapter refuses the first group, so an accepted write ends after 32 bytes instead of
    // 2048 paced groups: the frame and the first bytes show that it went out.
    struct Case {
        bool ascii;
        int bytes;
        bool sent;
    };
    // Both entry modes need their own pair of rows, as 65535 bytes are 131070 hex digits in one
    // and 65535 characters in the other.
    const Case cases[] = {
        {false, 65535, true}, {false, 65536, false}, {true, 65535, true}, {true, 65536, false}};
    for (const Case &c : cases) {
        const std::string label =
            std::string(c.ascii ? "ASCII " : "HEX ") + std::to_string(c.bytes) + " bytes";
        if (c.ascii)
            ui->rbnASCII->click();
        else
            ui->rbnHEX->click();
        ui->edtSpeicheradresse->setText(QStringLiteral("0"));
        ui->edtMehrereBytesSchreiben->setText(c.ascii ? QString(c.bytes, QLatin1Char('Z'))
                                                      : QStringLiteral("A5").repeated(c.bytes));
        ASSERT_TRUE(ui->btnMehrereBytesSchreiben->isEnabled()) << label;
        const uint8_t value = c.ascii ? 0x5A : 0xA5;
        // Reply 1 is the go-ahead for the frame and stays good; reply 2 answers the first group of
        // 32 and refuses it.
        SetFaults(ErrorAt(2, 0xFE));
        sim->ClearLog();
        dialogs.shown.clear();
        ui->btnMehrereBytesSchreiben->click();
        // Stops the test when there is no box, because shown[0] is read below in both branches.
        ASSERT_EQ(dialogs.shown.size(), 1u) << label;
        if (c.sent) {
            // The adapter's last reply came after every byte before it was taken.
            Bytes expected = {0xF0, 0xA0, 0x80, 0x00, 0x00, 0xFF, 0xFF};
            expected.insert(expected.end(), 32, value);
            EXPECT_EQ(sim->Received(), expected) << label;
            EXPECT_EQ(dialogs.Numbers(), std::vector<int>{15}) << label;
        } else {
            // 18 is the box of a finished write, which must not appear for a string that was never
            // sent.
            EXPECT_NE(dialogs.shown[0].number, 18) << label;
            EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok) << label;
            // A read after the refusal: once its byte is back, the simulator has taken all the
            // program sent, which must be this read's frame alone.
            SetFaults(PtyOptions{});
            Read("0", "1");
            EXPECT_EQ(sim->Received(), (Bytes{0x5C, 0xA0, 0x80, 0x00, 0x00, 0x00, 0x01})) << label;
            // The first cell still has its starting value. This also covers the row before, whose
            // refused group began at the same address.
            EXPECT_EQ(sim->Image()[0], AdapterSimulator::FreshByte(0)) << label;
        }
        EXPECT_TRUE(form->isEnabled()) << label;
    }
}

TEST_F(TransferTest, aLoadedFileOfThirtyThreeBytesIsWrittenTenMillisecondsAfterTheGoAhead) {
    const QString path = SavePath("thirty-three.hex");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray text = "Hex=0040;\r\n";
        // 33 bytes are one more than a full group of 32, so the write needs a second group with a
        // single byte. The values run from C0 to E0.
        for (int k = 0; k < 33; ++k)
            text += "h" + QByteArray::number(0xC0 + k, 16).toUpper() + " ";
        f.write(text);
    }
    dialogs.openNames = {path};
    ui->btnHexDateiLaden->click();
    ASSERT_TRUE(ui->btnHexDateiSchreiben->isEnabled());
    sim->ClearLog();
    ui->btnHexDateiSchreiben->click();
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{18});
    Bytes data;
    for (int k = 0; k < 33; ++k)
        data.push_back(static_cast<uint8_t>(0xC0 + k));
    EXPECT_EQ(ImageAt(64, 33), data);
    // The last reply came after every byte was taken.
    std::vector<LogEntry> received;
    // The log holds both directions. Keeping only received bytes makes the index independent of
    // the replies: 0 to 6 are the frame and 7 is the first data byte.
    for (const LogEntry &e : sim->Log())
        if (e.received)
            received.push_back(e);
    ASSERT_EQ(received.size(), 7u + 33);
    // The frame ends with the low byte of the count, 33 or 0x21, which makes sure the gap is
    // measured from the right byte.
    EXPECT_EQ(received[6].byte, 0x21);
    EXPECT_EQ(received[7].byte, 0xC0);
    // Stamped when the simulator takes a byte; without the pause the gap is microseconds.
    EXPECT_GE(
        std::chrono::duration_cast<std::chrono::microseconds>(received[7].time - received[6].time)
            .count(),
        9000);
}

// A read that fails shows nothing of what arrived: the memo and the save button stay as they
// were, both before any good read and after one.
TEST_F(TransferTest, aFailedReadLeavesTheMemoAndTheSaveButtonAsTheyWere) {
    ui->txtHexLesen->setPlainText(QStringLiteral("my notes"));
    // No read has succeeded yet, so the button must still be off. Without this the check after the
    // failed read would prove nothing.
    ASSERT_FALSE(ui->btnSpeichern->isEnabled());
    SetFaults(StopAfter(3));
    Read("32", "10");
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{17});
    EXPECT_EQ(ui->txtHexLesen->toPlainText(), QStringLiteral("my notes"));
    EXPECT_FALSE(ui->btnSpeichern->isEnabled());

    SetFaults(PtyOptions{});
    Read("0", "2");
    const QString goodDump = ui->txtHexLesen->toPlainText();
    ASSERT_TRUE(goodDump.contains(QStringLiteral("0000:  ")));
    ASSERT_TRUE(ui->btnSpeichern->isEnabled());
    dialogs.shown.clear();
    SetFaults(StopAfter(3));
    // Another address than the good read, so that any part of the failed one would be visible in
    // the memo.
    Read("100", "20");
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{17});
    EXPECT_EQ(ui->txtHexLesen->toPlainText(), goodDump);
    EXPECT_TRUE(ui->btnSpeichern->isEnabled());
}

TEST_F(TransferTest, aSessionFromReadToSaveLoadAndWriteElsewhereMovesTheRightBytes) {
    ui->edtSpeicheradresse->setText(QStringLiteral("16"));
    ui->edtMehrereBytesSchreiben->setText(QStringLiteral("DEADBEEF0102"));
    ui->btnMehrereBytesSchreiben->click();
    Read("16", "6");
    const QString path = SavePath("six.hex");
    dialogs.saveNames = {path};
    ui->btnSpeichern->click();
    dialogs.openNames = {path};
    ui->btnHexDateiLaden->click();
    EXPECT_EQ(ui->edtSpeicheradresse->text(), QStringLiteral("16"));
    // The address taken from the file can be overwritten before the write, and the entry decides:
    // the frame below carries 00 C8, which is 200.
    ui->edtSpeicheradresse->setText(QStringLiteral("200"));
    sim->ClearLog();
    ui->btnHexDateiSchreiben->click();
    const Bytes expected = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
    EXPECT_EQ(ImageAt(200, 6), expected);
    // The source bytes are still in place, so the write went to the new address and nowhere else
    // in that range.
    EXPECT_EQ(ImageAt(16, 6), expected);
    // The loaded-file write pauses 10 ms after the go-ahead before its first byte.
    const std::vector<LogEntry> log = sim->Log();
    // The log counts both directions here: entries 0 to 6 are the frame, 7 is the go-ahead and 8
    // the first data byte.
    ASSERT_GE(log.size(), 9u);
    EXPECT_EQ(Received(), (Bytes{0xF0, 0xA0, 0x08, 0x00, 0xC8, 0x00, 0x06, 0xDE, 0xAD, 0xBE, 0xEF,
                                 0x01, 0x02}));
    EXPECT_GE(
        std::chrono::duration_cast<std::chrono::microseconds>(log[8].time - log[7].time).count(),
        9000); // stamped when the simulator takes the byte; without the pause: microseconds
    ui->btnKomplettLesen->click();
    dialogs.answers = {MsgAnswer::Yes};
    ui->btnKomplettLoeschen->click();
    EXPECT_EQ(sim->Image(), Bytes(256, 0xFF));
    // In order: string write, read, file write, complete read, the question and the erase. Saving
    // and loading add no box when they succeed.
    EXPECT_EQ(dialogs.Numbers(), (std::vector<int>{18, 19, 18, 19, 11, 20}));
}

} // namespace

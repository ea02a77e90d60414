// What the window does when the line itself fails it: a port that goes away in the middle of a
// transfer, and a read whose data is followed by bytes nobody asked for.

#include "WindowFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class LineFaultTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ConnectTo24C02();
    }

    void Read(const char *start, const char *count) {
        ui->edtAbAdresseLesen->setText(QString::fromLatin1(start));
        ui->edtAnzahlBytesLesen->setText(QString::fromLatin1(count));
        ui->btnLesen->click();
    }
};

TEST_F(LineFaultTest, aPortThatGoesAwayNamesTheConfirmedBytesAndLeavesTheWindowDisconnected) {
    struct Case {
        const char *name;
        PtyOptions faults;
        char op; // 'w' string write of 100 bytes, 'r' read of 200, 'e' erase of 200
        QString confirmed, of;
    };
    const Case cases[] = {
        // Hung up in the third group: two groups were acknowledged.
        {"write", HangUpAfterReceived(7 + 70), 'w', QStringLiteral("64"), QStringLiteral("100")},
        {"read", HangUpAfterSent(120), 'r', QStringLiteral("120"), QStringLiteral("200")},
        {"erase", HangUpAfterSent(1), 'e', QStringLiteral("128"), QStringLiteral("200")},
    };
    for (const Case &c : cases) {
        if (!ui->btnSchliesseCOM->isEnabled()) {
            StartSimulator(256); // the adapter plugged in again
            ConnectAgain(dialogs);
        }
        SetFaults(c.faults);
        dialogs.shown.clear();
        if (c.op == 'w') {
            ui->edtSpeicheradresse->setText(QStringLiteral("0"));
            ui->edtMehrereBytesSchreiben->setText(QString(200, QLatin1Char('7')));
            ui->btnMehrereBytesSchreiben->click();
        } else if (c.op == 'r') {
            Read("0", "200");
        } else {
            ui->edtAbAdresseLoeschen->setText(QStringLiteral("0"));
            ui->edtAnzahlBytesLoeschen->setText(QStringLiteral("200"));
            ui->btnBereichLoeschen->click();
        }
        ASSERT_EQ(dialogs.Numbers(), std::vector<int>{29}) << c.name;
        const QString text = dialogs.shown[0].text;
        EXPECT_TRUE(text.contains(c.confirmed + QLatin1Char(' ')) &&
                    text.contains(QLatin1Char(' ') + c.of + QLatin1Char(' ')))
            << c.name << ": " << text.toStdString();
        EXPECT_FALSE(form->Port->IsHeld()) << c.name;
        EXPECT_TRUE(ui->btnOeffneCOM->isEnabled()) << c.name;
        EXPECT_FALSE(ui->btnSchliesseCOM->isEnabled()) << c.name;
        EXPECT_FALSE(ui->btnLesen->isEnabled()) << c.name;
        EXPECT_TRUE(form->isEnabled()) << c.name;
    }
    // Connected again, the window works as before.
    StartSimulator(256);
    ConnectAgain(dialogs);
    dialogs.shown.clear();
    Read("0", "8");
    EXPECT_EQ(dialogs.Numbers(), std::vector<int>{19});
}

// The adapter's data arrives late behind stray bytes, its last bytes after the count: the read
// fails instead of showing shifted data, and the next read on a quiet line is exact.
TEST_F(LineFaultTest, bytesAfterAReadsLastByteFailItAsAnyFailedReadAndTheNextReadIsExact) {
    for (uint32_t stray : {1u, 3u}) {
        SetFaults(PtyOptions{});
        Read("0", "4");
        const QString dumpBefore = ui->txtHexLesen->toPlainText();
        ASSERT_TRUE(ui->btnSpeichern->isEnabled());
        SetFaults(StrayBeforeRead(stray));
        dialogs.shown.clear();
        Read("16", "32");
        EXPECT_EQ(dialogs.Numbers(), std::vector<int>{28}) << stray;
        EXPECT_TRUE(dialogs.shown.at(0).text.contains(QStringLiteral("32"))) << stray;
        EXPECT_EQ(ui->txtHexLesen->toPlainText(), dumpBefore) << stray;
        EXPECT_TRUE(ui->btnSpeichern->isEnabled()) << stray;
        EXPECT_TRUE(ui->btnSchliesseCOM->isEnabled()) << stray;

        SetFaults(PtyOptions{});
        sim->ClearLog();
        dialogs.shown.clear();
        Read("16", "32");
        EXPECT_EQ(dialogs.Numbers(), std::vector<int>{19}) << stray;
        EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x08, 0x00, 0x10, 0x00, 0x20})) << stray;
        const QStringList lines = ui->txtHexLesen->toPlainText().split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 6) << stray;
        EXPECT_TRUE(lines[5].startsWith(QStringLiteral("0010:  h10 h11 h12"))) << stray;
    }
}

} // namespace

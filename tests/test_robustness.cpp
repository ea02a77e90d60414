// Bad input: configuration and settings files full of garbage, huge or filled with NUL bytes
// still give a window that starts, falls back to defaults where nothing usable was found, and
// works. Start-up times are printed, not judged.

#include "WindowFixture.h"

#include <QElapsedTimer>
#include <functional>
#include <iostream>
#include <random>

namespace {

constexpr size_t Huge = 10 * 1024 * 1024;

QByteArray RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    for (char &c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

// What a huge file looks like in practice: one good section after another, numbered, with
// junk lines between them.
QByteArray RepeatedSections(const QByteArray &body, size_t size) {
    QByteArray text;
    text.reserve(static_cast<qsizetype>(size + body.size() + 64));
    for (int n = 1; static_cast<size_t>(text.size()) < size; ++n) {
        text += "[Entry" + QByteArray::number(n) + "]\r\n" + body;
        text += "\x01\x7f junk without an equals sign\r\n";
    }
    return text;
}

QByteArray ShippedFirstSectionBody(const char *name) {
    QFile f(QStringLiteral(VELMORA_DATA_DIR "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = f.readAll();
    const qsizetype start = text.indexOf("]\n", text.indexOf('[')) + 2;
    const qsizetype end = text.indexOf("\n[", start);
    return text.mid(start, end < 0 ? -1 : end - start + 1);
}

QSettings Store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quendrel"),
                     QStringLiteral("Velmora"));
}

enum class Spoiled { Device, Language, Settings };
enum class Expect { NothingUsable, FirstSection };

struct StartCase {
    const char *name;
    Spoiled file;
    std::function<QByteArray()> content;
    Expect expect;
    int read; // the box of a read of 10 bytes after connecting; -1: the window offers no connect
};

class RobustnessTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        StartSimulator(512);
    }

    void Spoil(const StartCase &c) {
        ShipConfiguration();
        if (c.file == Spoiled::Settings) {
            // The whole store is garbage, the port mapping included; the mapping is set again
            // after the start, so a read can show the window works.
            const QString path = Store().fileName();
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.content());
            return;
        }
        WriteConfig(c.file == Spoiled::Device ? "device.ini" : "language.ini", c.content());
    }

    // A read of 10 bytes, as far as the chosen chip allows: the window answers with a box.
    int ReadTen() {
        ui->btnOeffneCOM->click();
        if (!ui->btnSchliesseCOM->isEnabled())
            return -1;
        ui->edtAbAdresseLesen->setText(QStringLiteral("0"));
        ui->edtAnzahlBytesLesen->setText(QStringLiteral("10"));
        dialogs.shown.clear();
        ui->btnLesen->click();
        ui->btnSchliesseCOM->click();
        return dialogs.shown.size() == 1 ? dialogs.shown[0].number : -2;
    }
};

TEST_F(RobustnessTest, garbageHugeOrNulFilledFilesStillGiveAWindowWithDefaults) {
    const QByteArray deviceBody = "size=256\r\nE2=1\r\nE1=1\r\nE0=1\r\nbanksize=8\r\n";
    const QByteArray languageBody = ShippedFirstSectionBody("language.ini");
    ASSERT_TRUE(languageBody.contains("btnOeffneCOM="));
    const StartCase cases[] = {
        {"random device.ini", Spoiled::Device, [] { return RandomBytes(65536, 1); },
         Expect::NothingUsable, 16},
        {"10 MB random device.ini", Spoiled::Device, [] { return RandomBytes(Huge, 2); },
         Expect::NothingUsable, 16},
        {"10 MB of sections and junk in device.ini", Spoiled::Device,
         [&] { return RepeatedSections(deviceBody, Huge); }, Expect::FirstSection, 19},
        {"NUL-filled device.ini", Spoiled::Device, [] { return QByteArray(1 << 20, '\0'); },
         Expect::NothingUsable, -1},
        {"random language.ini", Spoiled::Language, [] { return RandomBytes(65536, 3); },
         Expect::NothingUsable, 19},
        {"10 MB random language.ini", Spoiled::Language, [] { return RandomBytes(Huge, 4); },
         Expect::NothingUsable, 19},
        {"10 MB of sections and junk in language.ini", Spoiled::Language,
         [&] { return RepeatedSections(languageBody, Huge); }, Expect::FirstSection, 19},
        {"NUL-filled language.ini", Spoiled::Language, [] { return QByteArray(1 << 20, '\0'); },
         Expect::NothingUsable, 19},
        {"random settings", Spoiled::Settings, [] { return RandomBytes(65536, 5); },
         Expect::NothingUsable, 19},
        {"NUL-filled settings", Spoiled::Settings, [] { return QByteArray(4096, '\0'); },
         Expect::NothingUsable, 19},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        Spoil(c);
        dialogs.shown.clear();
        QElapsedTimer clock;
        clock.start();
        Open();
        std::cout << "[ startup  ] " << c.name << ": " << clock.elapsed() << " ms\n";
        EXPECT_TRUE(dialogs.shown.empty()) << "a box at start-up";

        const bool usable = c.expect == Expect::FirstSection;
        switch (c.file) {
        case Spoiled::Device:
            EXPECT_EQ(form->Speichergroesse, usable ? 256 : 0);
            for (QCheckBox *pin : {ui->cbxE2, ui->cbxE1, ui->cbxE0})
                EXPECT_EQ(pin->isEnabled(), usable) << pin->objectName().toStdString();
            if (usable) {
                EXPECT_EQ(ui->cmbGeraet->currentText(), QStringLiteral("Entry1"));
            }
            EXPECT_EQ(ui->btnOeffneCOM->text(), QStringLiteral("\u00d6ffnen"));
            EXPECT_EQ(ReadTen(), c.read); // a chip of 0 bytes holds no start address: 16
            break;
        case Spoiled::Language:
            EXPECT_EQ(ui->btnOeffneCOM->text(), usable ? QStringLiteral("\u00d6ffnen") : QString());
            EXPECT_EQ(form->windowTitle(), usable ? QStringLiteral("Velmora") : QString());
            EXPECT_EQ(form->Messages[18].text.empty(), !usable);
            if (usable) {
                EXPECT_EQ(ui->cmbSprache->currentText(), QStringLiteral("Entry1"));
            }
            EXPECT_EQ(form->Speichergroesse, 128); // the catalogue's first chip
            EXPECT_EQ(ReadTen(), c.read);
            break;
        case Spoiled::Settings:
            EXPECT_EQ(ui->cmbComport->currentIndex(), 0);
            EXPECT_EQ(ui->cmbGeraet->currentIndex(), 0);
            EXPECT_EQ(ui->cmbSprache->currentIndex(), 0);
            EXPECT_FALSE(ui->cbxE2->isChecked() || ui->cbxE1->isChecked() ||
                         ui->cbxE0->isChecked());
            EXPECT_EQ(ui->btnOeffneCOM->text(), QStringLiteral("\u00d6ffnen"));
            MapPort("COM1", QString::fromStdString(DevicePath()));
            EXPECT_EQ(ReadTen(), c.read);
            // New choices, stored at shut-down over what was garbage.
            Pick(ui->cmbSprache, 1);
            Pick(ui->cmbGeraet, 3);
            break;
        }
        dialogs.shown.clear();
        form.reset();
        // Shutting down stores the six values, over garbage as well.
        EXPECT_TRUE(dialogs.shown.empty()) << "a box at shut-down";
        if (c.file == Spoiled::Settings) {
            EXPECT_EQ(Store().value(QStringLiteral("Sprache")).toInt(), 1);
            EXPECT_EQ(Store().value(QStringLiteral("Ger\u00e4t")).toInt(), 3);
            QFile::remove(Store().fileName());
            MapPort("COM1", QString::fromStdString(DevicePath()));
        }
    }
}

} // namespace

// The window's load of files in the command line's formats: Intel HEX, S-records and raw binary
// write exactly as the dump of the same bytes does; a file with gaps is refused, naming the gap.

#include "WindowFixture.h"

#include "DumpImage.h"

#include <QFile>
#include <cstdlib>

namespace {

using Bytes = std::vector<uint8_t>;

// The shell's own `command -v` does the search, and only its exit status counts. The name goes
// into the command unquoted, so it must be a plain word.
bool ToolInstalled(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The values wrap at 256: with seed 9, index 19 gives 19 * 13 + 9 = 256, stored as 0. As 13 is
// odd, no value repeats within 256 bytes, so a shift or a swap changes the result.
Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

class ImageLoadTest : public WindowTest {
protected:
    // The base class must set up first; `fresh` is then the chip's image before the test has
    // written anything.
    void SetUp() override {
        WindowTest::SetUp();
        ConnectTo24C02();
        fresh = sim->Image();
    }

    std::string PathOf(const std::string &name) {
        return workDir.filePath(QString::fromStdString(name)).toStdString();
    }

    void WriteFile(const std::string &name, const std::string &bytes) {
        QFile f(QString::fromStdString(PathOf(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is given because the data may contain zero bytes, as Pattern's does.
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    // srec_cat's output for the given inputs ("'file' -binary -offset 0x40 ...").
    void MakeWithSrecCat(const std::string &inputs, const std::string &name,
                         const char *toolFormat) {
        const std::string make =
            "srec_cat " + inputs + " -o '" + PathOf(name) + "' " + toolFormat + " 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }

    // Queues the file name as the open dialog's answer and clicks. Boxes from before are dropped,
    // so `shown` afterwards holds this load's only; the callers judge them.
    void Load(const std::string &name) {
        dialogs.shown.clear();
        dialogs.openNames = {QString::fromStdString(PathOf(name))};
        ui->btnHexDateiLaden->click();
    }

    // The bytes the simulator took in for the loaded-file write, on a fresh chip.
    Bytes WriteLoaded() {
        // Putting the same image back makes runs comparable. Box 18 alone marks a completed write,
        // and the log, cleared before, then holds just the frame and the data.
        sim->SetImage(fresh);
        sim->ClearLog();
        dialogs.shown.clear();
        ui->btnHexDateiSchreiben->click();
        EXPECT_EQ(dialogs.Numbers(), std::vector<int>{18});
        return Received();
    }

    Bytes fresh;
};

TEST_F(ImageLoadTest, contiguousIntelHexSRecordAndBinaryFilesWriteAsTheDumpOfTheirBytes) {
    if (!ToolInstalled("srec_cat"))
        GTEST_SKIP() << "srecord's srec_cat is not installed (apt-get install srecord)";
    const Bytes data = Pattern(100, 9);
    WriteFile("raw.bin", std::string(data.begin(), data.end()));
    const std::string raw = "'" + PathOf("raw.bin") + "' -binary -offset 0x40";
    MakeWithSrecCat(raw, "tool.hex", "-intel"); // Intel HEX under the dump's own extension
    MakeWithSrecCat(raw, "tool.ihx", "-intel");
    MakeWithSrecCat(raw, "tool.s19", "-motorola");
    MakeWithSrecCat(raw, "tool.srec", "-motorola");
    // The reference: the same 100 bytes at 0x40 (64), in the window's own dump format.
    WriteFile("dump.hex",
              formats::FormatDumpFile(0x40, data.data(), data.size(), "1.1.2026", "12:00:00"));

    Load("dump.hex");
    ASSERT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(ui->edtSpeicheradresse->text(), QStringLiteral("64"));
    const Bytes expected = WriteLoaded();
    // 7 frame bytes and 100 data bytes. The chip's image is checked too, so that the other files
    // are compared with a write known to be right.
    ASSERT_EQ(expected.size(), 7u + 100);
    const Bytes image = sim->Image();
    ASSERT_EQ(Bytes(image.begin() + 0x40, image.begin() + 0x40 + 100), data);

    // A raw file says nothing of its place: it loads at 0, and the user moves it.
    const struct {
        const char *name, *start;
    } cases[] = {
        {"tool.hex", "64"},  {"tool.ihx", "64"}, {"tool.s19", "64"},
        {"tool.srec", "64"}, {"raw.bin", "0"},
    };
    for (const auto &c : cases) {
        Load(c.name);
        // gtest evaluates the streamed values only when the check fails, and then there is at
        // least one box, so shown[0] exists.
        EXPECT_TRUE(dialogs.shown.empty()) << c.name << ": box " << dialogs.shown[0].number << " "
                                           << dialogs.shown[0].text.toStdString();
        EXPECT_EQ(ui->edtSpeicheradresse->text(), QString::fromLatin1(c.start)) << c.name;
        EXPECT_EQ(ui->edtGroesse->text(), QStringLiteral("100")) << c.name;
        ASSERT_TRUE(ui->btnHexDateiSchreiben->isEnabled()) << c.name;
        // Moves raw.bin from 0 to the others' address; for the rest it changes nothing. Without it
        // the address in the frame would differ from `expected`.
        ui->edtSpeicheradresse->setText(QStringLiteral("64"));
        EXPECT_EQ(WriteLoaded(), expected) << c.name;
    }

    // The dump stays first and chosen by default; the other formats follow.
    ASSERT_FALSE(dialogs.openFilters.isEmpty());
    const QStringList filters = dialogs.openFilters.back().split(QStringLiteral(";;"));
    EXPECT_EQ(filters.value(0), QStringLiteral("HEX-Datei(*.hex)"));
    for (const char *pattern : {"*.ihx", "*.s19", "*.srec", "*.bin", "(*)"})
        EXPECT_TRUE(dialogs.openFilters.back().contains(QLatin1String(pattern))) << pattern;
}

TEST_F(ImageLoadTest, aFileWithGapsIsRefusedNamingItsFirstGapAndNothingIsSent) {
    if (!ToolInstalled("srec_cat"))
        GTEST_SKIP() << "srecord's srec_cat is not installed (apt-get install srecord)";
    WriteFile("a.bin", std::string(16, 'A'));
    WriteFile("b.bin", std::string(8, 'B'));
    WriteFile("c.bin", std::string(8, 'C'));
    // The parts cover 0x10 to 0x1F, 0x80 to 0x87 and 0xC0 to 0xC7. The first gap is therefore 0x20
    // to 0x7F, and 0x88 to 0xBF is a second one.
    const std::string parts = "'" + PathOf("a.bin") + "' -binary -offset 0x10 '" + PathOf("b.bin") +
                              "' -binary -offset 0x80 '" + PathOf("c.bin") +
                              "' -binary -offset 0xC0";
    MakeWithSrecCat(parts, "sparse.hex", "-intel");
    MakeWithSrecCat(parts, "sparse.s19", "-motorola");
    WriteFile("good.hex", formats::FormatDumpFile(0, fresh.data(), 4, "1.1.2026", "12:00:00"));

    for (const char *name : {"sparse.hex", "sparse.s19"}) {
        // A good file is loaded first, so the refusal has something to clear: the write button,
        // the size and FileByteCount must not keep its 4 bytes.
        Load("good.hex");
        ASSERT_TRUE(ui->btnHexDateiSchreiben->isEnabled()) << name;
        Load(name);
        ASSERT_EQ(dialogs.Numbers(), std::vector<int>{30}) << name;
        const QString text = dialogs.shown[0].text;
        EXPECT_TRUE(text.contains(QStringLiteral("0x0020 (32)")) &&
                    text.contains(QStringLiteral("0x007F (127)")))
            << name << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("velmora-cli"))) << text.toStdString();
        EXPECT_FALSE(ui->btnHexDateiSchreiben->isEnabled()) << name;
        EXPECT_EQ(ui->edtGroesse->text(), QStringLiteral("0")) << name;
        EXPECT_EQ(form->FileByteCount, 0u) << name;
    }
    EXPECT_TRUE(Received().empty());
}

} // namespace

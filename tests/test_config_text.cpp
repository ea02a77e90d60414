// Reading configuration files from a real temporary folder, and the text encodings.

#include "IniFile.h"
#include "TextCodec.h"
#include "TextFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#ifndef _WIN32
#include "OrdinaryUser.h"
#endif

namespace {

// Checks the loading of configuration files and the conversion between UTF-8 and Windows-1252. The
// file tests run on a fixture that makes a fresh temporary folder for each test, fills it through
// Write and deletes it afterwards. They cover LoadTextFile first, then IniFile::FromFile on real
// paths. The codec tests need no folder: they compare literal byte strings, first for validation,
// then for decoding, a round trip and the refusals of the encoder.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Two random numbers in the name keep test processes that run at the same time out of each
        // other's folder, which TearDown deletes with all its contents.
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora_config_" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string &name, const std::string &bytes) {
        const auto path = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the bytes are on file
        // before the caller gets the path. Binary mode keeps Windows from turning "\n" into
        // "\r\n".
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST_F(ConfigFiles, missingFilesAndFoldersGiveTheEmptyTextAndAnEmptyFileToo) {
    EXPECT_EQ(LoadTextFile((dir_ / "device.ini").string()), "");
    EXPECT_EQ(LoadTextFile(dir_.string()), "");
    EXPECT_EQ(LoadTextFile(""), "");
    EXPECT_EQ(LoadTextFile(Write("empty.ini", "")), "");
    EXPECT_EQ(LoadTextFile(Write("empty2.ini", ""), 3, 9), "");
}

TEST_F(ConfigFiles, offsetAndEndPickTheBytesOrFallBackToTheFileEnd) {
    const std::string path = Write("digits.txt", "0123456789");
    // Each digit equals its own offset, so the expected text shows which bytes were picked. The
    // end is exclusive: 3 to 5 gives "34". An end that is zero, negative, not above the offset or
    // beyond the file means the file's end, so 5 to 3 gives "56789". A negative offset counts as
    // 0.
    const struct {
        int32_t offset, end;
        std::string expected;
    } cases[] = {
        {0, 0, "0123456789"},  {-5, 0, "0123456789"},
        {0, -1, "0123456789"}, {3, 0, "3456789"},
        {3, 5, "34"},          {3, 100, "3456789"},
        {-3, 4, "0123"},       {5, 3, "56789"},
        {5, 5, "56789"},       {9, 10, "9"},
        {10, 0, ""},           {12, 20, ""},
        {INT32_MAX, 0, ""},    {INT32_MIN, INT32_MAX, "0123456789"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LoadTextFile(path, c.offset, c.end), c.expected)
            << "offset " << c.offset << ", end " << c.end;
}

TEST_F(ConfigFiles, everyByteArrivesUnchangedNulAndLineEndsIncluded) {
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += static_cast<char>(b);
    bytes += "\r\n\n\r";
    EXPECT_EQ(LoadTextFile(Write("all.bin", bytes)), bytes);
}

TEST_F(ConfigFiles, aFileThatCannotBeOpenedThrowsNamingTheFileAndTheReason) {
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX permissions";
#else
    const std::string path = Write("language.ini", "[Deutsch]\n");
    OpenToOrdinaryUser(dir_.string()); // refused for the file's mode, not for its folder's
    std::filesystem::permissions(path, std::filesystem::perms::none);
    // Permission bits do not stop root, so the refusal has to be provoked as an ordinary user.
    ExpectAsOrdinaryUser([&] {
        try {
            LoadTextFile(path);
            // Without this line a load that throws nothing would pass the test unnoticed.
            ADD_FAILURE() << "no error for an unreadable file";
        } catch (const FileOpenError &error) {
            EXPECT_EQ(std::string(error.what()),
                      "Cannot open file \"" + path + "\". " + std::strerror(EACCES) + ".");
        }
        // The INI reader turns the same failure into defaults.
        EXPECT_EQ(IniFile::FromFile(path).ReadString("Deutsch", "Titel", "d"), "d");
    });
#endif
}

TEST_F(ConfigFiles, iniFromFileReadsARealFileAndGivesDefaultsForMissingOnesAndFolders) {
    const std::string path = Write("device.ini", "[24C02]\r\nsize=256\r\nE2=1\r\n");
    EXPECT_EQ(IniFile::FromFile(path).ReadInteger("24C02", "size", 0), 256);
    EXPECT_EQ(IniFile::FromFile((dir_ / "none.ini").string()).ReadInteger("24C02", "size", 5), 5);
    EXPECT_EQ(IniFile::FromFile(dir_.string()).ReadString("24C02", "size", "d"), "d");
}

TEST(TextCodec, validatesUtf8Strictly) {
    // Some literals are split before an "e" because a hex escape takes in every hex digit that
    // follows: "\x9Fe" would be read as one number too large for a char.
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x98\x80",
         true},
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"Gr\xF6\xDF"
         "e",
         false},         // Windows-1252
        {"\xC3", false}, // cut sequence
        {"\xE2\x82", false},
        {"\xC0\xAF", false}, // overlong "/"
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false},             // lone continuation byte
        {"\xFF", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextCodec, decodesUtf8AsItIsAndAnythingElseAsWindows1252) {
    EXPECT_EQ(DecodeToUtf8("Gr\xC3\xB6\xC3\x9F"
                           "e"),
              "Gr\xC3\xB6\xC3\x9F"
              "e");
    EXPECT_EQ(DecodeToUtf8("Gr\xF6\xDF"
                           "e"),
              "Gr\xC3\xB6\xC3\x9F"
              "e");
    // 0x80 is the euro sign, U+20AC, and 0x9F is U+0178, hence three and two bytes of UTF-8.
    EXPECT_EQ(DecodeToUtf8("\x80\x9F"), "\xE2\x82\xAC\xC5\xB8");
    // The five undefined bytes become the C1 controls of the same value.
    EXPECT_EQ(DecodeToUtf8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    // One byte that is not UTF-8 makes the whole text Windows-1252, also its UTF-8-looking pairs.
    EXPECT_EQ(DecodeToUtf8("\xC3\xBC\xFC"), "\xC3\x83\xC2\xBC\xC3\xBC");
}

TEST(TextCodec, everyWindows1252ByteSurvivesDecodingAndEncoding) {
    std::string bytes;
    // In this order 0x80 follows 0x7F as a lone continuation byte, so the text is not valid UTF-8
    // and gets decoded as Windows-1252.
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    const std::string utf8 = DecodeToUtf8(bytes);
    ASSERT_TRUE(IsValidUtf8(utf8));
    std::string back;
    // No index into 256 characters can be 999, so finding it unchanged later shows that a success
    // leaves the index alone.
    size_t bad = 999;
    ASSERT_TRUE(EncodeCp1252(utf8, back, &bad));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(bad, 999u);
}

TEST(TextCodec, encodingRefusesCharactersWithoutAWindows1252Byte) {
    // The index counts characters, not bytes: in the second case U+0100 is character 4 but starts
    // at byte 6.
    const struct {
        std::string utf8;
        size_t badIndex;
    } cases[] = {
        {"\xE6\x97\xA5", 0},              // a CJK character
        {"abc\xE2\x82\xAC\xC4\x80", 4},   // euro is fine, U+0100 is not
        {"\xC3\xA4\xF0\x9F\x98\x80x", 1}, // emoji after one umlaut
        {"\xC2\x80", 0},                  // U+0080: 0x80 is the euro sign
        {"ok\xE2\x80\x8B", 2},            // zero-width space
        {"a\xFF", 1},                     // not UTF-8 at all
        {"ab\xC3", 2},                    // cut sequence
    };
    for (const auto &c : cases) {
        // The old content must be gone after a refusal, so that no partial or earlier result is
        // taken for the encoded text.
        std::string out = "stale";
        size_t bad = 999;
        EXPECT_FALSE(EncodeCp1252(c.utf8, out, &bad)) << c.utf8;
        EXPECT_EQ(bad, c.badIndex) << c.utf8;
        EXPECT_EQ(out, "") << c.utf8;
    }
    std::string out;
    // The index is optional: a null pointer has to work for a refusal as well as for a success.
    EXPECT_FALSE(EncodeCp1252("\xE6\x97\xA5", out, nullptr));
    EXPECT_TRUE(EncodeCp1252("\xE2\x80\x9E"
                             "Gr\xC3\xBC\xC3\x9F"
                             "e\xE2\x80\x9C",
                             out, nullptr));
    EXPECT_EQ(out, "\x84Gr\xFC\xDF"
                   "e\x93");
}

} // namespace

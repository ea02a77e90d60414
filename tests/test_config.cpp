// Section scan, INI lookups and the catalogue and language readers on in-memory texts. Reading
// real files is in test_config_text.cpp.

#include "Catalogue.h"
#include "IniFile.h"
#include "LanguageTable.h"
#include "Sections.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using Names = std::vector<std::string>;

// The text is a std::string, not a C string, so that a case can carry a NUL byte in the middle.
struct SectionCase {
    std::string text;
    Names names;
};

// The start of a name moves only at a "[", not at a "]". In "[A]x]" the first "]" gives "A"; the
// second still measures from the same "[" and gives "A]x".
TEST(ListSections, yieldsOneNameForEveryClosingBracketFromTheLastOpeningOne) {
    const SectionCase cases[] = {
        {"[24C02]\nsize=256\n[24C04]\n", {"24C02", "24C04"}},
        {"[]", {""}},
        {"[A]x]", {"A", "A]x"}},
        {"", {}},
        {"size=256\nno brackets at all\n", {}},
        {"[A\r\n]", {"A\r\n"}},
        {"[ X ]", {" X "}},
        {"[A]\n[A]\n[]", {"A", "A", ""}},
        // A "[" inside a value moves the start; a "]" in a comment closes a name.
        {"[A]\nk=v[w\n]", {"A", "w\n"}},
        {"[A]\n; note]\n", {"A", "A]\n; note"}},
        // Before any "[" a name starts at the text's first byte.
        {"x]y[B]", {"x", "B"}},
        {"]", {""}},
        {std::string("[a\0b]", 5), {std::string("a\0b", 3)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ListSections(c.text), c.names) << "text: " << c.text;
}

TEST(ListSections, aDamagedFileCannotMakeTheListTooLargeToHold) {
    // One "[" and 8 MB of "]": by the rule alone about 32 TB of names.
    const std::string text = "[" + std::string(8u << 20, ']');
    // Each further "]" yields a name one byte longer than the one before: "", "]", "]]" and so on.
    // The total therefore grows with the square of the file size, which is why the list needs a
    // limit in bytes.
    const std::vector<std::string> names = ListSections(text);
    size_t total = 0;
    for (const std::string &name : names)
        total += name.size();
    EXPECT_LE(total, MaxSectionListBytes);
    // Shows that the limit cuts the list short without emptying it, and keeps the index 999 below
    // in range. The first 1001 names take 0 + 1 + ... + 1000 = 500500 bytes, so a much smaller
    // limit would fail here.
    ASSERT_GT(names.size(), 1000u);
    // The names kept are those of the rule, in order.
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[999], std::string(999, ']'));
}

// The value goes into the text as it is, so quotes, blanks and signs reach the parser; a line
// break in it would end the value.
IniFile OneValue(const std::string &value) {
    return IniFile::FromText("[s]\nv=" + value + "\n");
}

TEST(IniFile, readIntegerAcceptsDecimalAndBothHexFormsAndGivesTheDefaultForAnythingElse) {
    // The default passed below is -99, which no row expects as a parsed number, so a refused value
    // cannot be mistaken for an accepted one. Decimal has to fit the signed 32-bit range, while
    // hex may use all 32 bits: "$FFFFFFFF" is -1, but "$100000000" needs a 33rd bit and gives the
    // default. A sign is taken before decimal digits only, so "-$10" is refused.
    const struct {
        std::string value;
        int32_t expected;
    } cases[] = {
        {"256", 256},
        {"0x100", 256},
        {"0X100", 256},
        {"$100", 256},
        {"$ff", 255},
        {"-1", -1},
        {"+5", 5},
        {"0", 0},
        {"007", 7},
        {" 42 ", 42}, // blanks around a value are not part of it
        {"\"12\"", 12},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"$7FFFFFFF", INT32_MAX},
        {"$FFFFFFFF", -1}, // hex wraps into the negative range like the platform's conversion
        {"0x80000000", INT32_MIN},
        {"0x00000000000000ff", 255},
        {"256 bytes", -99},
        {"abc", -99},
        {"", -99},
        {"0x", -99},
        {"$", -99},
        {"0x1G", -99},
        {"x10", -99},
        {"-$10", -99},
        {"0x-1", -99},
        {"-", -99},
        {"--1", -99},
        {"1 2", -99},
        {"2147483648", -99},
        {"-2147483649", -99},
        {"99999999999999999999", -99},
        {"$100000000", -99},
        {"1.5", -99},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OneValue(c.value).ReadInteger("s", "v", -99), c.expected) << "value: " << c.value;
}

TEST(IniFile, readBoolIsTrueForEveryIntegerButZeroAndTakesWordsAsNotANumber) {
    // Each default is chosen to tell the paths apart. "0" with default true must give false, so a
    // stored number wins over the default; "true" gives whatever the default is, because it is a
    // word and not an integer.
    const struct {
        std::string value;
        bool defaultValue, expected;
    } cases[] = {
        {"1", false, true},   {"2", false, true},  {"-1", false, true},    {"0x10", false, true},
        {"0", true, false},   {"$0", true, false}, {"true", false, false}, {"yes", false, false},
        {"true", true, true}, {"", true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OneValue(c.value).ReadBool("s", "v", c.defaultValue), c.expected)
            << "value: " << c.value << ", default " << c.defaultValue;
    // A missing key and a missing section both give the default, like a value that is no number.
    const IniFile ini = IniFile::FromText("[s]\n");
    EXPECT_TRUE(ini.ReadBool("s", "missing", true));
    EXPECT_FALSE(ini.ReadBool("s", "missing", false));
    EXPECT_FALSE(ini.ReadBool("nosection", "v", false));
}

// The order of these lines matters: "[chip]" has to follow "[Chip]" to show that the first section
// wins, "DUP" has to follow "dup" for the same reason among keys, and "after" has to follow
// "[Broken" to show which section it lands in. "[A]x]  trailing" is one header whose name runs to
// the last "]" of the line; the text behind it is dropped.
const char *const kLookupFixture = "stray=before any section\n"
                                   "; [Comment] with a bracket\n"
                                   "[Chip]\n"
                                   "size = 256\n"
                                   "Name=  spaced value  \n"
                                   "quoted=\"  kept blanks  \"\n"
                                   "single='x'\n"
                                   "lonequote=\"abc\n"
                                   "empty=\n"
                                   "dup=first\n"
                                   "DUP=second\n"
                                   "  ;comment=not a key\n"
                                   "eq=a=b\n"
                                   "novalue\n"
                                   "=noname\n"
                                   "semi=a;b\n"
                                   "[  Padded  ]\n"
                                   "k=padded\n"
                                   "[chip]\n"
                                   "size=999\n"
                                   "other=second section\n"
                                   "[A]x]  trailing\n"
                                   "k=last bracket\n"
                                   "[Broken\n"
                                   "after=still in A]x\n"
                                   "\t[Tabs]\t\n"
                                   "\tk\t=\tv\t\n";

TEST(IniFile, lookupsFollowThePrivateProfileRules) {
    const IniFile ini = IniFile::FromText(kLookupFixture);
    // "<default>" occurs nowhere in the fixture, so a key that is present but empty ("empty" gives
    // "") differs from one that is not found ("novalue" has no "=" and gives the default). Section
    // and key arguments are trimmed and compared without regard to case, as " Chip\t" with " size
    // " shows.
    const struct {
        std::string section, key, expected;
    } cases[] = {
        {"Chip", "size", "256"},
        {"CHIP", "SIZE", "256"},
        {" Chip\t", " size ", "256"},
        {"Chip", "name", "spaced value"},
        {"Chip", "quoted", "  kept blanks  "},
        {"Chip", "single", "x"},
        {"Chip", "lonequote", "\"abc"},
        {"Chip", "empty", ""},
        {"Chip", "dup", "first"},
        {"Chip", ";comment", "<default>"},
        {"Chip", "eq", "a=b"},
        {"Chip", "semi", "a;b"},
        {"Chip", "novalue", "<default>"},
        {"Chip", "", "<default>"},
        {"Chip", "other", "<default>"}, // the later [chip] is ignored, not merged
        {"Padded", "k", "padded"},
        {"  Padded  ", "k", "padded"}, // the bracket scan keeps these blanks
        {"A]x", "k", "last bracket"},
        {"A]x", "after", "still in A]x"}, // a "[" line without "]" is no header
        {"Broken", "after", "<default>"},
        {"A", "k", "<default>"},
        {"Tabs", "k", "v"},
        {"", "stray", "<default>"},
        {"Missing", "size", "<default>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected)
            << "[" << c.section << "] " << c.key;
    // The names come back trimmed and in file order. The second "[chip]" adds no entry, and
    // neither the bracket in the comment nor the unclosed "[Broken" makes a section.
    EXPECT_EQ(ini.SectionNames(), (Names{"Chip", "Padded", "A]x", "Tabs"}));
}

TEST(IniFile, readsTheSameWhateverTheLineEndsAndAByteOrderMark) {
    const std::string lines[] = {"[One]", "a=1", "", "b=2", "[Two]", "a=3"};
    // With the byte order mark left in, the first line would not begin with "[" and section One
    // would be lost.
    for (const std::string &prefix : {std::string(), std::string("\xEF\xBB\xBF")}) {
        for (const std::string eol : {"\n", "\r\n", "\r"}) {
            std::string text = prefix;
            for (const auto &line : lines)
                text += line + eol;
            // The last value, "a=3", now ends at the end of the text, so a reader that stores a
            // line only on seeing its line end would lose it.
            text.resize(text.size() - eol.size()); // no line end after the last line
            const IniFile ini = IniFile::FromText(text);
            SCOPED_TRACE("line end " + std::to_string(eol.size()) + ", prefix " +
                         std::to_string(prefix.size()));
            EXPECT_EQ(ini.ReadInteger("One", "a", 0), 1);
            EXPECT_EQ(ini.ReadInteger("One", "b", 0), 2);
            EXPECT_EQ(ini.ReadInteger("Two", "a", 0), 3);
        }
    }
    // All three line ends in one text, with blank lines between. A lookup that fails adds an empty
    // string, so the joined result would be shorter than "123".
    const IniFile mixed = IniFile::FromText("[M]\r\na=1\rb=2\n\n\r\nc=3");
    EXPECT_EQ(mixed.ReadString("M", "a", "") + mixed.ReadString("M", "b", "") +
                  mixed.ReadString("M", "c", ""),
              "123");
}

TEST(IniFile, cutsValuesAfter2047Bytes) {
    const std::string exact(2047, 'e');
    std::string longer(3000, 'l');
    // Index 2046 is the last byte that survives the cut. Finding the X at the end proves that the
    // first 2047 bytes are kept, while the exact value shows that 2047 itself is still within the
    // limit.
    longer[2046] = 'X';
    const IniFile ini = IniFile::FromText("[s]\nexact=" + exact + "\nlong=" + longer + "\n");
    EXPECT_EQ(ini.ReadString("s", "exact", ""), exact);
    const std::string cut = ini.ReadString("s", "long", "");
    ASSERT_EQ(cut.size(), 2047u);
    EXPECT_EQ(cut.back(), 'X');
}

TEST(IniFile, keepsNonAsciiBytesAndNulAsTheyAre) {
    // The length 16 is given because the NUL would otherwise end the text; it has to be counted
    // again when the literal changes. The literal is split before "e]" because a hex escape takes
    // in every hex digit that follows, and "e" is one.
    const IniFile ini = IniFile::FromText(std::string("[Gr\xC3\xB6\xC3\x9F"
                                                      "e]\nk=\xE4\0\xFF\n",
                                                      16));
    EXPECT_EQ(ini.ReadString("Gr\xC3\xB6\xC3\x9F"
                             "e",
                             "k", ""),
              std::string("\xE4\0\xFF", 3));
}

TEST(Catalogue, readsSizePinsAndBankSizeWithDefaultsForWhatIsMissing) {
    // The Odd section mixes number forms: 0x800 is 2048, E1=2 counts as true because it is not
    // zero, and the words in E2 and banksize are no integers, so they fall back to false and 0.
    const IniFile ini = IniFile::FromText("[24C02]\nsize=256\nE2=1\nE1=1\nE0=1\nbanksize=8\n"
                                          "[24C16]\nsize=2048\nbanksize=16\n"
                                          "[Odd]\nsize=0x800\nE2=true\nE1=2\nE0=0\nbanksize=x\n");
    const struct {
        std::string section;
        int32_t size;
        bool e2, e1, e0;
        int32_t banksize;
    } cases[] = {
        {"24C02", 256, true, true, true, 8},
        {"24C16", 2048, false, false, false, 16},
        {"Odd", 2048, false, true, false, 0},
        {"No device.ini", 0, false, false, false, 0},
    };
    for (const auto &c : cases) {
        const DeviceEntry entry = ReadDeviceEntry(ini, c.section);
        EXPECT_EQ(entry.size, c.size) << c.section;
        EXPECT_EQ(entry.e2, c.e2) << c.section;
        EXPECT_EQ(entry.e1, c.e1) << c.section;
        EXPECT_EQ(entry.e0, c.e0) << c.section;
        EXPECT_EQ(entry.banksize, c.banksize) << c.section;
    }
}

TEST(LanguageTable, readsEveryCaptionInOrderAndLeavesMissingKeysEmpty) {
    const IniFile ini = IniFile::FromText("[Only]\nTitel=Window\nbtnLesen=Read\n"
                                          "MsgTitel1=First\nMsgText20=Last\n"
                                          "[Other]\nTitel=Other\n");
    const LanguageTexts texts = ReadLanguage(ini, "Only");
    // Has to stop the test on failure, since the fixed index 38 below relies on the length. The
    // captions are a list in a set order, so a key inserted before btnKomplettLoeschen shifts that
    // index.
    ASSERT_EQ(texts.captions.size(), 74u);
    EXPECT_EQ(texts.captions.front(), std::make_pair(std::string("Titel"), std::string("Window")));
    EXPECT_EQ(texts.captions[38].first, "btnKomplettLoeschen"); // the original table's last
    EXPECT_EQ(texts.captions.back().first, "lblLetzterChip");
    // Only two keys have a value in [Only]. The "Titel=Other" of the next section must not show up
    // here.
    for (const auto &[key, value] : texts.captions)
        EXPECT_EQ(value, key == "Titel" ? "Window" : key == "btnLesen" ? "Read" : "") << key;
    // Message keys count from 1 and the array from 0: MsgTitel1 is messages[0] and MsgText20 is
    // messages[19]. The loop below covers messages 2 to 19, which stay empty because no built-in
    // text steps in for them.
    EXPECT_EQ(texts.messages[0].title, "First");
    EXPECT_EQ(texts.messages[0].text, "");
    EXPECT_EQ(texts.messages[19].text, "Last");
    for (size_t i = 1; i < 19; ++i)
        EXPECT_TRUE(texts.messages[i].title.empty() && texts.messages[i].text.empty()) << i + 1;

    // Even for a section that does not exist the captions are still expected to be empty, not
    // filled from another section.
    const LanguageTexts none = ReadLanguage(ini, "No language.ini");
    for (const auto &caption : none.captions)
        EXPECT_EQ(caption.second, "") << caption.first;
}

TEST(LanguageTable, laterMessagesComeFromTheFileOrFallBackToBuiltInEnglish) {
    // The fallback works for each key, not for a whole message: message 23 has an empty text of
    // its own but no title, so its title comes from the built-in table while the text stays empty.
    const IniFile ini = IniFile::FromText("[Neu]\nMsgTitel21=Zu lang\nMsgText21=Hat %1.\n"
                                          "MsgText23=\n[Alt]\nMsgTitel1=Erste\n");
    const LanguageTexts fresh = ReadLanguage(ini, "Neu");
    EXPECT_EQ(fresh.messages[20].title, "Zu lang");
    EXPECT_EQ(fresh.messages[20].text, "Hat %1.");
    EXPECT_EQ(fresh.messages[22].text, "") << "a key that is there counts, also when empty";
    EXPECT_EQ(fresh.messages[22].title, BuiltInMessage(23).title);
    // One section that holds only an early message and one that does not exist; both have to give
    // the built-in texts for the later numbers.
    for (const char *section : {"Alt", "No language.ini"}) {
        const LanguageTexts old = ReadLanguage(ini, section);
        for (size_t n = FirstAddedMessage; n <= MessageCount; ++n) {
            // Numbers that are not in use are skipped, so the demand for a text that is not empty
            // applies only to messages in use.
            if (!MessageInUse(n))
                continue;
            // Without this check the comparisons below would also pass if the built-in text were
            // itself empty.
            EXPECT_FALSE(old.messages[n - 1].text.empty()) << section << " message " << n;
            EXPECT_EQ(old.messages[n - 1].title, BuiltInMessage(n).title) << section << " " << n;
            EXPECT_EQ(old.messages[n - 1].text, BuiltInMessage(n).text) << section << " " << n;
        }
    }
}

} // namespace

// The one reader and writer of key=value records, on in-memory texts.

#include "KeyValueLines.h"

#include <gtest/gtest.h>

namespace {

// One line as "number@offset kind text" and, for a pair, " [key] [value]".
std::string Describe(const KeyValueLine &line) {
    // Indexed by the numeric value of LineKind, so these words must stand in the order of the
    // enumerators. A kind inserted among them needs its word at the same place here.
    static const char *const kinds[] = {"blank", "comment", "pair", "other"};
    std::string text = std::to_string(line.number) + "@" + std::to_string(line.offset) + " " +
                       kinds[static_cast<int>(line.kind)] + " " + line.text;
    // The brackets make trimmed blanks and empty parts visible: the line "=" ends in " [] []".
    if (line.kind == LineKind::Pair)
        text += " [" + line.key + "] [" + line.value + "]";
    return text;
}

std::vector<std::string> Described(const std::string &text, CarriageReturn carriageReturn) {
    std::vector<std::string> lines;
    for (const KeyValueLine &line : ReadKeyValueLines(text, carriageReturn))
        lines.push_back(Describe(line));
    return lines;
}

TEST(KeyValueLines, everyLineComesWithItsNumberOffsetAndKind) {
    const auto Dropped = CarriageReturn::Dropped, Kept = CarriageReturn::Kept;
    // Offsets count the bytes of the text as given, dropped carriage returns included: in
    // "a=1\r\nb=2\r" the second line starts at 3 + 2 = 5. The row with zero bytes passes explicit
    // lengths, since a plain literal would end at the first zero: 6 bytes go in, and 9 + 5 + 5 + 5
    // = 24 are expected.
    const struct {
        std::string text;
        CarriageReturn carriageReturn;
        std::vector<std::string> lines;
    } cases[] = {
        {"", Dropped, {}},
        {"\n", Dropped, {"1@0 blank "}},
        {"a=1", Dropped, {"1@0 pair a=1 [a] [1]"}},
        {"a=1\nb=2\n", Dropped, {"1@0 pair a=1 [a] [1]", "2@4 pair b=2 [b] [2]"}},
        {"a=1\n\n\nb=2",
         Dropped,
         {"1@0 pair a=1 [a] [1]", "2@4 blank ", "3@5 blank ", "4@6 pair b=2 [b] [2]"}},
        {" \t key \t= \t value x \t\n", Dropped, {"1@0 pair key \t= \t value x [key] [value x]"}},
        {"a==b=\n=\n", Dropped, {"1@0 pair a==b= [a] [=b=]", "2@6 pair = [] []"}},
        {"# a=1\n  #\tb\n", Dropped, {"1@0 comment # a=1", "2@6 comment #\tb"}},
        {"x#=1\nno pair\n", Dropped, {"1@0 pair x#=1 [x#] [1]", "2@5 other no pair"}},
        // One carriage return before the line feed or the end goes, another byte stays.
        {"a=1\r\nb=2\r", Dropped, {"1@0 pair a=1 [a] [1]", "2@5 pair b=2 [b] [2]"}},
        {"a=1\r\r\n\r\n \r\n", Dropped, {"1@0 pair a=1\r [a] [1\r]", "2@6 blank ", "3@8 blank "}},
        {"a=1 \r\n", Dropped, {"1@0 pair a=1 [a] [1]"}},
        {"a=1\r \n", Dropped, {"1@0 pair a=1\r [a] [1\r]"}},
        {"\ra=1\n", Dropped, {"1@0 pair \ra=1 [\ra] [1]"}},
        // Kept, a carriage return is a byte of the line and no blank.
        {"a=1\r\n\r\n#c\r\nx\r",
         Kept,
         {"1@0 pair a=1\r [a] [1\r]", "2@5 other \r", "3@7 comment #c\r", "4@11 other x\r"}},
        {"a = 1 \r\n", Kept, {"1@0 pair a = 1 \r [a] [1 \r]"}},
        {std::string("k\0=v\0\n", 6), Dropped, {std::string("1@0 pair k\0=v\0 [k\0] [v\0]", 24)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Described(c.text, c.carriageReturn), c.lines)
            << "text \"" << c.text << "\", carriage return "
            << (c.carriageReturn == Kept ? "kept" : "dropped");
}

TEST(KeyValueLines, aRecordReadsAsTheLastValueOfEachKeyAndLeavesOtherLinesOut) {
    // The later "a=3" replaces "a=1", the comment and "noise" give no entry, the blanks around "b
    // = 2" fall away, and "=4" counts as a pair with an empty key.
    const std::map<std::string, std::string> values =
        LastValueOfEachKey("# a=0\na=1\r\nnoise\n b = 2 \na=3\n\n=4");
    const std::map<std::string, std::string> expected = {{"a", "3"}, {"b", "2"}, {"", "4"}};
    EXPECT_EQ(values, expected);
}

TEST(KeyValueLines, theWriterPutsTheCommentFirstAndThePairsInOrderAndReadsBack) {
    // The key z comes twice and out of alphabetical order, so a writer that sorted or merged its
    // pairs would fail here.
    const std::vector<KeyValue> pairs = {{"z", "1"}, {"a", "x = y"}, {"z", ""}, {"m", "#"}};
    EXPECT_EQ(KeyValueText(pairs), "z=1\na=x = y\nz=\nm=#\n");
    const std::string text = KeyValueText(pairs, "kept by hand? no");
    EXPECT_EQ(text, "# kept by hand? no\nz=1\na=x = y\nz=\nm=#\n");
    std::vector<std::string> read;
    for (const KeyValueLine &line : ReadKeyValueLines(text, CarriageReturn::Kept))
        read.push_back(Describe(line));
    // The offsets follow from the written text: the comment takes 18 bytes and a line feed, so the
    // pairs start at 19, 19 + 4 = 23, 23 + 8 = 31 and 31 + 3 = 34.
    const std::vector<std::string> expected = {
        "1@0 comment # kept by hand? no", "2@19 pair z=1 [z] [1]", "3@23 pair a=x = y [a] [x = y]",
        "4@31 pair z= [z] []", "5@34 pair m=# [m] [#]"};
    EXPECT_EQ(read, expected);
    // Without pairs and without a comment the text is empty, with no stray line feed.
    EXPECT_EQ(KeyValueText({}), "");
}

} // namespace

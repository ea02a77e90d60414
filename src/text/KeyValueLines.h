#pragma once
// The one reader and writer of the "key=value" line records the programs keep for themselves: a
// port's journal, a backup's sidecar, a production run's state. The reader takes any bytes and
// guarantees:
//   - a line is the bytes up to a line feed or the text's end; a line feed at the very end starts
//     no line of its own, and an empty text has none;
//   - each line comes with its number, from 1, and the offset of its first byte in the text, so a
//     format can check a sum over the bytes before a line;
//   - a carriage return ending a line is dropped, unless the format keeps it (a strict format
//     that never writes one); a kept one is a byte like any other, not a blank;
//   - spaces and tabs around the line, the key and the value are trimmed, and nothing else is
//     changed: no escapes, no quotes, any byte (NUL too) stays as it is;
//   - every line is blank, a comment (its first byte after the blanks is '#'), a pair split at its
//     first '=' (the key may be empty, the value may hold more '='), or none of these.
// Which keys a format knows, what a key given twice means and what follows are its own rules.

#include <map>
#include <string>
#include <vector>

enum class LineKind { Blank, Comment, Pair, Other };
enum class CarriageReturn { Dropped, Kept };

struct KeyValueLine {
    size_t number = 0;
    size_t offset = 0;
    LineKind kind = LineKind::Blank;
    std::string text; // the whole line, trimmed
    std::string key, value;
};

std::vector<KeyValueLine>
ReadKeyValueLines(const std::string &text, CarriageReturn carriageReturn = CarriageReturn::Dropped);

// The pairs of a record whose keys come in any order, a key given again replacing its value.
std::map<std::string, std::string> LastValueOfEachKey(const std::string &text);

struct KeyValue {
    std::string key, value;
};

// "# comment" when one is given, then one "key=value" line for each pair in order, each line
// ended by a line feed. Values are written as they are: one holding a line break would read
// back as lines of its own, so the formats keep theirs to one line.
std::string KeyValueText(const std::vector<KeyValue> &pairs, const std::string &comment = {});

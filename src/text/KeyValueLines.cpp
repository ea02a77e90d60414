/*
 * Cuts a text into classified lines in one pass and builds such text from pairs. ReadKeyValueLines
 * does the cutting; LastValueOfEachKey runs it with carriage returns dropped and keeps just the
 * pairs.
 */
#include "KeyValueLines.h"

#include "Lexical.h"

std::vector<KeyValueLine> ReadKeyValueLines(const std::string &text,
                                            CarriageReturn carriageReturn) {
    std::vector<KeyValueLine> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        KeyValueLine line;
        line.number = lines.size() + 1;
        line.offset = from;
        size_t last = end;
        // The test last > from keeps the look-back inside this line: on an empty line text[last -
        // 1] would be the previous line feed or lie before the text.
        if (carriageReturn == CarriageReturn::Dropped && last > from && text[last - 1] == '\r')
            --last;
        line.text = Trim(text, from, last);
        // When no line feed was found this steps past text.size(), which ends the loop.
        from = end + 1;
        if (line.text.empty()) {
            line.kind = LineKind::Blank;
        } else if (line.text[0] == '#') {
            line.kind = LineKind::Comment;
        } else if (const size_t equals = line.text.find('='); equals != std::string::npos) {
            line.kind = LineKind::Pair;
            // "a = b=c" gives the key "a" and the value "b=c".
            line.key = Trim(line.text, 0, equals);
            line.value = Trim(line.text, equals + 1, line.text.size());
        } else {
            line.kind = LineKind::Other;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::map<std::string, std::string> LastValueOfEachKey(const std::string &text) {
    std::map<std::string, std::string> values;
    for (KeyValueLine &line : ReadKeyValueLines(text))
        if (line.kind == LineKind::Pair)
            values[line.key] = std::move(line.value);
    return values;
}

std::string KeyValueText(const std::vector<KeyValue> &pairs, const std::string &comment) {
    std::string text = comment.empty() ? std::string() : "# " + comment + "\n";
    for (const KeyValue &pair : pairs)
        text += pair.key + "=" + pair.value + "\n";
    return text;
}

// A port journal's record on arbitrary bytes: ParseRecord accepts exactly what a line-by-line
// reading of the format accepts, with the same figures, and the text of what it accepts reads
// back as the same record.

#include "FuzzCheck.h"
#include "PortJournal.h"

#include <map>

namespace {

std::string Blankless(const std::string &s) {
    size_t from = 0, to = s.size();
    while (from < to && (s[from] == ' ' || s[from] == '\t'))
        ++from;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t'))
        --to;
    return s.substr(from, to - from);
}

// Decimal, or hexadecimal after 0x or 0X; at least one digit; false above `high`.
bool ReferenceNumber(const std::string &text, uint64_t high, uint64_t &value) {
    unsigned base = 10;
    std::string digits = text;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    }
    if (digits.empty())
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        unsigned d = 99;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        if (d >= base)
            return false;
        v = v * base + d;
        if (v > high)
            return false;
    }
    value = v;
    return true;
}

struct Reference {
    bool accepted = false;
    chipjobs::JournalRecord record;
};

Reference Read(const std::string &text) {
    std::map<std::string, std::string> keys;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            keys[Blankless(line.substr(0, equals))] = Blankless(line.substr(equals + 1));
    }
    Reference ref;
    chipjobs::JournalRecord &r = ref.record;
    const std::string command = keys.count("command") ? keys["command"] : "";
    if (command == "read")
        r.command = chipjobs::Command::Read;
    else if (command == "write")
        r.command = chipjobs::Command::Write;
    else if (command == "erase")
        r.command = chipjobs::Command::Erase;
    else
        return ref;
    uint64_t pid = 0, start = 0, count = 0, confirmed = 0, sent = 0;
    const auto number = [&](const char *key, uint64_t high, uint64_t &value) {
        return keys.count(key) && ReferenceNumber(keys[key], high, value);
    };
    if (!number("pid", uint64_t{1} << 40, pid) || pid == 0 || !number("start", 65535, start) ||
        !number("count", 65536, count) || count == 0 || start + count > 65536 ||
        !number("confirmed", count, confirmed))
        return ref;
    if (r.command == chipjobs::Command::Write && !number("sent", count, sent))
        return ref;
    r.pid = static_cast<int64_t>(pid);
    r.start = static_cast<int64_t>(start);
    r.count = static_cast<uint32_t>(count);
    r.confirmed = confirmed;
    r.sent = sent;
    r.started = keys["started"];
    r.time = keys["time"];
    r.port = keys["port"];
    ref.accepted = true;
    return ref;
}

bool Same(const chipjobs::JournalRecord &a, const chipjobs::JournalRecord &b) {
    return a.pid == b.pid && a.started == b.started && a.time == b.time && a.port == b.port &&
           a.command == b.command && a.start == b.start && a.count == b.count &&
           a.confirmed == b.confirmed && a.sent == b.sent && a.unreadable == b.unreadable;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = AsText(data, size);
    const std::optional<chipjobs::JournalRecord> parsed = chipjobs::ParseRecord(text);
    const Reference reference = Read(text);
    FUZZ_CHECK(parsed.has_value() == reference.accepted);
    if (!parsed)
        return 0;
    FUZZ_CHECK(Same(*parsed, reference.record));
    FUZZ_CHECK(parsed->WriteCutInData() ==
               (parsed->command == chipjobs::Command::Write && parsed->sent < parsed->count));
    // What a record's text holds reads back whole, but for line breaks, which a value cannot
    // hold; the writer replaces them.
    const std::optional<chipjobs::JournalRecord> again =
        chipjobs::ParseRecord(chipjobs::RecordText(*parsed));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->pid == parsed->pid && again->command == parsed->command &&
               again->start == parsed->start && again->count == parsed->count &&
               again->confirmed == parsed->confirmed &&
               (parsed->command != chipjobs::Command::Write || again->sent == parsed->sent));
    return 0;
}

// A port journal's record on arbitrary bytes: ParseRecord accepts exactly what a line-by-line
// reading of the format accepts, with the same figures, and the text of what it accepts reads
// back as the same record.

#include "FuzzCheck.h"
#include "ReferenceRecord.h"
#include "PortJournal.h"

#include <map>

namespace {

// The expected verdict on one text. When accepted is false the record may be half filled, for
// instance with its command already set, so it is compared only after both sides accept.
struct Reference {
    bool accepted = false;
    chipjobs::JournalRecord record;
};

Reference Read(const std::string &text) {
    std::map<std::string, std::string> keys = reference::Keys(text);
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
    // A missing key fails here before keys[key] could insert an empty entry for it.
    const auto number = [&](const char *key, uint64_t high, uint64_t &value) {
        return keys.count(key) && reference::Number(keys[key], high, value);
    };
    // The order matters: count must be read before confirmed, because it is the upper limit passed
    // for confirmed. The sum keeps the range within 65536 bytes: start 65535 with count 1 gives
    // 65536 and passes, with count 2 it gives 65537 and is refused.
    if (!number("pid", uint64_t{1} << 40, pid) || pid == 0 || !number("start", 65535, start) ||
        !number("count", 65536, count) || count == 0 || start + count > 65536 ||
        !number("confirmed", count, confirmed))
        return ref;
    // Only a write must carry sent. For a read or an erase the key is ignored, even if present,
    // and the record gets 0.
    if (r.command == chipjobs::Command::Write && !number("sent", count, sent))
        return ref;
    r.pid = static_cast<int64_t>(pid);
    r.start = static_cast<int64_t>(start);
    r.count = static_cast<uint32_t>(count);
    r.confirmed = confirmed;
    r.sent = sent;
    // These three texts are optional: a missing key yields an empty string, not a refusal.
    r.started = keys["started"];
    r.time = keys["time"];
    r.port = keys["port"];
    ref.accepted = true;
    return ref;
}

// Compares unreadable too, which Read never sets, so a parsed record must still hold the default
// there.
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
    // With count 16, a write with sent 15 is cut and one with sent 16 is not; other commands never
    // are.
    FUZZ_CHECK(parsed->WriteCutInData() ==
               (parsed->command == chipjobs::Command::Write && parsed->sent < parsed->count));
    // What a record's text holds reads back whole, but for line breaks, which a value cannot
    // hold; the writer replaces them.
    const std::optional<chipjobs::JournalRecord> again =
        chipjobs::ParseRecord(chipjobs::RecordText(*parsed));
    FUZZ_CHECK(again.has_value());
    // The started, time and port texts are left out because replaced line breaks may change them.
    FUZZ_CHECK(again->pid == parsed->pid && again->command == parsed->command &&
               again->start == parsed->start && again->count == parsed->count &&
               again->confirmed == parsed->confirmed &&
               (parsed->command != chipjobs::Command::Write || again->sent == parsed->sent));
    return 0;
}

// The values of a production run's stamp: the --serial-list file, --serial and --serial-format.
// Whatever the text, the parsers return or refuse it cleanly, and every value they accept for a
// format turns into exactly the field's bytes, readable back as the same value.

#include "FuzzCheck.h"
#include "SerialStamp.h"

#include <optional>
#include <set>

namespace {

// The value a field's bytes hold, read back independently of StampBytes.
uint64_t ValueOf(const std::vector<uint8_t> &bytes, const formats::StampFormat &f) {
    uint64_t value = 0;
    if (f.kind == formats::StampKind::Binary) {
        for (size_t i = 0; i < bytes.size(); ++i)
            value = value << 8 | bytes[f.bigEndian ? i : bytes.size() - 1 - i];
        return value;
    }
    const uint64_t base = f.kind == formats::StampKind::Decimal ? 10 : 16;
    for (uint8_t c : bytes) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        FUZZ_CHECK(digit >= 0 && static_cast<uint64_t>(digit) < base);
        value = value * base + static_cast<uint64_t>(digit);
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = AsText(data, size);
    std::vector<formats::ListedStamp> list;
    try {
        list = formats::ParseStampList(text);
    } catch (const formats::FileFormatError &e) {
        FUZZ_CHECK(e.line() >= 1);
    }
    // The first line also names a format and a counter.
    const std::string first = text.substr(0, text.find('\n'));
    const std::optional<formats::StampFormat> format = formats::ParseStampFormat(first);
    if (const std::optional<formats::StampCounter> c = formats::ParseStampCounter(first))
        FUZZ_CHECK(c->step >= 1);
    const formats::StampFormat f = format.value_or(formats::StampFormat{});
    if (format) {
        FUZZ_CHECK(formats::ParseStampFormat(formats::StampFormatName(f)).has_value());
        FUZZ_CHECK(f.width >= 1 && f.width <= 20);
    }
    std::set<uint64_t> values;
    for (const formats::ListedStamp &entry : list) {
        FUZZ_CHECK(entry.line >= 1 && !entry.text.empty());
        FUZZ_CHECK(values.insert(entry.value).second); // a list never gives a value twice
        const bool misfit = !formats::StampEntryMisfit(entry, f).empty();
        if (entry.value > formats::LargestStamp(f)) {
            FUZZ_CHECK(misfit);
            continue;
        }
        if (!misfit && entry.bytes && f.kind == formats::StampKind::Binary)
            FUZZ_CHECK(entry.bytes == f.width);
        const std::vector<uint8_t> bytes = formats::StampBytes(entry.value, f);
        FUZZ_CHECK(bytes.size() == f.width);
        FUZZ_CHECK(ValueOf(bytes, f) == entry.value);
    }
    return 0;
}

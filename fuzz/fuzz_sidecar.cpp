// A backup's sidecar on arbitrary bytes: ReadSidecar accepts exactly what a line-by-line reading
// of the format accepts, with the same fields, never a number out of its range, and the text of
// what it accepts reads back as the same backup.

#include "FuzzCheck.h"
#include "Sidecar.h"

#include <map>
#include <tuple>

namespace {

std::string Blankless(const std::string &s) {
    size_t from = 0, to = s.size();
    while (from < to && (s[from] == ' ' || s[from] == '\t'))
        ++from;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t'))
        --to;
    return s.substr(from, to - from);
}

unsigned DigitOf(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 99;
}

// At least one digit of `base`, all of them, of a value of at most `high`.
bool ReferenceDigits(const std::string &digits, unsigned base, uint64_t high, uint64_t &value) {
    if (digits.empty())
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        const unsigned d = DigitOf(c);
        if (d >= base)
            return false;
        v = v * base + d;
        if (v > high)
            return false;
    }
    value = v;
    return true;
}

// Decimal, or hexadecimal after 0x or 0X.
bool ReferenceNumber(const std::string &text, uint64_t high, uint64_t &value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ReferenceDigits(text.substr(2), 16, high, value);
    return ReferenceDigits(text, 10, high, value);
}

std::optional<backups::Backup> Read(const std::string &text) {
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
    uint64_t address = 0, start = 0, count = 0, crc = 0;
    if (!ReferenceNumber(keys["address"], 0xFF, address) ||
        !ReferenceNumber(keys["start"], 0xFFFF, start) ||
        !ReferenceNumber(keys["count"], 0x10000, count) || count == 0 ||
        !ReferenceDigits(keys["crc32"], 16, 0xFFFFFFFF, crc) || keys["device"].empty())
        return std::nullopt;
    backups::Backup b;
    b.time = keys["time"];
    b.command = keys["command"];
    b.port = keys["port"];
    b.device = keys["device"];
    b.deviceAddress = static_cast<int32_t>(address);
    b.start = static_cast<int64_t>(start);
    b.count = static_cast<int64_t>(count);
    b.crc = static_cast<uint32_t>(crc);
    return b;
}

auto Numbers(const backups::Backup &b) {
    return std::make_tuple(b.deviceAddress, b.start, b.count, b.crc);
}

auto Texts(const backups::Backup &b) {
    return std::make_tuple(b.time, b.command, b.port, b.device);
}

// A value ending in a carriage return is written as a line "key=value\r\n", which any reader of
// the format takes for a line ended the Windows way: the one thing its one-line values lose.
bool EndsInCarriageReturn(const backups::Backup &b) {
    for (const std::string *s : {&b.time, &b.command, &b.port, &b.device})
        if (!s->empty() && s->back() == '\r')
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = AsText(data, size);
    const std::optional<backups::Backup> parsed = backups::ReadSidecar(text);
    const std::optional<backups::Backup> reference = Read(text);
    FUZZ_CHECK(parsed.has_value() == reference.has_value());
    if (!parsed)
        return 0;
    FUZZ_CHECK(Numbers(*parsed) == Numbers(*reference) && Texts(*parsed) == Texts(*reference));
    FUZZ_CHECK(parsed->deviceAddress >= 0 && parsed->deviceAddress <= 0xFF);
    FUZZ_CHECK(parsed->start >= 0 && parsed->start <= 0xFFFF);
    FUZZ_CHECK(parsed->count >= 1 && parsed->count <= 0x10000);
    FUZZ_CHECK(!parsed->device.empty());
    const std::optional<backups::Backup> again =
        backups::ReadSidecar(backups::SidecarText(*parsed));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(Numbers(*again) == Numbers(*parsed));
    FUZZ_CHECK(EndsInCarriageReturn(*parsed) || Texts(*again) == Texts(*parsed));
    return 0;
}

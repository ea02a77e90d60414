// A backup's sidecar on arbitrary bytes: ReadSidecar accepts exactly what a line-by-line reading
// of the format accepts, with the same fields, never a number out of its range, and the text of
// what it accepts reads back as the same backup.

#include "FuzzCheck.h"
#include "ReferenceRecord.h"
#include "Sidecar.h"

#include <map>
#include <tuple>

namespace {

std::optional<backups::Backup> Read(const std::string &text) {
    std::map<std::string, std::string> keys = reference::Keys(text);
    uint64_t address = 0, start = 0, count = 0, crc = 0;
    if (!reference::Number(keys["address"], 0xFF, address) ||
        !reference::Number(keys["start"], 0xFFFF, start) ||
        !reference::Number(keys["count"], 0x10000, count) || count == 0 ||
        !reference::Digits(keys["crc32"], 16, 0xFFFFFFFF, crc) || keys["device"].empty())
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

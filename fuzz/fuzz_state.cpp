// A production state file on arbitrary bytes: ReadStateText never fails on any input, says where
// a problem is, and a state it accepts is written again as a text that reads back as the same
// state, without a problem. A byte of an accepted file changed before its check line is refused:
// the state keeps the counter, so a file edited by hand must never be trusted.

#include "BatchState.h"
#include "FuzzCheck.h"

namespace {

bool Same(const production::BatchState &a, const production::BatchState &b) {
    return a.source == b.source && a.next == b.next && a.highest == b.highest &&
           a.chips == b.chips && a.imageCrc == b.imageCrc && a.stampAddress == b.stampAddress &&
           a.stampFormat == b.stampFormat && a.issued == b.issued;
}

// The bytes before the last "check=" that starts a line; npos when there is none.
size_t CheckLineAt(const std::string &text) {
    for (size_t at = text.rfind("check="); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind("check=", at - 1))
        if (at == 0 || text[at - 1] == '\n')
            return at;
    return std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = AsText(data, size);
    const production::StateReading reading = production::ReadStateText(text);
    if (!reading.problem.empty())
        return 0;
    FUZZ_CHECK(reading.line == 0);
    // Accepted, or an earlier velmora-cli's state carried over: written in today's form, it
    // reads back equal.
    const std::string written = production::StateText(reading.state);
    const production::StateReading again = production::ReadStateText(written);
    FUZZ_CHECK(again.problem.empty());
    FUZZ_CHECK(!again.legacy);
    FUZZ_CHECK(Same(again.state, reading.state));
    FUZZ_CHECK(production::StateText(again.state) == written);
    if (reading.legacy)
        return 0;
    const size_t checkAt = CheckLineAt(text);
    FUZZ_CHECK(checkAt != std::string::npos);
    if (checkAt == 0)
        return 0;
    std::string changed = text;
    const uint32_t pick = InputHash(data, size);
    const size_t at = pick % checkAt;
    changed[at] = static_cast<char>(changed[at] ^ static_cast<char>(1u << ((pick >> 16) % 8)));
    FUZZ_CHECK(!production::ReadStateText(changed).problem.empty());
    return 0;
}

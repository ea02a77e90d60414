#pragma once
// Why a production run is refused before its first chip (or, for a state changed under it,
// before its next one), with the facts a front end words its message from. Messages that need
// no advice of the front end's are carried as they are.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace production {

// How a refused state can be gone on from.
enum class WayOn {
    CounterAbove, // a stamp's counter started above `highest`
    NewState,     // a counter without a stamp: the file restored or another one named
    NewStateList, // a list: another state file and a list without the entries handed out
};

class StateError : public std::runtime_error {
public:
    enum class Code {
        Unusable,           // file, line (0: the whole file), reason, way, highest
        LegacyListPosition, // file, count: an earlier state counts a list's values from its top
        OtherSource,        // file, source (the file's), wanted
        LegacyLists,        // files, format; the message is carried
        RecordAhead,        // record, line, entry, file, way, highest
        RecordUnreadable,   // record, reason; the message is carried
        Changed, // file, line, reason: between two chips the state stopped being as a run left it
    };
    StateError(Code code, const std::string &message) : std::runtime_error(message), FCode(code) {}
    Code code() const { return FCode; }

    std::string file;   // the state file
    std::string record; // the record (CSV)
    size_t line = 0;
    std::string reason;
    std::string entry; // the record's stamp as written
    std::string source, wanted;
    WayOn way = WayOn::NewState;
    uint64_t highest = 0;
    uint64_t count = 0;
    std::vector<std::string> files;
    std::string format;

private:
    Code FCode;
};

class StampError : public std::runtime_error {
public:
    enum class Code {
        OutsideChip,      // at, width, format, chipSize
        PartlyOverFile,   // at, width, format: the stamp covers part of the image's bytes
        EmptyList,        // list; the message is carried
        EntryMisfit,      // list, line, entry, reason
        ListShort,        // the message is carried
        CounterDoesNotFit // the message is carried
    };
    StampError(Code code, const std::string &message) : std::runtime_error(message), FCode(code) {}
    Code code() const { return FCode; }

    uint32_t at = 0;
    unsigned width = 0;
    std::string format;
    int64_t chipSize = 0;
    std::string list;
    size_t line = 0;
    std::string entry, reason;

private:
    Code FCode;
};

} // namespace production

#pragma once
// A counter every station of a line reaches, kept on a database server rather than in a state
// file: each number is reserved there, and the reservation committed, before a chip's first byte;
// each chip's outcome is recorded there after it. The front ends open one (pool library) and hand
// it to the Batch; the core knows only this interface.

#include "BatchState.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace production {

struct Stamp;

// The pool could not be used: the reason is in the message, with the server's address shown with
// its password masked.
class PoolError : public std::runtime_error {
public:
    enum class Code {
        NoSupport,    // this build has no client for the server
        Unreachable,  // no connection, or it was lost, or the server stopped answering in time
        NewerSchema,  // the tables were made by a newer program: nothing is written
        MissingRight, // the role may not create or use the tables
        Refused,      // the pool cannot serve this run (another source, a bad name, ...)
        Failed,       // any other error the server reported
    };
    PoolError(Code code, const std::string &message) : std::runtime_error(message), FCode(code) {}
    Code code() const { return FCode; }

private:
    Code FCode;
};

// One number handed out by the pool, committed on the server.
struct PoolDraw {
    int64_t id = 0; // the reservation's row
    uint64_t value = 0;
    std::string text; // the number, or the list's entry as written
};

class SharedPool {
public:
    virtual ~SharedPool() = default;
    // Where the pool lives, as shown to people: the password masked.
    virtual std::string Shown() const = 0;
    // The pool as this run draws from it: made when missing, a list's entries added (those there
    // already kept, an issued one never issued again), and its counter raised to the stamp's
    // start. Refused before any chip, as a file's state is: a pool of the other source
    // (StateError OtherSource), a free entry that does not fit the stamp (StampError
    // EntryMisfit), and a run that cannot finish (StampError ListShort, CounterDoesNotFit) for
    // `count` chips (one without it). The returned state holds where the counter stands.
    virtual BatchState Open(const Stamp &stamp, const std::optional<int64_t> &count) = 0;
    // The next number or entry for a chip on `port`, committed before it returns. Nothing, with
    // `endNote` said, when the counter passed `largest` or the list is used up. Throws PoolError.
    virtual std::optional<PoolDraw> Reserve(const Stamp &stamp, uint64_t largest,
                                            const std::string &port, std::string &endNote) = 0;
    // What a chip came to, on the reservation's row. Throws PoolError.
    virtual void Outcome(const PoolDraw &draw, const ChipRecord &record) = 0;
    // What Reserve() would hand out next; another station may take it first. Throws PoolError.
    virtual std::string Peek(const Stamp &stamp) = 0;
};

} // namespace production

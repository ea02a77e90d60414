// Line faults against read, string write, loaded-file write and range erase, through the real
// window, the real serial port and the adapter simulator on a pseudo-terminal. Each fault is met
// at the first, a middle and the last reply or data byte where that applies. One test per
// operation and fault, named after both, so the suite's runner takes them in parallel and a
// failure names its case.
//
// Every case checks the message, that nothing was sent after the fault, the bar, that the window
// takes input again with the port still open, how long after the line's last byte the box came,
// and that the next operation succeeds. After a hang-up the pseudo-terminal is gone: the window
// says so, closes the port itself, and "the next operation" is the one after the user connected
// again to the adapter, which is back on a new pseudo-terminal behind the same COM1.

#include "FaultMatrixFixture.h"

#include <cctype>
#include <utility>

namespace {

// Garbage a previous exchange or a noisy line could leave behind: an acknowledge, error values
// and opcodes. Only the operation's purge keeps them from being taken as its answer.
const Bytes Garbage = {0xFF, 0x00, 0xFE, 0x5C, 0x10, 0xF0};

// Replies 1 to 4 of a 70-byte write: after the frame, after bytes 32, 64 and 70. A time-out
// leaves the bar where the data stopped, or untouched when the frame got no go-ahead.
const std::vector<FaultCase> WriteFaults = {
    {"silent adapter", Silent(), {}, 17, 7, 0, UntouchedBar, Quiet::Timeout},
    {"go-ahead 00", ErrorAt(1, 0x00), {}, 15, 7, 1, UntouchedBar, Quiet::Within},
    {"go-ahead FE", ErrorAt(1, 0xFE), {}, 15, 7, 1, UntouchedBar, Quiet::Within},
    {"first group answered 00", ErrorAt(2, 0x00), {}, 15, 39, 2, 32, Quiet::Within},
    {"second group answered FE", ErrorAt(3, 0xFE), {}, 15, 71, 3, 64, Quiet::Within},
    {"last group answered 00", ErrorAt(4, 0x00), {}, 15, 77, 4, 70, Quiet::Within},
    {"last group answered FE", ErrorAt(4, 0xFE), {}, 15, 77, 4, 70, Quiet::Within},
    {"hang-up instead of the go-ahead",
     HangUpAfterReceived(7),
     {},
     29,
     7,
     0,
     UntouchedBar,
     Quiet::Within},
    // The rest of the group goes into a dead line; only the missing reply tells.
    {"hang-up in the middle of the second group",
     HangUpAfterReceived(47),
     {},
     29,
     47,
     2,
     64,
     Quiet::Within},
    {"hang-up instead of the second group's reply",
     HangUpAfterReceived(71),
     {},
     29,
     71,
     2,
     64,
     Quiet::Within},
    {"hang-up instead of the last reply",
     HangUpAfterReceived(77),
     {},
     29,
     77,
     3,
     70,
     Quiet::Within},
    {"go-ahead 1700 ms late", DelayAt(1, 1700), {}, 18, 77, 4, 70, Quiet::None},
    {"second group's reply 1700 ms late", DelayAt(3, 1700), {}, 18, 77, 4, 70, Quiet::None},
    {"last reply 1700 ms late", DelayAt(4, 1700), {}, 18, 77, 4, 70, Quiet::None},
    {"go-ahead 2300 ms late", DelayAt(1, 2300), {}, 17, 7, 1, UntouchedBar, Quiet::Timeout, true},
    {"second group's reply 2300 ms late",
     DelayAt(3, 2300),
     {},
     17,
     71,
     3,
     64,
     Quiet::Timeout,
     true},
    {"last reply 2300 ms late", DelayAt(4, 2300), {}, 17, 77, 4, 70, Quiet::Timeout},
    {"garbage waiting before the frame", {}, Garbage, 18, 77, 4, 70, Quiet::None},
};

// Data bytes 1 to 10 of a read; the bar counts the bytes that came.
const std::vector<FaultCase> ReadFaults = {
    {"silent adapter", Silent(), {}, 17, 7, 0, 0, Quiet::Timeout},
    {"stops before the first byte", StopAfter(0), {}, 17, 7, 0, 0, Quiet::Timeout},
    {"stops after 5 bytes", StopAfter(5), {}, 17, 7, 5, 5, Quiet::Timeout},
    {"stops before the last byte", StopAfter(9), {}, 17, 7, 9, 9, Quiet::Timeout},
    {"hang-up before the first byte", HangUpAfterReceived(7), {}, 29, 7, 0, 0, Quiet::Within},
    {"hang-up after 5 bytes", HangUpAfterSent(5), {}, 29, 7, 5, 5, Quiet::Within},
    {"hang-up before the last byte", HangUpAfterSent(9), {}, 29, 7, 9, 9, Quiet::Within},
    {"first byte 1700 ms late", DelayAt(1, 1700), {}, 19, 7, 10, 10, Quiet::None},
    {"sixth byte 1700 ms late", DelayAt(6, 1700), {}, 19, 7, 10, 10, Quiet::None},
    {"last byte 1700 ms late", DelayAt(10, 1700), {}, 19, 7, 10, 10, Quiet::None},
    {"first byte 2300 ms late", DelayAt(1, 2300), {}, 17, 7, 10, 0, Quiet::Timeout},
    {"sixth byte 2300 ms late", DelayAt(6, 2300), {}, 17, 7, 10, 5, Quiet::Timeout},
    {"last byte 2300 ms late", DelayAt(10, 2300), {}, 17, 7, 10, 9, Quiet::Timeout},
    {"garbage waiting before the frame", {}, Garbage, 19, 7, 10, 10, Quiet::None},
    // The count ends two bytes early; the data's last two come after it.
    {"two stray bytes ahead of the data", StrayBeforeRead(2), {}, 28, 7, 12, 10, Quiet::Within},
};

// Replies for erase blocks 1 and 2 and for the tail. The bar moves before a reply is judged, so
// the failing block already counts as done.
const std::vector<FaultCase> EraseFaults = {
    {"silent adapter", Silent(), {}, 17, 7, 0, 128, Quiet::Timeout},
    {"first block 00", ErrorAt(1, 0x00), {}, 15, 7, 1, 128, Quiet::Within},
    {"first block FE", ErrorAt(1, 0xFE), {}, 15, 7, 1, 128, Quiet::Within},
    {"second block 00", ErrorAt(2, 0x00), {}, 15, 7, 2, 256, Quiet::Within},
    {"second block FE", ErrorAt(2, 0xFE), {}, 15, 7, 2, 256, Quiet::Within},
    {"tail 00", ErrorAt(3, 0x00), {}, 15, 7, 3, 300, Quiet::Within},
    {"tail FE", ErrorAt(3, 0xFE), {}, 15, 7, 3, 300, Quiet::Within},
    {"hang-up before the first reply", HangUpAfterReceived(7), {}, 29, 7, 0, 128, Quiet::Within},
    {"hang-up after the first reply", HangUpAfterSent(1), {}, 29, 7, 1, 256, Quiet::Within},
    {"hang-up before the tail's reply", HangUpAfterSent(2), {}, 29, 7, 2, 300, Quiet::Within},
    {"first reply 1700 ms late", DelayAt(1, 1700), {}, 20, 7, 3, 300, Quiet::None},
    {"second reply 1700 ms late", DelayAt(2, 1700), {}, 20, 7, 3, 300, Quiet::None},
    {"tail's reply 1700 ms late", DelayAt(3, 1700), {}, 20, 7, 3, 300, Quiet::None},
    {"first reply 2300 ms late", DelayAt(1, 2300), {}, 17, 7, 3, 128, Quiet::Timeout},
    {"second reply 2300 ms late", DelayAt(2, 2300), {}, 17, 7, 3, 256, Quiet::Timeout},
    {"tail's reply 2300 ms late", DelayAt(3, 2300), {}, 17, 7, 3, 300, Quiet::Timeout},
    {"garbage waiting before the frame", {}, Garbage, 20, 7, 3, 300, Quiet::None},
};

// The one table: every operation with every fault it can meet.
std::vector<OperationFault> Table() {
    std::vector<OperationFault> rows;
    for (const auto &[op, faults] :
         {std::make_pair(Op::Read, &ReadFaults), std::make_pair(Op::StringWrite, &WriteFaults),
          std::make_pair(Op::FileWrite, &WriteFaults), std::make_pair(Op::Erase, &EraseFaults)})
        for (const FaultCase &fault : *faults)
            rows.push_back({op, fault});
    return rows;
}

// "stringWrite_secondGroupAnswered_FE"-like names: the operation, then the case's words.
std::string CaseName(const ::testing::TestParamInfo<OperationFault> &info) {
    static const char *const ops[] = {"read", "stringWrite", "fileWrite", "erase"};
    std::string name = ops[static_cast<int>(info.param.op)];
    name += '_';
    bool upper = false;
    for (const char *c = info.param.fault.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else if (*c != '\'') {
            upper = true;
        }
    }
    return name;
}

TEST_P(FaultMatrixTest, showsItsMessageSendsNothingMoreAndTheNextOperationSucceeds) {
    const OperationFault &row = GetParam();
    if (row.op == Op::FileWrite)
        LoadFile();
    MeasureReference(row.op);
    RunCase(row.op, row.fault);
    RunNextOperation(row.op, row.fault);
}

INSTANTIATE_TEST_SUITE_P(LineFaults, FaultMatrixTest, ::testing::ValuesIn(Table()), CaseName);

} // namespace

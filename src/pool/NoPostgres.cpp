// A build without libpq: every use of a server says so, and how to get a build that has it.
#include "ServerPool.h"

using production::PoolError;

namespace pool {

namespace {

// Being noreturn, it lets the members below that promise a value end without a return statement.
[[noreturn]] void NoSupport() {
    throw PoolError(PoolError::Code::NoSupport,
                    "this build of Velmora has no PostgreSQL support: keep the counter in a state "
                    "file, or use a build made with libpq (on Debian: apt-get install libpq-dev, "
                    "then build with -DVELMORA_POSTGRESQL=ON)");
}

} // namespace

// Empty, but it has to be a complete type ahead of the constructor and destructor below, because
// the unique_ptr in FConnection deletes it.
struct ServerPool::Connection {};

// Lets a caller ask beforehand instead of catching the PoolError that Connect throws in this
// build.
bool Supported() {
    return false;
}

ServerPool::ServerPool(std::unique_ptr<Connection> connection)
    : FConnection(std::move(connection)) {}
ServerPool::~ServerPool() = default;
// Throws before a ServerPool exists, so the address is not looked at and the pump is not called;
// the members after it answer with the same error.
std::unique_ptr<ServerPool> ServerPool::Connect(const std::string &, std::function<void()>) {
    NoSupport();
}
std::string ServerPool::Shown() const {
    NoSupport();
}
production::BatchState ServerPool::Open(const production::Stamp &, const std::optional<int64_t> &) {
    NoSupport();
}
std::optional<production::PoolDraw> ServerPool::Reserve(const production::Stamp &, uint64_t,
                                                        const std::string &, std::string &) {
    NoSupport();
}
void ServerPool::Outcome(const production::PoolDraw &, const production::ChipRecord &) {
    NoSupport();
}
std::string ServerPool::Peek(const production::Stamp &) {
    NoSupport();
}
std::vector<PoolSummary> ServerPool::List() {
    NoSupport();
}
std::vector<production::ChipRecord> ServerPool::Records(const std::string &) {
    NoSupport();
}
LoadedList ServerPool::LoadList(const std::string &, const std::vector<formats::ListedStamp> &) {
    NoSupport();
}

} // namespace pool

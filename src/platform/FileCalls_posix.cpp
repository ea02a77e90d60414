/*
 * Passes each file call straight to POSIX and keeps the one pointer that selects the object in
 * use. Results and errno reach the caller unchanged.
 */
#include "FileCalls.h"

#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace platform {

int FileCalls::MakeTemporary(std::string &pattern, int flags) {
    // mkostemp fills in the name inside the string's own buffer, so the caller reads the created
    // path from pattern.
    return mkostemp(pattern.data(), flags);
}

int FileCalls::Open(const std::string &path, int flags, mode_t mode) {
    return open(path.c_str(), flags, mode);
}

ssize_t FileCalls::Write(int fd, const void *data, size_t size) {
    // write may take fewer than size bytes; the caller must handle the rest.
    return write(fd, data, size);
}

int FileCalls::Sync(int fd) {
    return fsync(fd);
}

int FileCalls::Close(int fd) {
    return close(fd);
}

int FileCalls::Rename(const std::string &from, const std::string &to) {
    return rename(from.c_str(), to.c_str());
}

int FileCalls::Unlink(const std::string &path) {
    return unlink(path.c_str());
}

namespace {

FileCalls SystemCalls;
FileCalls *Installed = nullptr;

} // namespace

FileCalls &CurrentFileCalls() {
    // The choice is made at each call, so a reference obtained earlier does not follow a later
    // InstallFileCalls.
    return Installed ? *Installed : SystemCalls;
}

void InstallFileCalls(FileCalls *calls) {
    Installed = calls;
}

} // namespace platform

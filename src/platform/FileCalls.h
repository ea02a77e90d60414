#pragma once
// The system calls through which the files that must survive a crash are written (POSIX): the
// order of write, fsync, rename and the folder's fsync is what makes them durable, and no test
// can see that order from outside a crash. So these calls go through one object, the system's
// own by default; a test installs one that records each call and passes it on.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform {

class FileCalls {
public:
    virtual ~FileCalls() = default;
    // As mkostemp(3): the XXXXXX at the end of `pattern` replaced, the new file's descriptor.
    virtual int MakeTemporary(std::string &pattern, int flags);
    virtual int Open(const std::string &path, int flags, mode_t mode = 0);
    virtual ssize_t Write(int fd, const void *data, size_t size);
    virtual int Sync(int fd);
    virtual int Close(int fd);
    virtual int Rename(const std::string &from, const std::string &to);
    virtual int Unlink(const std::string &path);
};

// The calls in use: the system's own unless a test installed others.
FileCalls &CurrentFileCalls();

// Installs `calls` (nullptr: the system's own again). The caller keeps them alive meanwhile;
// a test only, on one thread.
void InstallFileCalls(FileCalls *calls);

} // namespace platform

#include "FileIo.h"

#include "CliError.h"

#include <QSaveFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CliError FileError(const std::string &what, const std::string &path, const std::string &reason) {
    return CliError(ExitFileOrPort, "cannot " + what + " " + path + ": " + reason);
}

// The descriptor a path names by number (/dev/fd/N, /proc/self/fd/N, /dev/stdout, /dev/stderr),
// or -1. Written through the descriptor itself, the output goes on where the shell's redirection
// put it, appending or not, instead of a second opening that starts again at offset 0.
int NamedDescriptor(const std::string &path) {
    if (path == "-" || path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = std::strlen(prefix);
        if (path.compare(0, length, prefix) != 0 || path.size() == length ||
            path.size() > length + 6)
            continue;
        int fd = 0;
        for (size_t i = length; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9')
                return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

std::string Folder(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool IsStandardOutputPath(const std::string &path) {
    return NamedDescriptor(path) == STDOUT_FILENO;
}

std::string ReadInput(const std::string &path) {
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "standard input" : path;
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError("open", shown, std::strerror(errno));
    struct stat info {};
    if (!standardInput && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        throw FileError("read", shown, "it is a folder");
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int error = errno;
        if (!standardInput)
            close(fd);
        if (n < 0)
            throw FileError("read", shown, std::strerror(error));
        return content;
    }
}

OutputFile::OutputFile(const std::string &path) : FPath(path) {
    const std::string shown = path == "-" ? "standard output" : path;
    FDescriptor = NamedDescriptor(path);
    if (FDescriptor >= 0) {
        if (fcntl(FDescriptor, F_GETFL) < 0)
            throw FileError("write", shown, std::strerror(errno));
        FStandardOutput = FDescriptor == STDOUT_FILENO;
    } else {
        struct stat info {};
        const bool exists = stat(path.c_str(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode))
            throw FileError("create", path, "it is a folder");
        if (exists && !S_ISREG(info.st_mode)) {
            // A FIFO's open waits for its reader, as a shell's redirection does.
            FDescriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (FDescriptor < 0)
                throw FileError("open", path, std::strerror(errno));
            FOwnsDescriptor = true;
        } else if (exists ? access(path.c_str(), W_OK) != 0
                          : access(Folder(path).c_str(), W_OK | X_OK) != 0) {
            throw FileError(exists ? "write" : "create", path, std::strerror(errno));
        }
    }
    // A reader that went away is a failed write (exit 4), not a silent death by SIGPIPE.
    if (FDescriptor >= 0)
        std::signal(SIGPIPE, SIG_IGN);
}

OutputFile::~OutputFile() {
    if (FOwnsDescriptor)
        close(FDescriptor);
}

void OutputFile::Commit(const std::string &bytes) {
    if (FDescriptor >= 0) {
        const std::string shown = FPath == "-" ? "standard output" : FPath;
        std::fflush(stdout);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(FDescriptor, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw FileError("write", shown, n < 0 ? std::strerror(errno) : "nothing taken");
            done += static_cast<size_t>(n);
        }
        return;
    }
    QSaveFile file(QString::fromLocal8Bit(FPath.c_str()));
    // A file the user may write in a folder that takes no new file is overwritten in place.
    file.setDirectWriteFallback(true);
    const auto size = static_cast<qint64>(bytes.size());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), size) != size ||
        !file.commit())
        throw FileError("write", FPath, file.errorString().toStdString());
}

#include "FileIo.h"

#include "CliError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CliError FileError(const std::string &what, const std::string &path, const std::string &reason) {
    return CliError(ExitFileOrPort, "cannot " + what + " " + path + ": " + reason);
}

} // namespace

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
    if (path == "-")
        return;
    FFile = std::make_unique<QSaveFile>(QString::fromLocal8Bit(path.c_str()));
    if (!FFile->open(QIODevice::WriteOnly))
        throw FileError("create", path, FFile->errorString().toStdString());
}

void OutputFile::Commit(const std::string &bytes) {
    if (!FFile) {
        const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        if (written != bytes.size() || std::fflush(stdout) != 0)
            throw FileError("write", "standard output", std::strerror(errno));
        return;
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (FFile->write(bytes.data(), size) != size || !FFile->commit())
        throw FileError("write", FPath, FFile->errorString().toStdString());
}

#include "TextFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <share.h>
#endif

namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::string Reason(int error) {
    return std::strerror(error);
}

std::FILE *OpenForReading(const std::string &fileName) {
#ifdef _WIN32
    // Other readers may share the file, writers may not while we read it. The name is UTF-8.
    return _wfsopen(std::filesystem::u8path(fileName).c_str(), L"rb", _SH_DENYWR);
#else
    // POSIX has no share modes; a writer racing us can only change what we read, not break it.
    return std::fopen(fileName.c_str(), "rb");
#endif
}

} // namespace

std::string LoadTextFile(const std::string &fileName, int32_t offset, int32_t end) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(fileName), ec))
        return std::string();
    if (offset < 0)
        offset = 0;

    errno = 0;
    FileHandle file(OpenForReading(fileName));
    if (!file) {
        const int error = errno != 0 ? errno : EACCES;
        throw FileOpenError("Cannot open file \"" + fileName + "\". " + Reason(error) + ".");
    }

    // The size comes from the open file itself, so a file replaced between the type check and
    // the open is measured as the one we actually read.
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        throw FileReadError("Cannot read file \"" + fileName + "\". " + Reason(errno) + ".");
    const long long size = std::ftell(file.get());
    if (size < 0)
        throw FileReadError("Cannot read file \"" + fileName + "\". " + Reason(errno) + ".");

    long long stop = end;
    if (offset < end) {
        if (stop > size)
            stop = size;
    } else {
        stop = size;
    }
    if (offset >= size)
        return std::string();

    std::string text(static_cast<size_t>(stop - offset), '\0');
    if (std::fseek(file.get(), offset, SEEK_SET) != 0)
        throw FileReadError("Cannot read file \"" + fileName + "\". " + Reason(errno) + ".");
    const size_t got = std::fread(text.data(), 1, text.size(), file.get());
    if (got < text.size()) {
        if (std::ferror(file.get()))
            throw FileReadError("Cannot read file \"" + fileName + "\". " + Reason(errno) + ".");
        text.resize(got); // the file got shorter while we read it
    }
    return text;
}

// Files on Windows, through the wide-character API: names are UTF-8 inside the program (see
// CommandWords) and UTF-16 towards the system, so any name works.

#include "Files.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>
#include <windows.h>

namespace platform {

namespace {

std::wstring Wide(const std::string &text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The system's own words for an error, without the closing full stop.
std::string Reason(DWORD error) {
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string reason;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        reason.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reason.data(), size,
                            nullptr, nullptr);
    }
    if (text)
        LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "system error " + std::to_string(error) : reason;
}

FileError SystemError(FileStep step, const std::string &path, DWORD error) {
    return FileError(step, path, Reason(error));
}

// "16 MiB", or the bytes where the limit is no whole number of MiB.
std::string LimitText(size_t limit) {
    return limit % (size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                          : std::to_string(limit) + " bytes";
}

bool IsFolder(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring &path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A new, empty file beside the target, under a name no other file has; INVALID_HANDLE_VALUE with
// the system's error when the folder takes none.
HANDLE CreateTemporary(const std::wstring &target, std::wstring &name, DWORD flags) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t suffix[32];
        std::swprintf(suffix, 32, L".%lx%x", GetCurrentProcessId(), counter++);
        name = target + suffix;
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | flags, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Writes the bytes whole; the error or 0.
DWORD WriteAll(HANDLE file, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
            return GetLastError();
        if (written == 0)
            return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

// The one way a file is replaced: the temporary file written whole and moved over the target;
// with `sync` it is flushed first and the move written through, so after a crash the name holds
// the old bytes or the new ones. Closes the file; on failure the temporary file goes, unless it
// has the fixed name the next write takes again, and FileError names `shown`.
void WriteAndMove(HANDLE file, const std::string &bytes, const std::wstring &temporary,
                  const std::wstring &target, const std::string &shown, bool sync,
                  bool removeOnFailure = true) {
    DWORD failure = WriteAll(file, bytes);
    if (!failure && sync && !FlushFileBuffers(file))
        failure = GetLastError();
    CloseHandle(file);
    const DWORD how = MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0);
    if (!failure && !MoveFileExW(temporary.c_str(), target.c_str(), how))
        failure = GetLastError();
    if (failure) {
        if (removeOnFailure)
            DeleteFileW(temporary.c_str());
        throw SystemError(FileStep::Write, shown, failure);
    }
}

} // namespace

bool IsStandardOutputPath(const std::string &path) {
    return path == "-";
}

std::string ReadWholeFile(const std::string &path, size_t limit,
                          const std::function<bool()> &stopRequested) {
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "standard input" : path;
    HANDLE file = GetStdHandle(STD_INPUT_HANDLE);
    if (!standardInput) {
        const std::wstring name = Wide(path);
        if (IsFolder(name))
            throw FileError(FileStep::Read, shown, "it is a folder");
        file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw SystemError(FileStep::Open, shown, GetLastError());
    }
    struct Closer {
        HANDLE file;
        bool owned;
        ~Closer() {
            if (owned)
                CloseHandle(file);
        }
    } closer{file, !standardInput};
    std::string content;
    std::vector<char> buffer(65536);
    for (;;) {
        if (stopRequested && stopRequested())
            throw FileError(FileStep::Stopped, shown, "stopped", "stopped while reading " + shown);
        DWORD n = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer has gone is the end of the input.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
                return content;
            throw SystemError(FileStep::Read, shown, error);
        }
        if (n == 0)
            return content;
        if (content.size() + n > limit)
            throw FileError(FileStep::TooLarge, shown, "it holds more than " + LimitText(limit));
        content.append(buffer.data(), n);
    }
}

// Windows keeps no owner for the new file to lose: `ownerNotKept` is never told.
OutputFile::OutputFile(const std::string &path,
                       std::function<void(const OwnerChange &)> ownerNotKept)
    : FPath(path), FOwnerNotKept(std::move(ownerNotKept)) {
    if (path == "-") {
        FDescriptor = 1;
        FStandardOutput = true;
        return;
    }
    const std::wstring target = Wide(path);
    if (IsFolder(target))
        throw FileError(FileStep::Create, path, "it is a folder");
    const bool exists = Exists(target);
    if (exists) {
        const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw SystemError(FileStep::Write, path, GetLastError());
        CloseHandle(file);
    }
    // Whether the folder takes the temporary file; it goes again when closed.
    std::wstring probe;
    const HANDLE file = CreateTemporary(target, probe, FILE_FLAG_DELETE_ON_CLOSE);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    else if (!exists)
        throw SystemError(FileStep::Create, path, GetLastError());
}

OutputFile::~OutputFile() = default;

void OutputFile::Commit(const std::string &bytes) {
    if (FStandardOutput) {
        std::fflush(stdout);
        // The handle, not the C library's stream, which would turn every 0A into 0D 0A.
        if (const DWORD error = WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes))
            throw SystemError(FileStep::Write, "standard output", error);
        return;
    }
    const std::wstring target = Wide(FPath);
    std::wstring temporary;
    HANDLE file = CreateTemporary(target, temporary, 0);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED || !Exists(target))
            throw SystemError(FileStep::Write, FPath, error);
        // A file the user may write in a folder that takes no new file is overwritten in place.
        file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw SystemError(FileStep::Write, FPath, GetLastError());
        DWORD failure = WriteAll(file, bytes);
        if (!failure && !SetEndOfFile(file))
            failure = GetLastError();
        CloseHandle(file);
        if (failure)
            throw SystemError(FileStep::Write, FPath, failure);
        return;
    }
    WriteAndMove(file, bytes, temporary, target, FPath, true);
}

void ReplaceContents(const std::string &path, const std::string &bytes, Durability durability) {
    const std::wstring target = Wide(path);
    const bool synced = durability == Durability::Synced;
    std::wstring temporary = target + L".tmp";
    const HANDLE file =
        synced ? CreateTemporary(target, temporary, 0)
               : CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw SystemError(FileStep::CreateBeside, path, GetLastError());
    WriteAndMove(file, bytes, temporary, target, path, synced, synced);
}

void AppendRecord(const std::string &path, const std::string &header, const std::string &line) {
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw SystemError(FileStep::Open, path, GetLastError());
    LARGE_INTEGER size{};
    const bool empty = GetFileSizeEx(file, &size) && size.QuadPart == 0;
    const DWORD failure = WriteAll(file, empty ? header + line : line);
    CloseHandle(file);
    if (failure)
        throw SystemError(FileStep::Write, path, failure);
}

FileLock::FileLock(const std::string &path, const std::string &inUse) {
    // Opened without sharing: a second opening fails until this handle closes.
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            throw FileError(FileStep::InUse, path, Reason(error), inUse);
        throw SystemError(FileStep::Lock, path, error);
    }
    FHandle = file;
}

FileLock::~FileLock() {
    if (FHandle)
        CloseHandle(static_cast<HANDLE>(FHandle));
}

} // namespace platform

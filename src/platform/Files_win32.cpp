// The files of the command line on Windows, through the wide-character API: names are UTF-8
// inside the program (see CommandWords) and UTF-16 towards the system, so any name works.

#include "FileIo.h"

#include "CliError.h"
#include "StopSignals.h"

#include <algorithm>
#include <cstdio>
#include <vector>
#include <windows.h>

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

CliError FileError(const std::string &what, const std::string &path, const std::string &reason) {
    return CliError(ExitFileOrPort, "cannot " + what + " " + path + ": " + reason);
}

CliError FileError(const std::string &what, const std::string &path, DWORD error) {
    return FileError(what, path, Reason(error));
}

// See FileIo_posix.cpp: no file for a chip of at most 64 KiB comes near this.
constexpr size_t kInputLimit = size_t{16} << 20;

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

// Writes the temporary file, flushes it and moves it over the target, the move written through:
// after a crash the name holds the old bytes or the new ones. Closes the file; on failure the
// temporary file goes and CliError (file) names `shown`.
void WriteAndMove(HANDLE file, const std::string &bytes, const std::wstring &temporary,
                  const std::wstring &target, const std::string &shown) {
    DWORD failure = WriteAll(file, bytes);
    if (!failure && !FlushFileBuffers(file))
        failure = GetLastError();
    CloseHandle(file);
    if (!failure && !MoveFileExW(temporary.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failure = GetLastError();
    if (failure) {
        DeleteFileW(temporary.c_str());
        throw FileError("write", shown, failure);
    }
}

} // namespace

bool IsStandardOutputPath(const std::string &path) {
    return path == "-";
}

std::string ReadInput(const std::string &path) {
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "standard input" : path;
    HANDLE file = GetStdHandle(STD_INPUT_HANDLE);
    if (!standardInput) {
        const std::wstring name = Wide(path);
        if (IsFolder(name))
            throw FileError("read", shown, "it is a folder");
        file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw FileError("open", shown, GetLastError());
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
        if (StopRequested())
            throw CliError(ExitInterrupted,
                           "stopped while reading " + shown + "; nothing was sent to the adapter");
        DWORD n = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer has gone is the end of the input.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
                return content;
            throw FileError("read", shown, error);
        }
        if (n == 0)
            return content;
        if (content.size() + n > kInputLimit)
            throw FileError("read", shown,
                            "it holds more than " + std::to_string(kInputLimit >> 20) +
                                " MiB, far more than any file for a chip of at most 64 KiB; "
                                "nothing was sent to the adapter");
        content.append(buffer.data(), n);
    }
}

OutputFile::OutputFile(const std::string &path) : FPath(path) {
    if (path == "-") {
        FDescriptor = 1;
        FStandardOutput = true;
        return;
    }
    const std::wstring target = Wide(path);
    if (IsFolder(target))
        throw FileError("create", path, "it is a folder");
    const bool exists = Exists(target);
    if (exists) {
        const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw FileError("write", path, GetLastError());
        CloseHandle(file);
    }
    // Whether the folder takes the temporary file; it goes again when closed.
    std::wstring probe;
    const HANDLE file = CreateTemporary(target, probe, FILE_FLAG_DELETE_ON_CLOSE);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    else if (!exists)
        throw FileError("create", path, GetLastError());
}

OutputFile::~OutputFile() = default;

void OutputFile::Commit(const std::string &bytes) {
    if (FStandardOutput) {
        std::fflush(stdout);
        // The handle, not the C library's stream, which would turn every 0A into 0D 0A.
        if (const DWORD error = WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes))
            throw FileError("write", "standard output", error);
        return;
    }
    const std::wstring target = Wide(FPath);
    std::wstring temporary;
    HANDLE file = CreateTemporary(target, temporary, 0);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED || !Exists(target))
            throw FileError("write", FPath, error);
        // A file the user may write in a folder that takes no new file is overwritten in place.
        file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw FileError("write", FPath, GetLastError());
        DWORD failure = WriteAll(file, bytes);
        if (!failure && !SetEndOfFile(file))
            failure = GetLastError();
        CloseHandle(file);
        if (failure)
            throw FileError("write", FPath, failure);
        return;
    }
    WriteAndMove(file, bytes, temporary, target, FPath);
}

void ReplaceDurably(const std::string &path, const std::string &bytes) {
    const std::wstring target = Wide(path);
    std::wstring temporary;
    const HANDLE file = CreateTemporary(target, temporary, 0);
    if (file == INVALID_HANDLE_VALUE)
        throw FileError("create a file beside", path, GetLastError());
    WriteAndMove(file, bytes, temporary, target, path);
}

void AppendRecord(const std::string &path, const std::string &header, const std::string &line) {
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw FileError("open", path, GetLastError());
    LARGE_INTEGER size{};
    const bool empty = GetFileSizeEx(file, &size) && size.QuadPart == 0;
    const DWORD failure = WriteAll(file, empty ? header + line : line);
    CloseHandle(file);
    if (failure)
        throw FileError("write", path, failure);
}

FileLock::FileLock(const std::string &path, const std::string &inUse) {
    // Opened without sharing: a second opening fails until this handle closes.
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            throw CliError(ExitFileOrPort, inUse);
        throw FileError("lock", path, error);
    }
    FHandle = file;
}

FileLock::~FileLock() {
    if (FHandle)
        CloseHandle(static_cast<HANDLE>(FHandle));
}

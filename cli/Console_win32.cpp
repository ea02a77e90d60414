#include "Console.h"

#include <windows.h>

#include <shellapi.h>

namespace {

std::string Utf8(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(static_cast<size_t>(size) - 1);
    return bytes;
}

} // namespace

std::vector<std::string> CommandWords(int argc, char **argv) {
    // argv holds the ANSI code page's rendering, where other letters turn into '?'.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> words;
    for (int i = 1; i < count; ++i)
        words.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return words;
}

bool IsTerminal(ConsoleStream stream) {
    // _isatty() also says yes for NUL; only a console has a console mode.
    DWORD mode = 0;
    return GetConsoleMode(
               GetStdHandle(stream == ConsoleStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
               &mode) != 0;
}

bool IsTerminalDevice(const std::string &) {
    return true;
}

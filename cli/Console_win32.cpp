#include "Console.h"

#include <windows.h>

#include <shellapi.h>

#include <iostream>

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

Answer AwaitAnswer(bool (*stop)()) {
    // Ctrl+C ends the console's read with nothing; the control handler has set the flag.
    std::string line;
    while (std::getline(std::cin, line)) {
        if (stop())
            return Answer::Stopped;
        if (const std::optional<Answer> answer = AnswerOf(line))
            return *answer;
    }
    return stop() ? Answer::Stopped : Answer::Quit;
}

void UseCursorMoves() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode))
        SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

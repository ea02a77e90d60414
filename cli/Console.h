#pragma once
// What the command line takes from the console, one file per system (Console_posix.cpp,
// Console_win32.cpp).

#include <optional>
#include <string>
#include <vector>

// The words after the program's name. On POSIX systems argv's bytes as they are; on Windows the
// wide command line as UTF-8, so a file name outside the ANSI code page survives.
std::vector<std::string> CommandWords(int argc, char **argv);

enum class ConsoleStream { Output, Error };

// Whether the stream is a terminal (a console window on Windows), where a progress bar and a
// readable dump belong.
bool IsTerminal(ConsoleStream stream);

// Whether the device at this path is a terminal line, as a serial port is: false for a device
// such as /dev/null, which opens but takes no line settings. True where it cannot be told (the
// device cannot be opened, or Windows, where ports are named, not found by path).
bool IsTerminalDevice(const std::string &path);

enum class Answer { Go, Quit, Stopped };
// One answer from standard input: Go for an empty line (Enter), Quit for "q" or the end of the
// input (Ctrl+D), Stopped when stop() turns true while it waits (Ctrl+C). Other words ask again.
Answer AwaitAnswer(bool (*stop)());

// What a typed line answers, trailing blanks and CR aside; nothing for a word that asks again.
inline std::optional<Answer> AnswerOf(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    if (line.empty())
        return Answer::Go;
    if (line == "q" || line == "Q")
        return Answer::Quit;
    return std::nullopt;
}

// Lets standard error take the cursor moves of several progress lines redrawn in place.
void UseCursorMoves();

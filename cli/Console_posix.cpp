/*
 * Gives the command line its words, terminal checks and typed answers on POSIX systems.
 * AwaitAnswer alternates between asking stop() and waiting briefly for input, so Ctrl+C ends the
 * wait without a key press.
 */
#include "Console.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

std::vector<std::string> CommandWords(int argc, char **argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool IsTerminal(ConsoleStream stream) {
    return isatty(stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO);
}

bool IsTerminalDevice(const std::string &path) {
    // O_NONBLOCK keeps a serial port from waiting for a carrier; O_NOCTTY keeps it from becoming
    // the controlling terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool terminal = isatty(fd) == 1;
    close(fd);
    return terminal;
}

Answer AwaitAnswer(bool (*stop)()) {
    std::string line;
    for (;;) {
        if (stop())
            return Answer::Stopped;
        // A signal that lands just before poll() would not interrupt it: the time-out looks again.
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char c = 0;
        // Reading single bytes leaves input after the line feed untouched.
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The end of input quits, even after a half-typed line.
        if (n <= 0)
            return Answer::Quit;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (const std::optional<Answer> answer = AnswerOf(line))
            return *answer;
        line.clear();
    }
}

void UseCursorMoves() {}

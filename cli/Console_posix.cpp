#include "Console.h"

#include <fcntl.h>
#include <unistd.h>

std::vector<std::string> CommandWords(int argc, char **argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool IsTerminal(ConsoleStream stream) {
    return isatty(stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO);
}

bool IsTerminalDevice(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool terminal = isatty(fd) == 1;
    close(fd);
    return terminal;
}

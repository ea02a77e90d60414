#include "Console.h"

#include <unistd.h>

std::vector<std::string> CommandWords(int argc, char **argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool IsTerminal(ConsoleStream stream) {
    return isatty(stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO);
}

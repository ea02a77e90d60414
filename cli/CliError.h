#pragma once
// How a command of velmora-cli ends: the exit code scripts rely on and the reason shown.

#include "OptionParser.h"

#include <stdexcept>
#include <string>

enum ExitCode : int {
    ExitSuccess = 0,
    ExitMismatch = 1,      // verify found differences, or a range is not blank
    ExitUsage = 2,         // the command line asks for something impossible
    ExitAdapter = 3,       // the adapter answered with an error, or not at all
    ExitFileOrPort = 4,    // a file or the port could not be opened, read or written; a bad file
    ExitInterrupted = 130, // Ctrl+C or SIGTERM, as shells report a command ended by SIGINT
};

class CliError : public std::runtime_error {
public:
    CliError(ExitCode code, const std::string &message)
        : std::runtime_error(message), FCode(code) {}
    ExitCode code() const { return FCode; }

private:
    ExitCode FCode;
};

// A command line that asks for something impossible ends with ExitUsage and a pointer to --help.
using options::UsageError;

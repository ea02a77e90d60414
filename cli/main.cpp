// velmora-cli: the chip operations of the window on the command line, on the same core, settings
// and catalogue.

#include "Arguments.h"
#include "CliError.h"
#include "Commands.h"
#include "Console.h"
#include "Errors.h"
#include "Production.h"
#include "Session.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <cstdio>
#include <map>

namespace {

using Command = int (*)(const Arguments &);

// Keys are the command words as typed. main looks them up with at(), which throws
// std::out_of_range for a word without an entry, so a new command needs its row here as well as in
// the parser.
const std::map<std::string, Command> Dispatch = {
    {"read", RunRead},       {"write", RunWrite},     {"verify", RunVerify},   {"erase", RunErase},
    {"blank", RunBlank},     {"crc", RunCrc},         {"devices", RunDevices}, {"ports", RunPorts},
    {"program", RunProgram}, {"backups", RunBackups}, {"restore", RunRestore}, {"pool", RunPool},
};

// Prints the message and hands back the error's own code, which main returns as the exit status.
int Failed(const CliError &e) {
    std::fprintf(stderr, "velmora-cli: %s\n", e.what());
    return e.code();
}

} // namespace

int main(int argc, char **argv) {
    // For the folder of the executable, where device.ini lives.
    QCoreApplication application(argc, argv);
    const std::vector<std::string> words = CommandWords(argc, argv);
    try {
        const Arguments args = ParseArguments(words);
        if (args.help) {
            // A null result means there is no help for that command alone; the general usage text
            // is then printed, without the COMMON line.
            const char *help = CommandHelp(args.command);
            std::fputs(help ? help : UsageText().c_str(), stdout);
            if (help)
                std::fputs("\nCOMMON: [--port COMn|PATH] [--device NAME] [--pins LIST]; "
                           "velmora-cli --help tells more.\n",
                           stdout);
            return ExitSuccess;
        }
        if (args.version) {
            std::printf("velmora-cli %s\n", VELMORA_VERSION);
            return ExitSuccess;
        }
        // Both calls come before the command runs: a Ctrl+C during it must meet the handler, and
        // OpenPort depends on the port options.
        InstallStopHandlers();
        UsePortOptions(args);
        return Dispatch.at(args.command)(args);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "velmora-cli: %s\nTry velmora-cli --help.\n", e.what());
        return ExitUsage;
    } catch (const CliError &e) {
        return Failed(e);
    } catch (const changes::ExchangeFailed &e) {
        // The core's exceptions carry no exit code themselves; AsCliError supplies one along with
        // the message.
        return Failed(AsCliError(e));
    } catch (const changes::StoppedAfterExchange &e) {
        return Failed(AsCliError(e));
    } catch (const production::PoolError &e) {
        return Failed(AsCliError(e));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmora-cli: %s\n", e.what());
        return ExitFileOrPort;
    }
}

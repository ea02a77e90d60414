// velmora-sim: serves the simulated programmer adapter on a pseudo-terminal until interrupted.

#include "Files.h"
#include "PtyDriver.h"

#include "Lexical.h"
#include "OptionParser.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Set by the signal handler and read by PtyDriver::Serve through a const reference, so it has to
// be atomic and must outlive the serving loop.
std::atomic<bool> StopRequested{false};

// Does nothing but set the flag, because very few calls are allowed inside a signal handler.
// Printing the refusals, saving the image and destroying the driver all wait until Serve has
// returned to main.
void OnSignal(int) {
    StopRequested = true;
}

const char Usage[] =
    "usage: velmora-sim [--size N] [--address 0xA0..0xAE] [--image FILE] [--link PATH]\n"
    "                   [--pace BAUD] [--silent] [--error-at K[:VALUE]] [--stop-after K]\n"
    "                   [--hangup-after K] [--reply-delay MS] [--corrupt-at ADDR]\n"
    "                   [--stray-after-read N] [--log FILE]\n"
    "       velmora-sim --help | --version\n"
    "\n"
    "Serves a simulated EEPROM programmer adapter on a pseudo-terminal. The first line of\n"
    "output is the device path to open; serving ends on Ctrl+C or SIGTERM.\n"
    "\n"
    "  --size N             chip size in bytes, 1 to 65536 (default 256)\n"
    "  --address A          device address the chip answers at, even, 0xA0 to 0xAE (default 0xA0)\n"
    "  --image FILE         load the chip from FILE when it has the chip's size; save it on exit\n"
    "  --link PATH          also make PATH a symbolic link to the device\n"
    "  --pace BAUD          send and take bytes no faster than BAUD/10 a second (e.g. 19200)\n"
    "  --silent             never answer\n"
    "  --error-at K[:VALUE] answer VALUE (default 0x00) in place of the K-th reply of each "
    "command\n"
    "  --stop-after K       send only K data bytes of each read\n"
    "  --hangup-after K     hang up the line after K received bytes\n"
    "  --reply-delay MS     wait MS milliseconds before every byte sent\n"
    "  --corrupt-at ADDR    store the byte written at ADDR inverted, so a verify must fail\n"
    "  --stray-after-read N send N stray bytes (0xEE) right after each read frame, before the\n"
    "                       data, so the data arrives N bytes late and its last N bytes come\n"
    "                       after the count the client asked for\n"
    "  --log FILE           write every byte received and sent, with a time stamp, to FILE\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal.\n";

using options::UsageError;

// Both bounds are inclusive. ParseBoundedNumber is given the upper bound, so only the lower one is
// compared here: "--size 0" parses as 0, falls below 1 and is refused. Callers narrow the result
// with a cast, which loses nothing as long as `high` fits the target type.
uint64_t ParseNumber(const std::string &option, const std::string &text, uint64_t low,
                     uint64_t high) {
    uint64_t value = 0;
    const bool ok = ParseBoundedNumber(text, high, value);
    if (!ok || value < low)
        throw UsageError(option + " takes a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

// What the command line yields. The image path stays outside PtyOptions because main, not the
// driver, loads and saves the image; an empty path means neither happens.
struct Settings {
    PtyOptions pty;
    std::string imagePath;
};

// Builds the settings by registering one handler per option and then running them all through
// Parse. The handlers write straight into `s` through references, so parsing has to finish before
// `s` is returned. An option that is not given keeps the default from its struct, and a bad value
// leaves as UsageError for main to report.
Settings ParseArguments(int argc, char **argv) {
    Settings s;
    // Nothing in this program reads the log back, and a session lasts until a signal arrives, so
    // entries held in memory would only pile up.
    s.pty.keepLog = false;
    AdapterOptions &a = s.pty.adapter;
    // Makes a handler that stores the value unchanged. It keeps a reference to its target, so the
    // target must live until Parse is done; both uses pass members of `s`.
    const auto text = [](std::string &target) {
        return [&target](const std::string &value) { target = value; };
    };
    // --help and --version end the program where they stand, so an option after them is never
    // checked, and they let a value after '=' pass unread.
    options::OptionParser()
        .OptionalValue({"--help", "-h"},
                       [](const std::optional<std::string> &) {
                           // std::exit flushes std::cout but destroys no local objects. That costs
                           // nothing here, since the driver is created only after parsing.
                           std::cout << Usage;
                           std::exit(0);
                       })
        .OptionalValue({"--version"},
                       [](const std::optional<std::string> &) {
                           std::cout << "velmora-sim " << VELMORA_VERSION << "\n";
                           std::exit(0);
                       })
        .Value({"--size"},
               [&a](const std::string &value) {
                   a.size = static_cast<uint32_t>(ParseNumber("--size", value, 1, 65536));
               })
        .Value({"--address"},
               [&a](const std::string &value) {
                   // The number is read over the whole byte range first, so two messages are
                   // possible: 0x1A0 (416) fails in ParseNumber with the 0 to 255 range, while
                   // 0xA1 passes there and is refused below for being odd.
                   const uint64_t address = ParseNumber("--address", value, 0, 255);
                   if (address < 0xA0 || address > 0xAE || address % 2 != 0)
                       throw UsageError("--address takes an even number from 0xA0 to 0xAE, not \"" +
                                        value + "\"");
                   a.address = static_cast<uint8_t>(address);
               })
        .Value({"--image"}, text(s.imagePath))
        .Value({"--link"}, text(s.pty.linkPath))
        .Value({"--pace"},
               [&s](const std::string &value) {
                   s.pty.paceBaud =
                       static_cast<uint32_t>(ParseNumber("--pace", value, 1, 10000000));
               })
        .Flag({"--silent"}, [&a] { a.silent = true; })
        .Value({"--error-at"},
               [&a](const std::string &value) {
                   // Without a colon, find gives npos and substr takes the whole text as K.
                   // "3:0x15" sets errorAt to 3 and errorValue to 0x15, while "3" alone leaves
                   // errorValue at its default.
                   const size_t colon = value.find(':');
                   a.errorAt = static_cast<uint32_t>(
                       ParseNumber("--error-at", value.substr(0, colon), 1, 0xFFFFFFFFu));
                   if (colon != std::string::npos)
                       a.errorValue = static_cast<uint8_t>(
                           ParseNumber("--error-at", value.substr(colon + 1), 0, 255));
               })
        .Value({"--stop-after"},
               [&a](const std::string &value) {
                   a.stopAfter = static_cast<int64_t>(ParseNumber("--stop-after", value, 0, 65536));
               })
        .Value({"--hangup-after"},
               [&s](const std::string &value) {
                   // Zero is a real setting, distinct from the default of -1, which means never.
                   // The upper bound, 2147483648, fits the signed 64-bit field.
                   s.pty.hangupAfter =
                       static_cast<int64_t>(ParseNumber("--hangup-after", value, 0, 1u << 31));
               })
        .Value({"--reply-delay"},
               [&s](const std::string &value) {
                   // The limit of 600000 ms is ten minutes. No option here sets delayAt, so it
                   // stays 0 and the wait applies to every byte sent.
                   s.pty.replyDelayMs =
                       static_cast<uint32_t>(ParseNumber("--reply-delay", value, 0, 600000));
               })
        .Value({"--corrupt-at"},
               [&a](const std::string &value) {
                   // The highest address accepted, 65535, is the last one of the largest chip
                   // --size allows.
                   a.corruptAt = static_cast<int64_t>(ParseNumber("--corrupt-at", value, 0, 65535));
               })
        .Value({"--stray-after-read"},
               [&a](const std::string &value) {
                   // The option is named after what comes before the stray bytes and the field
                   // after what follows them; both mean the gap between the read frame and its
                   // data.
                   a.strayBeforeRead =
                       static_cast<uint32_t>(ParseNumber("--stray-after-read", value, 0, 65536));
               })
        .Value({"--log"}, text(s.pty.logPath))
        .QuotingUnknownNames()
        .Parse(std::vector<std::string>(argv + 1, argv + argc));
    return s;
}

// Starts fresh when the file is missing or holds another chip size, saying why on stderr.
void LoadImage(PtyDriver &driver, const std::string &path, uint32_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "velmora-sim: no image " << path << " yet; starting with a fresh chip\n";
        return;
    }
    // The extra parentheses around the first iterator are needed: without them C++ would read this
    // line as the declaration of a function named `image`.
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // Only an exact match is loaded, with no padding or cutting: a 255-byte file is turned down
    // for a 256-byte chip.
    if (image.size() != size) {
        std::cerr << "velmora-sim: " << path << " holds " << image.size()
                  << " bytes, not the chip's " << size << "; starting with a fresh chip\n";
        return;
    }
    driver.SetImage(image);
}

// A temporary file renamed over the target, so a failed save leaves the earlier image intact.
bool SaveImage(const std::vector<uint8_t> &image, const std::string &path) {
    // Only FileError becomes a message and a false result, which main turns into exit status 1.
    // Other exceptions go on to main's own handler.
    try {
        platform::ReplaceContents(path, std::string(image.begin(), image.end()),
                              platform::Durability::Synced);
        return true;
    } catch (const platform::FileError &e) {
        std::cerr << "velmora-sim: cannot save " << path << ": " << e.Reason() << "\n";
        return false;
    }
}

} // namespace

// Exit status 2 stands for a bad command line, 1 for a failure while setting up, serving or
// saving, and 0 for a normal end. Refused commands are printed but do not change the status.
int main(int argc, char **argv) {
    Settings settings;
    try {
        settings = ParseArguments(argc, argv);
    } catch (const UsageError &e) {
        std::cerr << "velmora-sim: " << e.what() << "\n\n" << Usage;
        return 2;
    }

    // Installed before the driver exists, so a Ctrl+C during start-up only sets the flag and the
    // driver's destructor still gets to run. The braces zero sa_flags; without SA_RESTART, a
    // blocking call such as read() that the signal interrupts fails with EINTR instead of
    // resuming.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    try {
        PtyDriver driver(settings.pty);
        // Loaded before the path is printed, so a client that waits for the path never meets the
        // chip without its image.
        if (!settings.imagePath.empty())
            LoadImage(driver, settings.imagePath, settings.pty.adapter.size);
        // std::endl flushes, which a program reading the path through a pipe depends on. The
        // messages that follow go to stderr, leaving the path alone on stdout.
        std::cout << driver.SlavePath() << std::endl;
        // The address is widened to unsigned because a uint8_t would be printed as a character.
        // std::dec then restores decimal for the counts printed later.
        std::cerr << "velmora-sim: a " << settings.pty.adapter.size << "-byte chip at 0x"
                  << std::hex << std::uppercase << unsigned{settings.pty.adapter.address}
                  << std::dec << "; Ctrl+C stops\n";

        driver.Serve(StopRequested);

        const std::vector<std::string> faults = driver.Faults();
        // At most 20 refusals are listed: with 25, the loop prints 20 and the line after it
        // reports 5 more.
        const size_t shown = std::min<size_t>(faults.size(), 20);
        for (size_t i = 0; i < shown; ++i)
            std::cerr << "velmora-sim: refused: " << faults[i] << "\n";
        if (faults.size() > shown)
            std::cerr << "velmora-sim: and " << faults.size() - shown << " more refusals\n";
        // Runs after Serve has returned, so the saved image includes what clients wrote during the
        // session.
        if (!settings.imagePath.empty() && !SaveImage(driver.Image(), settings.imagePath))
            return 1;
    } catch (const std::exception &e) {
        std::cerr << "velmora-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

#pragma once
// The six per-user values that survive a restart, in Qt's native settings store: the registry
// key Software\Quendrel\Velmora on Windows, $XDG_CONFIG_HOME/Quendrel/Velmora.conf on Linux.

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct TStoredSettings {
    int32_t Comport = 0;
    bool E2 = false;
    bool E1 = false;
    bool E0 = false;
    int32_t Geraet = 0;
    int32_t Sprache = 0;
};

class SettingsWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The window's choices for the jobs that change a chip, under the key "Options", apart from the
// six: a value missing or not 0 or 1 gives its default and leaves the others as they are.
struct TWindowOptions {
    bool VerifyAfterWrite = true;
    bool BackupBeforeOverwrite = true;
    bool WriteChangedOnly = false;
};

namespace settings {

constexpr const char *Organization = "Quendrel";
constexpr const char *Application = "Velmora";

// Reads all six values. One value missing or not a 32-bit integer gives the defaults for all six.
TStoredSettings Restore();
// Whether all six values are there: the window has ended at least once with this store.
bool Stored();
// The file (or registry key) the values live in, as a user would look for it.
QString Location();
// Writes all six values; throws SettingsWriteError naming the store and the reason.
void Store(const TStoredSettings &values);

// Reads the three choices, each on its own.
TWindowOptions RestoreOptions();
// Writes all three as 0 or 1 (REG_DWORD on Windows); throws SettingsWriteError as Store().
void StoreOptions(const TWindowOptions &options);

// The device path a port name such as "COM1" stands for, as both front ends open it: on Linux
// the user's "Ports/COM1" when set, else the built-in default; on Windows the name itself. Empty
// when no device stands for the name.
QString PortDevice(const QString &portName);
// Only the user's "Ports/COM1" mapping; empty when it is not set.
QString MappedPortDevice(const QString &portName);

// How many backups of what a command overwrote are kept, from "Backups/Keep" and
// "Backups/MaxMiB"; a value missing, not a whole number or below 1 keeps its default, and one
// that is there but unusable is named in `ignored` (key, value as written, the value used), for
// the front end to tell the user. Read only: the program never writes them.
struct BackupLimits {
    int32_t keep = 100;
    int32_t maxMiB = 256;
    std::vector<std::string> ignored;
};
BackupLimits ReadBackupLimits();

} // namespace settings

#pragma once
#include <QString>

#include <string>

// Where device.ini and language.ini are read from. Each file is looked up on its own, and the first
// folder that holds it wins:
//   1. beside the running executable: a build tree, a copied folder, Windows;
//   2. the user's own folder, $XDG_CONFIG_HOME/Quendrel (~/.config/Quendrel), where a catalogue or
//      language table of one's own replaces the shipped one without root;
//   3. the installed data folder (<prefix>/share/velmora), found from the executable's folder so
//      that a moved installation still finds its files.
// When none holds it, the path beside the executable is given, so the program behaves as it does
// without the file and an error names a place the user recognises.
QString ConfigFilePath(const QString &fileName);
// The same path in the file system's encoding, as the standard-library readers open it.
std::string EncodedConfigFilePath(const QString &fileName);

// The same lookup for an executable in `executableDirectory`.
QString FindConfigFile(const QString &fileName, const QString &executableDirectory);

// The user's folder of step 2.
QString UserConfigDirectory();
// The installed data folder of step 3 for an executable in `executableDirectory`; empty where the
// build installs the data beside the executables.
QString InstalledDataDirectory(const QString &executableDirectory);

// The folder of the ports' journals: $XDG_RUNTIME_DIR/velmora, a per-user folder that ends with the
// session, or where there is none $XDG_STATE_HOME/velmora (~/.local/state/velmora). A relative
// value counts as unset, as the XDG base directory rules have it. The operations make it, 0700.
QString JournalDirectory();

// The folder of production runs' counters and records: $XDG_STATE_HOME/velmora/production
// (~/.local/state/velmora/production), on Windows %LOCALAPPDATA%\velmora\production. A relative
// $XDG_STATE_HOME counts as unset. Not made here.
QString ProductionDirectory();

// The folder of the backups of what the command line overwrote: $XDG_DATA_HOME/velmora/backups
// (~/.local/share/velmora/backups); %LOCALAPPDATA%\velmora\backups on Windows.
QString BackupDirectory();

// Tests point every lookup at a folder of their own.
void SetConfigDirectoryForTesting(const QString &directory);

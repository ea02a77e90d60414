/*
 * Decides where the program's folders and configuration files are, from the platform's standard
 * locations, environment variables and the executable's folder. Configuration files are searched
 * for in several places, unless a directory set for testing replaces the search. The journal,
 * production and backup folders are computed without looking at the disk, so a returned path may
 * not exist yet.
 */
#include "AppPaths.h"

#include "SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// A function-local static is built on first use, so it does not depend on the order in which other
// statics are set up. It has no lock of its own.
QString &Override() {
    static QString directory;
    return directory;
}
} // namespace

QString UserConfigDirectory() {
    // The folder that also holds the settings file Velmora.conf.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QString::fromLatin1(settings::Organization));
}

QString InstalledDataDirectory(const QString &executableDirectory) {
#ifdef VELMORA_DATA_FROM_BIN
    // The compiled-in path is taken from the executable's folder, and cleanPath folds away any
    // ".." in it. Without the macro the result is empty, which FindConfigFile skips.
    return QDir::cleanPath(
        QDir(executableDirectory).filePath(QStringLiteral(VELMORA_DATA_FROM_BIN)));
#else
    Q_UNUSED(executableDirectory);
    return QString();
#endif
}

QString JournalDirectory() {
#ifdef Q_OS_WIN
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("velmora/journal"));
#else
    // An unset, empty or relative variable counts as absent, so the result never depends on the
    // working directory.
    const auto absolute = [](const char *variable) {
        const QString value = qEnvironmentVariable(variable);
        return QDir::isAbsolutePath(value) ? value : QString();
    };
    QString base = absolute("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = absolute("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    // With XDG_RUNTIME_DIR set to /run/user/1000 this gives /run/user/1000/velmora. In the state
    // folder the journal is the parent of ProductionDirectory's folder, so clearing it whole could
    // remove production data.
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("velmora")));
#endif
}

QString ProductionDirectory() {
#ifdef Q_OS_WIN
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("velmora/production"));
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("velmora/production")));
#endif
}

QString BackupDirectory() {
#ifdef Q_OS_WIN
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("velmora/backups"));
#else
    // Read here rather than through QStandardPaths, whose test mode would put every window
    // test's backups in one shared folder.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // Unset reads as an empty string, which is not absolute, so it takes the fallback as well.
    if (!QDir::isAbsolutePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("velmora/backups")));
#endif
}

QString FindConfigFile(const QString &fileName, const QString &executableDirectory) {
    const QString beside = QDir(executableDirectory).filePath(fileName);
    if (QFileInfo::exists(beside))
        return beside;
    const QString folders[] = {UserConfigDirectory(), InstalledDataDirectory(executableDirectory)};
    for (const QString &folder : folders) {
        // QDir treats an empty path as the current directory, so the search would otherwise look
        // there.
        if (folder.isEmpty())
            continue;
        const QString candidate = QDir(folder).filePath(fileName);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // Found nowhere: the path beside the executable is returned although no file is there, so
    // callers must cope with a missing file.
    return beside;
}

QString ConfigFilePath(const QString &fileName) {
    // The test directory replaces the search entirely: a file missing there is not looked for
    // elsewhere.
    if (!Override().isEmpty())
        return QDir(Override()).filePath(fileName);
    return FindConfigFile(fileName, QCoreApplication::applicationDirPath());
}

std::string EncodedConfigFilePath(const QString &fileName) {
    // Encodes the name as Qt does for the local file system, for code that opens files by byte
    // strings.
    return QFile::encodeName(ConfigFilePath(fileName)).toStdString();
}

void SetConfigDirectoryForTesting(const QString &directory) {
    // An empty string brings the normal search back. The journal, production and backup folders
    // are not affected.
    Override() = directory;
}

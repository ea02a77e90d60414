#include "config/AppPaths.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString &Override() {
    static QString directory;
    return directory;
}
} // namespace

QString ConfigFilePath(const QString &fileName) {
    const QString dir = Override().isEmpty() ? QCoreApplication::applicationDirPath() : Override();
    return QDir(dir).filePath(fileName);
}

void SetConfigDirectoryForTesting(const QString &directory) {
    Override() = directory;
}

#pragma once
#include <QString>

// device.ini and language.ini live beside the running executable, never in the working folder.
// Tests point this at a folder of their own.
QString ConfigFilePath(const QString &fileName);
void SetConfigDirectoryForTesting(const QString &directory);

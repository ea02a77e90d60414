/*
 * Reads and writes the per-user settings through QSettings objects that live no longer than the
 * call that opens them, so the store itself is the only shared state. Integer values pass through
 * ReadInt32, which refuses anything else and leaves the caller's default standing. Both saving
 * functions end in Synced, which turns a failed save into an exception. Port names are resolved
 * from the user's mapping first and the built-in default second.
 */
#include "SettingsStore.h"

#include "uCOMPort.h"

#include <QSettings>
#include <QVariant>
#include <limits>

namespace settings {

namespace {

// Restore and Store both index this list, so its order must match their arrays of six. The names
// are also the keys in the store: with one renamed, settings saved earlier read as incomplete and
// Restore gives defaults for all six.
const char *const ValueNames[] = {"Comport", "E2", "E1", "E0", "Ger\u00e4t", "Sprache"};

QSettings::Format StoreFormat() {
    return QSettings::NativeFormat;
}

// Only a 32-bit integer counts. The registry keeps the type; the Linux file keeps text, so there
// the text must be a whole decimal number within 32 bits.
bool ReadInt32(const QSettings &store, const char *name, int32_t &out) {
    // One of the names holds a letter outside ASCII, hence the conversion from UTF-8.
    const QVariant v = store.value(QString::fromUtf8(name));
    if (!v.isValid())
        return false;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        // An unsigned value keeps its 32 bits, so 4294967295 comes out as -1.
        out = static_cast<int32_t>(v.toLongLong());
        return true;
#ifndef Q_OS_WIN
    case QMetaType::QString: {
        const QString text = v.toString();
        // toLongLong would accept blanks around the number, so they are refused here first.
        if (text.isEmpty() || text.trimmed() != text)
            return false;
        bool ok = false;
        // Parsing in 64 bits lets a value just outside the range, such as 2147483648, be seen and
        // refused instead of cut.
        const qlonglong n = text.toLongLong(&ok, 10);
        if (!ok || n < std::numeric_limits<int32_t>::min() ||
            n > std::numeric_limits<int32_t>::max())
            return false;
        out = static_cast<int32_t>(n);
        return true;
    }
#endif
    default:
        return false;
    }
}

// The value as the user wrote it: a list (a comma in the file) joined again.
QString WrittenText(const QVariant &v) {
    // QSettings splits an unquoted comma in its file into a list, so Keep=1,5 arrives as two
    // strings and is shown as "1,5" again.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

// Writes what was set, or throws naming the store and why it could not.
void Synced(QSettings &store) {
    // setValue alone may leave the change in memory; sync writes it now, so that status() tells
    // how the save went.
    store.sync();
    if (store.status() != QSettings::NoError) {
        const QString reason = store.status() == QSettings::AccessError
                                   ? QStringLiteral("access denied")
                                   : QStringLiteral("the settings file is malformed");
        throw SettingsWriteError(QStringLiteral("The settings could not be saved to \"%1\": %2.")
                                     .arg(store.fileName(), reason)
                                     .toStdString());
    }
}

// A whole number of at least 1 from `key` under [Backups]; anything else there is noted in
// `ignored` and leaves `out` at its default.
void ReadLimit(const QSettings &store, const char *key, int32_t &out,
               std::vector<std::string> &ignored) {
    const QString name = QStringLiteral("Backups/") + QString::fromUtf8(key);
    const QVariant v = store.value(name);
    if (!v.isValid())
        return;
    // `out` changes only on success, so the note below can quote it as the value in use: Keep=0 is
    // reported with 100.
    int32_t value = 0;
    if (ReadInt32(store, name.toUtf8().constData(), value) && value >= 1) {
        out = value;
        return;
    }
    ignored.push_back(
        QStringLiteral("%1=%2 under [Backups] in %3 is not a whole number of at "
                       "least 1; %4 is used instead")
            .arg(QString::fromUtf8(key), WrittenText(v), store.fileName(), QString::number(out))
            .toStdString());
}

} // namespace

BackupLimits ReadBackupLimits() {
    QSettings store(StoreFormat(), QSettings::UserScope, Organization, Application);
    BackupLimits limits;
    ReadLimit(store, "Keep", limits.keep, limits.ignored);
    ReadLimit(store, "MaxMiB", limits.maxMiB, limits.ignored);
    return limits;
}

// Applies the same test as Restore, so it tells stored values from defaults that Restore fell back
// to.
bool Stored() {
    QSettings store(StoreFormat(), QSettings::UserScope, Organization, Application);
    int32_t v = 0;
    for (const char *name : ValueNames)
        if (!ReadInt32(store, name, v))
            return false;
    return true;
}

QString Location() {
    return QSettings(StoreFormat(), QSettings::UserScope, Organization, Application).fileName();
}

TStoredSettings Restore() {
    QSettings store(StoreFormat(), QSettings::UserScope, Organization, Application);
    // All six are collected before any is used, so the result never mixes stored values with
    // defaults.
    int32_t v[6] = {};
    for (int i = 0; i < 6; ++i)
        if (!ReadInt32(store, ValueNames[i], v[i]))
            return TStoredSettings{};
    TStoredSettings s;
    s.Comport = v[0];
    // Any number but 0 counts as set.
    s.E2 = v[1] != 0;
    s.E1 = v[2] != 0;
    s.E0 = v[3] != 0;
    s.Geraet = v[4];
    s.Sprache = v[5];
    return s;
}

void Store(const TStoredSettings &values) {
    QSettings store(StoreFormat(), QSettings::UserScope, Organization, Application);
    const int32_t v[6] = {values.Comport,    values.E2 ? 1 : 0, values.E1 ? 1 : 0,
                          values.E0 ? 1 : 0, values.Geraet,     values.Sprache};
    // Flags are saved as numbers because ReadInt32 refuses a text such as "true", and one refused
    // value makes Restore drop all six.
    for (int i = 0; i < 6; ++i)
        store.setValue(QString::fromUtf8(ValueNames[i]), static_cast<int>(v[i]));
    Synced(store);
}

namespace {

// One choice under "Options": 0 or 1, anything else its default.
void ReadChoice(const QSettings &store, const char *name, bool &choice) {
    // `choice` comes in holding its default and is overwritten only by a stored 0 or 1.
    int32_t v = 0;
    if (ReadInt32(store, (std::string("Options/") + name).c_str(), v) && (v == 0 || v == 1))
        choice = v == 1;
}

} // namespace

TWindowOptions RestoreOptions() {
    const QSettings store(StoreFormat(), QSettings::UserScope, Organization, Application);
    TWindowOptions options;
    ReadChoice(store, "VerifyAfterWrite", options.VerifyAfterWrite);
    ReadChoice(store, "BackupBeforeOverwrite", options.BackupBeforeOverwrite);
    ReadChoice(store, "WriteChangedOnly", options.WriteChangedOnly);
    return options;
}

void StoreOptions(const TWindowOptions &options) {
    QSettings store(StoreFormat(), QSettings::UserScope, Organization, Application);
    // The group puts "Options/" before each name, the same path that ReadChoice builds.
    store.beginGroup(QStringLiteral("Options"));
    store.setValue(QStringLiteral("VerifyAfterWrite"), options.VerifyAfterWrite ? 1 : 0);
    store.setValue(QStringLiteral("BackupBeforeOverwrite"), options.BackupBeforeOverwrite ? 1 : 0);
    store.setValue(QStringLiteral("WriteChangedOnly"), options.WriteChangedOnly ? 1 : 0);
    store.endGroup();
    Synced(store);
}

QString MappedPortDevice(const QString &portName) {
    QSettings store(StoreFormat(), QSettings::UserScope, Organization, Application);
    // A key that is not set gives an invalid QVariant, whose text is empty.
    return store.value(QStringLiteral("Ports/") + portName).toString();
}

QString PortDevice(const QString &portName) {
#ifdef Q_OS_WIN
    return portName;
#else
    // A mapping set to an empty text counts as none, and the built-in default applies.
    const QString mapped = MappedPortDevice(portName);
    if (!mapped.isEmpty())
        return mapped;
    return QString::fromStdString(DefaultPortDevice(portName.toStdString()));
#endif
}

} // namespace settings

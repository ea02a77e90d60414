#include "DumpStamp.h"

#include <QDateTime>
#include <QLocale>

DumpStamp DumpStampNow() {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    // The first mark between the fields, outside quoted literal text ("HH 'h' mm" has none).
    QChar separator = QLatin1Char(':');
    bool quoted = false;
    for (QChar c : locale.timeFormat(QLocale::ShortFormat)) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && !c.isLetter() && !c.isSpace()) {
            separator = c;
            break;
        }
    }
    const QString time = now.time().toString(QStringLiteral("HH")) + separator +
                         now.time().toString(QStringLiteral("mm"));
    return {locale.toString(now.date(), QLocale::ShortFormat).toStdString(), time.toStdString()};
}

/*
 * Takes the current date and time as text in the system locale's style, with the time always as
 * two-digit 24-hour hours and minutes.
 */
#include "operations/DumpStamp.h"

#include <QDateTime>
#include <QLocale>

DumpStamp DumpStampNow() {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    QChar separator = QLatin1Char(':');
    // The first character that is neither letter nor blank separates the time: "HH.mm" gives '.',
    // and a format without one keeps the colon.
    for (QChar c : locale.timeFormat(QLocale::ShortFormat))
        if (!c.isLetter() && !c.isSpace()) {
            separator = c;
            break;
        }
    const QString time = now.time().toString(QStringLiteral("HH")) + separator +
                         now.time().toString(QStringLiteral("mm"));
    return {locale.toString(now.date(), QLocale::ShortFormat).toStdString(), time.toStdString()};
}

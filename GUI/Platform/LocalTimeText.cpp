#include "LocalTimeText.h"

#include <QDateTime>

LocalTimeText::LocalTimeText(const QString &secondsFormat)
    : format(secondsFormat)
{
}

QString LocalTimeText::now()
{
    return at(QDateTime::currentMSecsSinceEpoch());
}

QString LocalTimeText::at(qint64 msSinceEpoch)
{
    // Floor division: a moment before the epoch belongs to the second that starts before it.
    qint64 s = msSinceEpoch / 1000;
    qint64 ms = msSinceEpoch % 1000;
    if (ms < 0) {
        --s;
        ms += 1000;
    }
    // Zone offsets change on whole seconds, so the text of a second holds for all of it.
    if (!valid || s != second) {
        secondText = QDateTime::fromMSecsSinceEpoch(s * 1000).toString(format);
        second = s;
        valid = true;
    }
    QString text;
    text.reserve(secondText.size() + 4);
    text += secondText;
    text += u'.';
    text += QString::number(ms).rightJustified(3, u'0');
    return text;
}

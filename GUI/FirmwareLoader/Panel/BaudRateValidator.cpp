/*
 * Checks baud rates against a range and falls back on the last good rate, which setLastRate must
 * supply first.
 */
#include "BaudRateValidator.h"

BaudRateValidator::BaudRateValidator(int bottom, int top, QObject *parent)
    : QIntValidator(bottom, top, parent)
{}

void BaudRateValidator::fixup(QString &input) const
{
    QIntValidator::fixup(input);
    int pos = 0;
    // With 300 as bottom and 115200 as last, "50" becomes "115200"; while last is 0 the text
    // stays.
    if (validate(input, pos) != Acceptable && last > 0)
        input = QString::number(last);
}

int BaudRateValidator::rateOf(const QString &text) const
{
    QString trimmed = text.trimmed();
    int pos = 0;
    if (validate(trimmed, pos) == Acceptable) {
        bool ok = false;
        const int rate = trimmed.toInt(&ok, 10);
        if (ok)
            return rate;
    }
    return last;
}

void BaudRateValidator::setLastRate(int rate)
{
    last = rate >= bottom() && rate <= top() ? rate : 0;
}

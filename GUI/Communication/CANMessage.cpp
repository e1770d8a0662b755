/*
 * Renders a CAN frame as upper-case hex text and writes it to the debug log.
 */
#include "CANMessage.h"

#include "CommLogging.h"

#include <QDebug>

#include <algorithm>

QString CANMessage::dumpText() const
{
    QString text = extended ? QStringLiteral("X ") : QStringLiteral("B ");
    text += QStringLiteral("%1 ").arg(id, extended ? 8 : 3, 16, QLatin1Char('0'));
    text += QStringLiteral("%1 ").arg(length, 2, 16, QLatin1Char('0'));
    // The length is printed as stored, but at most 8 bytes are read: a length of 12 shows 0C and
    // eight bytes.
    const int n = std::clamp(length, 0, 8);
    for (int i = 0; i < n; ++i)
        text += QStringLiteral("%1 ").arg(data[i], 2, 16, QLatin1Char('0'));
    return text.toUpper().trimmed();
}

void CANMessage::dump() const
{
    qCDebug(lcComm).noquote() << dumpText();
}

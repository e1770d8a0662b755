/*
 * Turns a Message into a row for the monitor and holds the hex and name helpers that the table,
 * its filters and the clipboard copy share.
 */
#include "MessageMonitorRow.h"

#include "LocalTimeText.h"
#include "Message.h"

MessageMonitorRow makeMonitorRow(const Message &msg, int direction)
{
    MessageMonitorRow row;
    // One clock per thread, built on first use and kept for later rows.
    thread_local LocalTimeText clock(QStringLiteral("HH:mm:ss"));
    row.time = clock.now();
    row.direction = direction;
    row.src = msg.src;
    row.dest = msg.dest;
    row.cmd = msg.cmd;
    row.reg = msg.reg;
    row.payload = payloadHex(msg);
    row.ext = msg.ext;
    return row;
}

QString hexByte(quint8 value)
{
    // Only the digits are upper-cased, so the prefix keeps its small x: 10 becomes "0x0A".
    return QStringLiteral("0x") + QString::number(value, 16).rightJustified(2, u'0').toUpper();
}

QString payloadHex(const Message &msg)
{
    // A length of 9 gives 2 bytes; a length below the minimum gives 0 instead of a negative count.
    const int n = qBound(0, int(msg.len) - Message::minLength, Message::payloadSize);
    QString text;
    text.reserve(n * 3);
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            text += u' ';
        text += QString::number(msg.payload[size_t(i)], 16).rightJustified(2, u'0').toUpper();
    }
    return text;
}

QString commandName(quint8 cmd)
{
    return Message::commandName(cmd);
}

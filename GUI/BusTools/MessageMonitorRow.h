#pragma once

#include <QString>
#include <QtGlobal>

class Message;

// One message as the message monitor lists it; the texts are made once, when the row is made.
struct MessageMonitorRow
{
    QString time;      // local wall-clock time, "HH:mm:ss.zzz"
    int direction = 0; // 0 received (Rx), 1 sent (Tx)
    quint8 src = 0;
    quint8 dest = 0;
    quint8 cmd = 0;
    quint8 reg = 0;
    QString payload;
    bool ext = false;
};

MessageMonitorRow makeMonitorRow(const Message &msg, int direction);
// "0x" and two upper-case hexadecimal digits.
QString hexByte(quint8 value);
// The payload bytes that count (length - 7, at most 6) as upper-case hex pairs, space separated.
QString payloadHex(const Message &msg);
// Name of a command byte, "?" for a byte without a name.
QString commandName(quint8 cmd);

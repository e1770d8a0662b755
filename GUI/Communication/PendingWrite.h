#pragma once

#include "Message.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <functional>

class QTimer;

// A write that has been sent and waits for its confirmation; owned by the port's pending table.
struct PendingWrite
{
    using DoneCallback = std::function<void(bool ok, quint8 node, quint8 reg, const Message &msg)>;

    QByteArray bytes; // the encoded packet or frame as sent (empty on CAN ports)
    Message message;  // the message as sent, its format chosen
    quint8 node = 0;
    quint8 reg = 0;
    int retriesLeft = 3;
    int timeoutMs = 50;
    QTimer *timer = nullptr; // child of the port
    DoneCallback onDone;
    // Tells a deferred resend whether the record it was scheduled for is still the pending one.
    quint64 serial = 0;
    // When each send went out (steady clock, ms): answers to all of them may still come.
    QList<qint64> sentAtMs;
};

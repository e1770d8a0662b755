#pragma once

#include <QHostAddress>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// Value snapshot of one interface's settings, handed to a port at construction and with every
// settings change. Crosses threads by value.
struct PortSettings
{
    QString deviceId;
    int interfaceType = 6;
    int protocol = 0;
    quint8 guiAddress = 0;
    int baudRate = 38400;
    int framing = 1;
    int canFrameFormat = 0;
    int canChannel = 0;
    QHostAddress ipAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 rxPort = 65533;
    quint16 txPort = 49152;

    bool operator==(const PortSettings &) const = default;
};

Q_DECLARE_METATYPE(PortSettings)

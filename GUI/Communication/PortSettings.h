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

    // A copy for a port of the given kind: each port fixes its own type for life.
    PortSettings withInterfaceType(int type) const
    {
        PortSettings forced = *this;
        forced.interfaceType = type;
        return forced;
    }

    bool operator==(const PortSettings &) const = default;
};

Q_DECLARE_METATYPE(PortSettings)

#pragma once

#include "CommInterfaceBase.h"

#include <QSerialPort>

// Port of a serial line (USB UART adapter): received bytes gather in the receive buffer and are
// split into packets or telemetry frames on the next event-loop turn.
class SerialPort : public CommInterfaceBase
{
    Q_OBJECT

public:
    explicit SerialPort(const PortSettings &settings, QObject *parent = nullptr);
    ~SerialPort() override;

    bool open() override;
    void close() override;
    void applyConfiguration() override;
    using CommInterfaceBase::write;
    qint64 write(const QByteArray &bytes) override;

    // Raw ids never contain "/" (they name settings groups): a device path below /dev becomes its
    // relative path with "-" for "/" ("/dev/pts/3" is "pts-3").
    static QString rawIdForDevicePath(const QString &path);
    // The device to open for a raw id: a path named in QUAYSIGHT_EXTRA_SERIAL_PORTS, a device
    // below /dev, or the id itself (a system port name such as "ttyUSB0" or "COM3").
    static QString devicePathForRawId(const QString &rawId);

public slots:
    void readPendingDatagrams();
    void safeShutdown() override;

private slots:
    void handleError(QSerialPort::SerialPortError error);

private:
    bool deviceVanished() const;

    QSerialPort *serial = nullptr;
};

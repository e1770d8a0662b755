#pragma once

#include "SimTransport.h"

#include <QSerialPort>

// The node side of a serial line (one end of a pty pair in tests).
class SimSerialTransport : public SimTransport
{
    Q_OBJECT

public:
    explicit SimSerialTransport(QObject *parent = nullptr);

    bool open(const QString &device, int baudRate = 38400);
    QString errorString() const { return serial.errorString(); }

    bool send(const QByteArray &bytes) override;
    bool isDatagram() const override { return false; }
    void close() override { serial.close(); }

private:
    // A child, so that it moves with the simulator to a thread of its own.
    QSerialPort serial{this};
};

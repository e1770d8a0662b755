/*
 * Joins the simulator to a serial port as a raw byte stream: whatever readyRead finds is emitted
 * as one chunk, wherever the packet borders lie.
 */
#include "SimSerialTransport.h"

SimSerialTransport::SimSerialTransport(QObject *parent)
    : SimTransport(parent)
{
    connect(&serial, &QSerialPort::readyRead, this, [this] { emit received(serial.readAll()); });
}

bool SimSerialTransport::open(const QString &device, int baudRate)
{
    serial.close();
    serial.setPortName(device);
    serial.setBaudRate(baudRate);
    serial.setDataBits(QSerialPort::Data8);
    serial.setParity(QSerialPort::NoParity);
    serial.setStopBits(QSerialPort::OneStop);
    serial.setFlowControl(QSerialPort::NoFlowControl);
    return serial.open(QIODevice::ReadWrite);
}

bool SimSerialTransport::send(const QByteArray &bytes)
{
    if (!serial.isOpen())
        return false;
    // Taken before the flush: true means the port accepted all the bytes, not that they have left.
    const bool ok = serial.write(bytes) == bytes.size();
    // Hand the bytes to the line now, so a test controls how they are chunked.
    serial.flush();
    return ok;
}

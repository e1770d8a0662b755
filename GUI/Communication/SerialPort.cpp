/*
 * Runs a serial line over QSerialPort: open applies the settings and connects the signals,
 * received bytes go into the inherited buffer, and decoding is scheduled for later. Errors arrive
 * through a queued slot that reports them or, when the device is gone, queues safeShutdown. Once
 * shuttingDown is set, reads, writes and error handling return early.
 */
#include "SerialPort.h"

#include "CommLogging.h"

#include <QAbstractSocket>
#include <QDebug>
#include <QFileInfo>

SerialPort::SerialPort(const PortSettings &settings, QObject *parent)
    : CommInterfaceBase(settings.withInterfaceType(6), parent)
{
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    serial = new QSerialPort(this);
    serial->setPortName(devicePathForRawId(settings.deviceId));
    connect(serial, &QSerialPort::errorOccurred, this, &SerialPort::handleError,
            Qt::QueuedConnection);
}

SerialPort::~SerialPort()
{
    // The child serial object outlives this destructor body, so its late signals must be cut off
    // here.
    disconnect(serial, nullptr, this, nullptr);
}

QString SerialPort::rawIdForDevicePath(const QString &path)
{
    QString rel = path;
    if (rel.startsWith(QLatin1String("/dev/")))
        rel = rel.mid(5);
    // Paths outside /dev lose their leading slash too: /tmp/tty1 becomes tmp-tty1.
    while (rel.startsWith(QLatin1Char('/')))
        rel = rel.mid(1);
    return rel.replace(QLatin1Char('/'), QLatin1Char('-'));
}

QString SerialPort::devicePathForRawId(const QString &rawId)
{
    if (rawId.startsWith(QLatin1Char('/')))
        return rawId;
    const QString extra = qEnvironmentVariable("QUAYSIGHT_EXTRA_SERIAL_PORTS");
    for (const QString &path : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Compared in id form, because a dash in the id may stand for a slash or for a real dash.
        if (rawIdForDevicePath(path) == rawId)
            return path;
    }
#ifdef Q_OS_UNIX
    // The literal name is tried first, since a device name may itself contain a dash. If it is
    // missing, pts-3 is read as /dev/pts/3.
    if (!rawId.isEmpty() && !QFileInfo::exists(QLatin1String("/dev/") + rawId)) {
        const QString nested =
            QLatin1String("/dev/") + QString(rawId).replace(QLatin1Char('-'), QLatin1Char('/'));
        if (QFileInfo::exists(nested))
            return nested;
    }
#endif
    return rawId;
}

bool SerialPort::open()
{
    if (serial->isOpen())
        serial->close();
    // Reopening must never leave a second connection behind.
    disconnect(serial, nullptr, this, nullptr);
    applyConfiguration();
    if (!serial->open(QIODevice::ReadWrite)) {
        // The error signal is disconnected here, so a failed open is reported once and not again
        // through handleError.
        emit errorOccurred(serial->errorString());
        return false;
    }
    qCDebug(lcComm).noquote() << "SerialPort: connected" << serial->portName();
    connect(serial, &QSerialPort::readyRead, this, &SerialPort::readPendingDatagrams);
    connect(serial, &QSerialPort::errorOccurred, this, &SerialPort::handleError,
            Qt::QueuedConnection);
    return true;
}

void SerialPort::close()
{
    if (serial->isOpen())
        serial->close();
    disconnect(serial, nullptr, this, nullptr);
}

void SerialPort::applyConfiguration()
{
    serial->setPortName(devicePathForRawId(settings.deviceId));
    serial->setBaudRate(settings.baudRate, QSerialPort::AllDirections);
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
}

qint64 SerialPort::write(const QByteArray &bytes)
{
    if (shuttingDown)
        return -1;
    if (!serial->isOpen())
        return -1;
    // The count is what QSerialPort has buffered, not what has left the line.
    return serial->write(bytes);
}

void SerialPort::readPendingDatagrams()
{
    if (shuttingDown || !serial->isOpen())
        return;
    receiveBuffer.append(serial->readAll());
    scheduleDecode();
}

void SerialPort::handleError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || shuttingDown)
        return;
    // On Linux an unplugged adapter (or a closed pty master) shows as read errors on a hung-up
    // line rather than a resource error: its device node is gone.
    if (error == QSerialPort::ResourceError || deviceVanished()) {
        // Several errors may queue several calls; the shuttingDown check in safeShutdown lets just
        // the first one act.
        QMetaObject::invokeMethod(this, "safeShutdown", Qt::QueuedConnection);
        return;
    }
    emit errorOccurred(serial->errorString());
}

bool SerialPort::deviceVanished() const
{
#ifdef Q_OS_UNIX
    // Works for nested devices too: once /dev/pts/3 is gone, the id resolves to plain pts-3, and
    // /dev/pts-3 does not exist either.
    QString path = devicePathForRawId(settings.deviceId);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1String("/dev/"));
    return !QFileInfo::exists(path);
#else
    return false;
#endif
}

void SerialPort::safeShutdown()
{
    if (shuttingDown)
        return;
    // Set before closing, so that slots still queued return early.
    shuttingDown = true;
    disconnect(serial, nullptr, this, nullptr);
    if (serial->isOpen())
        serial->close();
    CommInterfaceBase::safeShutdown();
}

#pragma once

#include <QList>
#include <QString>

#include <optional>

// Lists the USB devices present on the PC with their description and a stable instance id, as
// Windows' SetupAPI reports them (Linux: sysfs). Safe to call from any thread.
class UsbDeviceEnumerator
{
public:
    struct Device
    {
        QString description;
        QString instanceId;
    };

    // Fills devices and returns true, or returns false when the device set cannot be queried.
    static bool enumerate(QList<Device> &devices);

    // Linux: the devices below a sysfs folder laid out as /sys/bus/usb/devices. Interfaces and
    // devices without a product or manufacturer text are left out.
    static QList<Device> enumerateSysfs(const QString &root);

    // Instance id of a sysfs device: its sysfs name, plus its serial number when it has one,
    // reduced to characters that are safe as a settings group name (never "/" or "\").
    static QString sysfsInstanceId(const QString &sysfsName, const QString &serial);

    // Tests replace the system's list (std::nullopt in the list means "the query fails");
    // clearInjectedDevices goes back to the system.
    static void injectDevices(const std::optional<QList<Device>> &devices);
    static void clearInjectedDevices();
};

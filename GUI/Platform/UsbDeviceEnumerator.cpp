/*
 * Lists the USB devices present as pairs of a description and an instance id. enumerate first
 * looks for injected devices, which replace the system's; otherwise it asks SetupAPI on Windows
 * and reads sysfs elsewhere, where sysfsInstanceId builds the id. Devices without a readable
 * description are left out. The injected state is shared by all callers and is touched only under
 * injectionMutex.
 */
#include "UsbDeviceEnumerator.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#ifdef Q_OS_WIN
#include <windows.h>

#include <setupapi.h>
#endif

namespace {

// Three states: inactive asks the system, active with a list gives that list, and active without
// one makes enumerate fail.
struct Injection
{
    bool active = false;
    std::optional<QList<UsbDeviceEnumerator::Device>> devices;
};

QMutex injectionMutex;
Injection injection;

QString readAttribute(const QDir &device, const QString &name)
{
    QFile file(device.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // sysfs attributes are one short line; anything longer is not a device text.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

QString safeIdPart(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Non-ASCII letters are replaced too, one underscore for each UTF-16 unit, so "AB 12/3"
        // becomes "AB_12_3".
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                          (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_';
        out += keep ? c : QChar(u'_');
    }
    return out;
}

#ifdef Q_OS_WIN
bool enumerateSetupApi(QList<UsbDeviceEnumerator::Device> &devices)
{
    const HDEVINFO set =
        SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVINFO_DATA data;
    // SetupAPI rejects the structure unless its size is set before the first call.
    data.cbSize = sizeof(SP_DEVINFO_DATA);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &data); ++index) {
        // Zeroed, and offered to the call less one character, so the text ends in a null even if
        // the registry's does not.
        BYTE description[2048] = {};
        if (!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, nullptr, description,
                                               sizeof(description) - sizeof(wchar_t), nullptr))
            continue;
        wchar_t instanceId[200] = {};
        if (!SetupDiGetDeviceInstanceIdW(set, &data, instanceId, 200, nullptr))
            continue;
        devices.append({QString::fromWCharArray(reinterpret_cast<const wchar_t *>(description)),
                        QString::fromWCharArray(instanceId)});
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}
#endif

} // namespace

bool UsbDeviceEnumerator::enumerate(QList<Device> &devices)
{
    {
        // The inner block releases the lock before the system is asked, so a slow scan does not
        // hold up injectDevices or clearInjectedDevices.
        QMutexLocker lock(&injectionMutex);
        if (injection.active) {
            if (!injection.devices)
                return false;
            devices += *injection.devices;
            return true;
        }
    }
#ifdef Q_OS_WIN
    return enumerateSetupApi(devices);
#else
    // A system without a USB bus (a container) simply has no USB devices.
    devices += enumerateSysfs(QStringLiteral("/sys/bus/usb/devices"));
    return true;
#endif
}

QList<UsbDeviceEnumerator::Device> UsbDeviceEnumerator::enumerateSysfs(const QString &root)
{
    QList<Device> devices;
    const QDir dir(root);
    const QStringList names =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        // "1-1:1.0" and the like are the interfaces of a device, not devices.
        if (name.contains(u':'))
            continue;
        const QDir device(dir.filePath(name));
        const QString product = readAttribute(device, QStringLiteral("product"));
        const QString manufacturer = readAttribute(device, QStringLiteral("manufacturer"));
        const QString description = product.isEmpty() ? manufacturer : product;
        if (description.isEmpty())
            continue;
        const QString serial = readAttribute(device, QStringLiteral("serial"));
        devices.append({description, sysfsInstanceId(name, serial)});
    }
    return devices;
}

QString UsbDeviceEnumerator::sysfsInstanceId(const QString &sysfsName, const QString &serial)
{
    // Device "1-1.2" with serial "AB 12" gives "USB-1-1.2-AB_12", and without a serial
    // "USB-1-1.2"; the name keeps two devices with the same serial apart.
    QString id = QStringLiteral("USB-") + safeIdPart(sysfsName);
    if (!serial.isEmpty())
        id += u'-' + safeIdPart(serial);
    return id;
}

void UsbDeviceEnumerator::injectDevices(const std::optional<QList<Device>> &devices)
{
    QMutexLocker lock(&injectionMutex);
    injection.active = true;
    injection.devices = devices;
}

void UsbDeviceEnumerator::clearInjectedDevices()
{
    QMutexLocker lock(&injectionMutex);
    // A fresh Injection is inactive, so the next enumerate asks the system again.
    injection = Injection();
}

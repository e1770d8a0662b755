/*
 * Turns repeated snapshots of the USB devices and serial ports into signals about adapters that
 * came or went. autoDetectInterface starts a snapshot, which static functions build as a fresh map
 * keyed by raw id without touching the object's members. When it is finished, onScanFinished hands
 * it to mergeScan, which updates knownInterfaces, the state that lasts between scans. Nothing here
 * repeats a scan by itself, so changes are noticed only as often as autoDetectInterface is called.
 */
#include "InterfaceDetection.h"

#include "CommLogging.h"
#include "Constants.h"
#include "SerialPort.h"
#include "UsbDeviceEnumerator.h"

#include <QDebug>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Must stay equal to the serial case in displayNameFor, which builds the name from it.
constexpr int serialType = 6;

} // namespace

InterfaceDetection::InterfaceDetection(QObject *parent)
    : QObject(parent)
{
    // Registration lets the struct travel as an argument of queued signals.
    qRegisterMetaType<InterfaceDetection::CommInterface>("InterfaceDetection::CommInterface");
    connect(&watcher, &QFutureWatcherBase::finished, this, &InterfaceDetection::onScanFinished);
}

InterfaceDetection::~InterfaceDetection()
{
    // Detaching comes first so that a finishing scan cannot start a merge on an object being
    // destroyed. The wait then blocks for as long as the running scan still needs.
    disconnect(&watcher, nullptr, this, nullptr);
    watcher.waitForFinished();
}

void InterfaceDetection::autoDetectInterface()
{
    // A request made during a scan is dropped, not queued. Replacing the future now would lose the
    // result of the running scan.
    if (watcher.isRunning())
        return;
    watcher.setFuture(QtConcurrent::run(&InterfaceDetection::detectInterfaces));
}

QMap<QString, InterfaceDetection::CommInterface> InterfaceDetection::detectInterfaces()
{
    QMap<QString, CommInterface> found;
    scanUsbDevices(found);
    // Serial ports come second, so for equal raw ids the serial entry would replace the USB one.
    scanSerialPorts(found);
    return found;
}

void InterfaceDetection::scanUsbDevices(QMap<QString, CommInterface> &found)
{
    QList<UsbDeviceEnumerator::Device> devices;
    if (!UsbDeviceEnumerator::enumerate(devices)) {
        qCDebug(lcComm) << "Failed to get device info set. \n";
        return;
    }
    for (const UsbDeviceEnumerator::Device &device : std::as_const(devices)) {
        if (device.description.isEmpty())
            continue;
        const int type = matchInterfaceType(device.description);
        if (type == 0 || device.instanceId.isEmpty())
            continue;
        const QString name = displayNameFor(device.instanceId, type);
        // Name and base name start out equal; mergeScan sets the final, possibly numbered, name.
        found.insert(device.instanceId, {name, device.instanceId, name, type, Present});
    }
}

void InterfaceDetection::scanSerialPorts(QMap<QString, CommInterface> &found)
{
    auto add = [&found](const QString &rawId) {
        if (rawId.isEmpty())
            return;
        const QString name = displayNameFor(rawId, serialType);
        // The map holds one entry per raw id, so a port both listed by the system and named in the
        // variable appears once.
        found.insert(rawId, {name, rawId, name, serialType, Present});
    };
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        add(SerialPort::rawIdForDevicePath(info.portName()));
    // Devices the system listing misses (pseudo-terminals); listed only while they exist.
    const QString extra = qEnvironmentVariable("QUAYSIGHT_EXTRA_SERIAL_PORTS");
    // Paths are separated by colons and empty parts are skipped: "/dev/pts/3::/dev/pts/4" gives
    // two paths.
    for (const QString &path : extra.split(u':', Qt::SkipEmptyParts)) {
        if (QFileInfo::exists(path))
            add(SerialPort::rawIdForDevicePath(path));
    }
}

int InterfaceDetection::matchInterfaceType(const QString &description)
{
    const QString lower = description.toLower();
    for (auto it = Constants::interfaceTypeNames.cbegin();
         it != Constants::interfaceTypeNames.cend(); ++it) {
        // The first contained name wins, so the table's order decides when a description contains
        // several.
        if (lower.contains(it.value().toLower()))
            return it.key();
    }
    return 0;
}

QString InterfaceDetection::displayNameFor(const QString &rawId, int type)
{
    // Adapters of one USB kind share a base name, which uniqueName later numbers. A serial name
    // includes its raw id, so COM3 becomes "Serial | COM3".
    switch (type) {
    case 2:
        return QStringLiteral("PCAN-USB");
    case 3:
        return QStringLiteral("CANdo");
    case 4:
        return QStringLiteral("NI CAN-USB 8473");
    case 5:
        return QStringLiteral("NI CAN-USB 8502");
    case 6:
        return QStringLiteral("Serial | %1").arg(rawId);
    case 7:
        return QStringLiteral("UDP");
    default:
        return rawId;
    }
}

void InterfaceDetection::onScanFinished()
{
    lastScan = watcher.result();
    mergeScan();
    // Counts completed merges, including those that changed nothing, and rises only after the
    // signals of the merge have been emitted.
    ++merges;
}

void InterfaceDetection::mergeScan()
{
    // Removals are handled before additions so that a name is free again within the same scan: if
    // one PCAN-USB is swapped for another, the new one is named "PCAN-USB", not "PCAN-USB 2".
    for (auto it = knownInterfaces.begin(); it != knownInterfaces.end();) {
        if (lastScan.contains(it.key())) {
            ++it;
        } else if (it->state == Removed) {
            // Second miss in a row: the removal was announced on the first, so the entry goes
            // silently.
            it = knownInterfaces.erase(it);
        } else {
            it->state = Removed;
            // The copy is made and the iterator advanced before the signal, so the loop does not
            // rely on this entry while receivers run.
            const CommInterface removed = *it;
            ++it;
            emit interfaceDisconnected(removed);
        }
    }

    for (auto it = lastScan.cbegin(); it != lastScan.cend(); ++it) {
        CommInterface copy = it.value();
        const auto known = knownInterfaces.constFind(copy.id);
        if (known != knownInterfaces.cend() && known->state != Removed) {
            copy.state = Present;
            // The scan knows only the base name; without this line "PCAN-USB 2" would turn back
            // into "PCAN-USB" on the next scan.
            copy.name = known->name;
            knownInterfaces.insert(copy.id, copy);
        } else {
            // New, or back after one missed scan: its removal has been announced and the
            // interface dropped, so it must be announced again to become usable.
            copy.state = Added;
            // The name is chosen before the insert. A returning adapter's old entry is still
            // marked removed, so it does not block its own former name.
            copy.name = uniqueName(copy.baseName);
            knownInterfaces.insert(copy.id, copy);
            emit interfaceConnected(copy);
        }
    }
}

QString InterfaceDetection::uniqueName(const QString &baseName) const
{
    QSet<QString> taken;
    for (const CommInterface &entry : knownInterfaces) {
        if (entry.state != Removed && entry.baseName == baseName)
            taken.insert(entry.name);
    }
    if (!taken.contains(baseName))
        return baseName;
    // Picks the lowest free number: with "PCAN-USB" and "PCAN-USB 3" present, n = 2 gives
    // "PCAN-USB 2". The loop ends because the set of taken names is finite.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 %2").arg(baseName, QString::number(n));
        if (!taken.contains(candidate))
            return candidate;
    }
}

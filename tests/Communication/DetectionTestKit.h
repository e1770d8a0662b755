#pragma once

#include "InterfaceDetection.h"
#include "UsbDeviceEnumerator.h"

#include <QtTest/QtTest>

// Shared by the detection and adapter manager tests: a USB device list injected in place of the
// system's, and a way to run one complete scan (thread-pool scan plus merge).
namespace DetectionTestKit {

inline UsbDeviceEnumerator::Device pcan(const QString &id)
{
    return {QStringLiteral("PEAK-System PCAN-USB"), id};
}

inline void setUsbDevices(const QList<UsbDeviceEnumerator::Device> &devices)
{
    UsbDeviceEnumerator::injectDevices(devices);
}

// Starts a scan and waits until its result is merged.
inline bool runScan(InterfaceDetection &detection, int timeoutMs = 10000)
{
    const int before = detection.mergeCount();
    detection.autoDetectInterface();
    return QTest::qWaitFor([&] { return detection.mergeCount() > before; }, timeoutMs);
}

// Waits for the next merge made by someone else's timer.
inline bool waitForMerge(const InterfaceDetection &detection, int timeoutMs = 10000)
{
    const int before = detection.mergeCount();
    return QTest::qWaitFor([&] { return detection.mergeCount() > before; }, timeoutMs);
}

// Only the records of the given raw ids: the system's own serial ports may show up in any scan.
inline QList<InterfaceDetection::CommInterface> recordsFor(const QSignalSpy &spy,
                                                           const QStringList &ids)
{
    QList<InterfaceDetection::CommInterface> out;
    for (const QList<QVariant> &args : spy) {
        const auto record = args.at(0).value<InterfaceDetection::CommInterface>();
        if (ids.contains(record.id))
            out.append(record);
    }
    return out;
}

} // namespace DetectionTestKit

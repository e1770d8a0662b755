#pragma once

// What a port does when its adapter double starts failing every receive, as an unplugged adapter
// would: no vendor documents a receive status that means "removed", so the port stays up and
// leaves the verdict to the adapter detection scan.

#include "CanPortRig.h"

#include <QSignalSpy>
#include <QtTest>

namespace CanPortRig {

inline void unplugLeavesThePortToDetection(CommInterfaceBase &port, Bus &bus,
                                           const QString &participant)
{
    QSignalSpy lost(&port, &CommInterfaceBase::interfaceLost);
    QVERIFY(bus.setUnplugged(participant, true));
    QTest::qWait(300);
    QCOMPARE(lost.count(), 0);
    QVERIFY(!port.isShuttingDown());
}

} // namespace CanPortRig

// A PCAN adapter that stays listed while its handle fails, in the middle of a node's initial
// scan, through the hub: it is polled at a calm pace for as long as the fault lasts, not in a
// busy loop; the fault is told once each way; the scan reads what it missed once the adapter
// works and names only the register the node never answers. The PCAN double on the virtual CAN
// bus with the node simulator on it.
#include "HubTestKit.h"

#include "NodeSimulator.h"
#include "NodesThread.h"
#include "RegisterPollList.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

using namespace HubTestKit;

namespace {

constexpr quint8 nodeAddress = 5;
const quint32 nodeHw = hwWord(5002, 1);
constexpr quint32 nodeFw = 0x00020003;
constexpr quint32 nodeBuild = 41;
constexpr quint8 unansweredRegister = 0x28;

// CPU time this process has used, every thread together.
qint64 processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

class TestHubAdapterFault : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }
    void failingAdapterInTheMiddleOfAScan();
};

void TestHubAdapterFault::failingAdapterInTheMiddleOfAScan()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qcan-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString bus = dir.path() + QStringLiteral("/bus");
    qputenv("QUAYSIGHT_VCAN_BUS", bus.toUtf8());
    qputenv("QUAYSIGHT_CAN_LIBRARY_DIR", QByteArrayLiteral(CAN_DOUBLES_DIR));
    qputenv("QUAYSIGHT_PCAN_CHANNELS", "1");

    Log log;
    DialogAnswerer boxes;
    HubFixture fx;
    const QString rawId = QStringLiteral("USB-1-1-A");
    UsbDeviceEnumerator::injectDevices(
        QList<UsbDeviceEnumerator::Device>{{QStringLiteral("PEAK-System PCAN-USB"), rawId}});
    SerialBusSettings *settings = fx.addSettings(rawId, 2, QStringLiteral("PCAN-USB"));
    settings->setBaudRate(500000);
    NodeSimulator sim;
    QList<quint16> registers;
    NodeSimulator::Node &node = sim.addNode(nodeAddress, nodeHw, nodeFw, nodeBuild);
    for (quint16 reg = 0x10; reg < 0x30; ++reg) {
        registers << reg;
        node.registers.insert(quint8(reg), 700 + reg);
    }
    node.unansweredReads = {unansweredRegister};
    sim.setPeriodic(nodeAddress, 100, {0x40});
    QVERIFY(sim.openCan(bus));
    QVERIFY(writeReglist(fx.reglists, nodeHw, nodeFw, nodeBuild, registers));
    NodesThread nodes(sim);

    // The fault comes once the scan has read a few registers.
    const QPointer<OnlineDatabase> session = scanUnderWay(fx, rawId, nodeAddress, 0x13);
    QVERIFY(session);
    VLMQuaysight *keeper = fx.hub->nodeKeeper(rawId);
    QSignalSpy scanned(session->pollList, &RegisterPollList::initialScanComplete);

    const QString failed = bus + QStringLiteral("/pcan-51.failed");
    const QString fault = QStringLiteral("failed, status 0x1400 PCAN double: Hardware handle is "
                                         "invalid");
    const QString works = QStringLiteral("PCanPort: USB-1-1-A: the adapter works again");
    QVERIFY(QFile(failed).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(fault), 1, 10000);
    // The fault lasts: the program waits on the adapter rather than spin on it. A busy loop
    // takes a whole core, 100 % of the time; the program's own work here, a few per cent (a
    // sanitized build some times that).
    QElapsedTimer wall;
    wall.start();
    const qint64 cpuBefore = processCpuMs();
    QTest::qWait(4000);
    const qint64 cpuMs = processCpuMs() - cpuBefore;
    const qint64 wallMs = wall.elapsed();
    qInfo("CPU time with the adapter failing: %lld ms in %lld ms", cpuMs, wallMs);
    QVERIFY2(cpuMs * 2 < wallMs, qPrintable(QStringLiteral("%1 ms of CPU in %2 ms")
                                                 .arg(cpuMs)
                                                 .arg(wallMs)));
    // Long enough for the node, unheard, to be called away.
    QTRY_VERIFY_WITH_TIMEOUT(!fx.window->findNodeRow(rawId, nodeAddress), 15000);
    QVERIFY(QFile::remove(failed));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(works), 1, 10000);
    // One line each way.
    QCOMPARE(log.count(fault), 1);

    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 30000);
    expectOnlyUnansweredNamed(log, keeper, nodeAddress, registers, unansweredRegister);
    fx.hub->onAboutToQuit();
}

QUAYSIGHT_TEST_MAIN(TestHubAdapterFault)
#include "tst_hubadapterfault.moc"

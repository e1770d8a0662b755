// An NI-CAN interface whose bridge program exits: the hub shows why, releases what waited on
// the interface, and switching the interface on again builds a new port through the adapter
// manager, without an unplug and replug. Real Ferrylink, the NI-CAN double, a node on the
// virtual CAN bus.
#include "HubTestKit.h"

#include "CanBridgeClient.h"
#include "NodeSimulator.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "RegisterRecord.h"
#include "VLMQuaysight.h"
#include "VarTreeModel.h"
#include "VirtualCanBus.h"
#include "WorkerController.h"

#include <QDirIterator>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

using namespace HubTestKit;

namespace {

const QString adapterId = QStringLiteral("USB-VID_3923-PID_7150-01A2B3C4");
const QString adapterName = QStringLiteral("NI CAN-USB 8473");
constexpr quint8 nodeAddress = 7;
const quint32 nodeHw = hwWord(5002, 1);
constexpr quint32 nodeFw = 0x00010002;
constexpr quint32 nodeBuild = 9;

// The Ferrylink processes this test process started.
QList<qint64> bridgeProcesses()
{
    QList<qint64> found;
    const qint64 self = QCoreApplication::applicationPid();
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool isPid = false;
        const qint64 pid = it.fileName().toLongLong(&isPid);
        QFile stat(it.filePath() + QStringLiteral("/stat"));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        const qsizetype open = line.indexOf(u'(');
        const qsizetype close = line.lastIndexOf(u')');
        if (open < 0 || close < open)
            continue;
        const QStringList rest = line.mid(close + 2).split(u' ');
        if (line.mid(open + 1, close - open - 1) == QLatin1String("Ferrylink") && rest.size() > 1 &&
            rest[1].toLongLong() == self && rest[0] != QLatin1String("Z"))
            found << pid;
    }
    return found;
}

bool nodeOnline(VLMQuaysight *keeper, quint16 address, quint32 value)
{
    OnlineDatabase *session = keeper ? keeper->findSession(nodeAddress) : nullptr;
    const RegisterRecord *record =
        session && session->model ? session->model->registerAt(address) : nullptr;
    return record && record->hasValue && record->value == value;
}

} // namespace

class TestHubPortFailure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }
    void failedBridgeIsRebuiltWhenSwitchedOnAgain();
};

void TestHubPortFailure::failedBridgeIsRebuiltWhenSwitchedOnAgain()
{
    QTemporaryDir busDir(QDir::tempPath() + QStringLiteral("/qhub-XXXXXX"));
    QVERIFY(busDir.isValid());
    const QString bus = busDir.path() + QStringLiteral("/bus");
    qputenv(VirtualCanBus::environmentVariable, bus.toUtf8());
    qputenv("QUAYSIGHT_CAN_LIBRARY_DIR", CAN_DOUBLES_DIR);
    qputenv(CanBridgeClient::programFolderVariable, FERRYLINK_DIR);
    qputenv("QUAYSIGHT_FERRYLINK_PIPE", (busDir.path() + QStringLiteral("/pipe")).toUtf8());

    Log log;
    DialogAnswerer boxes;
    HubFixture fx;
    NodeSimulator sim;
    QVERIFY(sim.openCan(bus));
    sim.addNode(nodeAddress, nodeHw, nodeFw, nodeBuild).registers.insert(0x10, 555);
    QVERIFY(writeReglist(fx.reglists, nodeHw, nodeFw, nodeBuild, {0x10}));
    UsbDeviceEnumerator::injectDevices(QList<UsbDeviceEnumerator::Device>{
        {QStringLiteral("National Instruments NI USB-8473 High-Speed CAN"), adapterId}});
    SerialBusSettings *settings = fx.addSettings(adapterId, 4, adapterName);
    settings->setBaudRate(500000);
    // The adapter answers nothing at first: the bridge gives up and exits with code 1.
    QVERIFY(VirtualCanBus::setUnplugged(bus.toStdString(), "nican-CAN0", true));

    fx.start();
    QTRY_VERIFY_WITH_TIMEOUT(fx.interfaceRow(adapterId), 5000);
    QPointer<VLMQuaysight> keeper = fx.hub->nodeKeeper(adapterId);
    QVERIFY(keeper);
    QVERIFY(fx.flipSwitch(adapterId));
    QTRY_VERIFY(settings->connected);

    // The port fails: the reason is shown and the interface is shown switched off.
    QTRY_VERIFY_WITH_TIMEOUT(fx.hub->portFailed(adapterId), 20000);
    const QString exitReason = QStringLiteral("Ferrylink.exe exited with code 1");
    QCOMPARE(fx.hub->portFailure(adapterId), exitReason);
    QVERIFY(!fx.hub->worker(adapterId));
    QVERIFY(!fx.hub->interfaceThread(adapterId));
    QVERIFY(fx.interfaceRow(adapterId)); // the adapter is still there
    QTRY_VERIFY(!fx.isSwitchedOn(adapterId));
    QVERIFY(!settings->connected);
    QTRY_COMPARE(boxes.count(exitReason), 1);
    QVERIFY(fx.window->statusBar()->currentMessage().contains(exitReason));
    QCOMPARE(fx.hub->nodeKeeper(adapterId), keeper.data());

    // A write nobody can deliver now still ends, as failed, for its sender.
    QSignalSpy finalized(keeper.data(), &VLMQuaysight::writeFinalized);
    Message write;
    write.dest = nodeAddress;
    write.len = 11;
    write.cmd = Message::writeVerify;
    write.reg = 0x10;
    write.setValue32(1);
    keeper->onPageWrite(write);
    QCOMPARE(keeper->outstandingWriteCount(), 1);
    QTRY_COMPARE(finalized.count(), 1);
    QCOMPARE(finalized.first().at(0).toUInt(), uint(nodeAddress));
    QCOMPARE(finalized.first().at(2).toBool(), false);
    QCOMPARE(keeper->outstandingWriteCount(), 0);

    // Plugged in properly and switched on again: a new port, no replug needed.
    QVERIFY(VirtualCanBus::setUnplugged(bus.toStdString(), "nican-CAN0", false));
    QVERIFY(fx.flipSwitch(adapterId));
    QTRY_VERIFY(fx.hub->worker(adapterId));
    QVERIFY(!fx.hub->portFailed(adapterId));
    QCOMPARE(fx.hub->interfaceThread(adapterId)->objectName(), adapterId);
    QCOMPARE(log.count(QStringLiteral("Communication: rebuilding the port of ") + adapterId), 1);
    QVERIFY(fx.window->statusBar()->currentMessage().contains(exitReason));
    QTRY_VERIFY_WITH_TIMEOUT(fx.window->findNodeRow(adapterId, nodeAddress), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(nodeOnline(keeper, 0x10, 555), 15000);
    QVERIFY(fx.isSwitchedOn(adapterId));
    QPointer<VLMNodeBase> page = keeper->findPage(nodeAddress);
    QVERIFY(page && page->isOnline());

    // The bridge dies under a working interface: the node greys, and comes back on switch-on.
    const QList<qint64> bridges = bridgeProcesses();
    QCOMPARE(bridges.size(), 1);
    QPointer<WorkerController> failedWorker = fx.hub->worker(adapterId);
    ::kill(pid_t(bridges.first()), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(fx.hub->portFailed(adapterId), 10000);
    QVERIFY(fx.hub->portFailure(adapterId).startsWith(QStringLiteral("Ferrylink.exe")));
    QTRY_VERIFY(!failedWorker); // deleted once its thread ended
    QTRY_VERIFY(!fx.isSwitchedOn(adapterId));
    QVERIFY(page && !page->isOnline());

    sim.node(nodeAddress)->registers.insert(0x10, 556);
    keeper->findSession(nodeAddress)->pollList->addAddress(0x10);
    QVERIFY(fx.flipSwitch(adapterId));
    QTRY_VERIFY_WITH_TIMEOUT(page && page->isOnline(), 15000);
    QCOMPARE(keeper->findPage(nodeAddress), page.data());
    QTRY_VERIFY_WITH_TIMEOUT(nodeOnline(keeper, 0x10, 556), 15000);

    fx.hub->onAboutToQuit();
    QVERIFY(fx.hub->runningInterfaces().isEmpty());
    QCOMPARE(Communication::threadsLeftRunning(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(bridgeProcesses().isEmpty(), 5000);
}

QUAYSIGHT_TEST_MAIN(TestHubPortFailure)
#include "tst_hubportfailure.moc"

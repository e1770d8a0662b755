// An interface taken away and given back while switched on (the UDP interface disabled and
// enabled again, as an adapter unplugged and plugged in), the tool windows on switching off, and
// the relays between node keeper and sidebar.
#include "HubTestKit.h"

#include "BusToolsLogging.h"
#include "CommLogging.h"
#include "CommandScriptWindow.h"
#include "CustomMessages.h"
#include "DatabaseLogging.h"
#include "MessageMonitorWindow.h"
#include "NodeSimulator.h"
#include "NodesLogging.h"
#include "ShellLogging.h"
#include "VLMQuaysight.h"
#include "WorkerController.h"

#include <QTableView>
#include <QThread>

using namespace HubTestKit;

namespace {

constexpr quint8 nodeAddress = 12;
const quint32 nodeHw = hwWord(5001, 2); // a motor controller
constexpr quint32 nodeFw = 0x00030001;
constexpr quint32 nodeBuild = 3;

int monitorRowCount(MessageMonitorWindow *monitor)
{
    auto *table = monitor ? monitor->findChild<QTableView *>() : nullptr;
    return table && table->model() ? table->model()->rowCount() : -1;
}

} // namespace

class TestHubLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }
    void logCategories_data();
    void logCategories();
    void unplugAndReplugOfASwitchedOnInterface();
};

void TestHubLifecycle::logCategories_data()
{
    QTest::addColumn<const QLoggingCategory *>("category");
    QTest::addColumn<QString>("name");
    QTest::newRow("communication") << &lcComm() << "vlm.comm";
    QTest::newRow("database") << &lcDb() << "vlm.db";
    QTest::newRow("shell") << &lcShell() << "vlm.shell";
    QTest::newRow("nodes") << &lcNodes() << "vlm.nodes";
    QTest::newRow("bus tools") << &lcBusTools() << "vlm.bustools";
}

// Each subsystem logs under its own name, so that QT_LOGGING_RULES can pick it; debug lines are
// off until a rule turns them on.
void TestHubLifecycle::logCategories()
{
    QFETCH(const QLoggingCategory *, category);
    QFETCH(QString, name);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(QString::fromLatin1(category->categoryName()), name);
    QVERIFY(category->isWarningEnabled() && category->isInfoEnabled());
    QVERIFY(!category->isDebugEnabled());
    QLoggingCategory::setFilterRules(name + QStringLiteral(".debug=true"));
    QVERIFY(category->isDebugEnabled());
    QLoggingCategory::setFilterRules(QString());
}

void TestHubLifecycle::unplugAndReplugOfASwitchedOnInterface()
{
    Log log;
    DialogAnswerer boxes;
    HubFixture fx;
    NodeSimulator sim;
    const quint16 programPort = freeUdpPort();
    QVERIFY(sim.listenUdp(0, programPort));
    sim.addNode(nodeAddress, nodeHw, nodeFw, nodeBuild);
    QVERIFY(writeReglist(fx.reglists, nodeHw, nodeFw, nodeBuild, {0x10}));
    SerialBusSettings *udp = fx.addSettings(QStringLiteral("UDP"), 7, QStringLiteral("UDP"));
    udp->setRxPort(programPort);
    udp->setTxPort(sim.udpListenPort());
    fx.start();

    // Enabling UDP in the settings adds the interface.
    QSignalSpy added(fx.hub, &Communication::interfaceAdded);
    CommunicationSettings::instance()->enableUdp = true;
    emit CommunicationSettings::instance()->enableUdpChanged(true);
    QTRY_VERIFY(fx.interfaceRow(QStringLiteral("UDP")));
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.first(), (QVariantList{QStringLiteral("UDP"), QStringLiteral("UDP")}));

    QVERIFY(fx.flipSwitch(QStringLiteral("UDP")));
    QTRY_VERIFY_WITH_TIMEOUT(fx.window->findNodeRow(QStringLiteral("UDP"), nodeAddress), 10000);
    QPointer<VLMQuaysight> keeper = fx.hub->nodeKeeper(QStringLiteral("UDP"));
    QTRY_VERIFY_WITH_TIMEOUT(keeper->findPage(nodeAddress), 10000);
    QPointer<VLMNodeBase> page = keeper->findPage(nodeAddress);
    QTRY_VERIFY(page->isOnline());

    // The serial number a node reports reaches its sidebar row.
    Message serial;
    serial.src = nodeAddress;
    serial.len = 11;
    serial.cmd = Message::readRegResp;
    serial.reg = 224;
    serial.payload[0] = 0x78;
    serial.payload[1] = 0x56;
    serial.payload[2] = 0x34;
    serial.payload[3] = 0x12;
    emit keeper->readSerialNumber(serial);
    QCOMPARE(fx.window->findNodeRow(QStringLiteral("UDP"), nodeAddress)
                 ->data(0, MainWindow::SerialNumberRole)
                 .toUInt(),
             305419896u);

    emit fx.window->openMessageMonitor(QStringLiteral("UDP"));
    emit fx.window->openCustomMessages(QStringLiteral("UDP"));
    QPointer<MessageMonitorWindow> monitor = fx.hub->messageMonitor(QStringLiteral("UDP"));
    QPointer<CustomMessages> custom = fx.hub->customMessages(QStringLiteral("UDP"));
    QPointer<CommandScriptWindow> script = fx.hub->scriptWindow(QStringLiteral("UDP"));
    QTRY_VERIFY(monitorRowCount(monitor) > 0);
    QPointer<WorkerController> worker = fx.hub->worker(QStringLiteral("UDP"));
    QPointer<QThread> thread = fx.hub->interfaceThread(QStringLiteral("UDP"));

    // Unplugged: the interface is torn down before its row and the notice go.
    QStringList atRemoval;
    connect(fx.hub, &Communication::interfaceRemoved, this, [&](const QString &rawId) {
        atRemoval << rawId << (fx.hub->worker(rawId) ? QStringLiteral("worker") : QString())
                  << (fx.interfaceRow(rawId) ? QStringLiteral("row") : QString());
    });
    CommunicationSettings::instance()->enableUdp = false;
    emit CommunicationSettings::instance()->enableUdpChanged(false);
    QCOMPARE(atRemoval, (QStringList{QStringLiteral("UDP"), QString(), QString()}));
    QCOMPARE(log.count(QStringLiteral("Communication: interface lost (unplugged) UDP")), 1);
    QVERIFY(!fx.interfaceRow(QStringLiteral("UDP")));
    QTRY_VERIFY(!monitor && !custom && !script);
    QTRY_VERIFY(!worker && !thread);
    QCOMPARE(fx.hub->nodeKeeper(QStringLiteral("UDP")), keeper.data()); // it stays, its node grey
    QVERIFY(page && !page->isOnline());
    QVERIFY(udp->connected); // so the interface is switched on again when it returns

    // Back: reattached to the grey node and switched on without the user.
    CommunicationSettings::instance()->enableUdp = true;
    emit CommunicationSettings::instance()->enableUdpChanged(true);
    QTRY_VERIFY(fx.interfaceRow(QStringLiteral("UDP")));
    QCOMPARE(log.count(QStringLiteral("Communication: interface UDP back -- reattaching to its "
                                      "existing (greyed) nodes")),
             1);
    QCOMPARE(log.count(QStringLiteral("Communication: UDP was open before -- auto-connecting")), 1);
    QTRY_VERIFY(fx.isSwitchedOn(QStringLiteral("UDP")));
    QCOMPARE(fx.hub->nodeKeeper(QStringLiteral("UDP")), keeper.data());
    QTRY_VERIFY_WITH_TIMEOUT(page && page->isOnline(), 10000);
    QCOMPARE(keeper->findPage(nodeAddress), page.data());
    monitor = fx.hub->messageMonitor(QStringLiteral("UDP"));
    custom = fx.hub->customMessages(QStringLiteral("UDP"));
    script = fx.hub->scriptWindow(QStringLiteral("UDP"));
    QVERIFY(monitor && custom && script);
    QVERIFY(!monitor->isVisible());

    // Switching off hides custom messages and script, not the monitor; on again reopens none.
    fx.hub->showMessageMonitor(QStringLiteral("UDP"));
    fx.hub->showCustomMessages(QStringLiteral("UDP"));
    fx.hub->showScript(QStringLiteral("UDP"));
    QVERIFY(fx.flipSwitch(QStringLiteral("UDP")));
    QTRY_VERIFY(!custom->isVisible());
    QVERIFY(!script->isVisible());
    QVERIFY(monitor->isVisible());
    QVERIFY(fx.flipSwitch(QStringLiteral("UDP")));
    QTRY_VERIFY_WITH_TIMEOUT(fx.window->findNodeRow(QStringLiteral("UDP"), nodeAddress), 10000);
    QVERIFY(!custom->isVisible());
    QVERIFY(!script->isVisible());

    // Unplugging while quitting does nothing; the quit stops the interface.
    fx.hub->onAboutToQuit();
    CommunicationSettings::instance()->enableUdp = false;
    emit CommunicationSettings::instance()->enableUdpChanged(false);
    QCOMPARE(log.count(QStringLiteral("Communication: interface lost (unplugged)")), 1);
    QVERIFY(fx.hub->runningInterfaces().isEmpty());
    QVERIFY(!keeper);
    QCOMPARE(boxes.seen, QStringList());
}

QUAYSIGHT_TEST_MAIN(TestHubLifecycle)
#include "tst_hublifecycle.moc"

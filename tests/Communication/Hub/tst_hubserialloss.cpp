// A serial interface whose far end closes and opens again, twice, as a USB serial adapter
// unplugged and plugged in: one line each way per outage, the box that told the loss closes when
// the port is back, and the node returns. The first outage comes in the middle of the node's
// initial scan, which reads what it missed once the node is back and names only the register the
// node never answers. socat's pty pair under fixed names, the node simulator on the far end.
#include "HubTestKit.h"

#include "NodeSimulator.h"
#include "NodesThread.h"
#include "RegisterPollList.h"
#include "SerialPort.h"
#include "SocatPtyPair.h"

#include <QMessageBox>
#include <QTemporaryDir>

using namespace HubTestKit;

namespace {

constexpr quint8 nodeAddress = 5;
const quint32 nodeHw = hwWord(5002, 1);
constexpr quint32 nodeFw = 0x00020003;
constexpr quint32 nodeBuild = 41;
constexpr quint8 unansweredRegister = 0x24;

// Notes the message boxes the program opens and when each closes; one left open longer than
// the test can wait is closed here, so the test ends and fails rather than hangs.
class BoxWatch : public QObject
{
public:
    BoxWatch()
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
        clock.start();
    }
    struct Seen
    {
        QString text;
        qint64 openedMs = -1;
        qint64 closedMs = -1;
        bool closedHere = false;
    };
    QList<Seen> seen;
    QElapsedTimer clock;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A box closed by its own exec is gone by now: the pointer alone does not tell it.
        if (open && (!current || current != box)) {
            seen.last().closedMs = clock.elapsed();
            current = nullptr;
            open = false;
        }
        if (box && !open) {
            current = box;
            open = true;
            seen.append({box->text(), clock.elapsed()});
        }
        if (open && current && clock.elapsed() - seen.last().openedMs > 30000) {
            seen.last().closedHere = true;
            current->reject();
        }
    }
    QTimer timer;
    QPointer<QMessageBox> current;
    bool open = false;
};

} // namespace

class TestHubSerialLoss : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }
    void farEndClosesAndOpensAgain();
};

void TestHubSerialLoss::farEndClosesAndOpensAgain()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qserial-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString ours = dir.path() + QStringLiteral("/ttyQS0");
    const QString theirs = dir.path() + QStringLiteral("/ttyQS1");
    qputenv("QUAYSIGHT_EXTRA_SERIAL_PORTS", ours.toUtf8());
    const QString rawId = SerialPort::rawIdForDevicePath(ours);
    SocatPtyPair cable;
    cable.setLinks(ours, theirs);
    QVERIFY2(cable.start(), qPrintable(cable.errorString()));

    Log log;
    BoxWatch boxes;
    HubFixture fx;
    NodeSimulator sim;
    QList<quint16> registers;
    NodeSimulator::Node &node = sim.addNode(nodeAddress, nodeHw, nodeFw, nodeBuild);
    for (quint16 reg = 0x10; reg < 0x30; ++reg) {
        registers << reg;
        node.registers.insert(quint8(reg), 500 + reg);
    }
    node.unansweredReads = {unansweredRegister};
    sim.setPeriodic(nodeAddress, 200, {0x10});
    QVERIFY(sim.openSerial(theirs, 115200));
    QVERIFY(writeReglist(fx.reglists, nodeHw, nodeFw, nodeBuild, registers));
    SerialBusSettings *settings = fx.addSettings(rawId, 6, QStringLiteral("COM-Q"));
    settings->setBaudRate(115200);
    settings->setEnableBroadcast(false);

    // The node answers whatever the program's window is doing, as a real one does.
    NodesThread nodes(sim);
    // The first outage comes once the scan has read a few registers.
    const QPointer<OnlineDatabase> session = scanUnderWay(fx, rawId, nodeAddress, 0x13);
    QVERIFY(session);
    VLMQuaysight *keeper = fx.hub->nodeKeeper(rawId);
    QSignalSpy scanned(session->pollList, &RegisterPollList::initialScanComplete);

    const QString lost = QStringLiteral("The connection was lost");
    const QString back = QStringLiteral("its port is back and opens again");
    for (int outage = 1; outage <= 2; ++outage) {
        nodes.run([&] { sim.closeTransports(); });
        cable.stop();
        // Back on a timer: the box that tells the loss runs its own event loop meanwhile.
        bool restarted = false;
        QTimer::singleShot(3000, this, [&] {
            restarted = cable.start();
            if (restarted)
                nodes.run([&] { restarted = sim.openSerial(theirs, 115200); });
        });
        QTRY_COMPARE_WITH_TIMEOUT(log.count(back), outage, 25000);
        QVERIFY2(restarted, qPrintable(cable.errorString()));
        QCOMPARE(log.count(lost), outage);
        QTRY_VERIFY_WITH_TIMEOUT(fx.window->findNodeRow(rawId, nodeAddress), 15000);
    }
    QTest::qWait(500);
    QCOMPARE(log.count(lost), 2);
    QCOMPARE(log.count(back), 2);
    // The box that told the first loss (the second is not shown again so soon) closed when the
    // port was back.
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen.first().text.contains(lost));
    QVERIFY(boxes.seen.first().closedMs >= 0);
    QVERIFY(!boxes.seen.first().closedHere);
    // The scan ended once, and names only what the node never answers; what it answered is not
    // said to be unanswered.
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 30000);
    expectOnlyUnansweredNamed(log, keeper, nodeAddress, registers, unansweredRegister);
    QCOMPARE(log.count(QStringLiteral("does not answer")), 0);
    fx.hub->onAboutToQuit();
}

QUAYSIGHT_TEST_MAIN(TestHubSerialLoss)
#include "tst_hubserialloss.moc"

// The oscilloscope of a node on UDP: the node simulator playing the node's on-board recorder, the
// real port and worker on their interface thread, the node-session manager with its write gate,
// and the panel as the node page's "Oscilloscope" entry opens it. Ticks, the signal limit, a
// triggered upload of 18 channels, an upload cut off, one the node starts unasked, another
// node's samples and samples for another program; an upload the program's own socket dropped
// datagrams of, and one whose socket overflowed at its end and that the node then extends.
#include "TestEnvironment.h"

#include "AppHooks.h"
#include "NodeHubRig.h"
#include "NodeTestKit.h"
#include "NodeWrites.h"
#include "OnlineDatabase.h"
#include "OscilloscopeOpeners.h"
#include "OscilloscopePanel.h"
#include "OscilloscopeWidget.h"
#include "RegisterPollList.h"
#include "ScopeChannelTables.h"
#include "ScopeTestKit.h"
#include "UDPport.h"
#include "VarTreeModel.h"

#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace NodeTestKit;
using namespace ScopeTestKit;

namespace {

constexpr quint8 nodeId = 5;
constexpr quint8 selectRegister = 0x30;
constexpr quint8 triggerRegister = 0x31;

// Requests of the program to the node: command and register.
// Requests of one kind for one register; a write sent again while its confirmation was late
// counts once.
int requests(const HubRig &rig, quint8 cmd, quint8 reg)
{
    return int(NodeWrites::writesTo(rig.sim, nodeId, reg, cmd).size());
}

// What the kernel says of the UDP socket bound to a local port: the datagrams waiting in its
// receive queue (bytes) and those it dropped; -1 for both when there is no such socket.
struct KernelSocket
{
    qint64 queued = -1;
    qint64 drops = -1;
};

KernelSocket kernelSocket(quint16 localPort)
{
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        file.readLine(); // header
        while (!file.atEnd()) {
            const QList<QByteArray> f = file.readLine().simplified().split(' ');
            // sl local rem st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ref ptr drops
            if (f.size() < 13)
                continue;
            const QList<QByteArray> local = f.at(1).split(':');
            if (local.size() != 2 || local.at(1).toUInt(nullptr, 16) != localPort)
                continue;
            return {f.at(4).split(':').value(1).toLongLong(nullptr, 16), f.last().toLongLong()};
        }
    }
    return {};
}

// Opens the oscilloscope of a node on UDP whose upload the test plays itself.
OscilloscopePanel *openPanel(HubRig &rig, const QString &name)
{
    const QString folder = reglistFolder(name);
    if (!ReglistFixture::write(
            folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
            ScopeTestKit::scopeRegisters(allTableFields(), QStringLiteral("Manual trigger-0x1[]"),
                                         selectRegister, triggerRegister)))
        return nullptr;
    rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 12345);
    if (!rig.start(folder, TestEnvironment::makeFolder(name + QStringLiteral("logs"))))
        return nullptr;
    if (!rig.awaitScanned(nodeId))
        return nullptr;
    rig.manager->openOscilloscope(nodeId, rig.manager->findPage(nodeId));
    return qobject_cast<OscilloscopePanel *>(
        rig.root.mainWindow()->tabWidget()->currentWidget());
}

// One sample message per datagram, as the node sends them.
void sendSample(HubRig &rig, quint8 code, int value)
{
    SimPacket p = SimPacket::withValue(rig.settings->guiAddress, nodeId, Message::highResBuf, code,
                                       quint16(value));
    p.payload.resize(2);
    rig.sim.sendPacket(p);
}

// Holds the interface thread while sendMore plays on, until its socket has dropped at least 500
// datagrams, then while the program runs on until heldUntil (if given) is true or 30 s have
// passed; the kernel's drop count then, or -1 when the thread was not held.
qint64 overflow(HubRig &rig, const std::function<void()> &sendMore,
                const std::function<bool()> &heldUntil = {})
{
    // Shared with the call on the interface thread, which may run after a failed hold returned.
    const auto held = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        rig.worker,
        [held, release] {
            held->release();
            release->acquire();
        },
        Qt::QueuedConnection);
    if (!held->tryAcquire(1, 10000)) {
        release->release();
        return -1;
    }
    const quint16 port = rig.settings->rxPort;
    for (int i = 0; i < 3000 && kernelSocket(port).drops < 500; ++i)
        sendMore();
    const qint64 drops = kernelSocket(port).drops;
    QDeadlineTimer holding(30000);
    while (heldUntil && !heldUntil() && !holding.hasExpired())
        QTest::qWait(50);
    release->release();
    return drops;
}

// Waits until the socket is empty and the panel has taken what it held.
void drain(HubRig &rig, const OscilloscopePanel &panel)
{
    QDeadlineTimer deadline(30000);
    while (kernelSocket(rig.settings->rxPort).queued != 0 && !deadline.hasExpired())
        QTest::qWait(50);
    int total = -1;
    while (total != panel.scope()->totalSamples() && !deadline.hasExpired()) {
        total = panel.scope()->totalSamples();
        QTest::qWait(300);
    }
}

} // namespace

class TestOscilloscopeUdp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { OscilloscopeOpeners::install(); }
    void recordsAndUploads();
    void droppedDatagramsAreCountedExactly();
    void overflowAtTheEndThenExtended();
};

void TestOscilloscopeUdp::recordsAndUploads()
{
    const QString folder = reglistFolder(QStringLiteral("scope"));
    QList<ReglistFixture::Register> regs = ScopeTestKit::scopeRegisters(
        allTableFields(), QStringLiteral("Manual trigger-0x1[]"), selectRegister,
        triggerRegister);
    regs << ReglistFixture::numbered({0x10});
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  regs));
    HubRig rig;
    NodeSimulator::Node &node = rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 12345);
    // 12 single signals (bits 0, 1, 3 to 12) and the Iq/Id pair: 14 recorded.
    quint32 fourteen = 0x4000;
    for (const int bit : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        fourteen |= 1u << bit;
    node.registers.insert(selectRegister, fourteen);
    node.registers.insert(0x10, 77);
    node.scope.enabled = true;
    node.scope.selectRegister = selectRegister;
    node.scope.triggerRegister = triggerRegister;
    node.scope.triggerMask = 1;
    node.scope.groups = scopeMaskChannels();
    node.scope.samplesPerChannel = 200;
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("logs"))));
    for (int i = 0; i < 100 && !rig.manager->findNode(nodeId); ++i) {
        rig.sim.sendPacket(SimPacket::withValue(0, nodeId, Message::periodicStatus, 0x40, 1));
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.manager->findPage(nodeId), 10000);
    // Its Reglist is read in the background.
    OnlineDatabase *session = rig.awaitSession(nodeId);
    QVERIFY(session && session->model);
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);

    // The page's "Oscilloscope" entry opens the panel as a tab of the node.
    rig.manager->openOscilloscope(nodeId, rig.manager->findPage(nodeId));
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    auto *panel = qobject_cast<OscilloscopePanel *>(tabs->currentWidget());
    QVERIFY(panel);
    QTableWidget *table = panel->channelTable();
    QTRY_COMPARE_WITH_TIMEOUT(table->horizontalHeaderItem(0)->text(),
                              QStringLiteral("Signal (14/18)"), 5000);
    QTRY_COMPARE(requests(rig, Message::readReg, selectRegister), 1);

    // A 19th signal is refused before anything is sent.
    const int rpm = rowOf(table, QStringLiteral("RPM"));
    table->item(rpm, 0)->setCheckState(Qt::Checked);
    QVERIFY(lastLog(*panel).contains(QStringLiteral("which would make 19")));
    QTest::qWait(200);
    QCOMPARE(requests(rig, Message::setBitVerify, selectRegister), 0);

    // Unticking PWM clears its bit on the node; ticking the RPM group then sets bit 2, and the
    // boxes follow the node's answers.
    table->item(rowOf(table, QStringLiteral("PWM")), 0)->setCheckState(Qt::Unchecked);
    QTRY_COMPARE(rig.sim.node(nodeId)->registers.value(selectRegister), fourteen & ~1u);
    QTRY_COMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (13/18)"));
    table->item(rpm + 2, 0)->setCheckState(Qt::Checked);
    QTRY_COMPARE(rig.sim.node(nodeId)->registers.value(selectRegister), (fourteen & ~1u) | 4u);
    QTRY_COMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (18/18)"));
    QCOMPARE(requests(rig, Message::clearBitVerify, selectRegister), 1);
    QCOMPARE(requests(rig, Message::setBitVerify, selectRegister), 1);
    for (const SimPacket &p : rig.sim.receivedPackets()) {
        if (p.cmd == Message::setBitVerify)
            QCOMPARE(p.value(), 4u);
    }

    // The trigger brings an upload of every selected channel, whole; as its frames carry no
    // sample number, it is not called complete.
    OscilloscopeWidget *scope = panel->scope();
    QSignalSpy complete(scope, &OscilloscopeWidget::streamComplete);
    panel->onManualTrigger();
    QVERIFY(!panel->triggerButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isStreaming(), 30000);
    QCOMPARE(requests(rig, Message::setBitVerify, triggerRegister), 1);
    const QList<quint8> codes = rig.sim.scopeCodes(nodeId);
    QCOMPARE(codes.size(), 18);
    QCOMPARE(scope->totalSamples(), 18 * 200);
    QVERIFY(!scope->isComplete());
    QCOMPARE(complete.size(), 0);
    for (const quint8 code : codes) {
        const QList<qint16> &samples = scope->data().channels.value(code).samples;
        QCOMPARE(samples.size(), 200);
        for (int i = 0; i < 200; i += 37)
            QCOMPARE(samples.at(i), NodeSimulator::scopeSample(code, i));
    }
    QVERIFY2(lastLog(*panel).contains(QStringLiteral("Stream ended — 3600 samples at ")) &&
                 lastLog(*panel).contains(QStringLiteral("; 200 rows of 18 channels came, and ")),
             qPrintable(lastLog(*panel)));
    QCOMPARE(scope->badgeText(), QStringLiteral("3600 samples  ·  rows not checkable"));
    QVERIFY(panel->triggerButton()->isEnabled());
    // Every request went through the write gate once, and polling resumes.
    QTRY_COMPARE(rig.manager->outstandingWriteCount(), 0);
    QVERIFY(rig.manager->isPolling());

    // Another node's samples, and the node's samples for another program, change nothing.
    const quint8 host = rig.settings->guiAddress;
    for (int i = 0; i < 5; ++i) {
        rig.sim.sendPacket(SimPacket::withValue(host, 6, Message::highResBuf, 0x14, 5));
        rig.sim.sendPacket(SimPacket::withValue(quint8(host + 9), nodeId, Message::highResBuf,
                                                0x14, 5));
    }
    rig.sim.sendPacket(SimPacket::withValue(host, 6, Message::highResBuf, 0xFF, 0));
    QTest::qWait(300);
    QCOMPARE(scope->totalSamples(), 3600);
    QCOMPARE(complete.size(), 0);

    // An upload that stops in mid-stream ends after 10 s with what arrived.
    rig.sim.node(nodeId)->scope.stopAfter = 90;
    panel->onManualTrigger();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.scopeStreaming(nodeId), 5000);
    QElapsedTimer silence;
    silence.start();
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isStreaming(), 30000);
    QVERIFY2(silence.elapsed() >= 9000 && silence.elapsed() <= 16000,
             qPrintable(QString::number(silence.elapsed())));
    QCOMPARE(complete.size(), 0);
    QCOMPARE(scope->totalSamples(), 90);
    QVERIFY(lastLog(*panel).endsWith(
        QStringLiteral("Stream timed out — 5 samples (no termination frame)")));
    QCOMPARE(scope->badgeText(), QStringLiteral("Incomplete  90 samples  ·  no end frame"));
    QCOMPARE(requests(rig, Message::setBitVerify, triggerRegister), 2);

    // An upload the node starts unasked is received and extends the recording, which stays
    // incomplete however whole the new upload is.
    rig.sim.node(nodeId)->scope.stopAfter = -1;
    rig.sim.node(nodeId)->scope.samplesPerChannel = 10;
    rig.sim.startScopeStream(nodeId);
    QTRY_COMPARE_WITH_TIMEOUT(scope->totalSamples(), 90 + 180, 10000);
    QTRY_VERIFY(!panel->isStreaming());
    QVERIFY(!scope->isComplete());
    QCOMPARE(complete.size(), 0);
    QCOMPARE(scope->badgeText(), QStringLiteral("Incomplete  270 samples  ·  earlier: no end frame"));
    QVERIFY2(lastLog(*panel).contains(QStringLiteral("Stream incomplete — 270 samples at ")) &&
                 lastLog(*panel).endsWith(
                     QStringLiteral("; the recording it extends: no termination frame")),
             qPrintable(lastLog(*panel)));
    QCOMPARE(requests(rig, Message::setBitVerify, triggerRegister), 2);
    QTRY_COMPARE(rig.manager->outstandingWriteCount(), 0);
    QVERIFY(rig.manager->isPolling());
}

void TestOscilloscopeUdp::droppedDatagramsAreCountedExactly()
{
    if (!UDPport::countsDroppedDatagrams())
        QSKIP("This system does not count the datagrams a socket drops.");
    HubRig rig;
    OscilloscopePanel *panel = openPanel(rig, QStringLiteral("scopedrops"));
    QVERIFY(panel);
    QVERIFY(panel->countsDroppedDatagrams());
    const quint16 port = rig.settings->rxPort;
    QCOMPARE(kernelSocket(port).drops, 0);

    // The trigger; the node's upload of two channels is played here.
    panel->onManualTrigger();
    QTRY_COMPARE(rig.manager->outstandingWriteCount(), 0);
    QVERIFY(panel->isStreaming());
    int sent = 0;
    const auto sendRounds = [&](int n) {
        for (int i = 0; i < n; ++i, sent += 2) {
            sendSample(rig, 0x14, sent);
            sendSample(rig, 0x16, sent);
        }
    };
    sendRounds(50);
    QTRY_COMPARE(panel->scope()->totalSamples(), 100);

    // The interface thread is held while the upload goes on, until its socket has overflowed.
    const qint64 dropped = overflow(rig, [&] { sendRounds(500); });
    QVERIFY2(dropped >= 500, qPrintable(QString::number(dropped)));
    // Everything the socket kept reaches the panel; the upload ends with the last samples of one
    // channel, so the channels end unequal as lost datagrams leave them, then the end frame.
    drain(rig, *panel);
    for (int i = 0; i < 5; ++i)
        sendSample(rig, 0x14, i);
    sendSample(rig, 0xFF, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isStreaming(), 15000);

    // Not complete, the count is the kernel's, and the loss is said once, in datagrams.
    OscilloscopeWidget *scope = panel->scope();
    QCOMPARE(kernelSocket(port).drops, dropped);
    QVERIFY(!scope->isComplete());
    QCOMPARE(scope->droppedDatagrams(), dropped);
    QVERIFY(scope->totalSamples() < sent);
    const ScopeStore &store = scope->data();
    QVERIFY(store.channels.value(0x14).samples.size() >= store.channels.value(0x16).samples.size()
                                                            + 5);
    QCOMPARE(scope->missingSamples(), store.channels.value(0x14).samples.size()
                                          - store.channels.value(0x16).samples.size());
    QCOMPARE(scope->badgeText(),
             QStringLiteral("Incomplete  %1 samples  ·  %2 datagrams dropped by this PC (samples "
                            "or other messages)")
                 .arg(scope->totalSamples())
                 .arg(dropped));
    QVERIFY2(lastLog(*panel).endsWith(
                 QStringLiteral("; this PC's socket dropped %1 datagrams while it streamed "
                                "(samples of this recording or other messages)")
                     .arg(dropped)),
             qPrintable(lastLog(*panel)));
}

void TestOscilloscopeUdp::overflowAtTheEndThenExtended()
{
    if (!UDPport::countsDroppedDatagrams())
        QSKIP("This system does not count the datagrams a socket drops.");
    HubRig rig;
    // Closed with the node's page should the node be lost: the test then fails, not crashes.
    QPointer<OscilloscopePanel> panel = openPanel(rig, QStringLiteral("scopetail"));
    QVERIFY(panel);
    const quint16 port = rig.settings->rxPort;
    QPointer<OscilloscopeWidget> scope = panel->scope();
    QSignalSpy complete(scope, &OscilloscopeWidget::streamComplete);
    panel->onManualTrigger();
    QTRY_COMPARE(rig.manager->outstandingWriteCount(), 0);
    int sent = 0;
    for (; sent < 100; ++sent)
        sendSample(rig, 0x14, sent);
    QTRY_COMPARE(scope->totalSamples(), 100);

    // The node falls silent but for its upload, whose end the held program's socket drops:
    // no datagram comes after the lost ones to tell of them, nor an end frame. The interface
    // thread stays held past the stream's time-out of 10 s, as on a slow machine: the time-out
    // comes while what the socket kept and counted is not read yet.
    rig.sim.setSilent(nodeId, true);
    QTest::qWait(500);
    QSignalSpy readThroughAsked(panel.data(), &OscilloscopePanel::readThroughRequested);
    const qint64 dropped = overflow(
        rig,
        [&] {
            for (int i = 0; i < 1000; ++i, ++sent)
                sendSample(rig, 0x14, sent);
        },
        [&] { return !panel || !panel->isStreaming() || !readThroughAsked.isEmpty(); });
    QVERIFY2(dropped >= 500, qPrintable(QString::number(dropped)));
    QVERIFY(panel);
    QVERIFY2(!readThroughAsked.isEmpty() || !panel->isStreaming(),
             "the stream did not time out while the interface was held");
    QTRY_VERIFY_WITH_TIMEOUT(!panel || !panel->isStreaming(), 30000);
    QVERIFY(panel);
    QCOMPARE(kernelSocket(port).drops, dropped);
    QCOMPARE(scope->droppedDatagrams(), dropped);
    const int cut = scope->totalSamples();
    QVERIFY(cut > 100 && cut <= sent - dropped);
    QCOMPARE(scope->badgeText(),
             QStringLiteral("Incomplete  %1 samples  ·  %2 datagrams dropped by this PC (samples "
                            "or other messages)  ·  no end frame")
                 .arg(cut)
                 .arg(dropped));
    QVERIFY2(lastLog(*panel).endsWith(
                 QStringLiteral("Stream timed out — %1 samples (no termination frame); this PC's "
                                "socket dropped %2 datagrams while it streamed (samples of this "
                                "recording or other messages)")
                     .arg(cut)
                     .arg(dropped)),
             qPrintable(lastLog(*panel)));

    // The node answers again and starts an upload by itself, whole: it extends a recording that
    // is not, and the badge and log keep the earlier loss.
    rig.sim.setSilent(nodeId, false);
    QTest::qWait(500);
    for (int i = 0; i < 50; ++i)
        sendSample(rig, 0x14, i);
    sendSample(rig, 0xFF, 0);
    QTRY_COMPARE(scope->totalSamples(), cut + 50);
    QTRY_VERIFY(!panel->isStreaming());
    QVERIFY(!scope->isComplete());
    QCOMPARE(complete.size(), 0);
    QCOMPARE(scope->badgeText(),
             QStringLiteral("Incomplete  %1 samples  ·  earlier: %2 datagrams dropped by this PC "
                            "(samples or other messages), no end frame")
                 .arg(cut + 50)
                 .arg(dropped));
    QVERIFY2(lastLog(*panel).contains(
                 QStringLiteral("Stream incomplete — %1 samples at ").arg(cut + 50)) &&
                 lastLog(*panel).endsWith(
                     QStringLiteral("; the recording it extends: this PC's socket dropped %1 "
                                    "datagrams, no termination frame")
                         .arg(dropped)),
             qPrintable(lastLog(*panel)));
    QVERIFY(!panel->statusLog()->toPlainText().contains(QStringLiteral("Stream complete")));
}

QUAYSIGHT_TEST_MAIN(TestOscilloscopeUdp)
#include "tst_oscilloscope_udp.moc"

// Telemetry modems open with their modem page: a modem node on UDP (node protocol, four downhole
// modems) and the status-protocol modem on a socat pty pair (topside and downhole variants), each
// against the node simulator through the real port, worker and node-session manager.
#include "TestEnvironment.h"

#include "BarPlot.h"
#include "BarWidget.h"
#include "ConfigItemRow.h"
#include "DHModemBox.h"
#include "LinkParametersBox.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "ModemMain.h"
#include "ModemNodeFixture.h"
#include "NodeHubRig.h"
#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "SurfaceModemBox.h"
#include "ToggleSlider.h"
#include "VarTreeModel.h"
#include "WavecrestStatus.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

using namespace NodeTestKit;

namespace {

constexpr quint8 modemNode = 5;
// The hardware number packs the type into the upper 16 bits, the revision into the next byte and a
// last part into the low byte. This one is 0x138C0300, since 5004 is 0x138C; statusHw differs only
// in its low byte 0x11, which makes it 5004-3-17.
constexpr quint32 modemHw = (5004u << 16) | (3u << 8);
constexpr quint32 statusHw = 0x138C0311; // 5004-3-17

// Waits up to 15 s for the manager to have a page for the node, then up to 10 s for that page to
// build its modem view. The result is null on either timeout and also when the page is of another
// type than Page, so callers must check it before use.
template<typename Page> Page *waitForPage(HubRig &rig, quint8 node)
{
    for (int i = 0; i < 150 && !rig.manager->findPage(node); ++i)
        QTest::qWait(100);
    // The cast comes after the first wait. A page of the wrong type turns into null here, and the
    // second loop then ends at once.
    auto *page = qobject_cast<Page *>(rig.manager->findPage(node));
    for (int i = 0; i < 100 && page && !page->modemView(); ++i)
        QTest::qWait(100);
    return page && page->modemView() ? page : nullptr;
}

// Tells whether at least one of the view's binders passes the test. The walk visits every binder,
// but after the first hit the test itself is no longer called.
bool anyBinder(ModemMain *view, const std::function<bool(ModelBinder *)> &test)
{
    bool hit = false;
    view->forEachBinder([&](ModelBinder *b) { hit = hit || test(b); });
    return hit;
}

// Commits a value in a configuration row's editor as a user would.
void commit(QWidget *editor, int value)
{
    if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        // A value that is not among the entries falls back to the last entry, so the row still
        // sends something, though not the value asked for.
        const int entry = combo->findData(value) >= 0 ? combo->findData(value) : combo->count() - 1;
        combo->setCurrentIndex(entry);
        // What the box reports of a choice of the user's.
        emit combo->activated(entry);
    } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        // Setting text from code does not emit editingFinished, so the signal is raised by hand to
        // stand for Enter or loss of focus.
        edit->setText(QString::number(value));
        emit edit->editingFinished();
    } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(editor)) {
        // QAbstractSpinBox has no setter for a value, so the text goes into its inner line edit
        // and interpretText turns it into the value before the signal goes out.
        spin->findChild<QLineEdit *>()->setText(QString::number(value));
        spin->interpretText();
        emit spin->editingFinished();
    }
}

} // namespace

// Qt Test runs the private slots in order and pairs statusModemOnSerial_data with
// statusModemOnSerial by name, so the two must be renamed together.
class TestModemPagesEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void statusPageMessages();
    void modemNodeOnUdp();
    void statusModemOnSerial_data();
    void statusModemOnSerial();
};

void TestModemPagesEndToEnd::statusPageMessages()
{
    initQuaysightResources();
    WavecrestStatus page(QStringLiteral("nowhere"), 1, statusHw, NodeType::Modem, nullptr);
    const Message write = page.writeRegisterReq(0x09, 0x0102);
    QCOMPARE(write.dest, quint8(1));
    QCOMPARE(write.src, quint8(1));
    QCOMPARE(write.cmd, quint8(16));
    QCOMPARE(write.len, quint8(11));
    QCOMPARE(write.reg, quint8(0x09));
    QCOMPARE(write.value32(), 0x0102u);
    // Register 0x89 does not fit the frame's 7 bits: refused, with one warning per register.
    LogCapture log;
    QCOMPARE(page.writeRegisterReq(0x89, 0x0102).len, quint8(0));
    QCOMPARE(page.writeRegisterReq(0x89, 7).len, quint8(0));
    QCOMPARE(log.count(QStringLiteral("0x89")), 1);
    // Without interface settings: the topside Reglist, from the resources.
    QCOMPARE(page.reglistFileName(true), QStringLiteral("Reglist_ModemStatus.json"));
    QCOMPARE(page.reglistFolder(), QStringLiteral(":/resources/reglists"));
    QVERIFY(QFile::exists(page.reglistFolder() + "/Reglist_ModemStatus_DH.json"));
    // Firmware 0x0705 splits into major 7 from the high byte and minor 5 from the low byte. With 0
    // as the second argument the target's build reads -1.
    page.setIdentity(0x0705, 0);
    const FirmwareCatalog::Target target = page.firmwareTarget();
    QCOMPARE(target.hwType, quint16(5004));
    QCOMPARE(target.hwRevision, quint8(3));
    QCOMPARE(target.fwMajor, 7);
    QCOMPARE(target.fwMinor, 5);
    QCOMPARE(target.build, qint64(-1));
    QCOMPARE(firmwareInfoText(statusHw, 0x0705).hardware, QStringLiteral("5004-3-17"));
    QCOMPARE(firmwareInfoText(statusHw, 0x0705).firmware, QStringLiteral("7.5"));
    // "Test plot" before the Reglist loaded does nothing.
    page.openTestPlot();
    QVERIFY(!page.findChild<BarWidget *>());
}

void TestModemPagesEndToEnd::modemNodeOnUdp()
{
    const QString folder = reglistFolder(QStringLiteral("modem"));
    // The file name is built from the same hardware, firmware and build that the simulated node is
    // given below, and the file is in place before the rig starts on this folder.
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(modemHw, exampleFw, exampleBuild),
                                  ModemNodeFixture::registers()));
    HubRig rig;
    NodeSimulator::Node &node = rig.sim.addNode(modemNode, modemHw, exampleFw, exampleBuild);
    // 5 is binary 0101, so bits 0 and 2 are set and those two modems start switched on.
    node.registers.insert(ModemNodeFixture::regEnable, 5);
    node.registers.insert(ModemNodeFixture::regLinkStatus, 0);
    // One register never answers, so that the one-shot reads keep retrying until stopped.
    const quint8 silent = ModemNodeFixture::bankRegister(1, "temp dh");
    node.unansweredReads.insert(silent);
    // Link status streams, as a modem's does.
    rig.sim.setPeriodic(modemNode, 200, {ModemNodeFixture::regLinkStatus});
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("logs"))));
    rig.root.mainWindow()->resize(1400, 1000);
    rig.root.mainWindow()->show();
    // The status packet is repeated for up to 10 s because a UDP datagram sent before the receiver
    // listens is simply lost.
    for (int i = 0; i < 100 && !rig.manager->findNode(modemNode); ++i) {
        rig.sim.sendPacket(SimPacket::withValue(0, modemNode, Message::periodicStatus, 0x20, 0));
        QTest::qWait(100);
    }
    auto *page = waitForPage<Wavecrest>(rig, modemNode);
    QVERIFY(page);
    // The cast to Wavecrest would accept a subclass as well, so the status page is ruled out
    // separately.
    QVERIFY(!qobject_cast<WavecrestStatus *>(page));
    ModemMain *view = page->modemView();
    QCOMPARE(view->rowCount(), 4);
    auto dhBox = [view](int i) { return qobject_cast<DHModemBox *>(view->rows()[i].widgets[0]); };

    // Enable register 5: modems 0 and 2 on; switching modem 1 on writes 7 to the node.
    QTRY_COMPARE_WITH_TIMEOUT(dhBox(0)->enableSwitch()->value(), 1, 10000);
    // Once box 0 shows its bit, the others can be compared without waiting, as all switches come
    // from the one register value.
    QCOMPARE(dhBox(1)->enableSwitch()->value(), 0);
    QCOMPARE(dhBox(2)->enableSwitch()->value(), 1);
    // The write must keep the other modems' bits: 5 with bit 1 added gives 7, not 2.
    dhBox(1)->enableSwitch()->setValue(1);
    QTRY_COMPARE_WITH_TIMEOUT(node.registers.value(ModemNodeFixture::regEnable), 7u, 5000);
    bool wroteSeven = false;
    for (const SimPacket &p : rig.sim.receivedPackets())
        wroteSeven |= p.reg == ModemNodeFixture::regEnable && p.value() == 7 && p.cmd != 32;
    QVERIFY(wroteSeven);

    // Link bits 0 to 3 and tuning bit 15 drive each row's indicator and line pen.
    node.registers.insert(ModemNodeFixture::regLinkStatus, 0x8004);
    QTRY_COMPARE_WITH_TIMEOUT(dhBox(2)->linkStatus(), 3, 5000);
    for (int i : {0, 1, 3})
        QCOMPARE(dhBox(i)->linkStatus(), 2);
    QCOMPARE(dhBox(2)->linkStatusLabel->text(), QString("ok + tuning"));
    QCOMPARE(ConnectionOverlay::linkPen(view->rows()[2].linkBox->linkStatus()).pen.style(),
             Qt::DashLine);
    // A link that is up while tuning does not yet arm the refresh.
    QVERIFY(!view->isRefreshArmed());

    // The first link OK brings one round of one-shot reads 2 s later.
    QElapsedTimer sinceOk;
    // Connected before the register changes, or the signal could be missed. The timer is invalid
    // until started, so isValid also tells that the signal has come.
    QObject::connect(dhBox(0), &UiBox::linkBecameOk, view, [&] { sinceOk.start(); });
    node.registers.insert(ModemNodeFixture::regLinkStatus, 0x000F);
    QTRY_VERIFY_WITH_TIMEOUT(sinceOk.isValid(), 5000);
    QCOMPARE(ConnectionOverlay::linkPen(dhBox(0)->linkStatus()).pen.color(), QColor("#64C782"));
    QVERIFY(view->isRefreshArmed());
    // A retry can only be caught because the silent register leaves its read unanswered.
    QTRY_VERIFY_WITH_TIMEOUT(anyBinder(view, [](ModelBinder *b) { return b->isRetrying(); }), 6000);
    const qint64 delay = sinceOk.elapsed();
    // The span runs from the signal until a retrying binder is seen, so it holds the 2 s delay
    // plus polling and event loop time; hence the wide upper limit.
    QVERIFY2(delay >= 1800 && delay <= 4000, qPrintable(QString::number(delay)));
    // A link failure ends their retries.
    node.registers.insert(ModemNodeFixture::regLinkStatus, 0x0000);
    QTRY_COMPARE_WITH_TIMEOUT(dhBox(0)->linkStatus(), 0, 5000);
    QVERIFY(!view->isRefreshArmed());
    QVERIFY(!anyBinder(
        view, [](ModelBinder *b) { return b->isRetrying() || !b->pendingKeySet().isEmpty(); }));

    // A renamed modem is stored under "ModemNames" in the interface's settings.
    QVERIFY(dhBox(1)->nameEditor());
    dhBox(1)->nameEditor()->setText(QStringLiteral("Probe A"));
    emit dhBox(1)->nameEditor()->editingFinished();
    QCOMPARE(rig.settings->dhModemNames.value(1), QStringLiteral("Probe A"));
    QSettings *store = CommunicationSettings::instance()->store();
    // The file is read directly on the next line, so pending changes must be written out first.
    store->sync();
    // In an INI file QSettings writes the slash of a nested key as a backslash, and a map as an
    // @Variant( text. The same entry is then read back through QSettings.
    const QString stored = iniValue(store->fileName(), "interface", "UDP\\ModemNames");
    QVERIFY2(stored.startsWith("@Variant("), qPrintable(stored));
    QCOMPARE(store->value("interface/UDP/ModemNames").toMap().value("1").toString(),
             QStringLiteral("Probe A"));

    // "Test plot" opens its tab.
    QAction *testPlot = nullptr;
    for (QAction *action : page->nodeMenu()->actions()) {
        if (action->text() == QLatin1String("Test plot"))
            testPlot = action;
    }
    QVERIFY(testPlot);
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    const int before = tabs->count();
    testPlot->trigger();
    QCOMPARE(tabs->count(), before + 1);
    QWidget *tab = tabs->widget(tabs->count() - 1);
    // The tab may be the bar widget itself or a container around it.
    auto *barWidget = qobject_cast<BarWidget *>(tab);
    if (!barWidget)
        barWidget = tab->findChild<BarWidget *>();
    QVERIFY(barWidget);

    // In a 1280 x 720 window the plot fits its tab: the last result is on screen.
    tabs->setCurrentWidget(tab);
    rig.root.mainWindow()->resize(1280, 720);
    BarPlot *plot = barWidget->plot();
    // Takes the pixel column of x = 15 at half the plot's height. The plot's rectangle, mapped
    // into the tab, must lie wholly inside it, and the point must not be clipped by a parent. It
    // is polled because the layout follows the resize later.
    const auto lastPointShown = [&] {
        const QPoint last(int(plot->xAxis->coordToPixel(15)), plot->height() / 2);
        const QRect placed(plot->mapTo(tab, QPoint(0, 0)), plot->size());
        return plot->isVisible() && tab->rect().contains(placed) &&
               plot->visibleRegion().contains(last);
    };
    QTRY_VERIFY(lastPointShown());
}

// The rows vary one thing each against the first: firmware major 8 gives two modem rows instead of
// one, and 125000 baud selects the downhole Reglist.
void TestModemPagesEndToEnd::statusModemOnSerial_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<quint32>("fw");
    QTest::addColumn<QString>("reglist");
    QTest::addColumn<int>("rows");
    QTest::newRow("topside, one modem") << 115200 << 0x0705u << "Reglist_ModemStatus.json" << 1;
    QTest::newRow("topside, firmware 8") << 115200 << 0x0805u << "Reglist_ModemStatus.json" << 2;
    QTest::newRow("downhole port") << 125000 << 0x0705u << "Reglist_ModemStatus_DH.json" << 1;
}

void TestModemPagesEndToEnd::statusModemOnSerial()
{
    QFETCH(int, baud);
    QFETCH(quint32, fw);
    QFETCH(QString, reglist);
    QFETCH(int, rows);
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    // Declared before the rig, so the pty pair is destroyed after it and outlasts the port that
    // uses it.
    SocatPtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    HubRig rig;
    NodeSimulator::Node &node = rig.sim.addTelemetryNode(statusHw, fw, 4711);
    // The simulator clears bit 15 of register 0x40 by itself after a write; without this the reset
    // button below would never stop spinning.
    node.selfClearingBits.insert(0x40, 0x8000);
    QVERIFY(rig.startSerial(reglistFolder(QStringLiteral("unused")),
                            TestEnvironment::makeFolder(QStringLiteral("logs")), pty, baud, 1));
    rig.root.mainWindow()->show();
    auto *page = waitForPage<WavecrestStatus>(rig, 1);
    QVERIFY(page);
    QCOMPARE(page->reglistFile(), reglist);
    QCOMPARE(page->identityTexts().hardware, QString("5004-3-17"));
    QCOMPARE(page->identityTexts().firmware, fw == 0x0705u ? QString("7.5") : QString("8.5"));
    QCOMPARE(page->serialNumberRegister(), quint8(16));
    ModemMain *view = page->modemView();
    QCOMPARE(view->rowCount(), rows);
    SurfaceModemBox *surface = view->surfaceBox();

    // A value typed into a row leaves as one 7-byte write frame with register and value.
    const QString portRegister = QStringLiteral("Addr data port1");
    ConfigItemRow *port = nullptr;
    for (ConfigItemRow *row : surface->portRowList()) {
        if (!port && row->property("cfgKey").toString() == portRegister)
            port = row; // the first port card's
    }
    QVERIFY(port && port->editor);
    // Earlier traffic is dropped so that the frame found below can only stem from this edit.
    rig.sim.clearReceived();
    commit(port->editor, 42);
    // The second byte is the register with the top bit set, 0x41 | 0x80 = 0xC1. The next four are
    // the value, high byte first: 0x0000002A is 42.
    const QByteArray frame = QByteArray::fromHex("02C10000002A03");
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(rig.sim.received().cbegin(), rig.sim.received().cend(),
                    [&](const NodeSimulator::Received &r) { return r.bytes == frame; }),
        5000);
    QTRY_COMPARE_WITH_TIMEOUT(node.registers.value(0x41), 42u, 5000);

    // The soft-reset button sets bit 15 of status control and spins until the register reads 0.
    OnlineDatabase *session = rig.manager->findSession(1);
    // The click waits until the session holds a value for status control.
    QTRY_VERIFY_WITH_TIMEOUT(session->model->registerAt(0x40)->hasValue, 15000);
    QVERIFY(surface->resetButton());
    surface->resetButton()->click();
    // Checked straight after the click, with no event loop turn between, so the spinning must
    // start at once and not on the node's answer.
    QVERIFY(surface->resetSpinning());
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(rig.sim.received().cbegin(), rig.sim.received().cend(),
                                         [](const NodeSimulator::Received &r) {
                                             // The value fills bytes 2 to 5, high byte first, so
                                             // byte 4 carries bits 15 to 8 and its 0x80 is bit 15.
                                             // 0xC0 is register 0x40 with the top bit set.
                                             return r.bytes.size() == 7 &&
                                                    quint8(r.bytes[1]) == 0xC0 &&
                                                    (quint8(r.bytes[4]) & 0x80);
                                         }),
                             5000);
    QTRY_VERIFY_WITH_TIMEOUT(!surface->resetSpinning(), 10000);
    QCOMPARE(node.registers.value(0x40) & 0x8000u, 0u);
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here,
// after the declaration.
QUAYSIGHT_TEST_MAIN(TestModemPagesEndToEnd)
#include "tst_modempages_e2e.moc"

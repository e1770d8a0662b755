/*
 * Drives the main window's sidebar tree through clicks, context menus and direct calls, and checks
 * the rows, signals, hint texts and stored settings that result. Each test builds its own
 * SidebarFixture, adds interfaces under an id, a type number and a label, and then finds rows and
 * switches again by that id. Where a message box or menu is to be read or answered, a DialogDriver
 * is set up before the click that opens it, because the answer has to come while the box is open.
 * Results of a click are awaited with the QTRY macros, while results of direct calls on the window
 * are mostly checked at once.
 */
#include "CommunicationSettingsDialog.h"
#include "DialogDriver.h"
#include "DiscoveryMenuControls.h"
#include "InstalledHooks.h"
#include "NodeRowDelegate.h"
#include "SidebarFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>

namespace {
// The id differs from labels such as "COM3", so a check that expects one cannot pass with the
// other.
const QString com3 = QStringLiteral("pts-3");
// The backslashes and the ampersand make this id a test of escaping: in the hint line's link the
// ampersand has to appear as &amp;.
const QString can1 = QStringLiteral("USB\\VID_0C72&PID_000C\\5-1");
} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its values with QFETCH.
class TestSidebar : public QObject
{
    Q_OBJECT

private:
    // Switches a row the way a user does: one click on its switch.
    static void clickSwitch(ToggleSlider *toggle)
    {
        // The point is in the switch's own coordinates. Press and release are delivered before
        // this returns, but what the window makes of them may follow later, so callers wait for
        // the outcome.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    }

    // Marks the interface's settings as checked, so that switching it on does not raise the "Check
    // communication settings" box. It has to run before the click; otherwise the box opens and no
    // connect signal follows until it is answered.
    static void configured(const QString &id)
    {
        CommunicationSettings::instance()->markUserConfigured(id);
    }

private slots:
    // Runs once before the first test. Resources linked in from a static library are not
    // registered by themselves, and images looked up from them would then be missing.
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }

    // Checks a new interface row in its off state: the data roles, the widget that shows the name,
    // and the switch.
    void interfaceRow()
    {
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3 (USB Serial)"));
        QTreeWidgetItem *row = f.interfaceRow(com3);
        QVERIFY(row);
        QCOMPARE(row->data(0, MainWindow::ConnectedRole).toBool(), false);
        QCOMPARE(row->data(0, MainWindow::BaseLabelRole).toString(),
                 QStringLiteral("COM3 (USB Serial)"));
        // The name is shown by a label in the cell widget and kept in BaseLabelRole. The item's
        // own text must stay empty: the label is transparent, so a text painted by the tree would
        // show through it.
        QVERIFY(row->text(0).isEmpty());
        QWidget *cell = f.tree->itemWidget(row, 0);
        QVERIFY(cell);
        QCOMPARE(cell->objectName(), QStringLiteral("interfaceNameCell"));
        auto *name = cell->findChild<QLabel *>(QStringLiteral("interfaceNameLabel"));
        QCOMPARE(name->text(), QStringLiteral("COM3 (USB Serial)"));
        // Plain text keeps a device name containing markup characters from being read as rich
        // text.
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(name->styleSheet(),
                 QStringLiteral("background: transparent; color: rgba(159, 191, 196, 140);"));
        QVERIFY(cell->findChild<QPushButton *>(QStringLiteral("TreeMenuButton")));
        ToggleSlider *toggle = f.toggleOf(row);
        QVERIFY(toggle);
        QCOMPARE(toggle->size(), QSize(40, 20));
        QCOMPARE(toggle->property("on").toString(), QStringLiteral("false"));
        QCOMPARE(toggle->toolTip(), QStringLiteral("Connect"));

        // With the id alone the whole interface row goes; with a node address as second argument
        // only that node's row does.
        f.window->removeMenuItem(com3);
        QCOMPARE(f.tree->topLevelItemCount(), 0);
    }

    // One row for each kind number from 0 to 8, plus 9 as a number without a name. A known kind
    // gives "name | address" and an icon; for 9 only the address "5" is left, and no icon.
    void nodeRowsByKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("hasIcon");
        QTest::newRow("0") << 0 << QStringLiteral("Rotek | 5") << true;
        QTest::newRow("1") << 1 << QStringLiteral("DCDC | 5") << true;
        QTest::newRow("2") << 2 << QStringLiteral("Kestra | 5") << true;
        QTest::newRow("3") << 3 << QStringLiteral("Gateway | 5") << true;
        QTest::newRow("4") << 4 << QStringLiteral("Senvo | 5") << true;
        QTest::newRow("5") << 5 << QStringLiteral("Latchet | 5") << true;
        QTest::newRow("6") << 6 << QStringLiteral("Tarvel | 5") << true;
        QTest::newRow("7") << 7 << QStringLiteral("Modem | 5") << true;
        QTest::newRow("8") << 8 << QStringLiteral("Hollin | 5") << true;
        QTest::newRow("9 unrecognised") << 9 << QStringLiteral("5") << false;
    }
    // Follows one node address through its life: reported, given a serial number, reported again,
    // lost, back, and replaced by another kind. The serial number must outlive the row but not a
    // change of kind.
    void nodeRowsByKind()
    {
        QFETCH(int, kind);
        QFETCH(QString, label);
        QFETCH(bool, hasIcon);
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        // Nodes are taken only under an interface that is on, so without this the addMenuItem
        // below would add nothing.
        f.window->setInterfaceConnectedState(com3, true);
        f.window->addMenuItem(com3, NodeType::VLMNode(kind), 5);

        QTreeWidgetItem *row = f.window->findNodeRow(com3, 5);
        QVERIFY(row);
        QCOMPARE(row->text(0), label);
        QCOMPARE(row->toolTip(0), label);
        QCOMPARE(f.window->nodeLabel(com3, 5), label);
        QCOMPARE(!row->icon(0).isNull(), hasIcon);
        QCOMPARE(row->data(0, MainWindow::ItemIdRole).toInt(), 5);
        QCOMPARE(row->data(0, MainWindow::InterfaceIdRole).toString(), com3);
        QVERIFY(f.toggleOf(row));
        QVERIFY(f.interfaceRow(com3)->isExpanded());

        // The number is appended to the label, so "DCDC | 5" becomes "DCDC | 5 | SN 1234" in both
        // text and tooltip.
        f.window->setNodeSerialNumber(com3, 5, 1234);
        QCOMPARE(row->text(0), label + QStringLiteral(" | SN 1234"));
        QCOMPARE(row->toolTip(0), label + QStringLiteral(" | SN 1234"));

        // Reported again: the same row, serial number kept.
        f.window->addMenuItem(com3, NodeType::VLMNode(kind), 5);
        QCOMPARE(f.interfaceRow(com3)->childCount(), 1);
        QCOMPARE(f.window->nodeLabel(com3, 5), label + QStringLiteral(" | SN 1234"));

        // The row pointer fetched above must not be used from here on; later checks look the node
        // up again by interface and address.
        f.window->removeMenuItem(com3, 5);
        QVERIFY(!f.window->findNodeRow(com3, 5));
        // Back after a loss: a new row, with the number read before.
        f.window->addMenuItem(com3, NodeType::VLMNode(kind), 5);
        QCOMPARE(f.window->nodeLabel(com3, 5), label + QStringLiteral(" | SN 1234"));
        // Another kind of node at that address is not taken for the old one.
        f.window->removeMenuItem(com3, 5);
        // Picks a kind that differs from the tested one: kind 1 is replaced by 2, and any other
        // kind by 1.
        f.window->addMenuItem(com3, NodeType::VLMNode(kind == 1 ? 2 : 1), 5);
        QVERIFY(!f.window->nodeLabel(com3, 5).contains(QStringLiteral("SN")));
    }

    // Whatever order interfaces are found and nodes heard in, the rows come in one order: by
    // interface kind and name, nodes by address.
    void rowsInAStableOrder()
    {
        // The interfaces are added in an order that is wrong by type as well as by name, so an
        // order of arrival cannot pass.
        SidebarFixture f;
        f.addInterface(QStringLiteral("UDP"), 7, QStringLiteral("UDP"));
        f.addInterface(QStringLiteral("pts-9"), 6, QStringLiteral("USB UART (pts-9)"));
        f.addInterface(QStringLiteral("USB-1-2"), 2, QStringLiteral("PCAN-USB"));
        f.addInterface(QStringLiteral("pts-3"), 6, QStringLiteral("USB UART (pts-3)"));
        QStringList order;
        for (int i = 0; i < f.tree->topLevelItemCount(); ++i)
            order << f.tree->topLevelItem(i)->data(0, MainWindow::ItemIdRole).toString();
        // Types run 2, 6, 6, 7, and the two of type 6 are ordered by name. Sorting by id alone
        // would put "UDP" ahead of "USB-1-2" and fail here.
        QCOMPARE(order, (QStringList{"USB-1-2", "pts-3", "pts-9", "UDP"}));

        f.window->setInterfaceConnectedState(QStringLiteral("pts-3"), true);
        // The addresses tell a numeric order from the others: as text, 12 and 200 would come
        // before 3, and as a signed char 200 would be negative and come first.
        for (const uchar node : {uchar(12), uchar(3), uchar(200), uchar(7)})
            f.window->addMenuItem(QStringLiteral("pts-3"), NodeType::VLMNode(1), node);
        QTreeWidgetItem *row = f.interfaceRow(QStringLiteral("pts-3"));
        QList<int> nodes;
        for (int i = 0; i < row->childCount(); ++i)
            nodes << row->child(i)->data(0, MainWindow::ItemIdRole).toInt();
        QCOMPARE(nodes, (QList<int>{3, 7, 12, 200}));
    }

    // A node reported for an interface that is off, or for an id without a row, is dropped. The
    // second case must not create an interface row either, so the count stays at 1.
    void nodesOnlyUnderASwitchedOnInterface()
    {
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        f.window->addMenuItem(com3, NodeType::DCDC, 5);
        QCOMPARE(f.interfaceRow(com3)->childCount(), 0);
        f.window->addMenuItem(QStringLiteral("nothere"), NodeType::DCDC, 5);
        QCOMPARE(f.tree->topLevelItemCount(), 1);
    }

    // An interface whose settings were already confirmed connects on the first click, without any
    // box.
    void configuredInterfaceConnectsAtOnce()
    {
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        configured(com3);
        DialogDriver driver;
        QSignalSpy connectSpy(f.window, &MainWindow::connectInterface);
        ToggleSlider *toggle = f.toggleOf(f.interfaceRow(com3));

        clickSwitch(toggle);
        QTRY_COMPARE(connectSpy.count(), 1);
        QCOMPARE(connectSpy.at(0).at(0).toString(), com3);
        // Looked at only after the connect signal has arrived, so a box raised on the way would
        // already have been recorded.
        QVERIFY(driver.boxes.isEmpty());
        QCOMPARE(f.interfaceRow(com3)->data(0, MainWindow::ConnectedRole).toBool(), true);
        QCOMPARE(toggle->property("on").toString(), QStringLiteral("true"));
    }

    // While the loader holds the port, a click must end with the switch back at off and no connect
    // signal. The interface is marked as configured first, so that the single box can only be the
    // one about the port being in use.
    void heldByTheFirmwareLoaderIsRefused()
    {
        SidebarFixture f;
        SerialBusSettings *settings = f.addInterface(com3, 6, QStringLiteral("COM3"));
        configured(com3);
        settings->setHeldByFirmwareLoader(true);
        DialogDriver driver;
        QSignalSpy connectSpy(f.window, &MainWindow::connectInterface);
        ToggleSlider *toggle = f.toggleOf(f.interfaceRow(com3));

        clickSwitch(toggle);
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Interface in use"));
        QCOMPARE(driver.boxes[0].text,
                 QStringLiteral("COM3 is in use by the Firmware Loader. Release it there (or "
                                "close the Firmware Loader tab) first."));
        // The click itself moves the switch, and the refusal moves it back. Value, "on" property
        // and row state are all checked, because a switch left at on would make the next click a
        // disconnect.
        QTRY_COMPARE(toggle->value(), 0);
        QCOMPARE(toggle->property("on").toString(), QStringLiteral("false"));
        QCOMPARE(f.interfaceRow(com3)->data(0, MainWindow::ConnectedRole).toBool(), false);
        QCOMPARE(connectSpy.count(), 0);

        // Released: the same switch connects.
        settings->setHeldByFirmwareLoader(false);
        clickSwitch(toggle);
        QTRY_COMPARE(connectSpy.count(), 1);
    }

    // The expected lines depend on type and protocol: type 2 shows a bit rate, type 6 its protocol
    // and baud rate, type 7 the address and ports. The telemetry protocol has no discovery line.
    // Every line after the first brings its own two spaces, because the box text indents only the
    // place where the whole block is inserted.
    void firstConnectAsksToCheckTheSettings_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("lines");
        QTest::newRow("CAN with sweep")
            << 2 << 0 << QStringLiteral("Bit rate: 250000\n  Discovery: Sweep");
        QTest::newRow("serial, packet protocol")
            << 6 << 0
            << QStringLiteral("Protocol: VLM Protocol\n  Baud rate: 250000\n  "
                              "Discovery: Sweep");
        QTest::newRow("serial, telemetry protocol")
            << 6 << 1 << QStringLiteral("Protocol: Telemetry Protocol\n  Baud rate: 250000");
        // Address and ports are not set by the test, so these are the values the settings hold
        // after addInterface.
        QTest::newRow("UDP") << 7 << 0
                             << QStringLiteral("IP address: 127.0.0.1\n  RX / TX port: 65533 / "
                                               "49152\n  Discovery: Sweep");
    }
    // Clicks the same switch four times: refused, accepted, off, on. The box may appear for the
    // first two only, so the number of boxes ends at 2 while the connect signals go from 0 to 2.
    void firstConnectAsksToCheckTheSettings()
    {
        QFETCH(int, type);
        QFETCH(int, protocol);
        QFETCH(QString, lines);
        SidebarFixture f;
        // The markup in the name has to come out literally in the box, which is why the text
        // format is checked below as well.
        SerialBusSettings *settings = f.addInterface(can1, type, QStringLiteral("<b>CAN</b> 1"));
        settings->setProtocol(protocol);
        settings->setBaudRate(250000);
        settings->setEnableBroadcast(true);
        // Broadcast and sweep are both requested; the box is expected to name Sweep alone.
        settings->setEnableSweep(true);
        DialogDriver driver;
        QSignalSpy connectSpy(f.window, &MainWindow::connectInterface);
        ToggleSlider *toggle = f.toggleOf(f.interfaceRow(can1));

        // Cancel refuses.
        clickSwitch(toggle);
        QTRY_COMPARE(driver.boxes.size(), 1);
        const DialogDriver::Box box = driver.boxes[0];
        QCOMPARE(box.title, QStringLiteral("Check communication settings"));
        QCOMPARE(box.text, QStringLiteral("The communication settings for <b>CAN</b> 1 haven't "
                                          "been checked yet."));
        QCOMPARE(box.textFormat, Qt::PlainText);
        QCOMPARE(box.informativeText,
                 QStringLiteral("It will connect with:\n  %1\n\nIf these don't match the node, "
                                "no nodes will be detected.")
                     .arg(lines));
        QVERIFY(box.buttons.contains(QStringLiteral("Connect Anyway")));
        QTRY_COMPARE(toggle->value(), 0);
        QCOMPARE(connectSpy.count(), 0);
        // A refusal must not count as a check of the settings, otherwise the next click would
        // connect without asking.
        QVERIFY(!CommunicationSettings::instance()->isUserConfigured(can1));

        // "Connect Anyway" connects and is remembered in the settings file.
        driver.answer = QStringLiteral("Connect Anyway");
        clickSwitch(toggle);
        QTRY_COMPARE(connectSpy.count(), 1);
        QCOMPARE(driver.boxes.size(), 2);
        // Looks the value up by group and key in the settings file instead of asking
        // CommunicationSettings, so the key name is tested too.
        QSettings file(f.settingsFile, QSettings::IniFormat);
        QCOMPARE(file.value(CommunicationSettings::interfaceGroup(can1) +
                            QStringLiteral("/userConfigured"))
                     .toBool(),
                 true);

        // Off and on again: no more questions.
        clickSwitch(toggle);
        // Waits until the switch is off before the next click. A click made too early could be
        // taken as part of the same change.
        QTRY_COMPARE(toggle->value(), 0);
        clickSwitch(toggle);
        QTRY_COMPARE(connectSpy.count(), 2);
        QCOMPARE(driver.boxes.size(), 2);
    }

    // Answers the box with "Open Settings...", then saves in the dialog that follows. Saving must
    // mark the interface as configured and go on to connect without a second click.
    void openSettingsFromTheConnectCheck()
    {
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        DialogDriver driver;
        driver.answer = QStringLiteral("Open Settings...");
        QSignalSpy connectSpy(f.window, &MainWindow::connectInterface);
        // The modal settings dialog opens on the interface; saving it confirms the settings.
        QString shownPage;
        // The dialog is modal and may run its own event loop, during which the code after the
        // click does not go on. A timer still fires there, so it looks for the dialog every 10 ms
        // and presses Save.
        QTimer saver;
        saver.setInterval(10);
        connect(&saver, &QTimer::timeout, &saver, [&] {
            // The cast gives null when no modal widget is open or when it is another one, such as
            // the message box; the next tick then tries again.
            auto *dialog =
                qobject_cast<CommunicationSettingsDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                // A disabled Save button would ignore the click, so the timer keeps polling until
                // it is enabled.
                if (button->text() == QStringLiteral("Save") && button->isEnabled()) {
                    // Read before the click, because the dialog may be gone afterwards.
                    shownPage = dialog->windowTitle();
                    button->click();
                    saver.stop();
                    // Leaves the loop straight after the click: closing the dialog may destroy the
                    // buttons still in the list.
                    return;
                }
            }
        });
        saver.start();
        clickSwitch(f.toggleOf(f.interfaceRow(com3)));
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].defaultButton, QStringLiteral("Open Settings..."));
        QTRY_COMPARE(connectSpy.count(), 1);
        // Stays null unless the timer found the dialog and pressed Save, so this shows that the
        // connection came by way of the dialog.
        QVERIFY(!shownPage.isNull());
        QVERIFY(CommunicationSettings::instance()->isUserConfigured(com3));
    }

    // The row and its switch disappear while the box is open, and the answer is still "Connect
    // Anyway". The code that continues after the box must find the interface gone and must not
    // emit connectInterface.
    void interfaceGoneWhileTheQuestionIsOpen()
    {
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        DialogDriver driver;
        QSignalSpy connectSpy(f.window, &MainWindow::connectInterface);
        driver.answer = QStringLiteral("Connect Anyway");
        // The adapter is unplugged while the box waits for the user.
        driver.onBox = [&f](const DialogDriver::Box &) { f.window->removeMenuItem(com3); };
        clickSwitch(f.toggleOf(f.interfaceRow(com3)));
        QTRY_COMPARE(driver.boxes.size(), 1);
        QTRY_COMPARE(f.tree->topLevelItemCount(), 0);
        // A signal that should not come cannot be waited for. The pause gives a late one time to
        // arrive; without it the count of 0 could be read too early.
        QTest::qWait(50);
        QCOMPARE(connectSpy.count(), 0);
    }

    void switchingAnInterfaceOffRemovesItsNodes()
    {
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        configured(com3);
        QSignalSpy offSpy(f.window, &MainWindow::disconnectInterface);
        ToggleSlider *toggle = f.toggleOf(f.interfaceRow(com3));
        clickSwitch(toggle);
        // Nodes reported before the interface counts as connected would be dropped, so the state
        // is awaited before any are added.
        QTRY_COMPARE(f.interfaceRow(com3)->data(0, MainWindow::ConnectedRole).toBool(), true);
        f.window->addMenuItem(com3, NodeType::DCDC, 5);
        f.window->addMenuItem(com3, NodeType::Tarvel, 6);
        QCOMPARE(f.interfaceRow(com3)->childCount(), 2);

        clickSwitch(toggle);
        QTRY_COMPARE(offSpy.count(), 1);
        QCOMPARE(offSpy.at(0).at(0).toString(), com3);
        // The interface row itself stays; only its two node rows go.
        QCOMPARE(f.interfaceRow(com3)->childCount(), 0);
        QCOMPARE(f.interfaceRow(com3)->data(0, MainWindow::ConnectedRole).toBool(), false);
    }

    // Follows a node's switch through a connection: the click emits the signal, the "connecting"
    // state locks the switch and shows the wait cursor and a status message, and the switch is
    // released with a delay after the end. States set from outside must move the switch without
    // emitting connectNode or disconnectNode.
    void nodeSwitchAndConnectingLook()
    {
        SidebarFixture f;
        f.addInterface(can1, 2, QStringLiteral("CAN 1"));
        // The state is set directly, not by a click, so no settings check comes up for this
        // interface.
        f.window->setInterfaceConnectedState(can1, true);
        f.window->addMenuItem(can1, NodeType::DCDC, 5);
        QTreeWidgetItem *row = f.window->findNodeRow(can1, 5);
        ToggleSlider *toggle = f.toggleOf(row);
        QSignalSpy onSpy(f.window, &MainWindow::connectNode);
        QSignalSpy offSpy(f.window, &MainWindow::disconnectNode);

        clickSwitch(toggle);
        QTRY_COMPARE(onSpy.count(), 1);
        QCOMPARE(onSpy.at(0).at(0).toString(), can1);
        QCOMPARE(onSpy.at(0).at(1).toInt(), 5);

        f.window->setNodeConnecting(can1, 5, true);
        QVERIFY(!toggle->isEnabled());
        QCOMPARE(toggle->property("connecting").toBool(), true);
        QCOMPARE(toggle->toolTip(), QStringLiteral("Connecting..."));
        QCOMPARE(f.window->statusBar()->currentMessage(),
                 QStringLiteral("Connecting DCDC | 5 ..."));
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

        f.window->setNodeConnecting(can1, 5, false);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(f.window->statusBar()->currentMessage().isEmpty());
        // Cursor and status message are cleared at once, but the switch stays locked for a moment
        // longer. A click in that time would have no effect, which is why the test waits before
        // using it again.
        QVERIFY(!toggle->isEnabled());
        QTRY_VERIFY(toggle->isEnabled()); // 300 ms later
        QCOMPARE(toggle->property("connecting").toBool(), false);
        QCOMPARE(toggle->toolTip(), QStringLiteral("Disconnect"));

        f.window->setNodeConnectedState(can1, 5, false);
        QCOMPARE(toggle->value(), 0);
        QCOMPARE(onSpy.count(), 1);
        QCOMPARE(offSpy.count(), 0); // states reported from outside emit nothing

        // Puts the switch back to on, so that the next click turns it off and gives the one
        // expected disconnectNode.
        f.window->setNodeConnectedState(can1, 5, true);
        clickSwitch(toggle);
        QTRY_COMPARE(offSpy.count(), 1);
    }

    // The sweep values fit 5000 ms plus 500 ms for each address: 10 to 19 is ten addresses, 5000 +
    // 10 x 500 = 10000, and 7 to 7 is one, giving 5500. The reversed range 20 to 10 gives the same
    // as a single address, not a shorter or negative time. Without sweep the range does not
    // matter.
    void connectTimeouts_data()
    {
        QTest::addColumn<bool>("sweep");
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        QTest::addColumn<int>("timeout");
        QTest::newRow("sweep 10 to 19") << true << 10 << 19 << 10000;
        QTest::newRow("sweep 20 to 10") << true << 20 << 10 << 5500;
        QTest::newRow("sweep 7 to 7") << true << 7 << 7 << 5500;
        QTest::newRow("no sweep") << false << 10 << 19 << 5000;
    }
    void connectTimeouts()
    {
        QFETCH(bool, sweep);
        QFETCH(int, lower);
        QFETCH(int, upper);
        QFETCH(int, timeout);
        SidebarFixture f;
        SerialBusSettings *settings = f.addInterface(com3, 6, QStringLiteral("COM3"));
        settings->setEnableSweep(sweep);
        settings->setSweepScanLower(quint8(lower));
        settings->setSweepScanUpper(quint8(upper));
        QCOMPARE(f.window->connectTimeoutMs(com3), timeout);
        // An id without settings gets the plain 5000 ms.
        QCOMPARE(f.window->connectTimeoutMs(QStringLiteral("no settings")), 5000);
    }

    // Takes the hint through its states: no interface found, hidden once there is one, no nodes
    // found after the time-out, and hidden again when a node appears.
    void hintLine()
    {
        SidebarFixture f;
        // isVisible() is true only when the parents are shown too, so without this the hint could
        // never count as visible.
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        auto *hint = f.window->findChild<QLabel *>(QStringLiteral("SidebarHint"));
        QVERIFY(hint);
        // 2 s after start, without any interface.
        QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), 6000);
        QVERIFY(hint->text().contains(QStringLiteral("No interface found")));
        QCOMPARE(hint->property("kind").toString(), QStringLiteral("noInterfaces"));

        // The angle brackets must reach the hint as &lt; and &gt;, because its text is rich text
        // and "<3>" would be taken for a tag.
        f.addInterface(com3, 6, QStringLiteral("COM<3>"));
        configured(com3);
        QVERIFY(!hint->isVisible());
        QCOMPARE(hint->property("kind").toString(), QString());

        clickSwitch(f.toggleOf(f.interfaceRow(com3)));
        QTRY_COMPARE(f.interfaceRow(com3)->data(0, MainWindow::ConnectedRole).toBool(), true);
        QVERIFY(!hint->isVisible());
        // No node within the connect time-out (5000 ms): the re-check 100 ms later shows it.
        QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), 9000);
        // The name shown is the label, while the link carries the id "pts-3", which identifies the
        // interface when the link is followed.
        QCOMPARE(hint->text(),
                 QStringLiteral("No nodes found on <b>COM&lt;3&gt;</b>. Check the baud rate or the "
                                "discovery mode in <a href=\"settings:pts-3\">its "
                                "settings</a>."));
        f.window->addMenuItem(com3, NodeType::DCDC, 5);
        QVERIFY(!hint->isVisible());
    }

    // What the hint asks to check fits the kind of line: each interface shows its text once
    // those before it have found a node.
    void hintLineByKind()
    {
        SidebarFixture f;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        auto *hint = f.window->findChild<QLabel *>(QStringLiteral("SidebarHint"));
        const QString udp = QStringLiteral("UDP");
        const QString telemetry = QStringLiteral("pts-4");
        // Expected text by interface id. In the first entry the id is escaped as the hint has to
        // do it: only its ampersand changes, the backslashes stay. The telemetry line mentions no
        // discovery mode, and the UDP line quotes the address and ports.
        const QHash<QString, QString> expected{
            {can1, QStringLiteral("No nodes found on <b>PCAN</b>. Check the bit rate or the "
                                  "discovery mode in <a href=\"settings:%1\">its settings</a>.")
                       .arg(can1.toHtmlEscaped())},
            {com3, QStringLiteral("No nodes found on <b>COM3</b>. Check the baud rate or the "
                                  "discovery mode in <a href=\"settings:pts-3\">its "
                                  "settings</a>.")},
            {telemetry, QStringLiteral("No nodes found on <b>COM4</b>. Check the baud rate in "
                                       "<a href=\"settings:pts-4\">its settings</a>.")},
            {udp, QStringLiteral("No nodes found on <b>UDP</b>. Check that the node is powered, "
                                 "and the IP address (127.0.0.2) and the RX / TX ports (65000 / "
                                 "49200) in <a href=\"settings:UDP\">its settings</a>.")},
        };
        f.addInterface(can1, 1, QStringLiteral("PCAN"));
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        f.addInterface(telemetry, 6, QStringLiteral("COM4"))->setProtocol(1);
        // The address and ports are set to values other than those the settings start with, so the
        // hint can match only by reading them from this interface.
        SerialBusSettings *udpSettings = f.addInterface(udp, 7, QStringLiteral("UDP"));
        udpSettings->setIpAddress(QHostAddress(QStringLiteral("127.0.0.2")));
        udpSettings->setRxPort(65000);
        udpSettings->setTxPort(49200);
        // A QHash returns its keys in no fixed order, so the switching order may vary from run to
        // run. The checks below therefore go by the order of the rows.
        for (const QString &id : expected.keys()) {
            configured(id);
            clickSwitch(f.toggleOf(f.interfaceRow(id)));
            QTRY_VERIFY(f.interfaceRow(id)->data(0, MainWindow::ConnectedRole).toBool());
        }
        QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), 9000);
        // The hint speaks for the topmost interface that has timed out without a node. Adding a
        // node to that one moves the hint on to the next row, so walking down the tree meets each
        // text in turn.
        for (int i = 0; i < f.tree->topLevelItemCount(); ++i) {
            const QString id = f.tree->topLevelItem(i)->data(0, MainWindow::ItemIdRole).toString();
            // The lines were switched on one after another, so a later line's time-out can pass
            // first on a busy machine: this line's text follows once its own has passed.
            QTRY_COMPARE_WITH_TIMEOUT(hint->text(), expected.value(id), 9000);
            f.window->addMenuItem(id, NodeType::DCDC, 5);
        }
        QVERIFY(!hint->isVisible());
    }

    // A failing adapter is named in the hint line, with what mends it, ahead of any setting to
    // check and while its nodes are still listed; the hint goes when the adapter works again.
    void adapterFaultInTheHintLine()
    {
        SidebarFixture f;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        auto *hint = f.window->findChild<QLabel *>(QStringLiteral("SidebarHint"));
        f.addInterface(can1, 2, QStringLiteral("PCAN-USB"));
        configured(can1);
        clickSwitch(f.toggleOf(f.interfaceRow(can1)));
        QTRY_VERIFY(f.interfaceRow(can1)->data(0, MainWindow::ConnectedRole).toBool());
        // With a node listed, the "no nodes" hint cannot apply, so whatever shows below comes from
        // the fault.
        f.window->addMenuItem(can1, NodeType::DCDC, 5);
        QVERIFY(!hint->isVisible());
        f.window->setInterfaceFault(can1, QStringLiteral("Hardware handle is invalid (CAN_Write, "
                                                         "status 0x1400)"));
        // The fault appears at once, with no time-out to wait for.
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(),
                 QStringLiteral("The adapter of <b>PCAN-USB</b> fails: Hardware handle is invalid "
                                "(CAN_Write, status 0x1400). Switching the interface off and on "
                                "opens its channel again."));
        // A fault without text means the adapter works again.
        f.window->setInterfaceFault(can1, QString());
        QVERIFY(!hint->isVisible());
    }

    // In compact mode the node's text, its switch, and the interface's name and menu button are
    // hidden, but the tooltip keeps the full label. Going back to full mode must restore the rows
    // that already exist.
    void compactRows()
    {
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        f.window->setInterfaceConnectedState(com3, true);
        f.window->addMenuItem(com3, NodeType::DCDC, 5);
        f.window->setSidebarMode(MainWindow::Compact);
        QTreeWidgetItem *row = f.window->findNodeRow(com3, 5);
        QVERIFY(row->text(0).isEmpty());
        QCOMPARE(row->toolTip(0), QStringLiteral("DCDC | 5"));
        // The window is never shown here, so isVisible() would be false for every widget.
        // isHidden() tells whether this widget itself was hidden.
        QVERIFY(f.tree->itemWidget(row, 1)->isHidden());
        QWidget *nameCell = f.tree->itemWidget(f.interfaceRow(com3), 0);
        QVERIFY(nameCell->findChild<QWidget *>(QStringLiteral("interfaceNameLabel"))->isHidden());
        QVERIFY(nameCell->findChild<QWidget *>(QStringLiteral("TreeMenuButton"))->isHidden());
        QCOMPARE(f.tree->columnWidth(0), 44);

        // Rows added while compact get the compact look at once.
        f.window->addMenuItem(com3, NodeType::Tarvel, 6);
        QVERIFY(f.window->findNodeRow(com3, 6)->text(0).isEmpty());

        // No painted menu button on narrow rows.
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 44, 28);
        // The inner index is the interface row and the outer one its first node.
        const QModelIndex index = f.tree->model()->index(0, 0, f.tree->model()->index(0, 0));
        QVERIFY(!NodeRowDelegate::hasMenuButton(option, index));
        option.rect = QRect(0, 0, 220, 28);
        // The sidebar is still compact and the index unchanged, so the width of the row decides:
        // 44 is too narrow for the button, 220 is enough.
        QVERIFY(NodeRowDelegate::hasMenuButton(option, index));
        // The button is 26 wide and ends at 182 + 26 = 208, leaving 12 to the right edge. Its
        // height of 18 is centred in 28: (28 - 18) / 2 = 5.
        QCOMPARE(NodeRowDelegate::menuButtonRect(option.rect), QRect(182, 5, 26, 18));

        f.window->setSidebarMode(MainWindow::Full);
        QCOMPARE(row->text(0), QStringLiteral("DCDC | 5"));
        QVERIFY(!f.tree->itemWidget(row, 1)->isHidden());
    }

    // Reads the menu of an interface that is off, and chooses "Message Monitor" from inside the
    // callback while the menu is open.
    void interfaceRowMenu()
    {
        InstalledHooks hooks;
        // The opener does nothing; being set is enough for "Real Time Trend" to be listed.
        hooks.hooks().trend = [](VLMQuaysight *, OnlineDatabase *, quint8, QWidget *) {};
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        DialogDriver driver;
        QSignalSpy monitorSpy(f.window, &MainWindow::openMessageMonitor);
        QStringList entries;
        QList<bool> enabled;
        driver.onMenu = [&](QMenu *menu) {
            for (QAction *action : menu->actions()) {
                // Separators and entries without text are left out, so that names and enabled
                // states stay in step by position.
                if (action->isSeparator() || action->text().isEmpty())
                    continue;
                entries << action->text();
                enabled << action->isEnabled();
                if (action->text() == QStringLiteral("Message Monitor")) {
                    menu->setActiveAction(action);
                    // Return triggers the active entry. The loop goes on after it, because the
                    // entries behind "Message Monitor" still have to be collected.
                    QTest::keyClick(menu, Qt::Key_Return);
                }
            }
        };
        const QRect rowRect = f.tree->visualItemRect(f.interfaceRow(com3));
        // visualItemRect gives viewport coordinates, and the row has a usable place only once the
        // window is shown. The checks that follow do not wait, so the menu must be finished when
        // this returns.
        f.window->onTreeContextMenu(rowRect.center());
        QCOMPARE(entries,
                 QStringList({"Connect", "Disconnect", "Message Monitor", "Custom messages",
                              "Script", "Real Time Trend", "Settings…"}));
        // With the interface off, connecting, the monitor and the settings are available;
        // disconnecting, custom messages, script and trend are not.
        QCOMPARE(enabled, QList<bool>({true, false, true, false, false, false, true}));
        QCOMPARE(monitorSpy.count(), 1);
        QCOMPARE(monitorSpy.at(0).at(0).toString(), com3);
    }

    // The interface's "Real Time Trend" is there only with the trend opener installed.
    void interfaceRowTrendFollowsOpener_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("no opener") << false;
        QTest::newRow("opener") << true;
    }
    void interfaceRowTrendFollowsOpener()
    {
        QFETCH(bool, installed);
        InstalledHooks hooks;
        // Clears every hook first, so the row without an opener really has none set.
        hooks.hooks() = AppHooks();
        if (installed)
            hooks.hooks().trend = [](VLMQuaysight *, OnlineDatabase *, quint8, QWidget *) {};
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        // The trend entry is disabled while the interface is off, and a disabled entry would not
        // react to the key.
        f.window->setInterfaceConnectedState(com3, true);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        DialogDriver driver;
        QSignalSpy plotSpy(f.window, &MainWindow::openPlot);
        // Kept apart from the signal count, so that a missing entry can be told from one that is
        // there but opens nothing.
        bool present = false;
        driver.onMenu = [&](QMenu *menu) {
            for (QAction *action : menu->actions()) {
                if (action->text() != QStringLiteral("Real Time Trend"))
                    continue;
                present = true;
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        };
        const QRect rowRect = f.tree->visualItemRect(f.interfaceRow(com3));
        f.window->onTreeContextMenu(rowRect.center());
        QCOMPARE(present, installed);
        QCOMPARE(plotSpy.count(), installed ? 1 : 0);
        if (installed)
            QCOMPARE(plotSpy.at(0).at(0).toString(), com3);
    }

    // A node without an open page offers just the two connection entries.
    void nodeRowMenuWithoutPage()
    {
        SidebarFixture f;
        f.addInterface(com3, 6, QStringLiteral("COM3"));
        f.window->setInterfaceConnectedState(com3, true);
        f.window->addMenuItem(com3, NodeType::DCDC, 5);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        DialogDriver driver;
        QSignalSpy onSpy(f.window, &MainWindow::connectNode);
        QStringList entries;
        driver.onMenu = [&](QMenu *menu) {
            for (QAction *action : menu->actions()) {
                if (!action->isSeparator())
                    entries << action->text();
            }
            // The first entry is "Connect", as the list below confirms, so choosing it must give
            // one connectNode signal.
            menu->setActiveAction(menu->actions().constFirst());
            QTest::keyClick(menu, Qt::Key_Return);
        };
        const QRect rowRect = f.tree->visualItemRect(f.window->findNodeRow(com3, 5));
        // A point 20 from the row's left edge lies well clear of the menu button painted near the
        // right.
        f.window->onTreeContextMenu(QPoint(rowRect.left() + 20, rowRect.center().y()));
        QCOMPARE(entries, QStringList({"Connect", "Disconnect"}));
        QCOMPARE(onSpy.count(), 1); // "Connect" chosen
    }

    // Changes made in the menu's controls must reach the settings object and the settings file at
    // once, without a save step.
    void discoveryControlsWriteThrough()
    {
        SidebarFixture f;
        SerialBusSettings *settings = f.addInterface(com3, 6, QStringLiteral("COM3"));
        settings->setEnableBroadcast(true);
        // Created after broadcast has been enabled, so that change is not counted.
        QSignalSpy changed(settings, &SerialBusSettings::commSettingsChanged);
        DiscoveryMenuControls controls(settings, true);
        auto *mode = controls.findChild<QComboBox *>();
        // The code below relies on the Start box being found before the End box.
        const QList<QSpinBox *> spins = controls.findChildren<QSpinBox *>();
        QCOMPARE(spins.size(), 2);
        QSpinBox *start = spins[0];
        QSpinBox *end = spins[1];
        // Index 1 stands for broadcast and index 2 for sweep. The address boxes are of use only
        // for a sweep, so they are disabled here.
        QCOMPARE(mode->currentIndex(), 1);
        QCOMPARE(mode->toolTip(), QStringLiteral("Periodically sends one broadcast frame; every "
                                                 "node that answers is detected."));
        QVERIFY(!start->isEnabled());

        mode->setCurrentIndex(2);
        // The change of mode turns one flag on and the other off, yet must be announced only once.
        QCOMPARE(changed.count(), 1);
        QVERIFY(settings->enableSweep && !settings->enableBroadcast);
        QVERIFY(start->isEnabled() && end->isEnabled());

        // With End at 30, setting Start to 40 lifts End to 40; setting End to 20 then pulls Start
        // down to 20. The range stored through these controls is thus not left with its lower end
        // above its upper one.
        end->setValue(30);
        start->setValue(40); // above End: End follows, both stored
        QCOMPARE(end->value(), 40);
        QCOMPARE(int(settings->sweepScanLower), 40);
        QCOMPARE(int(settings->sweepScanUpper), 40);
        end->setValue(20); // below Start: Start follows
        QCOMPARE(start->value(), 20);
        QCOMPARE(int(settings->sweepScanLower), 20);
        QCOMPARE(int(settings->sweepScanUpper), 20);

        QSettings file(f.settingsFile, QSettings::IniFormat);
        const QString group = CommunicationSettings::interfaceGroup(com3);
        QCOMPARE(file.value(group + QStringLiteral("/enableSweep")).toBool(), true);
        QCOMPARE(file.value(group + QStringLiteral("/enableBroadcast")).toBool(), false);
        QCOMPARE(file.value(group + QStringLiteral("/sweepScanLower")).toInt(), 20);
        QCOMPARE(file.value(group + QStringLiteral("/sweepScanUpper")).toInt(), 20);

        // A switched-on interface shows its discovery settings read-only.
        DiscoveryMenuControls locked(settings, false);
        QVERIFY(!locked.findChild<QComboBox *>()->isEnabled());
        QVERIFY(!locked.findChildren<QSpinBox *>().at(0)->isEnabled());
    }
};

QUAYSIGHT_TEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"

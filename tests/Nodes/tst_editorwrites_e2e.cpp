// Only the user's change of an editor reaches the node. A motor controller, a Tarvel and a modem
// on UDP,
// their writable registers changing on the node all the time: focus moved into and out of every
// kind of register editor (Tab, a click elsewhere, another tab, a menu, a detached window, the
// page closed) writes nothing; a user's edit writes once, the value they confirmed. The wheel over
// an editor the user did not choose turns nothing, Escape takes an edit back, and a cancelled
// file dialog leaves the user on their tab.
#include "TestEnvironment.h"

#include "ClearableEditor.h"
#include "DHModemBox.h"
#include "DetachedTabWindow.h"
#include "DialogDriver.h"
#include "EditorActions.h"
#include "EditorWheel.h"
#include "EnumItemDelegate.h"
#include "MCUMain.h"
#include "ModemMain.h"
#include "ModemNodeFixture.h"
#include "MotorNodeFixture.h"
#include "NodeHubRig.h"
#include "NodePages.h"
#include "NodeTestKit.h"
#include "NodeWrites.h"
#include "NodesThread.h"
#include "ProgramLook.h"
#include "Rotek.h"
#include "Tarvel.h"
#include "TarvelMain.h"
#include "ToggleSlider.h"
#include "UserEdit.h"
#include "VarTreeView.h"
#include "Wavecrest.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QMenuBar>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QWheelEvent>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <cstdlib>
#include <optional>

using namespace NodeTestKit;
namespace M = MotorNodeFixture;

namespace {

constexpr quint8 tarvelNode = 6;
constexpr quint8 rotekNode = 7;
constexpr quint8 modemNode = 8;
constexpr quint32 modemHw = (5004u << 16) | (3u << 8);
namespace Mo = ModemNodeFixture;
const quint8 crcTs = Mo::bankRegister(0, "crc ts");
const QString framingSwitch = QStringLiteral("Data 1\nAddress: 0x30\nBit: 8");
// The destination field of the same register, a list of choices here.
const QString destinationChoice = QStringLiteral("Data 1\nAddress: 0x30\nBits: 23:16");
constexpr quint32 tarvelHw = (5007u << 16) | (1u << 8);
constexpr quint8 regTarvelCurrent = 0x11;
// Wider than the 16-bit register it is sent for.
constexpr quint32 tooWide = 72794;
// How often the node changes its writable registers.
constexpr int changeEveryMs = 10;

using Reg = ReglistFixture::Register;

Reg reg(const QString &name, quint16 address, const QString &format, const QString &property)
{
    Reg r;
    r.name = name;
    r.address = address;
    r.format = format;
    r.property = property;
    return r;
}

const QList<quint8> &rotekChanging()
{
    static const QList<quint8> regs = {M::regRpmSetpoint,          M::regPwmSetpoint,
                                       M::regInputCurrentSetpoint, M::regPositionSetpoint,
                                       M::regDriveConfig,          M::regPolePairs};
    return regs;
}

// An editor's tool tip names its register, and its bits in a further line.
bool namesRegister(const QWidget *widget, const QString &name)
{
    const QString tip = widget->toolTip();
    return tip.startsWith(name) && (tip.size() == name.size() || tip.at(name.size()) == u'\n');
}

const QList<quint8> &modemChanging()
{
    static const QList<quint8> regs = {Mo::regData1, Mo::regTxGain, crcTs};
    return regs;
}

Wavecrest *waitForModemPage(HubRig &rig, quint8 node)
{
    if (!rig.awaitSession(node, 15000))
        return nullptr;
    auto *page = qobject_cast<Wavecrest *>(rig.manager->findPage(node));
    for (int i = 0; i < 100 && page && !page->modemView(); ++i)
        QTest::qWait(50);
    return page && page->modemView() ? page : nullptr;
}

bool focusWithin(const QWidget *editor)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == editor || editor->isAncestorOf(focus));
}

// A value as the editor of the register shows it.
QString shownIn(const QWidget *editor)
{
    return UserEdit::valueOf(editor).toString();
}

// Every write the simulator received (resends left out), as "node/register=value".
QStringList allWrites(const QList<NodeSimulator::Received> &received)
{
    QStringList out;
    for (const NodeSimulator::Received &r : NodeWrites::firstSends(received)) {
        if (r.decoded && r.packet.cmd == 24)
            out << QStringLiteral("%1/0x%2=%3")
                       .arg(r.packet.dest)
                       .arg(r.packet.reg, 2, 16, QLatin1Char('0'))
                       .arg(r.packet.value());
    }
    return out;
}

// The modem's registers, its data port's destination a list of choices (the bit rate's is one on
// other modems).
QList<ReglistFixture::Register> modemRegisters()
{
    QList<ReglistFixture::Register> regs = Mo::registers();
    for (ReglistFixture::Register &r : regs) {
        if (r.address == Mo::regData1)
            r.maskOpt = QStringLiteral("Bitrate-255[]Framing enable-256[0:OFF,1:ON]"
                                       "Destination-16711680[0:Surface,1:Tool 1,2:Tool 2,3:Tool 3]");
    }
    return regs;
}

// Notches of the mouse wheel (up, or down for a negative count) as the window system hands them
// over: to the widget under the pointer, which Qt may give the focus by the wheel, and on to its
// parents until one takes them. False when the pointer would not be over the editor.
bool turnWheel(QWidget *over, int notches)
{
    QWidget *window = over->window();
    const QPoint inWindow = over->mapTo(window, over->rect().center());
    QWidget *under = window->childAt(inWindow);
    if (!under || (under != over && !over->isAncestorOf(under)))
        return false;
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent wheel(QPointF(under->mapFrom(window, inWindow)),
                          QPointF(window->mapToGlobal(inWindow)), QPoint(),
                          QPoint(0, notches > 0 ? 120 : -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(under, &wheel);
        QTest::qWait(changeEveryMs);
    }
    return true;
}

// A point of the page (in its coordinates) where a click moves the focus nowhere: neither the
// widget there nor any around it takes the focus by a click, and none is an editor or a button.
std::optional<QPoint> emptySpotOf(QWidget *page)
{
    QWidget *window = page->window();
    const QRect visible = page->visibleRegion().boundingRect();
    for (int y = visible.top() + 4; y < visible.bottom(); y += 7) {
        for (int x = visible.left() + 4; x < visible.right(); x += 7) {
            const QPoint inWindow = page->mapTo(window, QPoint(x, y));
            QWidget *under = window->childAt(inWindow);
            if (!under || (under != page && !page->isAncestorOf(under)))
                continue;
            bool empty = true;
            for (QWidget *w = under; w && empty; w = w->parentWidget()) {
                empty = !(w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus)) &&
                        !qobject_cast<QAbstractButton *>(w) && !qobject_cast<QLineEdit *>(w) &&
                        !qobject_cast<ToggleSlider *>(w) && !EditorWheel::turnsValue(w);
                if (w->isWindow())
                    break;
            }
            if (empty)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

} // namespace

class TestEditorWritesEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void focusMovesWriteNothing_data();
    void focusMovesWriteNothing();
    void aWideValueIsShownAsItIs();
    void anEditWritesOnce_data();
    void anEditWritesOnce();
    void treeEditorWritesOnlyAnEdit();
    void wheelTurnsOnlyAChosenEditor_data();
    void wheelTurnsOnlyAChosenEditor();
    void escapeTakesAnEditBack_data();
    void escapeTakesAnEditBack();
    void followsTheNodeUntilTheFirstChange_data();
    void followsTheNodeUntilTheFirstChange();
    void aChoiceIsComparedWithTheNode_data();
    void aChoiceIsComparedWithTheNode();
    void aTextWithoutAChangeWritesNothing_data();
    void aTextWithoutAChangeWritesNothing();
    void confirmingNoChangeWritesNothing_data();
    void confirmingNoChangeWritesNothing();
    void cancelledOpenReglistLeavesTheUsersTab();
    void detachedWindowWritesNothing();
    void closedPageWritesNothing();

private:
    QWidget *editorFor(const QString &page, const QString &registerName) const;
    QWidget *pageOf(const QString &page) const;
    void focus(QWidget *editor);
    // Focus into the editor and out of it in every way a user moves around the program.
    void moveFocusAround(QWidget *editor, QWidget *elsewhere);
    void activateMainWindow();
    // The node holds the register at value (no longer changing it) until letMove, which lets a
    // register that changed before change again.
    void holdStill(quint8 node, quint8 address, quint32 value);
    void letMove(quint8 node, quint8 address);
    // Into another tab and back, as the user looks elsewhere.
    void visitAnotherTab(QWidget *page);
    // The motor controller's register tree in front, the editor of a register open in it.
    QWidget *openTreeEditor(const QString &registerName);
    // The editor of a register on a page ("tree": the motor controller's register tree), the
    // focus in it.
    QWidget *enterEditor(const QString &page, const QString &registerName);
    // No editor of the register tree open; none written.
    void closeTreeEditors();
    // The register tree hidden again, as the test found it.
    void leaveTree(const QString &page);
    // The editor (in the tree: a new one, closed again) shows this value of the node.
    void expectShown(const QString &page, const QString &registerName, QWidget *editor,
                     const QString &shown);
    // One write reached the node, and no other: of the register, its bits under mask as written.
    void expectOneWrite(const QSignalSpy &finalized, quint8 node, quint8 address, quint32 mask,
                        quint32 written);

    std::unique_ptr<HubRig> rig;
    std::unique_ptr<NodesThread> nodes;
    QPointer<Rotek> rotek;
    QPointer<Tarvel> tarvel;
    QPointer<Wavecrest> modem;
};

void TestEditorWritesEndToEnd::initTestCase()
{
    NodePages::install();
    const QString folder = reglistFolder(QStringLiteral("editorwrites"));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(tarvelHw, exampleFw, exampleBuild),
                                  {reg("Hv input voltage", 0x10, "UINT", "RO SIZE16"),
                                   reg("Input current", regTarvelCurrent, "UINT", "SIZE16"),
                                   reg("Serial number", 0xE0, "UINT", "RO SIZE32")}));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(M::motorHw, exampleFw, exampleBuild),
                                  M::registers() << reg("Serial number", 0xE0, "UINT", "RO SIZE32")));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(modemHw, exampleFw, exampleBuild),
                                  modemRegisters()));
    QSettings().setValue(QLatin1String(Rotek::showPositionKey), true);

    rig = std::make_unique<HubRig>();
    NodeSimulator::Node &t = rig->sim.addNode(tarvelNode, tarvelHw, exampleFw, exampleBuild, 4321);
    t.registers.insert(0x10, 24);
    t.registers.insert(regTarvelCurrent, 1500);
    t.rampingRegisters = {regTarvelCurrent};
    NodeSimulator::Node &r = rig->sim.addNode(rotekNode, M::motorHw, exampleFw, exampleBuild, 99);
    r.registers.insert(M::regRpmSetpoint, 1000);
    r.registers.insert(M::regPwmSetpoint, tooWide);
    r.registers.insert(M::regInputCurrentSetpoint, 7917);
    r.registers.insert(M::regPositionSetpoint, 1017869);
    r.registers.insert(M::regDriveConfig, 1);
    r.registers.insert(M::regPolePairs, 4);
    r.rampingRegisters = QSet<quint8>(rotekChanging().cbegin(), rotekChanging().cend());
    NodeSimulator::Node &m = rig->sim.addNode(modemNode, modemHw, exampleFw, exampleBuild, 77);
    // Every downhole modem on: their rows can be edited.
    m.registers.insert(Mo::regEnable, 0xF);
    m.registers.insert(Mo::regData1, 0x00030112);
    m.registers.insert(Mo::regTxGain, 40);
    m.registers.insert(crcTs, 3);
    // Every link up.
    m.registers.insert(Mo::regLinkStatus, 0xF);
    m.rampingRegisters = QSet<quint8>(modemChanging().cbegin(), modemChanging().cend());
    QVERIFY(rig->start(folder, TestEnvironment::makeFolder(QStringLiteral("logs"))));
    rig->root.mainWindow()->resize(1400, 900);
    rig->root.mainWindow()->show();
    tarvel = awaitDevicePage<Tarvel>(*rig, tarvelNode);
    rotek = awaitDevicePage<Rotek>(*rig, rotekNode);
    modem = waitForModemPage(*rig, modemNode);
    QVERIFY(tarvel);
    QVERIFY(rotek);
    QVERIFY(modem);
    // From now on the nodes answer whatever the program's window is doing, as real ones do.
    nodes = std::make_unique<NodesThread>(rig->sim);
    // The node changes its writable registers from now on, faster than a user moves.
    nodes->run([this] {
        rig->sim.setPeriodic(tarvelNode, changeEveryMs, {regTarvelCurrent});
        rig->sim.setPeriodic(rotekNode, changeEveryMs, rotekChanging());
        // The enable register streams too, holding still: the switches follow it at once.
        rig->sim.setPeriodic(modemNode, changeEveryMs,
                             modemChanging() + QList<quint8>{Mo::regLinkStatus, Mo::regEnable});
    });
    activateMainWindow();
}

void TestEditorWritesEndToEnd::cleanupTestCase()
{
    if (nodes) {
        nodes->run([this] {
            for (quint8 node : {tarvelNode, rotekNode, modemNode})
                rig->sim.setPeriodic(node, 0, {});
        });
    }
    nodes.reset();
    rig.reset();
}

void TestEditorWritesEndToEnd::activateMainWindow()
{
    QMainWindow *window = rig->root.mainWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

void TestEditorWritesEndToEnd::holdStill(quint8 node, quint8 address, quint32 value)
{
    nodes->run([&] {
        NodeSimulator::Node *n = rig->sim.node(node);
        n->rampingRegisters.remove(address);
        n->registers.insert(address, value);
    });
    // Sent a few times over: every editor shows it.
    QTest::qWait(10 * changeEveryMs);
}

void TestEditorWritesEndToEnd::letMove(quint8 node, quint8 address)
{
    const QList<quint8> changing = node == rotekNode   ? rotekChanging()
                                   : node == modemNode ? modemChanging()
                                                       : QList<quint8>{regTarvelCurrent};
    if (changing.contains(address))
        nodes->run([&] { rig->sim.node(node)->rampingRegisters.insert(address); });
}

void TestEditorWritesEndToEnd::visitAnotherTab(QWidget *page)
{
    QTabWidget *tabs = rig->root.mainWindow()->tabWidget();
    const int at = tabs->indexOf(page);
    tabs->setCurrentIndex(at == 0 ? 1 : 0);
    QTest::qWait(3 * changeEveryMs);
    tabs->setCurrentIndex(at);
    QTest::qWait(3 * changeEveryMs);
}

QWidget *TestEditorWritesEndToEnd::pageOf(const QString &page) const
{
    if (page == QLatin1String("modem"))
        return modem->mainWidget();
    return page == QLatin1String("tarvel") ? tarvel->mainWidget() : rotek->mainWidget();
}

QWidget *TestEditorWritesEndToEnd::editorFor(const QString &page,
                                             const QString &registerName) const
{
    QWidget *view = page == QLatin1String("tarvel") ? tarvel->statusView : rotek->statusView;
    if (page == QLatin1String("modem")) {
        // The first downhole modem's enable switch in its title line.
        if (registerName == QLatin1String("Dh modem enable"))
            return qobject_cast<DHModemBox *>(modem->modemView()->rows()[0].widgets[0])
                ->enableSwitch();
        view = modem->modemView();
    }
    if (!view)
        return nullptr;
    for (QWidget *w : view->findChildren<QWidget *>()) {
        const bool editor = qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w) ||
                            qobject_cast<QLineEdit *>(w) || qobject_cast<ToggleSlider *>(w) ||
                            qobject_cast<ClearableEditor *>(w);
        if (!editor || !w->isEnabled() || !namesRegister(w, registerName))
            continue;
        if (auto *clearable = qobject_cast<ClearableEditor *>(w))
            return clearable->lineEdit();
        return w;
    }
    return nullptr;
}

void TestEditorWritesEndToEnd::focus(QWidget *editor)
{
    QTabWidget *tabs = rig->root.mainWindow()->tabWidget();
    for (QWidget *page : {pageOf(QStringLiteral("tarvel")), pageOf(QStringLiteral("rotek")),
                          pageOf(QStringLiteral("modem"))}) {
        if (page->isAncestorOf(editor) && tabs->indexOf(page) >= 0)
            tabs->setCurrentWidget(page);
    }
    editor->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(editor->window()));
    editor->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(focusWithin(editor));
    // The node's new values arrive while the editor has the focus.
    QTest::qWait(3 * changeEveryMs);
}

void TestEditorWritesEndToEnd::moveFocusAround(QWidget *editor, QWidget *elsewhere)
{
    QTabWidget *tabs = rig->root.mainWindow()->tabWidget();
    for (int round = 0; round < 3; ++round) {
        // Tab and Shift+Tab.
        focus(editor);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(!focusWithin(editor));
        focus(editor);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTRY_VERIFY(!focusWithin(editor));
        // A click into another editor.
        focus(editor);
        QTest::mouseClick(elsewhere, Qt::LeftButton, {}, elsewhere->rect().center());
        QTest::qWait(changeEveryMs);
        // Another tab in front and back.
        focus(editor);
        const int at = tabs->currentIndex();
        tabs->setCurrentIndex(at == 0 ? 1 : 0);
        QTest::qWait(3 * changeEveryMs);
        tabs->setCurrentIndex(at);
        QTest::qWait(3 * changeEveryMs);
        // The File menu opened and closed with Escape.
        focus(editor);
        QMenu *file = nullptr;
        for (QAction *action : rig->root.mainWindow()->menuBar()->actions()) {
            if (action->menu() && action->text().remove(u'&') == QLatin1String("File"))
                file = action->menu();
        }
        QVERIFY(file);
        file->popup(editor->mapToGlobal(QPoint(0, 0)));
        QTRY_VERIFY(file->isVisible());
        QTest::qWait(3 * changeEveryMs);
        QTest::keyClick(file, Qt::Key_Escape);
        QTRY_VERIFY(!file->isVisible());
        QTest::qWait(3 * changeEveryMs);
    }
}

void TestEditorWritesEndToEnd::focusMovesWriteNothing_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<QString>("elsewhere");
    QTest::newRow("setpoint spin box") << "rotek" << "Rpm setpoint" << "Motor pole pair number";
    QTest::newRow("32-bit setpoint") << "rotek" << "Position setpoint" << "Rpm setpoint";
    QTest::newRow("scaled setpoint") << "rotek" << "Input current setpoint" << "Rpm setpoint";
    QTest::newRow("value wider than its editor") << "rotek" << "Pwm setpoint" << "Rpm setpoint";
    QTest::newRow("configuration row") << "rotek" << "Motor pole pair number" << "Rpm setpoint";
    QTest::newRow("enumeration") << "rotek" << "Drive config" << "Rpm setpoint";
    QTest::newRow("scaled status row") << "tarvel" << "Input current" << "Input current";
    QTest::newRow("wide spin box of a field") << "modem" << "Data 1" << "Bank0 tx gain ts";
    QTest::newRow("wide spin box") << "modem" << "Bank0 tx gain ts" << "Data 1";
    QTest::newRow("line edit") << "modem" << "Bank0 crc ts" << "Data 1";
    QTest::newRow("switch") << "modem" << framingSwitch << "Data 1";
    QTest::newRow("modem enable switch") << "modem" << "Dh modem enable" << "Data 1";
}

void TestEditorWritesEndToEnd::focusMovesWriteNothing()
{
    QFETCH(QString, page);
    QFETCH(QString, registerName);
    QFETCH(QString, elsewhere);
    QWidget *editor = editorFor(page, registerName);
    QVERIFY(editor);
    QWidget *other = editorFor(page, elsewhere);
    // A page with one editor: a click on the page's empty area.
    if (other == editor)
        other = pageOf(page);
    QVERIFY(other);
    nodes->run([this] { rig->sim.clearReceived(); });
    moveFocusAround(editor, other);
    // A write would have reached the node by now.
    QTest::qWait(300);
    QCOMPARE(allWrites(nodes->received()), QStringList());
}

void TestEditorWritesEndToEnd::aWideValueIsShownAsItIs()
{
    auto *editor = qobject_cast<QSpinBox *>(editorFor(QStringLiteral("rotek"), "Pwm setpoint"));
    QVERIFY(editor);
    QTabWidget *tabs = rig->root.mainWindow()->tabWidget();
    tabs->setCurrentWidget(rotek->mainWidget());
    // Never clamped to the editor's 65535: the node's own value, as it keeps changing.
    QTRY_VERIFY(editor->value() > int(tooWide));
    QVERIFY(editor->property("outOfRange").toBool());
    // Marked, in the program's look, and its tool tip says why, below the register's name.
    const ProgramLook look;
    const QColor mark(0xFF, 0xA6, 0x5C);
    QTRY_COMPARE(editor->palette().color(QPalette::Text), mark);
    QVERIFY(namesRegister(editor, QStringLiteral("Pwm setpoint")));
    QVERIFY(editor->toolTip().contains(QLatin1String("does not accept")));
    // Back inside the range: neither.
    holdStill(rotekNode, M::regPwmSetpoint, 300);
    QTRY_COMPARE(editor->value(), 300);
    QVERIFY(!editor->property("outOfRange").toBool());
    QVERIFY(editor->palette().color(QPalette::Text) != mark);
    QVERIFY(!editor->toolTip().contains(QLatin1String("does not accept")));
    QVERIFY(namesRegister(editor, QStringLiteral("Pwm setpoint")));
    holdStill(rotekNode, M::regPwmSetpoint, tooWide);
    letMove(rotekNode, M::regPwmSetpoint);
}

void TestEditorWritesEndToEnd::anEditWritesOnce_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<quint8>("node");
    QTest::addColumn<quint8>("address");
    // Typed and confirmed with Return; empty: the next entry chosen with the arrow key, or the
    // switch clicked.
    QTest::addColumn<QString>("typed");
    // The bits of the register the editor writes, and what they must hold.
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<quint32>("written");
    QTest::newRow("setpoint spin box") << "rotek" << "Rpm setpoint" << rotekNode
                                       << M::regRpmSetpoint << "1234" << 0xFFFFu << 1234u;
    QTest::newRow("32-bit setpoint")
        << "rotek" << "Position setpoint" << rotekNode << M::regPositionSetpoint << "-250000"
        << 0xFFFFFFFFu << quint32(-250000);
    QTest::newRow("scaled setpoint") << "rotek" << "Input current setpoint" << rotekNode
                                     << M::regInputCurrentSetpoint << "4.5" << 0xFFFFu << 4500u;
    QTest::newRow("value wider than its editor") << "rotek" << "Pwm setpoint" << rotekNode
                                                 << M::regPwmSetpoint << "300" << 0xFFFFFFFFu
                                                 << 300u;
    QTest::newRow("configuration row") << "rotek" << "Motor pole pair number" << rotekNode
                                       << M::regPolePairs << "7" << 0xFFFFu << 7u;
    QTest::newRow("enumeration")
        << "rotek" << "Drive config" << rotekNode << M::regDriveConfig << "" << 15u << 0u;
    // Below the node's rising value, which it then never reaches during the test.
    QTest::newRow("scaled status row") << "tarvel" << "Input current" << tarvelNode
                                       << regTarvelCurrent << "1.2" << 0xFFFFu << 1200u;
    QTest::newRow("wide spin box of a field")
        << "modem" << "Data 1" << modemNode << Mo::regData1 << "42" << 255u << 42u;
    QTest::newRow("wide spin box")
        << "modem" << "Bank0 tx gain ts" << modemNode << Mo::regTxGain << "77" << ~0u << 77u;
    QTest::newRow("line edit") << "modem" << "Bank0 crc ts" << modemNode << crcTs << "5" << ~0u << 5u;
    QTest::newRow("switch")
        << "modem" << framingSwitch << modemNode << Mo::regData1 << "" << 256u << 0u;
    QTest::newRow("modem enable switch")
        << "modem" << "Dh modem enable" << modemNode << Mo::regEnable << "" << 1u << 0u;
}

void TestEditorWritesEndToEnd::anEditWritesOnce()
{
    QFETCH(QString, page);
    QFETCH(QString, registerName);
    QFETCH(quint8, node);
    QFETCH(quint8, address);
    QFETCH(QString, typed);
    QFETCH(quint32, mask);
    QFETCH(quint32, written);
    QWidget *editor = editorFor(page, registerName);
    QVERIFY(editor);
    QSignalSpy finalized(rig->manager.get(), &VLMQuaysight::writeFinalized);
    NodeSimulator::Node *simNode = nullptr;
    // A choice or a switch: the register holds still, so that what is chosen is known. A field of
    // a few bits comes round to any value within seconds: it holds still too, away from what is
    // typed, or the node could already hold it and rightly be written nothing.
    const bool still = typed.isEmpty() || mask < 0xFFFFu;
    quint32 before = 0;
    nodes->run([&] {
        rig->sim.clearReceived();
        simNode = rig->sim.node(node);
        if (!simNode)
            return;
        before = simNode->registers.value(address);
        if (!still)
            return;
        simNode->rampingRegisters.remove(address);
        if (address == M::regDriveConfig && node == rotekNode) {
            simNode->registers.insert(address, 1);
        } else if (!typed.isEmpty()) {
            const quint32 now = simNode->registers.value(address);
            simNode->registers.insert(address, (now & ~mask) | ((written + mask / 2 + 1) & mask));
        }
    });
    QVERIFY(simNode);
    if (still)
        QTest::qWait(10 * changeEveryMs);
    // From here on the editor shows what it held when the user came in.
    focus(editor);
    if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        QTRY_VERIFY(combo->currentIndex() >= 0 && combo->currentIndex() + 1 < combo->count());
        written = combo->itemData(combo->currentIndex() + 1).toUInt();
        QTest::keyClick(combo, Qt::Key_Down);
    } else if (auto *slider = qobject_cast<ToggleSlider *>(editor)) {
        // Both switches here are on for a set bit.
        written = slider->value() == 1 ? 0u : mask;
        QTest::mouseClick(slider, Qt::LeftButton, {}, slider->rect().center());
    } else {
        // Clicked into, as a user does, then all of it selected; a node value arrives between
        // the selection and the first key, and must not change what is selected.
        QWidget *field = QApplication::focusWidget();
        auto *text = qobject_cast<QLineEdit *>(field);
        if (!text)
            text = field->findChild<QLineEdit *>();
        QVERIFY(text);
        QTest::mouseClick(text, Qt::LeftButton, {}, text->rect().center());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::qWait(3 * changeEveryMs);
        // Typed slowly: the node's values arrive between the keys and must not replace them.
        for (const QChar c : typed) {
            QTest::keyClicks(field, QString(c));
            QTest::qWait(2 * changeEveryMs);
        }
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Then the focus leaves: no second write.
    QTest::qWait(3 * changeEveryMs);
    if (focusWithin(editor))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    expectOneWrite(finalized, node, address, mask, written);
    if (QTest::currentTestFailed())
        return;
    // What the node held before, so that the next test finds its editors as this one did (every
    // downhole modem on).
    holdStill(node, address, before);
    letMove(node, address);
}

// The register tree's editor: opened and left without an edit, nothing is written; the node's
// values do not replace what the user types, and Return writes that.
void TestEditorWritesEndToEnd::treeEditorWritesOnlyAnEdit()
{
    QTabWidget *tabs = rig->root.mainWindow()->tabWidget();
    tabs->setCurrentWidget(rotek->mainWidget());
    if (rotek->session()->isHidden())
        rotek->showReglistAction->trigger();
    VarTreeView *tree = rotek->session()->treeView;
    QVERIFY(tree);
    tree->expandAll();
    VarTreeModel *model = rotek->session()->model;
    const QModelIndex source =
        model->indexForNode(model->findLeaf(QStringLiteral("Rpm setpoint")), 1);
    QModelIndex index = source;
    if (auto *proxy = qobject_cast<QAbstractProxyModel *>(tree->model()))
        index = proxy->mapFromSource(source);
    QVERIFY(index.isValid());
    tree->scrollTo(index);
    QWidget *elsewhere = editorFor(QStringLiteral("rotek"), "Motor pole pair number");
    QVERIFY(elsewhere);

    nodes->run([this] { rig->sim.clearReceived(); });
    for (int round = 0; round < 3; ++round) {
        tree->setCurrentIndex(index);
        tree->edit(index);
        QWidget *editor = tree->indexWidget(index);
        QVERIFY(editor);
        QTRY_VERIFY(focusWithin(editor));
        QTest::qWait(5 * changeEveryMs);
        if (round == 0)
            QTest::mouseClick(elsewhere, Qt::LeftButton, {}, elsewhere->rect().center());
        else if (round == 1)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        else
            tabs->setCurrentWidget(tarvel->mainWidget());
        QTRY_VERIFY(!tree->indexWidget(index));
        tabs->setCurrentWidget(rotek->mainWidget());
    }
    // Typed, then taken back with Escape: the editor closes and nothing is written.
    tree->setCurrentIndex(index);
    tree->edit(index);
    QWidget *typedInto = tree->indexWidget(index);
    QVERIFY(typedInto);
    QTRY_VERIFY(focusWithin(typedInto));
    QTest::qWait(50);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("999"));
    QTest::qWait(3 * changeEveryMs);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!tree->indexWidget(index));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::qWait(300);
    QCOMPARE(allWrites(nodes->received()), QStringList());

    QSignalSpy finalized(rig->manager.get(), &VLMQuaysight::writeFinalized);
    tree->setCurrentIndex(index);
    tree->edit(index);
    QWidget *editor = tree->indexWidget(index);
    QVERIFY(editor);
    QTRY_VERIFY(focusWithin(editor));
    // The editor selects its text once it has the focus: then the user selects all of it, a
    // node value arrives before the first key, and the user types.
    QTest::qWait(50);
    QWidget *field = QApplication::focusWidget();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::qWait(3 * changeEveryMs);
    for (const QChar c : QStringLiteral("4321")) {
        QTest::keyClicks(field, QString(c));
        QTest::qWait(3 * changeEveryMs);
    }
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(NodeWrites::finalizedFor(finalized, M::regRpmSetpoint), 1, 5000);
    QTest::qWait(300);
    QCOMPARE(NodeWrites::writesTo(nodes->received(), rotekNode, M::regRpmSetpoint), QList<quint32>{4321u});
    QCOMPARE(allWrites(nodes->received()).size(), 1);
    rotek->showReglistAction->trigger();
}

void TestEditorWritesEndToEnd::wheelTurnsOnlyAChosenEditor_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<quint8>("node");
    QTest::addColumn<quint8>("address");
    // What the node holds meanwhile.
    QTest::addColumn<quint32>("held");
    // An editor the focus is in before; empty: none on the page.
    QTest::addColumn<QString>("elsewhere");
    QTest::newRow("motor controller spin box") << "rotek" << "Rpm setpoint" << rotekNode
                                               << M::regRpmSetpoint << 1000u
                                               << "Motor pole pair number";
    QTest::newRow("motor controller combo box") << "rotek" << "Drive config" << rotekNode
                                                << M::regDriveConfig << 2u << "Rpm setpoint";
    QTest::newRow("Tarvel scaled spin box") << "tarvel" << "Input current" << tarvelNode
                                            << regTarvelCurrent << 1500u << "";
    QTest::newRow("modem spin box") << "modem" << "Bank0 tx gain ts" << modemNode << Mo::regTxGain
                                    << 40u << "Data 1";
    QTest::newRow("modem combo box") << "modem" << destinationChoice << modemNode << Mo::regData1
                                     << 0x00030112u << "Bank0 tx gain ts";
    QTest::newRow("modem switch") << "modem" << framingSwitch << modemNode << Mo::regData1
                                  << 0x00030112u << "Bank0 tx gain ts";
    QTest::newRow("modem enable switch") << "modem" << "Dh modem enable" << modemNode
                                         << Mo::regEnable << 0xFu << "Data 1";
}

// Over an editor the user did not choose the wheel turns nothing and takes no focus, so that
// nothing is left for a later focus change to write, and it scrolls the page instead; in the
// editor the user chose it turns the value (never a switch's), one notch one step.
void TestEditorWritesEndToEnd::wheelTurnsOnlyAChosenEditor()
{
    QFETCH(QString, page);
    QFETCH(QString, registerName);
    QFETCH(quint8, node);
    QFETCH(quint8, address);
    QFETCH(quint32, held);
    QFETCH(QString, elsewhere);
    QWidget *editor = editorFor(page, registerName);
    QVERIFY(editor);
    holdStill(node, address, held);
    if (elsewhere.isEmpty()) {
        focus(editor);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(!focusWithin(editor));
    } else {
        QWidget *other = editorFor(page, elsewhere);
        QVERIFY(other);
        focus(other);
    }
    const QVariant shown = UserEdit::valueOf(editor);
    QVERIFY(shown.isValid());
    // What scrolls the page, at its top.
    QScrollBar *bar = nullptr;
    for (QWidget *w = editor->parentWidget(); w && !bar; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            bar = area->verticalScrollBar();
    }
    QVERIFY(bar);
    bar->setValue(0);
    nodes->run([this] { rig->sim.clearReceived(); });
    for (int notches : {3, -3}) {
        QVERIFY(turnWheel(editor, notches));
        QTest::qWait(3 * changeEveryMs);
        QVERIFY(!focusWithin(editor));
        QCOMPARE(UserEdit::valueOf(editor), shown);
    }
    // Down from the top: the page went with it, where it can scroll.
    QCOMPARE(bar->value() > 0, bar->maximum() > 0);
    bar->setValue(0);
    // The focus moves on and the user looks at another tab: nothing to write.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visitAnotherTab(pageOf(page));
    QTest::qWait(300);
    QCOMPARE(allWrites(nodes->received()), QStringList());

    if (!qobject_cast<ToggleSlider *>(editor)) {
        QSignalSpy finalized(rig->manager.get(), &VLMQuaysight::writeFinalized);
        focus(editor);
        QVERIFY(turnWheel(editor, 1));
        QTRY_VERIFY(UserEdit::valueOf(editor) != shown);
        if (qobject_cast<QComboBox *>(editor)) {
            // A choice is written at once: one notch, one write.
            QTRY_COMPARE_WITH_TIMEOUT(NodeWrites::finalizedFor(finalized, address), 1, 5000);
            QTest::qWait(300);
            QCOMPARE(allWrites(nodes->received()).size(), 1);
        } else {
            // A stepped number waits for Return; Escape takes it back.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QCOMPARE(UserEdit::valueOf(editor), shown);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::qWait(300);
            QCOMPARE(allWrites(nodes->received()), QStringList());
        }
    }
    letMove(node, address);
}

void TestEditorWritesEndToEnd::escapeTakesAnEditBack_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<quint8>("node");
    QTest::addColumn<quint8>("address");
    QTest::addColumn<quint32>("held");
    QTest::addColumn<QString>("typed");
    // The node's value after the edit.
    QTest::addColumn<quint32>("next");
    QTest::newRow("32-bit setpoint") << "rotek" << "Position setpoint" << rotekNode
                                     << M::regPositionSetpoint << 1017869u << "-250000" << 1017871u;
    QTest::newRow("scaled setpoint") << "rotek" << "Input current setpoint" << rotekNode
                                     << M::regInputCurrentSetpoint << 7917u << "4.5" << 6000u;
    QTest::newRow("scaled status row") << "tarvel" << "Input current" << tarvelNode
                                       << regTarvelCurrent << 1500u << "1.2" << 1600u;
    QTest::newRow("wide spin box of a field") << "modem" << "Data 1" << modemNode << Mo::regData1
                                              << 0x00030112u << "42" << 0x00030114u;
    QTest::newRow("wide spin box")
        << "modem" << "Bank0 tx gain ts" << modemNode << Mo::regTxGain << 40u << "77" << 42u;
    QTest::newRow("line edit")
        << "modem" << "Bank0 crc ts" << modemNode << crcTs << 3000u << "5" << 3002u;
}

// Typed, then Escape: the editor shows the node's value again, nothing is written when the focus
// leaves, and the node's next value shows.
void TestEditorWritesEndToEnd::escapeTakesAnEditBack()
{
    QFETCH(QString, page);
    QFETCH(QString, registerName);
    QFETCH(quint8, node);
    QFETCH(quint8, address);
    QFETCH(quint32, held);
    QFETCH(QString, typed);
    QFETCH(quint32, next);
    // In front: what the editor shows is the node's value, not one from before.
    rig->root.mainWindow()->tabWidget()->setCurrentWidget(pageOf(page));
    holdStill(node, address, held);
    QWidget *editor = editorFor(page, registerName);
    QVERIFY(editor);
    const QVariant shown = UserEdit::valueOf(editor);
    focus(editor);
    nodes->run([this] { rig->sim.clearReceived(); });
    QWidget *field = QApplication::focusWidget();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, typed);
    QTest::qWait(3 * changeEveryMs);
    QVERIFY(UserEdit::valueOf(editor) != shown);
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(UserEdit::valueOf(editor), shown);
    QVERIFY(focusWithin(editor));
    // The edit is over: the node's new value shows, in the editor still holding the focus.
    holdStill(node, address, next);
    QTRY_VERIFY(UserEdit::valueOf(editor) != shown);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(!focusWithin(editor));
    QTest::qWait(300);
    QCOMPARE(allWrites(nodes->received()), QStringList());
    letMove(node, address);
}

void TestEditorWritesEndToEnd::expectOneWrite(const QSignalSpy &finalized, quint8 node,
                                              quint8 address, quint32 mask, quint32 written)
{
    QTRY_COMPARE_WITH_TIMEOUT(NodeWrites::finalizedFor(finalized, address), 1, 5000);
    // A second write would have reached the node by now.
    QTest::qWait(300);
    const QList<quint32> writes = NodeWrites::writesTo(nodes->received(), node, address);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.first() & mask, written & mask);
    QCOMPARE(allWrites(nodes->received()).size(), 1);
}

QWidget *TestEditorWritesEndToEnd::openTreeEditor(const QString &registerName)
{
    rig->root.mainWindow()->tabWidget()->setCurrentWidget(rotek->mainWidget());
    if (rotek->session()->isHidden())
        rotek->showReglistAction->trigger();
    VarTreeView *tree = rotek->session()->treeView;
    if (!tree)
        return nullptr;
    tree->expandAll();
    VarTreeModel *model = rotek->session()->model;
    QModelIndex index = model->indexForNode(model->findLeaf(registerName), 1);
    if (auto *proxy = qobject_cast<QAbstractProxyModel *>(tree->model()))
        index = proxy->mapFromSource(index);
    if (!index.isValid())
        return nullptr;
    tree->scrollTo(index);
    tree->setCurrentIndex(index);
    tree->edit(index);
    return tree->indexWidget(index);
}

void TestEditorWritesEndToEnd::followsTheNodeUntilTheFirstChange_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<quint8>("node");
    QTest::addColumn<quint8>("address");
    // What the node holds as the user clicks in, and what it moves on to.
    QTest::addColumn<quint32>("held");
    QTest::addColumn<quint32>("next");
    // The user's first change: "up" the arrow key at the end of the text, "wheel" a notch up,
    // anything else typed at the end.
    QTest::addColumn<QString>("change");
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<quint32>("written");
    QTest::newRow("setpoint spin box") << "rotek" << "Rpm setpoint" << rotekNode
                                       << M::regRpmSetpoint << 531u << 587u << "up" << 0xFFFFu
                                       << 588u;
    QTest::newRow("32-bit setpoint") << "rotek" << "Position setpoint" << rotekNode
                                     << M::regPositionSetpoint << 1017869u << 1017999u << "wheel"
                                     << 0xFFFFFFFFu << 1018000u;
    // One decimal: a step of 0.1 is 100 of the register.
    QTest::newRow("scaled setpoint") << "rotek" << "Input current setpoint" << rotekNode
                                     << M::regInputCurrentSetpoint << 7900u << 6000u << "up"
                                     << 0xFFFFu << 6100u;
    QTest::newRow("configuration row") << "rotek" << "Motor pole pair number" << rotekNode
                                       << M::regPolePairs << 4u << 6u << "wheel" << 0xFFFFu << 7u;
    QTest::newRow("scaled status row") << "tarvel" << "Input current" << tarvelNode
                                       << regTarvelCurrent << 1500u << 1600u << "up" << 0xFFFFu
                                       << 1601u;
    QTest::newRow("wide spin box of a field") << "modem" << "Data 1" << modemNode << Mo::regData1
                                              << 0x00030112u << 0x00030114u << "up" << 255u
                                              << 0x15u;
    QTest::newRow("wide spin box") << "modem" << "Bank0 tx gain ts" << modemNode << Mo::regTxGain
                                   << 40u << 42u << "wheel" << ~0u << 43u;
    QTest::newRow("line edit") << "modem" << "Bank0 crc ts" << modemNode << crcTs << 3000u
                               << 3002u << "1" << ~0u << 30021u;
    QTest::newRow("register tree spin box") << "tree" << "Rpm setpoint" << rotekNode
                                            << M::regRpmSetpoint << 531u << 587u << "up"
                                            << 0xFFFFu << 588u;
}

// Clicked into, then a click on an empty part of the page that leaves the focus in it: the editor
// goes on showing what the node holds, and the user's first change starts from there. From that
// change on the node's values wait, and Return writes what the user made, once.
void TestEditorWritesEndToEnd::followsTheNodeUntilTheFirstChange()
{
    QFETCH(QString, page);
    QFETCH(QString, registerName);
    QFETCH(quint8, node);
    QFETCH(quint8, address);
    QFETCH(quint32, held);
    QFETCH(quint32, next);
    QFETCH(QString, change);
    QFETCH(quint32, mask);
    QFETCH(quint32, written);
    const bool inTree = page == QLatin1String("tree");
    if (!inTree)
        rig->root.mainWindow()->tabWidget()->setCurrentWidget(pageOf(page));
    holdStill(node, address, held);
    QWidget *editor = nullptr;
    if (inTree) {
        editor = openTreeEditor(registerName);
        QVERIFY(editor);
        QTRY_VERIFY(focusWithin(editor));
    } else {
        editor = editorFor(page, registerName);
        QVERIFY(editor);
        activateMainWindow();
        auto *field = qobject_cast<QLineEdit *>(editor);
        if (!field)
            field = editor->findChild<QLineEdit *>();
        QVERIFY(field);
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        QTRY_VERIFY(focusWithin(editor));
        // Then a click on an empty part of the page, which leaves the focus in the editor (a page
        // that scrolls takes the focus itself).
        QWidget *area = pageOf(page);
        const std::optional<QPoint> empty = emptySpotOf(area);
        QCOMPARE(bool(empty), page == QLatin1String("rotek"));
        if (empty) {
            QTest::mouseClick(area->window(), Qt::LeftButton, {},
                              area->mapTo(area->window(), *empty));
            QTest::qWait(3 * changeEveryMs);
            QVERIFY(focusWithin(editor));
        }
    }
    const QPointer<QWidget> alive(editor);
    const QVariant heldShown = UserEdit::valueOf(editor);
    nodes->run([this] { rig->sim.clearReceived(); });
    QSignalSpy finalized(rig->manager.get(), &VLMQuaysight::writeFinalized);

    // The node moves on: the editor the user has not changed follows it.
    holdStill(node, address, next);
    QTRY_VERIFY(UserEdit::valueOf(editor) != heldShown);
    QVERIFY(focusWithin(editor));
    QWidget *field = QApplication::focusWidget();
    if (change == QLatin1String("wheel")) {
        QVERIFY(turnWheel(editor, 1));
    } else if (change == QLatin1String("up")) {
        QTest::keyClick(field, Qt::Key_End);
        QTest::qWait(3 * changeEveryMs);
        QTest::keyClick(field, Qt::Key_Up);
    } else {
        QTest::keyClick(field, Qt::Key_End);
        QTest::qWait(3 * changeEveryMs);
        QTest::keyClicks(field, change);
    }
    const QVariant made = UserEdit::valueOf(editor);
    // From the first change on, the node's values wait.
    holdStill(node, address, held);
    QCOMPARE(UserEdit::valueOf(editor), made);
    QTest::keyClick(field, Qt::Key_Return);
    expectOneWrite(finalized, node, address, mask, written);
    if (QTest::currentTestFailed())
        return;
    // The tree closes its editor on Return.
    if (alive && focusWithin(alive))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (inTree)
        rotek->showReglistAction->trigger();
    holdStill(node, address, held);
    letMove(node, address);
}

void TestEditorWritesEndToEnd::aChoiceIsComparedWithTheNode_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<quint8>("node");
    QTest::addColumn<quint8>("address");
    // The register with the entry shown first, and with another entry.
    QTest::addColumn<quint32>("held");
    QTest::addColumn<quint32>("other");
    QTest::addColumn<quint32>("mask");
    // Off, then Speed.
    QTest::newRow("motor controller combo box") << "rotek" << "Drive config" << rotekNode
                                                << M::regDriveConfig << 0u << 2u << 15u;
    // Tool 3, then Tool 1.
    QTest::newRow("modem combo box") << "modem" << destinationChoice << modemNode << Mo::regData1
                                     << 0x00030112u << 0x00010112u << 0xFF0000u;
}

// A combo box the user clicked (its list closed with Escape, the focus left in it) follows the
// node. A choice is weighed against what the node holds, not against the entry shown: the entry
// the open list still marks, chosen after the node has left it, is written, once; the entry the
// node is in writes nothing.
void TestEditorWritesEndToEnd::aChoiceIsComparedWithTheNode()
{
    QFETCH(QString, page);
    QFETCH(QString, registerName);
    QFETCH(quint8, node);
    QFETCH(quint8, address);
    QFETCH(quint32, held);
    QFETCH(quint32, other);
    QFETCH(quint32, mask);
    int shift = 0;
    while (!((mask >> shift) & 1u))
        ++shift;
    const auto entryOf = [&](quint32 value) { return int((value & mask) >> shift); };
    // A desktop gives the window back its activation when a list closes; the offscreen platform
    // leaves none active.
    const auto listClosed = [this] { activateMainWindow(); };
    rig->root.mainWindow()->tabWidget()->setCurrentWidget(pageOf(page));
    holdStill(node, address, held);
    auto *combo = qobject_cast<QComboBox *>(editorFor(page, registerName));
    QVERIFY(combo);
    QTRY_COMPARE(combo->currentData().toInt(), entryOf(held));
    activateMainWindow();
    nodes->run([this] { rig->sim.clearReceived(); });
    QSignalSpy finalized(rig->manager.get(), &VLMQuaysight::writeFinalized);

    QTest::mouseClick(combo, Qt::LeftButton, {}, combo->rect().center());
    QTRY_VERIFY(combo->view()->isVisible());
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    QTRY_VERIFY(!combo->view()->isVisible());
    listClosed();
    QVERIFY(focusWithin(combo));
    holdStill(node, address, other);
    QTRY_COMPARE(combo->currentData().toInt(), entryOf(other));
    QVERIFY(focusWithin(combo));

    // The entry the node is in, chosen from the list: nothing to write.
    QTest::keyClick(combo, Qt::Key_F4);
    QTRY_VERIFY(combo->view()->isVisible());
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QTRY_VERIFY(!combo->view()->isVisible());
    listClosed();
    QVERIFY(focusWithin(combo));
    QTest::qWait(300);
    QCOMPARE(allWrites(nodes->received()), QStringList());

    // The list opens on the entry shown; the node leaves it meanwhile, and the user takes it.
    QTest::keyClick(combo, Qt::Key_F4);
    QTRY_VERIFY(combo->view()->isVisible());
    holdStill(node, address, held);
    QTRY_COMPARE(combo->currentData().toInt(), entryOf(held));
    QCOMPARE(combo->view()->currentIndex().data(Qt::UserRole).toInt(), entryOf(other));
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QTRY_VERIFY(!combo->view()->isVisible());
    listClosed();
    expectOneWrite(finalized, node, address, mask, other);
    if (QTest::currentTestFailed())
        return;
    // Taken by the node, and shown.
    QCOMPARE(combo->currentData().toInt(), entryOf(other));
    quint32 now = 0;
    nodes->run([&] { now = rig->sim.node(node)->registers.value(address); });
    QCOMPARE(now & mask, other & mask);
    QTest::keyClick(combo, Qt::Key_Tab);
    holdStill(node, address, held);
    letMove(node, address);
}

QWidget *TestEditorWritesEndToEnd::enterEditor(const QString &page, const QString &registerName)
{
    if (page == QLatin1String("tree")) {
        QWidget *editor = openTreeEditor(registerName);
        if (editor && !QTest::qWaitFor([editor] { return focusWithin(editor); }))
            return nullptr;
        return editor;
    }
    QWidget *editor = editorFor(page, registerName);
    if (editor)
        focus(editor);
    return editor;
}

void TestEditorWritesEndToEnd::closeTreeEditors()
{
    // Return closes the editor a moment later; Tab opens the next one, closed here with Escape.
    QTest::qWait(3 * changeEveryMs);
    VarTreeView *tree = rotek->session()->treeView;
    for (int i = 0; i < 3 && QApplication::focusWidget() && QApplication::focusWidget() != tree &&
                    tree->isAncestorOf(QApplication::focusWidget());
         ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::qWait(3 * changeEveryMs);
    }
}

void TestEditorWritesEndToEnd::leaveTree(const QString &page)
{
    if (page != QLatin1String("tree"))
        return;
    closeTreeEditors();
    if (!rotek->session()->isHidden())
        rotek->showReglistAction->trigger();
}

void TestEditorWritesEndToEnd::expectShown(const QString &page, const QString &registerName,
                                           QWidget *editor, const QString &shown)
{
    if (page != QLatin1String("tree")) {
        QTRY_COMPARE(shownIn(editor), shown);
        return;
    }
    closeTreeEditors();
    QWidget *again = openTreeEditor(registerName);
    QVERIFY(again);
    QTRY_COMPARE(shownIn(again), shown);
    QTRY_VERIFY(focusWithin(again));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
}

void TestEditorWritesEndToEnd::aTextWithoutAChangeWritesNothing_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<quint8>("node");
    QTest::addColumn<quint8>("address");
    QTest::addColumn<QString>("typed");
    // What the user does before confirming (EditorActions::act).
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("key");
    // What the node holds once the edit is over, and how its editor shows it.
    QTest::addColumn<quint32>("held");
    QTest::addColumn<QString>("heldShown");
    struct Editor
    {
        const char *name;
        const char *page;
        const char *registerName;
        quint8 node;
        quint8 address;
        const char *typed;
        quint32 held;
        const char *heldShown;
    };
    const Editor editors[] = {
        {"card spin box", "rotek", "Rpm setpoint", rotekNode, M::regRpmSetpoint, "1234567", 531,
         "531"},
        {"32-bit card spin box", "rotek", "Position setpoint", rotekNode, M::regPositionSetpoint,
         "1234567", 1017869, "1017869"},
        {"scaled editor", "rotek", "Input current setpoint", rotekNode,
         M::regInputCurrentSetpoint, "12.5", 7900, "7.9"},
        {"register tree", "tree", "Rpm setpoint", rotekNode, M::regRpmSetpoint, "1234567", 531,
         "531"},
        {"modem wide spin box", "modem", "Bank0 tx gain ts", modemNode, Mo::regTxGain, "1234567",
         40, "40"},
        {"modem line edit", "modem", "Bank0 crc ts", modemNode, crcTs, "1234567", 3000, "3000"},
    };
    for (const Editor &e : editors) {
        for (const char *action : {"typed and erased", "all erased", "undone"}) {
            for (const char *key : {"Return", "Enter", "Tab"}) {
                if (action == QLatin1String("undone") && key == QLatin1String("Enter"))
                    continue;
                QTest::addRow("%s, %s, %s", e.name, action, key)
                    << e.page << e.registerName << e.node << e.address << e.typed << action
                    << key << e.held << e.heldShown;
            }
        }
    }
}

// Typed and erased key by key, all of it erased at once, or typed and undone with Ctrl+Z back to
// the value shown, while the node moves the register on: confirmed with Return, Enter or Tab,
// nothing is written (a spin box keeps the last number its text held; the value shown is one the
// node has left), and the editor shows the node's value again.
void TestEditorWritesEndToEnd::aTextWithoutAChangeWritesNothing()
{
    QFETCH(QString, page);
    QFETCH(QString, registerName);
    QFETCH(quint8, node);
    QFETCH(quint8, address);
    QFETCH(QString, typed);
    QFETCH(QString, action);
    QFETCH(QString, key);
    QFETCH(quint32, held);
    QFETCH(QString, heldShown);
    if (page != QLatin1String("tree"))
        rig->root.mainWindow()->tabWidget()->setCurrentWidget(pageOf(page));
    nodes->run([this] { rig->sim.clearReceived(); });
    QWidget *editor = enterEditor(page, registerName);
    QVERIFY(editor);
    QWidget *keys = QApplication::focusWidget();
    // Slowly: the node's values arrive between the keys.
    EditorActions::act(keys, editor, action, typed, [] { QTest::qWait(changeEveryMs); });
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(5 * changeEveryMs);
    EditorActions::confirm(keys, key);
    QTest::qWait(300);
    QCOMPARE(allWrites(nodes->received()), QStringList());
    // The edit is over: the editor follows the node again.
    holdStill(node, address, held);
    expectShown(page, registerName, editor, heldShown);
    QTest::qWait(100);
    QCOMPARE(allWrites(nodes->received()), QStringList());
    leaveTree(page);
    letMove(node, address);
}

void TestEditorWritesEndToEnd::confirmingNoChangeWritesNothing_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<quint8>("node");
    QTest::addColumn<quint8>("address");
    QTest::addColumn<quint32>("held");
    QTest::addColumn<QString>("heldShown");
    QTest::newRow("card spin box") << "rotek" << "Rpm setpoint" << rotekNode
                                   << M::regRpmSetpoint << 531u << "531";
    QTest::newRow("32-bit card spin box") << "rotek" << "Position setpoint" << rotekNode
                                          << M::regPositionSetpoint << 1017869u << "1017869";
    QTest::newRow("scaled editor") << "rotek" << "Input current setpoint" << rotekNode
                                   << M::regInputCurrentSetpoint << 7900u << "7.9";
    QTest::newRow("scaled status row") << "tarvel" << "Input current" << tarvelNode
                                       << regTarvelCurrent << 1500u << "1.5";
    QTest::newRow("modem wide spin box") << "modem" << "Bank0 tx gain ts" << modemNode
                                         << Mo::regTxGain << 40u << "40";
    QTest::newRow("modem field") << "modem" << "Data 1" << modemNode << Mo::regData1
                                 << 0x00030112u << "18";
    QTest::newRow("modem line edit") << "modem" << "Bank0 crc ts" << modemNode << crcTs << 3000u
                                     << "3000";
    QTest::newRow("register tree") << "tree" << "Rpm setpoint" << rotekNode << M::regRpmSetpoint
                                   << 531u << "531";
}

// Return and Enter, pressed over and over in an editor the user has not changed, while the node
// moves the register: never a write (the value on screen may be older than the node's).
void TestEditorWritesEndToEnd::confirmingNoChangeWritesNothing()
{
    QFETCH(QString, page);
    QFETCH(QString, registerName);
    QFETCH(quint8, node);
    QFETCH(quint8, address);
    QFETCH(quint32, held);
    QFETCH(QString, heldShown);
    const bool inTree = page == QLatin1String("tree");
    if (!inTree)
        rig->root.mainWindow()->tabWidget()->setCurrentWidget(pageOf(page));
    nodes->run([this] { rig->sim.clearReceived(); });
    QWidget *editor = enterEditor(page, registerName);
    QVERIFY(editor);
    // The tree closes its editor on Return: fewer rounds, each in a new editor.
    const int presses = inTree ? 20 : 60;
    for (int i = 0; i < presses; ++i) {
        if (inTree && i > 0) {
            editor = enterEditor(page, registerName);
            QVERIFY(editor);
        }
        QTest::qWait(1 + (i * 7) % 13);
        EditorActions::confirm(QApplication::focusWidget(),
                               i % 2 ? QStringLiteral("Enter") : QStringLiteral("Return"));
        if (inTree) {
            const QPointer<QWidget> open(editor);
            QTRY_VERIFY(!open || !open->isVisible());
        }
    }
    QTest::qWait(300);
    QCOMPARE(allWrites(nodes->received()), QStringList());
    holdStill(node, address, held);
    expectShown(page, registerName, editor, heldShown);
    leaveTree(page);
    letMove(node, address);
}

// Tools > Open Reglist puts its tab in front before asking for the file; cancelled, the user is
// on the tab they came from, not on the neighbour the tab bar would pick.
void TestEditorWritesEndToEnd::cancelledOpenReglistLeavesTheUsersTab()
{
    MainWindow *window = rig->root.mainWindow();
    QTabWidget *tabs = window->tabWidget();
    QAction *open = nullptr;
    for (QAction *menu : window->menuBar()->actions()) {
        if (!menu->menu() || menu->text() != QLatin1String("&Tools"))
            continue;
        for (QAction *action : menu->menu()->actions()) {
            if (action->text() == QLatin1String("Open Reglist (.&txt)"))
                open = action;
        }
    }
    QVERIFY(open);
    const int count = tabs->count();
    QVERIFY(count >= 3);
    for (int from : {0, 1}) {
        tabs->setCurrentIndex(from);
        QWidget *cameFrom = tabs->currentWidget();
        DialogDriver driver;
        driver.files << QString();
        open->trigger();
        QCOMPARE(driver.fileDialogs.size(), 1);
        QCOMPARE(tabs->currentWidget(), cameFrom);
        QTRY_COMPARE(tabs->count(), count);
        QCOMPARE(tabs->currentWidget(), cameFrom);
    }
}

void TestEditorWritesEndToEnd::detachedWindowWritesNothing()
{
    MainWindow *window = rig->root.mainWindow();
    QTabWidget *tabs = window->tabWidget();
    QWidget *page = rotek->mainWidget();
    window->detachTab(tabs->indexOf(page));
    QCOMPARE(window->detachedWindows().size(), 1);
    QPointer<DetachedTabWindow> detached = window->detachedWindows().first();
    QVERIFY(detached->isAncestorOf(page));
    nodes->run([this] { rig->sim.clearReceived(); });
    const QStringList names = {"Rpm setpoint", "Position setpoint", "Input current setpoint",
                               "Pwm setpoint", "Motor pole pair number", "Drive config"};
    for (int round = 0; round < 2; ++round) {
        for (const QString &name : names) {
            QWidget *editor = editorFor(QStringLiteral("rotek"), name);
            QVERIFY(editor);
            focus(editor);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_VERIFY(!focusWithin(editor));
            // The main window in front, then the detached one again.
            focus(editor);
            activateMainWindow();
            QTest::qWait(3 * changeEveryMs);
        }
    }
    QTest::qWait(300);
    QCOMPARE(allWrites(nodes->received()), QStringList());
    window->reattachTab(page);
    QTRY_VERIFY(tabs->indexOf(page) >= 0);
    if (detached)
        detached->close();
    activateMainWindow();
}

void TestEditorWritesEndToEnd::closedPageWritesNothing()
{
    nodes->run([this] { rig->sim.clearReceived(); });
    QWidget *editor = editorFor(QStringLiteral("tarvel"), "Input current");
    QVERIFY(editor);
    focus(editor);
    QTabWidget *tabs = rig->root.mainWindow()->tabWidget();
    QPointer<QWidget> page = tarvel->mainWidget();
    emit tabs->tabCloseRequested(tabs->indexOf(page));
    QTRY_VERIFY(!page || tabs->indexOf(page) < 0);
    QTest::qWait(300);
    QCOMPARE(allWrites(nodes->received()), QStringList());
}

QUAYSIGHT_TEST_MAIN(TestEditorWritesEndToEnd)
#include "tst_editorwrites_e2e.moc"

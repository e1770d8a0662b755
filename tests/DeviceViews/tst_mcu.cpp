// The motor-controller page: its three cards over a motor controller's Reglist, the signal boxes
// and their scaled setpoints, the highlight of the controlling quantity, the drive state, the
// alarm line and overlay, the drive diagram, and the page over a node on UDP (the node simulator
// playing the motor controller) where the buttons and editors write what the node must get.
#include "TestEnvironment.h"

#include "ConfigItemRow.h"
#include "DeviceViewsTestKit.h"
#include "MCUAlarmBox.h"
#include "MCUControlBox.h"
#include "MCUDriveDiagram.h"
#include "MCUMain.h"
#include "MCUPositionBox.h"
#include "MCUSettingsBox.h"
#include "MotorNodeFixture.h"
#include "NodeHubRig.h"
#include "NodeWrites.h"
#include "RegisterPollList.h"
#include "RegisterValueBatch.h"
#include "Startup.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace DeviceViewsTestKit;
namespace Motor = MotorNodeFixture;

namespace {

// One id has to serve the simulated node, the session awaited for it, the packets sent in its name
// and the filter over its writes, so they all take it from here.
constexpr quint8 nodeId = 5;

// The widget placed in the control grid at (row, column), or null.
QWidget *gridWidget(QGridLayout *grid, int row, int column)
{
    // An empty cell has no layout item at all, and an item that is a nested layout or spacer has
    // no widget. Both come back as null, which lets a test ask whether a cell is free.
    QLayoutItem *item = grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// Gives an empty string when the cell is empty or holds something other than a label, so callers
// can compare captions without checking for null first.
QString gridText(QGridLayout *grid, int row, int column)
{
    auto *label = qobject_cast<QLabel *>(gridWidget(grid, row, column));
    return label ? label->text() : QString();
}

// The signal box whose caption the grid shows beside it.
QFrame *signalBox(MCUControlBox *card, const QString &caption)
{
    // The two halves of the grid mirror each other: on the left the caption is in column 0 with
    // its box in column 1, on the right the box is in column 5 with its caption in column 6.
    // Captions must match exactly, units included. An unknown caption gives null.
    QGridLayout *grid = card->grid();
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (gridText(grid, row, 0) == caption)
            return qobject_cast<QFrame *>(gridWidget(grid, row, 1));
        if (gridText(grid, row, 6) == caption)
            return qobject_cast<QFrame *>(gridWidget(grid, row, 5));
    }
    return nullptr;
}

QString statusText(QFrame *box)
{
    auto *label = box ? box->findChild<QLabel *>(QStringLiteral("MCUSignalStatus")) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
}

// Returns the editor as a plain widget because its class depends on the row: a scaled setpoint has
// a QDoubleSpinBox, an unscaled one a QSpinBox. Callers cast to the class they expect. Null means
// a status-only box, or that no box was passed in.
QWidget *setpointEditor(QFrame *box)
{
    return box ? box->findChild<QWidget *>(QStringLiteral("MCUSignalSetpoint")) : nullptr;
}

// Collects the names in the order of the overlay's child widgets, which the alarm test compares as
// the order shown. A card with no overlay object gives an empty list, the same as an overlay
// without rows.
QStringList overlayNames(MCUControlBox *card)
{
    QStringList out;
    if (!card->alarmOverlay())
        return out;
    for (QLabel *name :
         card->alarmOverlay()->findChildren<QLabel *>(QStringLiteral("MCUAlarmName"))) {
        out << name->text();
    }
    return out;
}

// For a look by eye: the window as drawn, when QUAYSIGHT_SCREENSHOT_DIR names a folder.
void snapshot(QWidget *window, const QString &name)
{
    // With the variable unset the function returns before the wait below, so ordinary runs lose no
    // time here.
    const QString folder = qEnvironmentVariable("QUAYSIGHT_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    // Runs the event loop for a moment so that pending layout and paint work is done before the
    // window is grabbed.
    QTest::qWait(200);
    QDir().mkpath(folder);
    window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// A top-level window holding the page and one more widget that can take the focus. The window is
// the parent of both, so they go when Host goes. The page works on the database passed in, so
// declare Host after the database in a test: locals are destroyed in reverse order, and the page
// then goes first.
struct Host
{
    QWidget window;
    MCUMain *page = nullptr;
    // Takes the focus away from a setpoint editor, which is how the tests make an editor finish
    // without anything having been typed.
    QLineEdit *elsewhere = nullptr;

    Host(OnlineDatabase *db)
    {
        auto *layout = new QVBoxLayout(&window);
        page =
            new MCUMain(db, {QStringLiteral("5001-2-17"), QStringLiteral("3.1 build 9")}, &window);
        // Aligned to the top, the page keeps its own preferred height instead of being stretched
        // to fill the window.
        layout->addWidget(page, 0, Qt::AlignTop);
        elsewhere = new QLineEdit(&window);
        layout->addWidget(elsewhere);
        layout->addStretch(1);
        window.resize(1200, 420);
    }
    MCUControlBox *control() const { return page->controlBox(); }
};

} // namespace

// QtTest runs initTestCase first and then the other slots in the order declared here, calling a
// slot once per row of the function with the same name plus _data. Each test builds its own
// database, page or diagram, so no register value carries over from one test to the next; only the
// application's style, palette and style sheet are shared.
class TestMotorController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cardsAndSignalRows();
    void productWaitsForBothFactors();
    void runControlButtonsFollowTheRegister();
    void signalBoxRows_data();
    void signalBoxRows();
    void scaledSetpointWritesItsRawValue();
    void controlLoopHighlightAndDriveState_data();
    void controlLoopHighlightAndDriveState();
    void driveStateWidthFollowsTexts();
    void alarmLineFollowsLatestAlarm();
    void reglistAlarmNamesStayPlainText();
    void settingsRowsAndRebind();
    void driveDiagramPaintsInItsColours();
    void pageWithoutModel();
    void pageOverNodeOnUdp();
};

void TestMotorController::initTestCase()
{
    // Must come first: the style sheet loaded at the end of this function is read from the
    // compiled-in resources.
    initQuaysightResources();
    // A fixed style keeps widget metrics alike on different desktops, which the checks on exact
    // widths and heights rely on. The palette is applied after it because setting a style can
    // reset the palette.
    QApplication::setStyle(QStringLiteral("Fusion"));
    applyApplicationPalette();
    qApp->setStyleSheet(loadStyleSheet(QStringLiteral(":/resources/style.css")));
}

void TestMotorController::cardsAndSignalRows()
{
    auto db = session(Motor::registers());
    Host host(db.get());
    host.window.show();
    // Card positions and widths are only settled once the window has been shown and laid out, so
    // the geometry checks wait for this.
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));

    // Settings, control and position side by side, none with a title line.
    auto *settings = host.page->settingsBox().data();
    auto *control = host.control();
    auto *position = host.page->positionBox().data();
    QVERIFY(settings && control && position);
    QVERIFY(settings->geometry().right() < control->geometry().left());
    QVERIFY(control->geometry().right() < position->geometry().left());
    for (UiBox *card : {static_cast<UiBox *>(settings), static_cast<UiBox *>(control),
                        static_cast<UiBox *>(position)}) {
        QCOMPARE(card->header->height(), 0);
    }

    // Three rows on the left, four on the right with "Id / Iq [A]" after "PWM [%]".
    QGridLayout *grid = control->grid();
    QCOMPARE(gridText(grid, 0, 0), QStringLiteral("DC Link [A]"));
    QCOMPARE(gridText(grid, 1, 0), QStringLiteral("DC Link [V]"));
    QCOMPARE(gridText(grid, 2, 0), QStringLiteral("Power [W]"));
    QVERIFY(!gridWidget(grid, 3, 0));
    QCOMPARE(gridText(grid, 0, 6), QStringLiteral("Speed [RPM]"));
    QCOMPARE(gridText(grid, 1, 6), QStringLiteral("Motor [A]"));
    QCOMPARE(gridText(grid, 2, 6), QStringLiteral("PWM [%]"));
    QCOMPARE(gridText(grid, 3, 6), QStringLiteral("Id / Iq [A]"));

    // Status-only boxes have no editor and margins of 8 on both sides.
    QFrame *power = signalBox(control, QStringLiteral("Power [W]"));
    QVERIFY(!setpointEditor(power));
    const QMargins margins = power->layout()->contentsMargins();
    QCOMPARE(margins.left(), 8);
    QCOMPARE(margins.right(), 8);
    QVERIFY(!setpointEditor(signalBox(control, QStringLiteral("DC Link [V]"))));

    // The raw value is in thousandths: 2500 × 0.001 = 2.5 A.
    arrive(*db, Motor::regHvCurrent, 2500);
    QCOMPARE(statusText(signalBox(control, QStringLiteral("DC Link [A]"))), QStringLiteral("2.5"));
    // The second factor completes the power: 2.5 A × 48 V = 120 W.
    arrive(*db, Motor::regHvVoltage, 48);
    QCOMPARE(statusText(power), QStringLiteral("120"));
    QCOMPARE(statusText(signalBox(control, QStringLiteral("DC Link [V]"))), QStringLiteral("48"));
    // A change of one factor alone must recompute the product with the stored other one: 3.0 × 48
    // = 144.
    arrive(*db, Motor::regHvCurrent, 3000);
    QCOMPARE(statusText(power), QStringLiteral("144"));

    // Scaled setpoints get a one-decimal editor over the integer register's range; unscaled
    // ones keep the integer editor.
    auto *dcLink = qobject_cast<QDoubleSpinBox *>(
        setpointEditor(signalBox(control, QStringLiteral("DC Link [A]"))));
    QVERIFY(dcLink);
    QCOMPARE(dcLink->decimals(), 1);
    // The limits are those of a signed 16-bit register times 0.001, so -32.768 and 32.767. With
    // one decimal the editor can only hold -32.8 and 32.8, which are off by 0.032 and 0.033; the
    // tolerance of 0.05 admits those and rejects the next steps, -32.7 and 32.7.
    QVERIFY(qAbs(dcLink->minimum() + 32.768) < 0.05);
    QVERIFY(qAbs(dcLink->maximum() - 32.767) < 0.05);
    QCOMPARE(dcLink->width(), 68);
    QCOMPARE(dcLink->property("mirrored").toBool(), true);
    auto *rpm =
        qobject_cast<QSpinBox *>(setpointEditor(signalBox(control, QStringLiteral("Speed [RPM]"))));
    QVERIFY(rpm);
    // The cast gives the 32-bit two's complement pattern of -1500, and the editor has to read it
    // as a signed number.
    arrive(*db, Motor::regRpmSetpoint, quint32(-1500));
    QCOMPARE(rpm->value(), -1500);

    // Id and Iq at 0.001 with one decimal; a 7-digit position and its setpoint exactly.
    arrive(*db, Motor::regId, 12345);
    arrive(*db, Motor::regIq, quint32(-2500));
    QFrame *idIq = qobject_cast<QFrame *>(gridWidget(grid, 3, 5));
    // Both values use the same object name, so they are told apart by child order: Id first, Iq
    // second. 12345 becomes 12.345 and shows as 12.3; -2500 becomes -2.5.
    const QList<QLabel *> idIqValues =
        idIq->findChildren<QLabel *>(QStringLiteral("MCUSignalStatus"));
    QCOMPARE(idIqValues.size(), 2);
    QCOMPARE(idIqValues[0]->text(), QStringLiteral("12.3"));
    QCOMPARE(idIqValues[1]->text(), QStringLiteral("-2.5"));
    // Seven digits are the point here: the usual six significant digits for a double would turn
    // 9876543 into 9.87654e+06.
    arrive(*db, Motor::regPosition, 9876543);
    arrive(*db, Motor::regPositionSetpoint, 1234567);
    QCOMPARE(statusText(position->signalBox()), QStringLiteral("9876543"));
    auto *target = qobject_cast<QSpinBox *>(setpointEditor(position->signalBox()));
    QVERIFY(target);
    QCOMPARE(target->value(), 1234567);
    QCOMPARE(target->width(), 90);
    snapshot(&host.window, QStringLiteral("mcu_idle"));
}

void TestMotorController::productWaitsForBothFactors()
{
    // The using declarations make bindProduct callable from the test and take over the base
    // constructors, so the binding can be tried on a bare label without the whole page.
    struct ProductBox : MCUBoxBase
    {
        using MCUBoxBase::bindProduct;
        using MCUBoxBase::MCUBoxBase;
    };
    auto db = session(Motor::registers());
    ProductBox box(QString(), db.get());
    QLabel label;
    // The third row of the table is the power row, whose two factors are current and voltage. It
    // is taken as a copy because the number of decimals is changed further down.
    SignalPairSpec spec = MCUMain::signalTable().at(2);
    box.bindProduct(spec, &label);
    QCOMPARE(label.toolTip(), QStringLiteral("Hv input current × Hv input voltage"));
    arrive(*db, Motor::regHvCurrent, 2500);
    // One factor alone must leave the label empty. Treating the missing voltage as 0 would show a
    // power of 0 W that nobody measured.
    QCOMPARE(label.text(), QString());
    arrive(*db, Motor::regHvVoltage, 48);
    QCOMPARE(label.text(), QStringLiteral("120"));
    // 2.6 × 48 = 124.8, which this row shows without decimals as 125.
    arrive(*db, Motor::regHvCurrent, 2600);
    QCOMPARE(label.text(), QStringLiteral("125"));
    // A negative number of decimals selects the general number format, so the same product appears
    // unrounded as 124.8.
    spec.decimals = -1;
    QLabel general;
    box.bindProduct(spec, &general);
    // The second label is bound after both values have arrived, so no further change would fill
    // it. The refresh pushes the values already in the model to it.
    box.binder()->refreshAll();
    QCOMPARE(general.text(), QStringLiteral("124.8"));
}

void TestMotorController::runControlButtonsFollowTheRegister()
{
    auto db = session(Motor::registers());
    Host host(db.get());
    // Each recorded write carries the register address as argument 0 and the raw value as argument
    // 1.
    QSignalSpy writes(db->model, &VarTreeModel::writeData);
    MCUPositionBox *position = host.page->positionBox();
    QPushButton *start = host.control()->startButton();

    // Nothing reported yet: a click writes nothing and the button returns.
    position->holdButton()->click();
    // A checkable button toggles itself on a click, so the page has to set it back when it has no
    // register value to change. Otherwise the button would claim a hold that was never sent.
    QVERIFY(!position->holdButton()->isChecked());
    QCOMPARE(writes.size(), 0);

    // Values from the node set the buttons without writing.
    arrive(*db, Motor::regRunControl, 0x0008);
    // Hold is bit 3 (0x0008), goto is bit 2 (0x0004) and start is bit 0 (0x0001). Each button must
    // react to its own bit only.
    QVERIFY(position->holdButton()->isChecked());
    QVERIFY(!position->gotoButton()->isChecked());
    QVERIFY(!start->isChecked());
    arrive(*db, Motor::regRunControl, 0x0001);
    QVERIFY(start->isChecked());
    QCOMPARE(start->text(), QStringLiteral("Stop"));
    QCOMPARE(start->property("kind").toString(), QStringLiteral("warn"));
    QVERIFY(host.control()->driveDiagram()->isActive());
    // The new value 0x0001 no longer contains bit 3, so the hold button must drop out as well as
    // the start button coming on.
    QVERIFY(!position->holdButton()->isChecked());
    QCOMPARE(writes.size(), 0);

    // A click writes its bit into the value the node reported.
    position->holdButton()->click();
    QCOMPARE(writes.size(), 1);
    // The other bits must survive: 0x0001 | 0x0008 = 0x0009. A write of 0x0008 alone would stop
    // the drive as a side effect of pressing hold.
    QCOMPARE(writes.at(0).at(1).toUInt(), 0x0009u);
    arrive(*db, Motor::regRunControl, 0x0000);
    QCOMPARE(start->text(), QStringLiteral("Start"));
    // The "kind" property has to be emptied again along with the text, or the button would say
    // Start while still styled as a warning.
    QCOMPARE(start->property("kind").toString(), QString());
    QVERIFY(!host.control()->driveDiagram()->isActive());

    // Bit numbers count modulo 32.
    struct BitBox : MCUBoxBase
    {
        using MCUBoxBase::bindRunControlBit;
        using MCUBoxBase::MCUBoxBase;
    };
    BitBox box(QString(), db.get());
    QPushButton button;
    button.setCheckable(true);
    QList<bool> seen;
    // 34 modulo 32 is 2, so this button follows mask 0x0004.
    box.bindRunControlBit(db->model, 34, &button, [&seen](QPushButton *, bool on) { seen << on; });
    arrive(*db, Motor::regRunControl, 0x0004);
    QVERIFY(button.isChecked());
    // Comparing the whole list also shows that the callback ran exactly once: binding to a
    // register that already held 0 added no entry of its own.
    QCOMPARE(seen, QList<bool>{true});
}

void TestMotorController::signalBoxRows_data()
{
    // Every row's status and setpoint as shown for raw register values, and the raw value a typed
    // setpoint writes: a changed scale of any row shows here.
    QTest::addColumn<QString>("caption");
    // The type streamed into a row must be exactly the column's type or QtTest aborts, hence the
    // quint8(0) and 0u in the rows below. The same types have to be named again where the values
    // are fetched.
    QTest::addColumn<quint8>("statusRegister");
    QTest::addColumn<quint32>("statusRaw");
    QTest::addColumn<quint8>("factorRegister"); // 0: none
    QTest::addColumn<quint32>("factorRaw");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<quint8>("setpointRegister"); // 0: status only
    QTest::addColumn<quint32>("setpointRaw");
    QTest::addColumn<QString>("setpointShown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<quint32>("written");
    // 12345 × 0.001 is 12.345, shown as 12.3. Typing -0.7 gives -700 raw, and as 16 bits that is
    // 65536 - 700 = 64836 = 0xFD44.
    QTest::newRow("DC Link [A]") << "DC Link [A]" << Motor::regHvCurrent << 2500u << quint8(0) << 0u
                                 << "2.5" << Motor::regInputCurrentSetpoint << 12345u << "12.3"
                                 << "-0.7" << 0xFD44u;
    // A row without a setpoint stops after the status check, so its last columns are only there to
    // fill the row.
    QTest::newRow("DC Link [V]") << "DC Link [V]" << Motor::regHvVoltage << 48u << quint8(0) << 0u
                                 << "48" << quint8(0) << 0u << "" << "" << 0u;
    // The status register is one factor and the voltage the other: 2500 × 0.001 × 48 = 120.
    QTest::newRow("Power [W]") << "Power [W]" << Motor::regHvCurrent << 2500u
                               << Motor::regHvVoltage << 48u << "120" << quint8(0) << 0u << ""
                               << "" << 0u;
    // 0xFA24 is 64036, which as a signed 16-bit number is 64036 - 65536 = -1500. This is the
    // 16-bit form of a negative value, where other tests pass one extended to 32 bits.
    QTest::newRow("Speed [RPM]") << "Speed [RPM]" << Motor::regRpm << 0xFA24u << quint8(0) << 0u
                                 << "-1500" << Motor::regRpmSetpoint << 1500u << "1500" << "1200"
                                 << 1200u;
    // The scale is 0.001 in both directions: 2500 shows as 2.5, and a typed 12.5 is written as
    // 12500.
    QTest::newRow("Motor [A]") << "Motor [A]" << Motor::regPhaseCurrent << 2500u << quint8(0)
                               << 0u << "2.5" << Motor::regPhaseCurrentSetpoint << 12345u
                               << "12.3" << "12.5" << 12500u;
    QTest::newRow("PWM [%]") << "PWM [%]" << Motor::regPwm << 55u << quint8(0) << 0u << "55"
                             << Motor::regPwmSetpoint << 40u << "40" << "60" << 60u;
}

// Takes one row through the whole round trip: raw status to shown text, raw setpoint to editor
// text, typed text to raw write. Every row gets a fresh page, so a factor or setpoint from an
// earlier row cannot help a later one.
void TestMotorController::signalBoxRows()
{
    QFETCH(QString, caption);
    QFETCH(quint8, factorRegister);
    QFETCH(quint8, setpointRegister);
    auto db = session(Motor::registers());
    Host host(db.get());
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    QSignalSpy writes(db->model, &VarTreeModel::writeData);
    QFrame *box = signalBox(host.control(), caption);
    QVERIFY(box);

    arrive(*db, fetched<quint8>("statusRegister"), fetched<quint32>("statusRaw"));
    // For a product row the text can only be right after the second factor is in, so it must
    // arrive before the status is compared.
    if (factorRegister != 0)
        arrive(*db, factorRegister, fetched<quint32>("factorRaw"));
    QCOMPARE(statusText(box), fetched<QString>("shown"));

    auto *setpoint = qobject_cast<QAbstractSpinBox *>(setpointEditor(box));
    // Checks both directions: a row with a setpoint register must have an editor, and a
    // status-only row must not have one.
    QCOMPARE(setpoint != nullptr, setpointRegister != 0);
    if (!setpoint)
        return;
    arrive(*db, setpointRegister, fetched<quint32>("setpointRaw"));
    QCOMPARE(setpoint->text(), fetched<QString>("setpointShown"));
    typeInto(setpoint, fetched<QString>("typed"));
    // Exactly one write also proves that the values that arrived above, the setpoint included, did
    // not go back out as writes.
    QCOMPARE(writes.size(), 1);
    // Addresses are compared in upper case because hexadecimal digits may be written either way.
    QCOMPARE(writes.first().at(0).toString().toUpper(),
             ReglistFixture::addressText(setpointRegister).toUpper());
    QCOMPARE(writes.first().at(1).toUInt(), fetched<quint32>("written"));
}

void TestMotorController::scaledSetpointWritesItsRawValue()
{
    auto db = session(Motor::registers());
    Host host(db.get());
    host.window.show();
    // Keyboard focus only goes to widgets of the active window, so being exposed is not enough for
    // the focus changes below.
    host.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host.window));
    QSignalSpy writes(db->model, &VarTreeModel::writeData);
    auto *editor = qobject_cast<QDoubleSpinBox *>(
        setpointEditor(signalBox(host.control(), QStringLiteral("DC Link [A]"))));
    QVERIFY(editor);

    // A value shown rounded survives a focus change unwritten.
    arrive(*db, Motor::regInputCurrentSetpoint, 12345);
    // The editor holds 12.3 while the register holds 12345. Writing the shown value back on loss
    // of focus would quietly change the register to 12300.
    QCOMPARE(editor->value(), 12.3);
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    host.elsewhere->setFocus();
    QTRY_VERIFY(host.elsewhere->hasFocus());
    QCOMPARE(writes.size(), 0);

    typeInto(editor, QStringLiteral("12.5"));
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.at(0).at(1).toUInt(), 12500u);
    typeInto(editor, QStringLiteral("-0.7"));
    QCOMPARE(writes.size(), 2);
    // The register is 16 bits wide, so the sign extension of the 32-bit value is cut off: -700
    // goes out as 0xFD44.
    QCOMPARE(writes.at(1).at(1).toUInt(), quint32(-700) & 0xFFFF);

    // Unscaled, the value goes as it is.
    auto *rpm = qobject_cast<QSpinBox *>(
        setpointEditor(signalBox(host.control(), QStringLiteral("Speed [RPM]"))));
    typeInto(rpm, QStringLiteral("1200"));
    QCOMPARE(writes.size(), 3);
    QCOMPARE(writes.at(2).at(1).toUInt(), 1200u);

    // Beyond the register's range nothing is written and the editor shows the register again.
    editor->setValue(32.8);
    // setValue alone does not finish an edit, so the signal is emitted by hand to set off the
    // write path.
    emit editor->editingFinished();
    QCOMPARE(writes.size(), 3);
    // The editor falls back to the setpoint written last, not to the 12.3 that was shown when the
    // value first arrived.
    QCOMPARE(editor->value(), -0.7);
}

void TestMotorController::controlLoopHighlightAndDriveState_data()
{
    // Register numbers are hexadecimal with or without "0x".
    QTest::addColumn<QString>("address");
    // Both rows go through the same checks with the same register, so "41" has to be read as 0x41
    // (65). Read as decimal it would be register 0x29 and no highlight would appear.
    QTest::newRow("0x41") << QStringLiteral("0x41");
    QTest::newRow("41") << QStringLiteral("41");
}

void TestMotorController::controlLoopHighlightAndDriveState()
{
    QFETCH(QString, address);
    Motor::Options options;
    options.driveStateAddress = address;
    auto db = session(Motor::registers(options));
    Host host(db.get());
    MCUControlBox *control = host.control();
    // The box and its status label carry the highlight together.
    const auto active = [control](const QString &caption) {
        QFrame *box = signalBox(control, caption);
        auto *status = box->findChild<QLabel *>(QStringLiteral("MCUSignalStatus"));
        const bool onBox = box->property("controlActive").toBool();
        return onBox == status->property("controlActive").toBool() ? int(onBox) : -1;
    };
    struct Case
    {
        quint32 driveState;
        QStringList highlighted;
    };
    // All cases run on one page, so each of them also checks that the highlight of the case before
    // is taken away. 0x0900 has two bits set and must highlight two boxes at once; 0x0000 must
    // clear them all.
    const QList<Case> cases = {
        {0x0200, {"DC Link [A]"}},
        {0x0400, {"Speed [RPM]"}},
        {0x0900, {"PWM [%]", "Motor [A]"}},
        {0x0000, {}},
    };
    // Boxes that must stay plain are listed too, so a highlight in the wrong place is caught as
    // well as a missing one.
    const QStringList captions = {"DC Link [A]", "DC Link [V]", "Power [W]",
                                  "Speed [RPM]", "Motor [A]",   "PWM [%]"};
    for (const Case &c : cases) {
        arrive(*db, Motor::regDriveState, c.driveState);
        for (const QString &caption : captions)
            QVERIFY2(active(caption) == int(c.highlighted.contains(caption)),
                     qPrintable(QStringLiteral("0x%1 %2").arg(c.driveState, 0, 16).arg(caption)));
    }

    // The drive state shows the enumeration's text, "-" for a code it does not list.
    QLabel *state = control->driveStateLabel();
    arrive(*db, Motor::regStateIndicator, 1);
    QCOMPARE(state->text(), QStringLiteral("Running"));
    arrive(*db, Motor::regStateIndicator, 3);
    QCOMPARE(state->text(), QStringLiteral("Fault"));
    arrive(*db, Motor::regStateIndicator, 9);
    QCOMPARE(state->text(), QStringLiteral("-"));
    // Short texts leave the label at 160 pixels; only longer ones may widen it, up to the limit
    // checked in the next test.
    QCOMPARE(state->width(), 160);
    QCOMPARE(state->textFormat(), Qt::PlainText);
}

void TestMotorController::driveStateWidthFollowsTexts()
{
    // A text wider than 220 - 22 pixels is elided and the full text becomes the tool tip;
    // a text from the Reglist that looks like markup stays plain.
    Motor::Options options;
    const QString longText = QStringLiteral("Waiting for the hold brake to release before start");
    // The Reglist gives the texts as code:text pairs separated by commas, so the long text is
    // worded without either character.
    options.stateTexts = QStringLiteral("0:<b>Idle</b>,1:") + longText;
    auto db = session(Motor::registers(options));
    Host host(db.get());
    QLabel *state = host.control()->driveStateLabel();
    QCOMPARE(state->maximumWidth(), 220);
    arrive(*db, Motor::regStateIndicator, 1);
    QVERIFY(state->text() != longText);
    // U+2026 is the single ellipsis character that Qt puts at the end of an elided text.
    QVERIFY(state->text().endsWith(QChar(0x2026)));
    QVERIFY(state->toolTip().contains(longText));
    arrive(*db, Motor::regStateIndicator, 0);
    QCOMPARE(state->text(), QStringLiteral("<b>Idle</b>"));
    // Once a text fits again, the tool tip must return to the register's description; a leftover
    // long text would describe the wrong state.
    QVERIFY(state->toolTip().startsWith(QStringLiteral("State indicator")));
}

void TestMotorController::alarmLineFollowsLatestAlarm()
{
    auto db = session(Motor::registers());
    Host host(db.get());
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    MCUControlBox *control = host.control();
    QLabel *line = control->alarmItemLabel();
    QCOMPARE(line->text(), QStringLiteral("No alarms"));
    QCOMPARE(line->objectName(), QStringLiteral("MCUNoAlarms"));
    // isHidden asks whether the button itself was hidden, whatever the state of its parents, so it
    // tells the card's own decision.
    QVERIFY(control->alarmClearButton()->isHidden());

    // One register value and what the card must show after it. The steps build on each other,
    // because the latest alarm depends on which bits were already set.
    struct Step
    {
        quint32 value;
        QString line;
        QString toolTip;
        QStringList overlay; // in order; empty: hidden
    };
    // Bit 0 is under voltage, bit 1 over input current, bit 2 over temperature. 0x0005 raises two
    // at once and the lowest is named. 0x0007 adds bit 1, which becomes the latest. 0x0006 drops
    // bit 0 and keeps the latest. 0x0004 drops the latest itself, so the line falls back to the
    // alarm that is left. The overlay lists the latest first and the others in bit order, and "+n"
    // counts the others.
    const QList<Step> steps = {
        {0x0005, "Under voltage  +1", "", {"Under voltage", "Over temperature"}},
        {0x0007,
         "Over input current  +2",
         "",
         {"Over input current", "Under voltage", "Over temperature"}},
        {0x0006, "Over input current  +1", "", {"Over input current", "Over temperature"}},
        {0x0004, "Over temperature", "Most recent alarm", {}},
        {0x0000, "No alarms", "", {}},
    };
    for (const Step &step : steps) {
        arrive(*db, Motor::regAlarmStatus, step.value);
        const QString at = QStringLiteral("0x%1").arg(step.value, 4, 16, QLatin1Char('0'));
        QVERIFY2(line->text() == step.line, qPrintable(at + ": " + line->text()));
        QCOMPARE(control->alarmStateFrame()->toolTip(), step.toolTip);
        const bool any = step.value != 0;
        QCOMPARE(control->alarmStateFrame()->property("alarm").toBool(), any);
        QCOMPARE(control->alarmClearButton()->isHidden(), !any);
        // The pointer over the line opens the overlay when two or more alarms are active.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // The event goes straight to the frame, so the result does not depend on where the real
        // pointer happens to be.
        QCoreApplication::sendEvent(control->alarmStateFrame(), &enter);
        // There may be no overlay object yet, or one that is hidden; both count as not shown.
        const bool shown = control->alarmOverlay() && control->alarmOverlay()->isVisible();
        QCOMPARE(shown, !step.overlay.isEmpty());
        if (shown) {
            QTRY_COMPARE(overlayNames(control), step.overlay);
            // The overlay belongs to the window because a child widget is clipped to its parent;
            // inside the card it could not reach beyond the card's edges.
            QCOMPARE(control->alarmOverlay()->parentWidget(), &host.window);
            // As wide as the line at least, and wide enough that no title or name is cut.
            QVERIFY(control->alarmOverlay()->width() >= control->alarmStateFrame()->width());
            // Carries out any pending layout now, so the label widths compared below are the final
            // ones.
            control->alarmOverlay()->layout()->activate();
            for (QLabel *label : control->alarmOverlay()->findChildren<QLabel *>()) {
                if (label->isVisibleTo(control->alarmOverlay()) && !label->text().isEmpty())
                    QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            }
            // Header and rows all count in its height.
            QVERIFY(control->alarmOverlay()->height() >= 24 + 16 * int(step.overlay.size()));
            const QList<QLabel *> badges =
                control->alarmOverlay()->findChildren<QLabel *>(QStringLiteral("MCUAlarmBadge"));
            // Exactly one badge is expected however many alarms are listed, so a badge must not be
            // repeated on every row.
            QCOMPARE(badges.size(), 1);
            if (step.value == 0x0007)
                snapshot(&host.window, QStringLiteral("mcu_alarm_overlay"));
        }
    }
    // Values that arrive together: the latest alarm is still the one the last value raised.
    {
        // The braces matter: the batch ends when this object is destroyed, and the line is checked
        // only after that. The values go 0x0000 to 0x0001 to 0x0003, so bit 1 was raised last.
        // Looking only at the end result, 0x0000 to 0x0003, would name the lowest new bit, under
        // voltage.
        const RegisterValueBatch batch;
        arrive(*db, Motor::regAlarmStatus, 0x0001);
        arrive(*db, Motor::regAlarmStatus, 0x0003);
    }
    QCOMPARE(line->text(), QStringLiteral("Over input current  +1"));
    // Back to no alarms, so that the next value raises its bits afresh.
    arrive(*db, Motor::regAlarmStatus, 0x0000);
    // With the overlay open, a drop to one alarm hides it.
    arrive(*db, Motor::regAlarmStatus, 0x0003);
    // Opens the overlay directly, since this part is about what closes it and not about the
    // pointer.
    control->showAlarmOverlay();
    QVERIFY(control->alarmOverlay()->isVisible());
    arrive(*db, Motor::regAlarmStatus, 0x0002);
    QVERIFY(!control->alarmOverlay()->isVisible());
    // Leaving the overlay hides it, and so does hiding the card.
    arrive(*db, Motor::regAlarmStatus, 0x0003);
    control->showAlarmOverlay();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(control->alarmOverlay(), &leave);
    QVERIFY(!control->alarmOverlay()->isVisible());
    control->showAlarmOverlay();
    QVERIFY(control->alarmOverlay()->isVisible());
    // The overlay is a child of the window and not of the page, so Qt does not hide it along with
    // the page. The card has to do that itself, or the overlay would stay over whatever is shown
    // next.
    host.page->hide();
    QVERIFY(!control->alarmOverlay()->isVisible());
    host.page->show();

    // Bits beyond the sixteen names count only where a name exists.
    arrive(*db, Motor::regAlarmStatus, 0x00100001);
    // Bit 20 is set but has no name here, so it must not add a "+1" to the line.
    QCOMPARE(line->text(), QStringLiteral("Under voltage"));
    arrive(*db, Motor::regAlarmStatus, 0x80000000u);
    // With only the nameless bit 31 set, the line reads as if the register were 0.
    QCOMPARE(line->text(), QStringLiteral("No alarms"));

    // Clear writes 0, also while the register holds 0.
    QSignalSpy writes(db->model, &VarTreeModel::writeData);
    arrive(*db, Motor::regAlarmStatus, 0);
    // Called twice on purpose: the second write equals both the value held and the value just
    // written, and it must still go out.
    control->alarmBox()->clearAlarms();
    control->alarmBox()->clearAlarms();
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(1).at(1).toUInt(), 0u);
}

void TestMotorController::reglistAlarmNamesStayPlainText()
{
    Motor::Options options;
    // Each entry is a name, a bit mask and "[]". The numbers are masks and not bit positions: 4 is
    // bit 2, 8 is bit 3 and 0x100000 is bit 20. Bit 20 has a name here, so unlike in the default
    // list it counts as an alarm.
    options.alarmFields = QStringLiteral("<b>Hot</b>-4[]Stalled-8[]Wet-0x100000[]");
    auto db = session(Motor::registers(options));
    Host host(db.get());
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    MCUControlBox *control = host.control();
    // The signal carries the names of all active alarms as argument 0 and the latest one as
    // argument 1.
    QSignalSpy changes(control->alarmBox(), &MCUAlarmBox::alarmsChanged);
    arrive(*db, Motor::regAlarmStatus, 0x00100004);
    QVERIFY(!changes.isEmpty());
    // 0x00100004 sets the masks of the first and third entry, so the second name must be left out.
    QCOMPARE(changes.last().at(0).toStringList(), QStringList({"<b>Hot</b>", "Wet"}));
    QCOMPARE(changes.last().at(1).toString(), QStringLiteral("<b>Hot</b>"));
    QCOMPARE(control->alarmItemLabel()->text(), QStringLiteral("<b>Hot</b>  +1"));
    // The name comes from the Reglist. With automatic text detection Qt would draw it as bold text
    // instead of showing the tags.
    QCOMPARE(control->alarmItemLabel()->textFormat(), Qt::PlainText);
    control->showAlarmOverlay();
    const QList<QLabel *> names =
        control->alarmOverlay()->findChildren<QLabel *>(QStringLiteral("MCUAlarmName"));
    QCOMPARE(names.size(), 2);
    for (QLabel *label : names)
        QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(names.first()->text(), QStringLiteral("<b>Hot</b>"));
    // An unchanged value is announced again.
    const qsizetype before = changes.size();
    const QModelIndex alarmIndex = valueIndex(*db, "Alarm status");
    // Sends the change signal without changing the value, as when the register is reported again.
    // Listeners must hear exactly one more announcement, even though names and latest alarm are
    // the same.
    emit db->model->dataChanged(alarmIndex, alarmIndex);
    QCOMPARE(changes.size(), before + 1);
}

void TestMotorController::settingsRowsAndRebind()
{
    auto db = session(Motor::registers());
    Host host(db.get());
    MCUSettingsBox *settings = host.page->settingsBox();
    // Collects the captions of every ConfigItemRow in the card, in child order.
    const auto keys = [settings] {
        QStringList out;
        for (ConfigItemRow *row : settings->findChildren<ConfigItemRow *>())
            out << row->keyLabel->text();
        return out;
    };
    // Only the two rows bound to registers are kept in rows; the HW and FW lines use the same
    // widget, which is why four captions are found below.
    QCOMPARE(settings->rows.size(), 2);
    QCOMPARE(keys(), QStringList({"Drive mode", "Pole pairs", "HW", "FW"}));
    QList<int> widths;
    for (ConfigItemRow *row : settings->findChildren<ConfigItemRow *>())
        widths << row->keyLabel->minimumWidth();
    // All four captions must have the same minimum width, or the values beside them would not line
    // up.
    QCOMPARE(widths.count(widths.first()), widths.size());
    QList<QLabel *> values = settings->findChildren<QLabel *>(QStringLiteral("HwFwValue"));
    QCOMPARE(values.size(), 2);
    QCOMPARE(values[0]->text(), QStringLiteral("5001-2-17"));
    QCOMPARE(values[1]->text(), QStringLiteral("3.1 build 9"));

    // "Drive mode" is the 4-bit field of register 68, polled; the pole pairs are not.
    QSet<quint16> polled;
    for (const ModelBinder::Binding &b : settings->binder()->allBindings()) {
        if (b.spec.kind == ModelBinder::AddressMask) {
            QCOMPARE(b.spec.address, quint16(68));
            // 15 is 0x0F, the lowest four bits of the register.
            QCOMPARE(b.spec.mask, 15);
            QVERIFY(b.spec.poll);
        } else {
            QCOMPARE(b.spec.name, QStringLiteral("Motor pole pair number"));
            QVERIFY(!b.spec.poll);
        }
    }
    auto *mode = qobject_cast<QComboBox *>(settings->rows.first()->editor);
    QVERIFY(mode);
    // 0x12 & 0x0F = 2, which the box shows as "Speed". The 1 in the upper digit belongs to other
    // bits and must not affect the choice.
    arrive(*db, Motor::regDriveConfig, 0x12);
    QCOMPARE(mode->currentText(), QStringLiteral("Speed"));

    settings->bind(db->model, MCUMain::driveStateRows());
    // Rows replaced by the second bind may still exist as children until their deferred deletion
    // is carried out. Without this call the caption list could contain old and new rows together.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(keys(), QStringList({"Drive mode", "Pole pairs", "HW", "FW"}));
}

void TestMotorController::driveDiagramPaintsInItsColours()
{
    MCUDriveDiagram diagram;
    // The fixed sizes make the sample points below predictable: at a width of 340 the motor's
    // centre is at x = 340 - 2 - 22 = 316, its left edge at 294, the wire sample at 290 and the
    // source sample at 46.
    diagram.driveBox()->setFixedSize(200, 55);
    diagram.resize(340, 73);
    // Sampling looks for the brightest pixel, which only finds a line if the background is darker
    // than the line.
    diagram.setPalette(QPalette(Qt::black));
    diagram.show();
    QVERIFY(QTest::qWaitForWindowExposed(&diagram));
    const QColor boxFill = diagram.boxColor();

    // The brightest pixel next to a point: a 1.6-pixel line may fall between two rows.
    const auto pixel = [&diagram](QPointF at) {
        const QImage image = diagram.grab().toImage();
        QColor best = image.pixelColor(int(at.x()), int(at.y()));
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                const QColor c = image.pixelColor(int(at.x()) + dx, int(at.y()) + dy);
                if (c.lightness() > best.lightness())
                    best = c;
            }
        }
        return best;
    };
    // Antialiasing blends a thin line with the background, so each channel may differ by up to 59.
    // The lower limit on the sum, taken from the sampled pixel, stops plain dark background from
    // passing as a match for a dark colour.
    const auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) < 60 && qAbs(a.green() - b.green()) < 60 &&
               qAbs(a.blue() - b.blue()) < 60 && (a.red() + a.green() + a.blue()) > 150;
    };
    // The drive box's position comes from the layout, so its centre line is read from the widget
    // and not assumed; wires and circles are drawn at that height.
    const QRect box = diagram.driveBox()->geometry();
    const double cy = QRectF(box).center().y();
    const double motorX = diagram.width() - 2 - 22;
    // The middle phase wire (horizontal), the motor circle's leftmost point, the source circle.
    const QPointF wire(motorX - 22 - 4, cy);
    const QPointF motorEdge(motorX - 22, cy);
    const QPointF source(24 + 22, cy);
    QVERIFY(near(pixel(wire), diagram.wireColor()));
    QVERIFY(near(pixel(source), diagram.symbolColor()));
    // The box fill is compared exactly, since the centre of a filled area has no blended edge
    // pixels.
    QCOMPARE(diagram.grab().toImage().pixelColor(box.center()), boxFill);

    int paints = 0;
    // Counts paint events on their way to the diagram and returns false so that they are still
    // delivered.
    struct Counter : QObject
    {
        int *count;
        explicit Counter(int *c)
            : count(c)
        {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    // grab() also paints the widget and would be counted, so no pixel may be sampled between here
    // and the check for zero paints.
    diagram.installEventFilter(&counter);
    // The diagram is already inactive; setting the same state again must not cause a repaint.
    diagram.setActive(false);
    // Repaints are queued, so the event loop has to run for a while before a count of zero means
    // anything.
    QTest::qWait(50);
    QCOMPARE(paints, 0);
    diagram.setActive(true);
    QTRY_VERIFY(paints > 0);
    QVERIFY(near(pixel(wire), diagram.activeColor()));
    QVERIFY(near(pixel(motorEdge), diagram.activeColor()));
    QVERIFY(near(pixel(source), diagram.activeColor()));
    // Switching to active recolours the wires and circles but must leave the inside of the drive
    // box alone.
    QCOMPARE(diagram.grab().toImage().pixelColor(box.center()), boxFill);
}

void TestMotorController::pageWithoutModel()
{
    // Built directly instead of through session(), so no register list stands behind the page.
    OnlineDatabase db(QString(), nodeId);
    Host host(&db);
    QVERIFY(host.page->positionBox()->gotoButton());
    // The signal box is only made for a register that exists, whereas the buttons are there in any
    // case. Code that uses signalBox() has to allow for null.
    QVERIFY(!host.page->positionBox()->signalBox());
    QCOMPARE(host.page->settingsBox()->rows.size(), 0);
    QCOMPARE(host.control()->startButton()->text(), QStringLiteral("Start"));
    QCOMPARE(host.control()->alarmItemLabel()->text(), QStringLiteral("No alarms"));
    // These two calls have no result to compare: the test is that they return normally when there
    // is no model to write to.
    host.control()->startButton()->click();
    host.control()->alarmBox()->clearAlarms();
}

void TestMotorController::pageOverNodeOnUdp()
{
    using namespace NodeTestKit;
    // The simulated node has no Reglist of its own. The file name is built from the same hardware,
    // firmware and build values the node is given below, so that the manager can find the list for
    // it.
    const QString folder = reglistFolder(QStringLiteral("mcu_e2e"));
    QVERIFY(ReglistFixture::write(folder + '/' +
                                      reglistNameFor(Motor::motorHw, exampleFw, exampleBuild),
                                  Motor::registers()));
    const QString logs = TestEnvironment::makeFolder(QStringLiteral("logs"));
    HubRig rig;
    NodeSimulator::Node &node =
        rig.sim.addNode(nodeId, Motor::motorHw, exampleFw, exampleBuild, 4242);
    // The starting values are set before the rig starts, so the first scan already reads them.
    node.registers.insert(Motor::regRunControl, 0);
    node.registers.insert(Motor::regPositionSetpoint, 1234567);
    node.registers.insert(Motor::regInputCurrentSetpoint, 1000);
    node.registers.insert(Motor::regAlarmStatus, 0);
    // "Run control" stays unknown until the node answers it.
    node.unansweredReads.insert(Motor::regRunControl);
    QVERIFY(rig.start(folder, logs));
    OnlineDatabase *session = rig.awaitSession(nodeId);
    QVERIFY(session);
    // The polling and writing tested below should not compete with the initial scan, which is
    // given up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 20000);

    Host host(session);
    host.window.show();
    host.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host.window));
    // Lists the values the simulator received as writes to one register, in order of arrival and
    // counted from the last clearReceived().
    const auto writesTo = [&rig](quint8 reg) { return NodeWrites::writesTo(rig.sim, nodeId, reg); };
    QSignalSpy finalized(rig.manager.get(), &VLMQuaysight::writeFinalized);
    MCUControlBox *control = host.control();
    MCUPositionBox *position = host.page->positionBox();
    QPushButton *start = control->startButton();

    // Before the node has reported "Run control" a click writes nothing and the button returns.
    rig.sim.clearReceived();
    position->gotoButton()->click();
    start->click();
    QVERIFY(!position->gotoButton()->isChecked());
    QVERIFY(!start->isChecked());
    // That nothing was sent can only be seen by waiting: a wrong write would need time to travel
    // to the node.
    QTest::qWait(500);
    QVERIFY(writesTo(Motor::regRunControl).isEmpty());

    // The node answers; Start sets bit 0.
    node.unansweredReads.remove(Motor::regRunControl);
    // The next poll has to bring the value in before a click can do anything, because the page
    // changes bits only in a value it knows.
    QTRY_VERIFY_WITH_TIMEOUT(session->model->registerAt(Motor::regRunControl)->hasValue, 10000);
    start->click();
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(Motor::regRunControl), QList<quint32>{0x0001}, 5000);
    // The button turns into Stop once the node's value comes back.
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Stop"), 10000);
    QCOMPARE(start->property("kind").toString(), QStringLiteral("warn"));
    QVERIFY(control->driveDiagram()->isActive());
    snapshot(&host.window, QStringLiteral("mcu_running"));

    // GOTO over 0x0001 writes 0x0005, again 0x0001.
    rig.sim.clearReceived();
    position->gotoButton()->click();
    // 0x0001 | 0x0004 = 0x0005: the start bit stays set, so the drive keeps running when goto is
    // pressed.
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(Motor::regRunControl), QList<quint32>{0x0005}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(node.registers.value(Motor::regRunControl), 0x0005u, 5000);
    // A click acts on what the page shows, and the page shows the node's value only once its
    // answer is in: on a busy machine that comes well after the node took the value.
    QTRY_COMPARE_WITH_TIMEOUT(session->model->registerAt(Motor::regRunControl)->value, 0x0005u,
                              10000);
    QTRY_VERIFY_WITH_TIMEOUT(position->gotoButton()->isChecked(), 5000);
    // The button is checked now, so this click clears bit 2 again: 0x0005 without 0x0004 is
    // 0x0001. The list below holds both writes because it was not cleared in between.
    position->gotoButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(Motor::regRunControl), QList<quint32>({0x0005, 0x0001}),
                              5000);

    // The scaled setpoint: 12.5 at 0.001 arrives as 12500.
    auto *dcLink = qobject_cast<QDoubleSpinBox *>(
        setpointEditor(signalBox(control, QStringLiteral("DC Link [A]"))));
    QVERIFY(dcLink);
    // The node started with 1000, and 1000 × 0.001 = 1.0.
    QCOMPARE(dcLink->value(), 1.0);
    typeInto(dcLink, QStringLiteral("12.5"));
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(Motor::regInputCurrentSetpoint), QList<quint32>{12500},
                              5000);

    // A 7-digit position setpoint is shown exactly and a focus change writes nothing.
    auto *target = qobject_cast<QSpinBox *>(setpointEditor(position->signalBox()));
    QCOMPARE(target->value(), 1234567);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    host.elsewhere->setFocus();
    QTRY_VERIFY(host.elsewhere->hasFocus());
    // Gives a mistaken write time to reach the node before its absence is checked.
    QTest::qWait(300);
    QVERIFY(writesTo(Motor::regPositionSetpoint).isEmpty());

    // Clear writes 0 although the register reads 0.
    control->alarmBox()->clearAlarms();
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(Motor::regAlarmStatus), QList<quint32>{0}, 5000);
    // This first finished write is the base for the count of 2 expected after the second Clear.
    QTRY_COMPARE_WITH_TIMEOUT(NodeWrites::finalizedFor(finalized, Motor::regAlarmStatus), 1, 5000);

    // Alarms streamed by the node reach the line; the line's Clear writes 0 again.
    rig.sim.sendPacket(SimPacket::withValue(0, nodeId, Message::periodicStatus,
                                            Motor::regAlarmStatus, 0x00100001));
    // Bit 20 is set in this packet too but has no name, so the line shows no "+1".
    QTRY_COMPARE_WITH_TIMEOUT(control->alarmItemLabel()->text(), QStringLiteral("Under voltage"),
                              5000);
    rig.sim.sendPacket(
        SimPacket::withValue(0, nodeId, Message::periodicStatus, Motor::regAlarmStatus, 0x0007));
    // Going from 0x00100001 to 0x0007 raises bits 1 and 2 together. The lower of the two is named,
    // and the other two active alarms make the "+2".
    QTRY_COMPARE_WITH_TIMEOUT(control->alarmItemLabel()->text(),
                              QStringLiteral("Over input current  +2"), 5000);
    QVERIFY(control->alarmClearButton()->isVisible());
    // Goes through the button this time, so its connection to the clearing of the alarms is
    // covered as well.
    control->alarmClearButton()->click();
    // The same value again: one more write, whatever the wire shows of it.
    QTRY_COMPARE_WITH_TIMEOUT(NodeWrites::finalizedFor(finalized, Motor::regAlarmStatus), 2, 5000);
    const QList<quint32> cleared = writesTo(Motor::regAlarmStatus);
    // Every write recorded must be 0. One or two may be seen here, although both were reported as
    // finished.
    QVERIFY(!cleared.isEmpty() && cleared.size() <= 2 && cleared.count(0) == cleared.size());
}

// The test class is defined in this source file, so its generated meta-object code has to be
// included below for the slots to be found.
QUAYSIGHT_TEST_MAIN(TestMotorController)
#include "tst_mcu.moc"

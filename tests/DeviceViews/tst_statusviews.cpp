// The Tarvel and DC/DC status views over a node session: their rows and what each shows, the
// scaled rows written back in raw units, the card layouts, and missing registers or no model.
#include "TestEnvironment.h"

#include "DCDCControlBox.h"
#include "DCDCMain.h"
#include "DeviceViewsTestKit.h"
#include "HwFwBar.h"
#include "MainWindow.h"
#include "TarvelControlBox.h"
#include "TarvelMain.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtTest>

using namespace DeviceViewsTestKit;

namespace {

// Null both for an empty cell and for one that holds a layout or spacer, since
// QLayoutItem::widget() is null there.
QWidget *gridWidget(QGridLayout *grid, int row, int column)
{
    QLayoutItem *item = grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// qobject_cast takes a null pointer, so a missing cell or a cell without a label gives an empty
// string, and a caption check then fails with a readable mismatch instead of crashing.
QString labelText(QGridLayout *grid, int row)
{
    auto *label = qobject_cast<QLabel *>(gridWidget(grid, row, 0));
    return label ? label->text() : QString();
}

// Lets a test compare what is displayed without knowing which editor the view chose. The spin box
// cast goes to the abstract base, so integer and decimal boxes are both read as their displayed
// text. The fallback string matches no expected value, so a wrong or absent widget shows up in the
// failure message.
QString editorText(QWidget *editor)
{
    if (auto *edit = qobject_cast<QLineEdit *>(editor))
        return edit->text();
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(editor))
        return spin->text();
    return QStringLiteral("<no editor>");
}

// Only the current's property string varies. The default keeps it read-only for the row tests,
// while "SIZE16" without "RO" makes it writable, so that the view has to offer an editor that can
// commit a value.
QList<Reg> tarvelRegisters(const QString &currentProperty = "RO SIZE16")
{
    return {reg("Hv input voltage", 0x10, "Q16.16", "RO SIZE32"),
            reg("Input current", 0x11, "UINT", currentProperty),
            reg("Temperature pcb", 0x12, "INT", "RO SIZE16"),
            reg("Heartbeat timer", 0x13, "UINT", "RO SIZE16")};
}

// As with the Tarvel set, the one parameter turns the aux current writable; "SIZE32" also widens
// it to 32 bits. The balance registers carry no "RO" in either case, which matters to tests that
// count the editors of the view.
QList<Reg> dcdcRegisters(const QString &auxCurrentProperty = "RO SIZE16")
{
    return {reg("Input voltage", 0x10, "UINT", "RO SIZE16"),
            reg("Temperature pcb", 0x11, "INT", "RO SIZE16"),
            reg("Output voltage", 0x12, "UINT", "RO SIZE16"),
            reg("Output current", 0x13, "UINT", "RO SIZE16"),
            reg("Aux output", 0x14, "UINT", "RO SIZE16"),
            reg("Aux output current", 0x15, "UINT", auxCurrentProperty),
            reg("Output balance", 0x16, "INT", "SIZE16"),
            reg("Balance offset 1", 0x17, "INT", "SIZE16"),
            reg("Balance offset 2", 0x18, "INT", "SIZE16"),
            reg("Heartbeat timer", 0x19, "UINT", "RO SIZE16")};
}

} // namespace

// The slots share no members: a test that needs a session builds its own, so they can run singly
// or in any order. Qt Test pairs a slot with the one of the same name ending in _data and runs it
// once for each row. initTestCase comes before them all.
class TestStatusViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tarvelRows();
    void heartbeatPulsesOnChangeOnly();
    void scaledRowsWriteRawUnits_data();
    void scaledRowsWriteRawUnits();
    void missingRegistersAndNoModel();
    void dcdcColumns();
    void dcdcSingleColumnAndNoModel();
    void dcdcTemperatureFromTheStream_data();
    void dcdcTemperatureFromTheStream();
    void dcdcFitsBesideSidebar_data();
    void dcdcFitsBesideSidebar();
};

void TestStatusViews::initTestCase()
{
    // Registers the compiled-in resources explicitly, because a linker may drop their initialiser
    // when they come from a static library. The macro must expand outside any namespace, which a
    // member of a global class allows.
    Q_INIT_RESOURCE(quaysight);
}

// The first values arrive before the view exists, so the view has to pick up what the session
// already holds; the later fraction checks that a live change reaches the same editor.
void TestStatusViews::tarvelRows()
{
    // The session is declared before the view, so the view is destroyed first and never outlives
    // the database it was given.
    auto db = session(tarvelRegisters());
    // In Q16.16 the upper 16 bits are the whole part, so 48 << 16 reads back as exactly 48.
    arrive(*db, 0x10, 48u << 16);
    arrive(*db, 0x11, 1500);
    // The cast gives 0xFFFFFFF9. The register is a 16-bit INT, and its low half 0xFFF9 is -7 when
    // read as signed.
    arrive(*db, 0x12, quint32(-7));
    TarvelMain view(db.get(), {QStringLiteral("5007-1-0-0"), QStringLiteral("2.5 (117)")});
    QCOMPARE(view.objectName(), QStringLiteral("TarvelMain"));
    // Never wider than it asks; narrower on a small screen.
    QCOMPARE(view.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    TarvelControlBox *box = view.statusBox;
    QVERIFY(box);
    QCOMPARE(box->header->text(), QStringLiteral("Status"));
    QCOMPARE(box->hwFwBar->objectName(), QStringLiteral("HwFwBar"));
    QGridLayout *grid = box->grid;
    const QStringList captions = {"Input voltage [V]", "Input cur. [A]", "PCB Temp [°C]"};
    for (int i = 0; i < captions.size(); ++i) {
        QCOMPARE(labelText(grid, i), captions[i]);
        QCOMPARE(gridWidget(grid, i, 0)->property("kind").toString(), QStringLiteral("key"));
        QVERIFY(gridWidget(grid, i, 1)->minimumWidth() >= 90);
    }
    // Values as the node sent them: whole volts exactly, 1500 mA with one decimal, read-only.
    QCOMPARE(editorText(gridWidget(grid, 0, 1)), QStringLiteral("48"));
    auto *current = qobject_cast<QLineEdit *>(gridWidget(grid, 1, 1));
    QVERIFY(current);
    QCOMPARE(current->text(), QStringLiteral("1.5"));
    QVERIFY(current->isReadOnly());
    QVERIFY(!current->isEnabled());
    QCOMPARE(editorText(gridWidget(grid, 2, 1)), QStringLiteral("-7"));
    // The tooltip carries the register's own name, not the caption of the row, and its address.
    QVERIFY(current->toolTip().startsWith(QStringLiteral("Input current\nAddress: 0x11")));
    // A fraction shows up to six significant digits.
    arrive(*db, 0x10, 0x00015555);
    // 0x00015555 is 87381, and 87381 / 65536 = 1.333328..., which rounds to 1.33333 at six
    // significant digits.
    QCOMPARE(editorText(gridWidget(grid, 0, 1)), QStringLiteral("1.33333"));
    // Gap row, then the heartbeat.
    QCOMPARE(grid->rowMinimumHeight(3), 12);
    QCOMPARE(labelText(grid, 4), QStringLiteral("Heartbeat"));
    QCOMPARE(gridWidget(grid, 4, 1)->objectName(), QStringLiteral("PulseDot"));
}

void TestStatusViews::heartbeatPulsesOnChangeOnly()
{
    auto db = session(tarvelRegisters());
    arrive(*db, 0x13, 1);
    TarvelMain view(db.get(), {});
    QWidget *dot = view.findChild<QWidget *>(QStringLiteral("PulseDot"));
    QVERIFY(dot);
    // Binding to a value that has already arrived may itself start a pulse. Waiting for rest here
    // keeps such a pulse from being mistaken for one caused by the repeated value below.
    QTRY_COMPARE_WITH_TIMEOUT(dot->property("beat").toBool(), false, 2000);
    arrive(*db, 0x13, 1);
    QCOMPARE(dot->property("beat").toBool(), false);
    // Started before the change arrives, so the measured time covers the whole pulse.
    QElapsedTimer pulse;
    pulse.start();
    arrive(*db, 0x13, 2);
    QCOMPARE(dot->property("beat").toBool(), true);
    // The pulse ends on its own after about 220 ms.
    QTRY_COMPARE_WITH_TIMEOUT(dot->property("beat").toBool(), false, 3000);
    // The lower bound sits a little under the nominal length to allow for timer tolerance, and the
    // upper one leaves room for a loaded machine. The wait above lasts longer than the upper
    // bound, so a slow pulse is reported here with its measured time.
    QVERIFY2(pulse.elapsed() >= 180 && pulse.elapsed() <= 2000,
             qPrintable(QString::number(pulse.elapsed())));
}

// The maximum is the largest raw value divided by 1000: 65535 gives 65.535 for 16 bits, and
// 4294967295 gives 4294967.295 for 32 bits.
void TestStatusViews::scaledRowsWriteRawUnits_data()
{
    QTest::addColumn<bool>("dcdc");
    QTest::addColumn<quint8>("address");
    QTest::addColumn<double>("maximum");
    // The quint8 cast is needed because Qt Test checks each value against the type of its column,
    // and a plain literal would be an int.
    QTest::newRow("Tarvel input current, 16 bits") << false << quint8(0x11) << 65.535;
    QTest::newRow("DC/DC aux output current, 32 bits") << true << quint8(0x15) << 4294967.295;
}

void TestStatusViews::scaledRowsWriteRawUnits()
{
    QFETCH(bool, dcdc);
    QFETCH(quint8, address);
    QFETCH(double, maximum);
    auto db = dcdc ? session(dcdcRegisters("SIZE32")) : session(tarvelRegisters("SIZE16"));
    arrive(*db, address, 1234);
    std::unique_ptr<QWidget> view;
    if (dcdc)
        view = std::make_unique<DCDCMain>(db.get(), HwFwTexts{});
    else
        view = std::make_unique<TarvelMain>(db.get(), HwFwTexts{});
    view->show();
    // A decimal editor holding every raw step, never an integer box given "1.234".
    QList<QDoubleSpinBox *> boxes = view->findChildren<QDoubleSpinBox *>();
    // Just one register here is both writable and scaled, so a second decimal box would mean that
    // another row became editable.
    QCOMPARE(boxes.size(), 1);
    QDoubleSpinBox *box = boxes.first();
    // A widget released with deleteLater() remains a child until its deferred delete is handled.
    // Forcing that now keeps an editor that was already replaced from being found by the search
    // for integer boxes below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The DC/DC view is exempt because its writable balance registers may rightly have integer
    // boxes.
    QVERIFY(view->findChildren<QSpinBox *>().isEmpty() || dcdc);
    // Three decimals make the smallest step 0.001, which is one raw count.
    QCOMPARE(box->decimals(), 3);
    QCOMPARE(box->minimum(), 0.0);
    QCOMPARE(box->maximum(), maximum);
    QCOMPARE(box->value(), 1.234);
    QVERIFY(box->toolTip().contains(ReglistFixture::addressText(address)));

    // Attached after the initial value and the binding, so it counts only writes caused by the
    // edits below.
    QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
    // Leaving the editor without a change writes nothing.
    box->setFocus();
    // Emitted by hand, so the commit path runs without depending on a real loss of focus.
    emit box->editingFinished();
    QCOMPARE(writes.count(), 0);
    // 12.5 in shown units reaches the register as 12500.
    typeInto(box, QStringLiteral("12.5"));
    QCOMPARE(writes.count(), 1);
    // The second argument of the signal is the value: 12.5 × 1000 = 12500.
    QCOMPARE(writes.at(0).at(1).toUInt(), 12500u);
    QVERIFY(box->property("pendingWrite").toBool());
    // The node's answer comes back in shown units.
    arrive(*db, address, 2345);
    // The answer differs from the typed 12.5 on purpose: the editor must follow the node even
    // though a write was pending.
    QCOMPARE(box->value(), 2.345);
}

void TestStatusViews::missingRegistersAndNoModel()
{
    // Without "Temperature pcb" and "Heartbeat timer".
    auto db = session({reg("Hv input voltage", 0x10, "UINT", "RO SIZE16"),
                       reg("Input current", 0x11, "UINT", "RO SIZE16")});
    TarvelMain view(db.get(), {});
    QGridLayout *grid = view.statusBox->grid;
    QCOMPARE(labelText(grid, 2), QStringLiteral("PCB Temp [°C]"));
    // A row whose register is absent keeps its place and caption, so the rows below do not shift;
    // its editor has neither text nor tooltip.
    auto *missing = qobject_cast<QLineEdit *>(gridWidget(grid, 2, 1));
    QVERIFY(missing);
    QVERIFY(missing->text().isEmpty());
    QVERIFY(missing->toolTip().isEmpty());
    arrive(*db, 0x10, 5);
    QVERIFY(missing->text().isEmpty());
    // The dot is there but bound to nothing.
    QWidget *dot = gridWidget(grid, 4, 1);
    QVERIFY(dot);
    // The two bindings are the voltage and the current; neither the empty temperature row nor the
    // dot adds one.
    QCOMPARE(view.statusBox->binder()->allBindings().size(), 2);

    // No session: a card with an empty grid.
    TarvelMain empty(nullptr, {});
    QCOMPARE(empty.statusBox->grid->count(), 0);
    DCDCMain emptyDcdc(nullptr, {});
    QVERIFY(emptyDcdc.statusBox->columnLayouts.isEmpty());
}

void TestStatusViews::dcdcColumns()
{
    auto db = session(dcdcRegisters());
    arrive(*db, 0x10, 48);
    arrive(*db, 0x14, 12);
    arrive(*db, 0x15, 2500);
    DCDCMain view(db.get(), {QStringLiteral("5002-3-0-0"), QStringLiteral("2.5 (117)")});
    // Shown so that the layouts run: the width and visibility checks below depend on it.
    view.show();
    QCOMPARE(view.objectName(), QStringLiteral("DCDCMain"));
    DCDCControlBox *box = view.statusBox;
    QCOMPARE(box->header->text(), QStringLiteral("Power node"));
    QCOMPARE(box->columnLayouts.size(), 4);
    QCOMPARE(box->columnsLayout->spacing(), 24);
    // Captions are compared with the view's own specification, so this checks that rows keep its
    // order, not the wording.
    const QList<QList<SignalSpec>> columns = DCDCMain::statusColumns();
    for (int c = 0; c < 3; ++c) {
        QGridLayout *grid = box->columnLayouts[c];
        int widest = 0;
        for (int i = 0; i < columns[c].size(); ++i) {
            QCOMPARE(labelText(grid, i), columns[c][i].caption);
            auto *label = qobject_cast<QLabel *>(gridWidget(grid, i, 0));
            // Never narrower than the caption.
            QVERIFY(label->minimumWidth() >= label->fontMetrics().horizontalAdvance(label->text()));
            widest = std::max(widest, label->minimumWidth());
        }
        // A grid column is as wide as its widest cell needs, so even the first caption must have
        // at least the largest minimum width found.
        QVERIFY(gridWidget(grid, 0, 0)->width() >= widest);
    }
    QCOMPARE(editorText(gridWidget(box->columnLayouts[0], 0, 1)), QStringLiteral("48"));
    // Decimals are fixed here, trailing zeros included: 12 shows as 12.0, and 2500 becomes 2.500
    // after scaling by 0.001.
    QCOMPARE(editorText(gridWidget(box->columnLayouts[1], 2, 1)), QStringLiteral("12.0"));
    QCOMPARE(editorText(gridWidget(box->columnLayouts[1], 3, 1)), QStringLiteral("2.500"));
    // Heartbeat in the first column, below a 12-pixel gap.
    QCOMPARE(box->columnLayouts[0]->rowMinimumHeight(2), 12);
    QCOMPARE(labelText(box->columnLayouts[0], 3), QStringLiteral("Heartbeat"));
    QCOMPARE(gridWidget(box->columnLayouts[0], 3, 1)->objectName(), QStringLiteral("PulseDot"));
    // The fourth column holds only the bar, centred below a stretch.
    QGridLayout *last = box->columnLayouts[3];
    QCOMPARE(last->count(), 1);
    QCOMPARE(gridWidget(last, 1, 0), box->hwFwBar);
    // The stretch in the empty row 0 takes the spare height and pushes the bar in row 1 to the
    // bottom.
    QCOMPARE(last->rowStretch(0), 1);
    QVERIFY(last->itemAtPosition(1, 0)->alignment() & Qt::AlignHCenter);
    QVERIFY(box->hwFwBar->isVisible());
}

void TestStatusViews::dcdcSingleColumnAndNoModel()
{
    auto db = session(dcdcRegisters());
    DCDCControlBox box(QStringLiteral("One"), db.get(), {});
    box.setStatusModel(db->model, {{{QStringLiteral("Input Voltage [V]"),
                                     QStringLiteral("Input voltage"), 1.0, -1}}});
    QCOMPARE(box.columnLayouts.size(), 1);
    QGridLayout *grid = box.columnLayouts[0];
    // With one value row the gap falls on row 1 and the heartbeat on row 2. The bar then goes
    // below them in the same column instead of getting a column of its own.
    QCOMPARE(labelText(grid, 2), QStringLiteral("Heartbeat"));
    QCOMPARE(gridWidget(grid, 4, 0), box.hwFwBar);
    // Binding again replaces the columns and keeps the bar.
    box.setStatusModel(db->model, DCDCMain::statusColumns());
    QCOMPARE(box.columnLayouts.size(), 4);
    QCOMPARE(gridWidget(box.columnLayouts[3], 1, 0), box.hwFwBar);
    // Looking the bar up by name shows that rebinding left neither a second bar nor an old one
    // behind.
    QCOMPARE(box.findChildren<QWidget *>(QStringLiteral("HwFwBar")).size(), 1);

    // Without a model the bar is not placed and not shown loose on the card.
    DCDCControlBox bare(QStringLiteral("Bare"), nullptr, {});
    bare.show();
    bare.setStatusModel(nullptr, DCDCMain::statusColumns());
    // The column specifications are passed here too, so it is the null model alone that leaves the
    // card without columns.
    QVERIFY(bare.columnLayouts.isEmpty());
    QVERIFY(!bare.hwFwBar->isVisible());
}

void TestStatusViews::dcdcTemperatureFromTheStream_data()
{
    QTest::addColumn<QList<Reg>>("registers");
    QTest::addColumn<quint32>("streamed");
    const Reg input = reg("Input voltage", 0x10, "UINT", "RO SIZE16");
    // 0x0019 is 25, the value that both data rows must display.
    QTest::newRow("register") << QList<Reg>{input, reg("Temperature pcb", 0x22, "INT", "RO SIZE16")}
                              << 0x0019u;
    // Two temperatures in one word, the board's in the low half.
    QTest::newRow("field of a wider register")
        << QList<Reg>{input, reg("Temperatures", 0x22, "UINT", "RO SIZE32",
                                 "Temperature pcb-65535[]Temperature transistor-4294901760[]")}
        << 0x00400019u;
}

// In the second data row the field masks are 65535 (0xFFFF) and 4294901760 (0xFFFF0000). From
// 0x00400019 the low half gives 0x19 = 25 and the high half 0x40 = 64, so showing 64 would mean
// the wrong field was bound.
void TestStatusViews::dcdcTemperatureFromTheStream()
{
    QFETCH(QList<Reg>, registers);
    auto db = session(registers);
    DCDCMain view(db.get(), {});
    // The temperature stays in row 1 whichever registers exist, because rows come from the column
    // specification.
    QWidget *temperature = gridWidget(view.statusBox->columnLayouts[0], 1, 1);
    QCOMPARE(labelText(view.statusBox->columnLayouts[0], 1), QStringLiteral("Temperature [°C]"));
    arrive(*db, 0x22, fetched<quint32>("streamed"), Message::periodicStatus);
    QCOMPARE(editorText(temperature), QStringLiteral("25"));
    // In both cases the address is that of the register carrying the value, even when the
    // temperature is only a field of it.
    QVERIFY(temperature->toolTip().contains(QStringLiteral("0x22")));
}

void TestStatusViews::dcdcFitsBesideSidebar_data()
{
    QTest::addColumn<int>("screenWidth");
    QTest::newRow("1280") << 1280;
    QTest::newRow("1920") << 1920;
}

// In the program's look, the example node's card fits the page beside the 300-pixel sidebar
// (less the splitter handle, page margins and a vertical scroll bar), every editor and the
// HW/FW texts whole; where there is room it keeps the width it asks for.
void TestStatusViews::dcdcFitsBesideSidebar()
{
    QFETCH(int, screenWidth);
    // Style sheet and font belong to the whole application, so both are saved before being
    // changed.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(loadStyleSheet(QStringLiteral(":/resources/style.css")));
    // The desktop's 10-point text, as under X; the offscreen default is smaller.
    const QFont font = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    // A failing QCOMPARE or QVERIFY returns from the function at once, so the restoring must hang
    // on scope exit. Being declared before the page, the guard runs after the page has been
    // destroyed.
    const auto restore = qScopeGuard([sheet, font] {
        qApp->setStyleSheet(sheet);
        QApplication::setFont(font);
    });

    auto db = session(dcdcRegisters());
    QWidget page;
    // A 1280-pixel screen leaves 1280 - 300 - 48 = 932 pixels, or 916 inside the 8-pixel margins;
    // a 1920-pixel screen leaves 1572 and 1556.
    page.setFixedWidth(screenWidth - 300 - 48);
    auto *layout = new QVBoxLayout(&page);
    layout->setContentsMargins(8, 8, 8, 8);
    // The page owns the view as its parent and is itself declared after the session, so both are
    // gone before the session is.
    auto *view = new DCDCMain(db.get(), {QStringLiteral("5002-01-00-00"),
                                         QStringLiteral("01.03.100")}, &page);
    layout->addWidget(view, 0, Qt::AlignTop);
    layout->addStretch(1);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    const QRect inside = page.contentsRect().marginsRemoved(layout->contentsMargins());
    // The minimum hint is checked first because no layout could make the card fit if it were wider
    // than the room.
    QVERIFY2(view->minimumSizeHint().width() <= inside.width(),
             qPrintable(QStringLiteral("%1 > %2").arg(view->minimumSizeHint().width())
                            .arg(inside.width())));
    // Retried because the final geometry may need further layout events after the window is
    // exposed.
    QTRY_VERIFY(inside.contains(view->geometry()));
    if (view->sizeHint().width() <= inside.width())
        QCOMPARE(view->width(), view->sizeHint().width());
    // Everything is mapped to page coordinates, so that parts nested at different depths can be
    // compared with one rectangle.
    const QRect shown(view->mapTo(&page, QPoint(0, 0)), view->size());
    for (QWidget *part : view->findChildren<QWidget *>()) {
        // Hidden parts have no meaningful geometry and zero-width ones show nothing, so neither
        // can be cut off.
        if (!part->isVisible() || part->width() == 0)
            continue;
        const QRect at(part->mapTo(&page, QPoint(0, 0)), part->size());
        QVERIFY2(shown.contains(at), qPrintable(part->objectName()));
        if (auto *label = qobject_cast<QLabel *>(part))
            QVERIFY2(label->width() >= label->minimumSizeHint().width(),
                     qPrintable(label->text()));
    }
    // Measured by the text itself rather than the size hint, so a label that asks for less room
    // than its text needs still fails.
    for (QLabel *value : view->findChildren<QLabel *>(QStringLiteral("HwFwValue")))
        QVERIFY(value->width() >= value->fontMetrics().horizontalAdvance(value->text()));
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the definition.
QUAYSIGHT_TEST_MAIN(TestStatusViews)
#include "tst_statusviews.moc"

// The telemetry-modem views: the built-in Reglists, the layouts, the card widgets, the link bars
// and pens, and the modem page over real node sessions (built-in and node-protocol Reglists).

#include "ClearableEditor.h"
#include "ConfigCard.h"
#include "ConfigItemRow.h"
#include "ConnectionOverlay.h"
#include "DHModemBox.h"
#include "DeviceViewsTestKit.h"
#include "DirectionPanel.h"
#include "LevelBar.h"
#include "LinkParametersBox.h"
#include "ModemMain.h"
#include "ModemNodeFixture.h"
#include "ProgressRow.h"
#include "SerialBusSettings.h"
#include "SurfaceModemBox.h"
#include "TestChildProcess.h"
#include "ToggleSlider.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

using namespace DeviceViewsTestKit;

namespace {

// These are only strings; the files behind them can be opened once initTestCase has registered the
// resources.
const QString topsideReglist = QStringLiteral(":/resources/reglists/Reglist_ModemStatus.json");
const QString downholeReglist = QStringLiteral(":/resources/reglists/Reglist_ModemStatus_DH.json");

// The caller owns the session. Page tests hand its raw pointer to ModemMain, so they declare the
// session before the page and it is destroyed after it.
std::unique_ptr<OnlineDatabase> builtinSession(const QString &resource)
{
    auto db = std::make_unique<OnlineDatabase>(resource, 1);
    db->loadFile(true, resource);
    return db;
}

// A value of the status protocol's node 1 as it arrives.
void arriveStatus(OnlineDatabase &db, quint8 reg, quint32 value)
{
    // The message is marked as a read response and given straight to the database, so a register
    // value "arrives" without any connection.
    Message m(reg, value);
    m.cmd = Message::readRegResp;
    db.handleRegisterMessage(m);
}

// Same ownership as builtinSession, but the registers come from the fixture. Values for this
// session are fed in with arrive() rather than arriveStatus().
std::unique_ptr<OnlineDatabase> modemNodeSession()
{
    return session(ModemNodeFixture::registers());
}

ConfigItemRow *rowByKey(const QList<ConfigItemRow *> &rows, const QString &key)
{
    // The match is a case-sensitive substring and the first hit wins, so a key must be specific
    // enough for its list. Matching by substring also finds labels that carry a prefix, such as a
    // warning sign. No match gives null, which callers check before using the row.
    for (ConfigItemRow *row : rows) {
        if (row->keyLabel->text().contains(key))
            return row;
    }
    return nullptr;
}

// The first argument of writeData is the register address as text, the second the value. The case
// of the hex prefix is not relied on, so callers convert to upper case or strip it before
// comparing.
QString writtenAddress(const QList<QVariant> &args)
{
    return args.at(0).toString();
}

// The area of a widget repainted since it was installed.
struct PaintedRegion : QObject
{
    // An event filter sees the paint event before the widget does, and the event's region is in
    // the widget's own coordinates.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(event)->region();
        // Returning false passes the event on, so the watched widget still paints normally.
        return false;
    }
    // The union of all paint regions seen so far. It is not cleared, so install the filter only
    // when earlier paints no longer matter.
    QRegion region;
};

} // namespace

// Qt Test runs the private slots as tests, with initTestCase first, and a slot ending in _data
// supplies the rows for the slot of the same name. Each test that needs a session builds its own,
// so register values do not carry over from one test to the next.
class TestModem : public QObject
{
    Q_OBJECT

private slots:
    // Resources linked in from a static library may not register themselves, so this is done by
    // hand before any test opens a ":/" path. The macro cannot be used inside a namespace, which
    // is one reason to keep the class outside the anonymous one.
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }

    void builtinReglistsMatchTheRegisterTables()
    {
        const QString folder = TestEnvironment::makeFolder("reglists");
        QStringList copies;
        // Paths starting with ":/" exist only inside Qt, so Python needs real files on disk.
        // QFile::copy does not overwrite, so the check also fails if the folder already holds a
        // file of that name.
        for (const QString &resource : {topsideReglist, downholeReglist}) {
            const QString copy = folder + "/" + QFileInfo(resource).fileName();
            QVERIFY(QFile::copy(resource, copy));
            copies << copy;
        }
        QProcess python;
        python.start("python3", {TestEnvironment::sourceFile("DeviceViews/modem_reglists_check.py"),
                                 copies[0], copies[1]});
        // This is false both when the script runs too long and when python3 cannot be started.
        QVERIFY(python.waitForFinished(helperProcessWaitMs));
        const QByteArray output = python.readAllStandardOutput();
        // The exit code is checked first so that a failure shows what the script printed. A zero
        // exit alone is not enough: the output must also be exactly "ok", apart from surrounding
        // white space.
        QVERIFY2(python.exitCode() == 0, output.constData());
        QCOMPARE(output.trimmed(), QByteArray("ok"));
    }

    void builtinReglistsLoad_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<int>("registers");
        // The number is how many addresses from 0 to 0x7F hold a register, so it must change along
        // with the Reglist.
        QTest::newRow("topside") << topsideReglist << 99;
        QTest::newRow("downhole") << downholeReglist << 66;
    }
    void builtinReglistsLoad()
    {
        QFETCH(QString, resource);
        QFETCH(int, registers);
        auto db = builtinSession(resource);
        QVERIFY(db->model);
        int found = 0;
        // Walks all 128 addresses from 0 to 0x7F. A register placed above that range would not be
        // counted.
        for (int a = 0; a <= 0x7F; ++a)
            found += db->model->registerAt(quint16(a)) ? 1 : 0;
        QCOMPARE(found, registers);
        // The names the views bind by, fields included.
        for (const char *name :
             {"Serial number", "Link up", "Link tuning active", "Soft reset", "Crc counter",
              "Retransmit count / Nack limit", "Packages dropped", "Baud uart1", "Addr data port2"})
            QVERIFY2(node(*db, name), qPrintable(name));
        VarTreeNode *reset = node(*db, "Soft reset");
        // Mask 0x8000 is bit 15 of register 0x40. The reset test on the topside page depends on
        // this pair.
        QCOMPARE(reset->bitFieldRegister(), quint16(0x40));
        QCOMPARE(reset->bitFieldMask(), 0x8000u);
    }

    void rowNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        const QStringList temps{"Pcb temp dh", "Pcb temp dh 2", "Pcb temp dh 3", "Pcb temp dh 4"};
        QTest::newRow("per index") << temps << 2 << 1 << "Pcb temp dh 2";
        // Index 1 lies beyond a list of one name, and that one name is used. This lets several
        // rows share a single register.
        QTest::newRow("past the list") << QStringList{"Link up"} << 2 << 1 << "Link up";
        // A negative index means no row, and the first name is taken.
        QTest::newRow("no index") << temps << 2 << -1 << "Pcb temp dh";
        // A plain name comes back untouched: "%1" stays in the text even though an index of 3 is
        // given.
        QTest::newRow("plain") << QStringList{"Modem %1 type"} << 0 << 3 << "Modem %1 type";
    }
    void rowNames()
    {
        QFETCH(QStringList, names);
        QFETCH(int, kind);
        QFETCH(int, index);
        QFETCH(QString, expected);
        // Only kind 2 builds a per-index row; any other value builds a plain one from the first
        // name.
        const ConfigDef def = kind == 2 ? perIndexRow("X", names) : plainRow("X", names.first());
        QCOMPARE(resolveRowName(def, index), expected);
    }

    void layoutsShapeTheirPages()
    {
        const ModemLayout node = modemNodeLayout();
        QCOMPARE(node.linkUpDef.kind, 0);
        QCOMPARE(node.tuningBit, 15);
        // Metrics and settings rows are addressed by position here, so inserting or reordering
        // entries in a layout makes these checks look at a different row.
        QCOMPARE(node.linkMetrics[1].fullScale, 1023.0);
        QCOMPARE(node.linkMetrics[5].scale, 10.0);
        const ModemLayout top = topsideModemLayout();
        QVERIFY(!top.dhEnableSwitch);
        QCOMPARE(top.linkUpDef.kind, 2);
        QCOMPARE(top.settingsRows.at(2).step, 10.0);
        const ModemLayout dh = downholeModemLayout();
        QVERIFY(!dh.hasDhModemBoxes && !dh.showUplink && dh.hwFwBelowSettings);
        QCOMPARE(dh.surfaceTitle, QString("DH Modem"));
        // A failed QCOMPARE leaves the test, so first() below is not reached on an empty list.
        QCOMPARE(dh.enableWarnings.size(), 1);
        QVERIFY(dh.enableWarnings.first().second.startsWith("Enabling UART2 as a data port"));
    }

    void linkBars_data()
    {
        // 0 selects qualityPercent, 1 gainPercent and 2 transferPercent. The quality rows leave
        // fullScale at 0 because that function does not take it.
        QTest::addColumn<int>("transform");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("fullScale");
        QTest::addColumn<double>("percent");
        // Quality runs backwards: 0 fills the bar and 4000 empties it, with values outside that
        // range held at the ends. It is not linear, since 1000 is a quarter of 4000 but already
        // costs half the bar.
        QTest::newRow("quality 0") << 0 << 0.0 << 0.0 << 100.0;
        QTest::newRow("quality 1000") << 0 << 1000.0 << 0.0 << 50.0;
        QTest::newRow("quality 4000") << 0 << 4000.0 << 0.0 << 0.0;
        QTest::newRow("quality 9000") << 0 << 9000.0 << 0.0 << 0.0;
        QTest::newRow("quality negative") << 0 << -5.0 << 0.0 << 100.0;
        // Gain is a plain share of full scale, 127.5 / 255 = 50 %, capped at 100. A zero or
        // negative scale gives an empty bar instead of a division by it.
        QTest::newRow("gain half") << 1 << 127.5 << 255.0 << 50.0;
        QTest::newRow("gain over") << 1 << 300.0 << 255.0 << 100.0;
        QTest::newRow("gain zero scale") << 1 << 10.0 << 0.0 << 0.0;
        QTest::newRow("gain negative scale") << 1 << 10.0 << -4.0 << 0.0;
        // Unlike gain, a transfer scale of 0 selects a built-in maximum. Half a bar at 524288 puts
        // that maximum at about 1048576.
        QTest::newRow("transfer default max") << 2 << 524288.0 << 0.0 << 50.0;
        QTest::newRow("transfer scale") << 2 << 7500.0 << 15000.0 << 50.0;
    }
    void linkBars()
    {
        QFETCH(int, transform);
        QFETCH(double, value);
        QFETCH(double, fullScale);
        QFETCH(double, percent);
        const double got = transform == 0   ? LinkParametersBox::qualityPercent(value)
                           : transform == 1 ? LinkParametersBox::gainPercent(value, fullScale)
                                            : LinkParametersBox::transferPercent(value, fullScale);
        // Both sides are rounded to whole percent, which absorbs floating-point error. It also
        // avoids a fuzzy comparison against 0.0, where a relative tolerance is of no use.
        QCOMPARE(std::lround(got), std::lround(percent));
    }

    void linkPens_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("style");
        QTest::addColumn<double>("opacity");
        // States 0 and 4 share this translucent red, the thin width and the dashes, so the line
        // alone does not tell them apart.
        const QColor red(210, 120, 120, 160);
        // The states match the numbers linkStatus() gives in the page tests: 1 for link, 2 for
        // tuning, and 3 for both. Only the plain link state is drawn solid; with both set, the
        // link colour is kept and the dashes show the tuning.
        QTest::newRow("ok") << 1 << QColor("#64C782") << 2 << int(Qt::SolidLine) << 1.0;
        QTest::newRow("tuning") << 2 << QColor("#E1B251") << 2 << int(Qt::DashLine) << 0.95;
        QTest::newRow("ok and tuning") << 3 << QColor("#64C782") << 2 << int(Qt::DashLine) << 0.95;
        QTest::newRow("no link") << 0 << red << 1 << int(Qt::DashLine) << 0.85;
        QTest::newRow("not available") << 4 << red << 1 << int(Qt::DashLine) << 0.85;
    }
    void linkPens()
    {
        QFETCH(int, state);
        QFETCH(QColor, colour);
        QFETCH(int, width);
        QFETCH(int, style);
        QFETCH(double, opacity);
        const ConnectionOverlay::LinkPen lp = ConnectionOverlay::linkPen(state);
        QCOMPARE(lp.pen.color(), colour);
        QCOMPARE(lp.pen.width(), width);
        QCOMPARE(int(lp.pen.style()), style);
        // A cosmetic pen keeps its width in pixels whatever transformation the painter has.
        QVERIFY(lp.pen.isCosmetic());
        QCOMPARE(lp.pen.capStyle(), Qt::RoundCap);
        QCOMPARE(lp.opacity, opacity);
    }

    void cardWidgets()
    {
        ConfigCard card("Uplink", QIcon(), "tealFrame");
        // The content starts below the title painted across the frame's top edge.
        QFont bold = card.font();
        bold.setWeight(QFont::Bold);
        // The title is measured in bold because its height sets the margin. With a height of 17,
        // half is 8, so a frame top of 2 expects a margin of 12 and a frame top of 6 expects 16.
        const int halfTitle = QFontMetrics(bold).height() / 2;
        card.setFrameTop(2);
        QCOMPARE(card.layout()->contentsMargins().top(), 2 + halfTitle + 2);
        card.setFrameTop(6);
        QCOMPARE(card.layout()->contentsMargins().top(), 6 + halfTitle + 2);
        QCOMPARE(ConfigCard::framePen("blueFrame").color(), QColor("#4FC3F7"));
        QCOMPARE(ConfigCard::framePen("blueFrame").width(), 2);
        // Frame names are case-sensitive. One that is not recognised gets the thin translucent
        // white pen instead of an error.
        QCOMPARE(ConfigCard::framePen("BlueFrame").color(), QColor(255, 255, 255, 64));
        QCOMPARE(ConfigCard::framePen("BlueFrame").width(), 1);

        QCOMPARE(LevelBar::levelColor(0.5), QColor(227, 179, 65));
        QCOMPARE(LevelBar::levelColor(1.0), QColor(88, 240, 170));
        const QColor quarter = LevelBar::levelColor(0.25);
        QCOMPARE(quarter.red(), 228);
        QCOMPARE(quarter.green(), 131);
        QCOMPARE(quarter.blue(), 70);
        LevelBar bar;
        // An empty range would make the fraction 0 / 0; it has to come out as 0.
        bar.setRange(5, 5);
        bar.setValue(5);
        QCOMPARE(bar.fraction(), 0.0);

        DirectionPanel panel;
        QVERIFY(panel.qualityRow()->bar()->qualityMode());
        QVERIFY(!panel.gainRow()->bar()->qualityMode());
        QCOMPARE(panel.transferRow()->keyLabel()->text(), QString("Data Transfer"));

        ClearableEditor editor;
        editor.lineEdit()->setText("12");
        // The button leaves the text alone. Clearing is up to whoever handles the click, so the
        // field keeps its "12" here.
        editor.clearButton()->click();
        QCOMPARE(editor.lineEdit()->text(), QString("12"));
    }

    void topsidePageFollowsLinkAndResets()
    {
        auto db = builtinSession(topsideReglist);
        QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
        ModemMain page(2, {"5004-3-17", "7.5"}, db.get(), nullptr, topsideModemLayout());
        QCOMPARE(page.rowCount(), 2);
        SurfaceModemBox *surface = page.surfaceBox();
        QCOMPARE(surface->portCards().size(), 2);
        // Without an enable switch every row is switched on when the page is built.
        for (const ModemRowEntry &row : page.rows()) {
            // The link box is the last widget of a row, whether or not a modem box stands before
            // it, so last() works for every layout.
            auto *link = qobject_cast<LinkParametersBox *>(row.widgets.last());
            QVERIFY(link->content->isEnabled());
            QCOMPARE(row.linkBox->linkStatus(), 0);
        }
        // The one "Link up" register serves both rows.
        arriveStatus(*db, 0x12, 0x21);
        // 0x21 has bit 0 (link) and bit 5 (tuning) set, which gives 1 + 2 = 3.
        for (const ModemRowEntry &row : page.rows())
            QCOMPARE(row.linkBox->linkStatus(), 3);
        // A link that is still tuning does not arm the refresh. Only the plain link state 1 does,
        // and losing the link disarms it again.
        QVERIFY(!page.isRefreshArmed());
        arriveStatus(*db, 0x12, 0x01);
        QCOMPARE(page.rows().first().linkBox->linkStatusLabel->text(), QString("LINK OK"));
        QVERIFY(page.isRefreshArmed());
        arriveStatus(*db, 0x12, 0x00);
        QVERIFY(!page.isRefreshArmed());

        // TX GAIN shows only while link tuning is off.
        ConfigItemRow *txGain = rowByKey(surface->settingsRowList(), "TX GAIN");
        QVERIFY(txGain);
        arriveStatus(*db, 0x09, 0x1000);
        // The page is never shown in this test, so isVisible() would be false for every row.
        // isHidden() reports only whether the row itself was hidden.
        QVERIFY(txGain->isHidden());
        arriveStatus(*db, 0x09, 0x0000);
        QVERIFY(!txGain->isHidden());

        // The soft reset sets bit 15 of status control and spins until the node reports 0 (a
        // field is written only over a register value the node has sent).
        arriveStatus(*db, 0x40, 0x0002);
        QVERIFY(surface->resetButton());
        surface->resetButton()->click();
        QVERIFY(surface->resetSpinning());
        QVERIFY(!writes.isEmpty());
        QCOMPARE(writtenAddress(writes.last()).toUpper(), QString("0X40"));
        // The reset bit is merged into the last value received: 0x0002 | 0x8000 = 0x8002. Writing
        // 0x8000 alone would wipe the other bits of the register.
        QCOMPARE(writes.last().at(1).toUInt(), 0x8002u);
        arriveStatus(*db, 0x40, 0x8000);
        QVERIFY(surface->resetSpinning());
        arriveStatus(*db, 0x40, 0x0000);
        QVERIFY(!surface->resetSpinning());

        // A counter's clear button writes 0 to every counter, also to one already at 0.
        arriveStatus(*db, 0x1B, 0x00030000);
        auto *link = qobject_cast<LinkParametersBox *>(page.rows().first().widgets.last());
        // Any one counter editor will do, because its button clears them all.
        ClearableEditor *counter = link->findChild<ClearableEditor *>();
        QVERIFY(counter);
        // Drops the reset write recorded above, so only the writes of this click are examined.
        writes.clear();
        counter->clearButton()->click();
        QStringList cleared;
        for (const auto &w : writes)
            cleared << writtenAddress(w).toUpper();
        // 0x1B was just given a non-zero value, while 0x3A has received nothing in this test; both
        // must still be written. Other counters may be written as well, hence contains().
        QVERIFY2(cleared.contains("0X3A") && cleared.contains("0X1B"),
                 qPrintable(cleared.join(",")));
    }

    void modulationRowShowsItsText_data()
    {
        QTest::addColumn<QString>("reglist");
        QTest::addColumn<bool>("uplink");
        // The downhole layout hides its uplink card, so there the row is looked up among the
        // downlink rows.
        QTest::newRow("topside uplink") << topsideReglist << true;
        QTest::newRow("downhole downlink") << downholeReglist << false;
    }
    void modulationRowShowsItsText()
    {
        // The enumeration sits on the register's one field; the row shows its text.
        QFETCH(QString, reglist);
        QFETCH(bool, uplink);
        auto db = builtinSession(reglist);
        const bool downhole = reglist == downholeReglist;
        ModemMain page(1, {"5004-3-17", "7.5"}, db.get(), nullptr,
                       downhole ? downholeModemLayout() : topsideModemLayout());
        auto *link = qobject_cast<LinkParametersBox *>(page.rows().first().widgets.last());
        ConfigItemRow *mod = rowByKey(uplink ? link->rows : link->downlinkRowList(), "MOD");
        QVERIFY(mod);
        arriveStatus(*db, 0x1D, 4);
        // The row may show its text in a combo box or a line edit. Any other editor gives an empty
        // string, which fails the comparison. The editor is looked up afresh on every call.
        const auto shown = [mod] {
            if (auto *combo = qobject_cast<QComboBox *>(mod->editor))
                return combo->currentText();
            auto *edit = qobject_cast<QLineEdit *>(mod->editor);
            return edit ? edit->text() : QString();
        };
        QCOMPARE(shown(), QString("QAM16"));
        // A second value shows that the row follows later updates and not just the first one.
        arriveStatus(*db, 0x1D, 6);
        QCOMPARE(shown(), QString("QAM64"));
    }

    void refreshReadsOnlyWhileTheLinkHolds()
    {
        auto db = builtinSession(topsideReglist);
        QSignalSpy reads(db.get(), &OnlineDatabase::readRegisterRequest);
        ModemMain page(1, {"5004-3-17", "7.5"}, db.get(), nullptr, topsideModemLayout());
        // The link drops inside the 2 s delay: nothing is read when it ends.
        arriveStatus(*db, 0x12, 0x01);
        QTest::qWait(300);
        arriveStatus(*db, 0x12, 0x00);
        // This wait ends about 3.3 s after the link came up, well past the 2 s, so a refresh that
        // had not been cancelled would have shown up in the count.
        QTest::qWait(3000);
        QCOMPARE(reads.count(), 0);
        // A link that holds: the page's registers are read once the 2 s have passed.
        QElapsedTimer since;
        // Started before the value arrives, so the measured time cannot come out shorter than the
        // real delay.
        since.start();
        arriveStatus(*db, 0x12, 0x01);
        QTRY_VERIFY_WITH_TIMEOUT(reads.count() > 0, 15000);
        // The 100 ms of slack is there because Qt's default coarse timers may fire up to 5 %
        // early.
        QVERIFY2(since.elapsed() >= 1900, qPrintable(QString::number(since.elapsed())));
    }

    void downholePageHasOneRowWithoutModemBox()
    {
        auto db = builtinSession(downholeReglist);
        ModemMain page(1, {"5004-3-17", "7.5"}, db.get(), nullptr, downholeModemLayout());
        QCOMPARE(page.rowCount(), 1);
        const ModemRowEntry &row = page.rows().first();
        // With no separate modem box in the row, the surface box itself carries the link state.
        QCOMPARE(row.linkBox.data(), static_cast<UiBox *>(page.surfaceBox()));
        QCOMPARE(row.widgets.size(), 1);
        auto *link = qobject_cast<LinkParametersBox *>(row.widgets.first());
        QCOMPARE(link->maximumWidth(), 400);
        QVERIFY(link->uplinkCard()->isHidden());
        QVERIFY(page.surfaceBox()->linkStatusLabel);
        ConfigItemRow *warned =
            rowByKey(page.surfaceBox()->settingsRowList(), "Uart2 dataport ena");
        QVERIFY(warned);
        QVERIFY(warned->keyLabel->text().startsWith(QChar(0x26A0)));
        // The link lines repaint as soon as the state changes, nothing else moving.
        page.resize(1200, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Lets the first paints after showing finish before the filter goes in; otherwise they
        // would cover the elbow and the test would pass without any repaint.
        QTest::qWait(50);
        // Declared after the page, so it is destroyed first. A QObject being destroyed is dropped
        // as an event filter automatically.
        PaintedRegion painted;
        page.overlay()->installEventFilter(&painted);
        // A point of the elbow's vertical run, between the boxes.
        UiBox *surface = page.surfaceBox();
        QWidget *overlay = page.overlay();
        // The cards and the overlay have different parents, so points go through global
        // coordinates to reach the overlay's own, the ones the painted region uses.
        const QPoint a = overlay->mapFromGlobal(surface->card->mapToGlobal(surface->anchorPoint()));
        const QPoint b =
            overlay->mapFromGlobal(link->card->mapToGlobal(QPoint(0, link->card->height() / 2)));
        // With a at (300, 100) and b at (500, 300) this is (300, 200): still below the surface
        // box's anchor, halfway to the height of the link box.
        const QPoint elbow(a.x(), (a.y() + b.y()) / 2);
        arriveStatus(*db, 0x12, 0x01);
        QCOMPARE(surface->linkStatus(), 1);
        // A repaint request is only carried out by the event loop, so the check is retried instead
        // of made at once.
        QTRY_VERIFY(painted.region.contains(elbow));
    }

    void nodePageEnableSwitches()
    {
        auto db = modemNodeSession();
        SerialBusSettings settings("UDP", "UDP", 7);
        QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
        ModemMain page(4, {"5004-3-17", "1.2"}, db.get(), &settings, modemNodeLayout());
        QCOMPARE(page.rowCount(), 4);
        // In this layout widget 0 of a row is the modem box and widget 1 the link box. Both
        // lambdas give null if that order changes.
        auto dhBox = [&page](int i) {
            return qobject_cast<DHModemBox *>(page.rows()[i].widgets[0]);
        };
        auto linkBox = [&page](int i) {
            return qobject_cast<LinkParametersBox *>(page.rows()[i].widgets[1]);
        };

        // Before the node has sent the enable register a toggle writes nothing and returns.
        dhBox(1)->enableSwitch()->setValue(1);
        QCOMPARE(dhBox(1)->enableSwitch()->value(), 0);
        QVERIFY(writes.isEmpty());

        // 5 is binary 0101, so rows 0 and 2 are on and rows 1 and 3 are off.
        arrive(*db, ModemNodeFixture::regEnable, 5);
        QCOMPARE(dhBox(0)->enableSwitch()->value(), 1);
        QCOMPARE(dhBox(1)->enableSwitch()->value(), 0);
        QCOMPARE(dhBox(2)->enableSwitch()->value(), 1);
        QVERIFY(linkBox(0)->content->isEnabled());
        QVERIFY(!linkBox(1)->content->isEnabled());

        dhBox(1)->enableSwitch()->setValue(1);
        // Exactly one write also proves that setting the switches from the received value did not
        // send anything back to the node.
        QCOMPARE(writes.size(), 1);
        // Row 1 adds its own bit and keeps the others: 5 | 2 = 7.
        QCOMPARE(writes.first().at(1).toUInt(), 7u);

        // Four rows read the link bits 0 to 3, tuning bit 15.
        arrive(*db, ModemNodeFixture::regLinkStatus, 0x8005);
        // 0x8005 sets bits 0, 2 and 15. Rows 0 and 2 have link and tuning, 1 + 2 = 3, while row 1
        // has tuning only, 2.
        QCOMPARE(dhBox(0)->linkStatus(), 3);
        QCOMPARE(dhBox(1)->linkStatus(), 2);
        QCOMPARE(dhBox(2)->linkStatus(), 3);
        arrive(*db, ModemNodeFixture::regLinkStatus, 0x0002);
        QCOMPARE(dhBox(1)->linkStatus(), 1);
        QCOMPARE(dhBox(3)->linkStatus(), 0);

        // Link bars: gain 127 of 255 is half a bar.
        arrive(*db, ModemNodeFixture::bankRegister(0, "rx gain dh"), 127);
        // 127 / 255 is 49.8 %, rounded to 50 for the bar. The label shows the raw register value
        // instead.
        QCOMPARE(linkBox(0)->downlinkPanel()->gainRow()->bar()->value(), 50);
        QCOMPARE(linkBox(0)->downlinkPanel()->gainRow()->valueLabel()->text(), QString("127"));

        // Each row's clear button resets its own modem's counters and nothing else.
        arrive(*db, ModemNodeFixture::regEnable, 0xF);
        for (int m = 0; m < 4; ++m) {
            ClearableEditor *clear = linkBox(m)->findChild<ClearableEditor *>();
            QVERIFY(clear);
            writes.clear();
            clear->clearButton()->click();
            // A set, because neither the order of the writes nor a repeated one matters; a write
            // to another modem's counter would still show up as an extra address.
            QSet<uint> cleared;
            for (const auto &w : writes) {
                QCOMPARE(w.at(1).toUInt(), 0u);
                cleared << writtenAddress(w).remove("0x", Qt::CaseInsensitive).toUInt(nullptr, 16);
            }
            QCOMPARE(cleared, QSet<uint>({ModemNodeFixture::bankRegister(m, "crc ts"),
                                          ModemNodeFixture::bankRegister(m, "retransmit ts")}));
        }
    }

    void rowsTakeTheirSwitchOnceBuilt()
    {
        auto db = modemNodeSession();
        // The value arrives before the page exists, so the rows must pick it up from the session
        // while being built; no later change will tell them. 0x2 switches on row 1 only.
        arrive(*db, ModemNodeFixture::regEnable, 0x2);
        ModemMain page(4, {}, db.get(), nullptr, modemNodeLayout());
        for (int i = 0; i < 4; ++i) {
            auto *link = qobject_cast<LinkParametersBox *>(page.rows()[i].widgets[1]);
            QCOMPARE(link->content->isEnabled(), i == 1);
            // The dynamic property has to agree with the enabled state of the content.
            QCOMPARE(link->property("on").toBool(), i == 1);
        }
    }

    void nodePageNamesAndMissingRows()
    {
        auto db = modemNodeSession();
        SerialBusSettings settings("UDP", "UDP", 7);
        QSignalSpy saved(&settings, &SerialBusSettings::commSettingsChanged);
        QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
        {
            // This page is gone at the end of the block, so the later page can get the name only
            // from the settings.
            ModemMain page(4, {}, db.get(), &settings, modemNodeLayout());
            auto *box = qobject_cast<DHModemBox *>(page.rows()[1].widgets[0]);
            QVERIFY(box->nameEditor());
            // The "Priority" register is missing: its row keeps a disabled editor of its own.
            ConfigItemRow *priority = rowByKey(box->rows, "PRIORITY");
            QVERIFY(priority);
            QVERIFY(priority->editor != box->nameEditor());
            QVERIFY(!priority->editor->isEnabled());
            QVERIFY(rowByKey(box->rows, "TYPE"));
            // The name looks like markup on purpose: it must be stored and shown again character
            // for character.
            box->nameEditor()->setText("Probe <b>A</b>");
            // setText() does not emit editingFinished, so the end of editing is signalled by hand.
            // The name is saved on that signal under its row index, 1.
            emit box->nameEditor()->editingFinished();
            QCOMPARE(settings.dhModemNames.value(1), QString("Probe <b>A</b>"));
            QCOMPARE(saved.size(), 1);
        }
        ModemMain later(4, {}, db.get(), &settings, modemNodeLayout());
        auto *box = qobject_cast<DHModemBox *>(later.rows()[1].widgets[0]);
        QCOMPARE(box->nameEditor()->text(), QString("Probe <b>A</b>"));
        // Covers both pages: a modem name lives in the settings and is never sent to the node.
        QVERIFY(writes.isEmpty());
    }
};

// The moc file is included below because a class with Q_OBJECT is defined in this source file and
// not in a header.
QUAYSIGHT_TEST_MAIN(TestModem)
#include "tst_modem.moc"

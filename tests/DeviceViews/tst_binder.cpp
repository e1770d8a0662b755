// What moves register values into the device views: the model binder (lookups, formatting, the
// cells a change reaches, poll-list pins, one-shot reads and their retry, a replaced model), the
// link-status watcher and the bar plot with its bridge.
#include "TestEnvironment.h"

#include "BarBridge.h"
#include "BarPlot.h"
#include "BarScaleDraw.h"
#include "BarWidget.h"
#include "ConstellationPlot.h"
#include "DeviceViewsTestKit.h"
#include "LinkStatusWatcher.h"
#include "LogCapture.h"
#include "ModelBinder.h"
#include "RegisterPollList.h"
#include "RegisterValueBatch.h"
#include "TestCard.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

using namespace DeviceViewsTestKit;

namespace {

// Covers the lookup cases: a unit on Voltage, a numbered group for the parent lookups, a name with
// a bank prefix, a register with two bit fields, and an address above 0xFF that an 8-bit read
// request cannot carry.
QList<Reg> binderRegisters()
{
    return {reg("Voltage", 0x10, "UINT", "SIZE32", QString(), "V"),
            reg("Counter", 0x11),
            reg("Low priority enable", 0x20, "UINT", "SIZE16", QString(), QString(),
                "G:Address port priority 3"),
            reg("Bank0 tx gain ts", 0x21),
            reg("Flags", 0x22, "UINT", "SIZE16", "Run-1[0:Off,1:On] Level-6[]"),
            reg("Wide", 0x1A5)};
}

// Keeps order and duplicates, so a test can tell two reads of one register from a single one.
QList<quint8> readsOf(const QSignalSpy &spy)
{
    QList<quint8> out;
    for (const QList<QVariant> &args : spy)
        out << quint8(args.at(0).toUInt());
    return out;
}

} // namespace

// Tests that need registers build their own session from a freshly written Reglist, so pins and
// values do not leak from one to the next. Values enter through arrive() or a model edit, and the
// checks look at what sinks, cards, plots and the poll list hold afterwards.
class TestBinder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lookups_data();
    void lookups();
    void formatting_data();
    void formatting();
    void changedCells();
    void bindBeforeRegisterExists();
    void hiddenCardShownLater();
    void valuesArrivingTogether();
    void pins();
    void oneShots();
    void oneShotRetryTiming();
    void watcher_data();
    void watcher();
    void watcherFollowsReload();
    void barValue_data();
    void barValue();
    void barPlot();
    void barBridge();
    void constellation();
};

void TestBinder::initTestCase()
{
    // Has to be on before oneShots() runs, which looks for the binder's messages in the captured
    // log.
    QLoggingCategory::setFilterRules(QStringLiteral("vlm.views.debug=true"));
}

// The column "key" is the text pathText() builds and is expected even where the lookup fails; an
// empty "found" stands for a null node. An index of -1 means none was given.
void TestBinder::lookups_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("found");

    QTest::newRow("child of parent, any case")
        << 0 << "low PRIORITY enable" << "Address port priority 3" << -1 << 0 << 0
        << "ChildrenOf(Address port priority 3) / low PRIORITY enable" << "Low priority enable";
    // The index replaces %1 in the parent's name, so 3 gives "Address port priority 3".
    QTest::newRow("child of indexed parent")
        << 1 << "Low priority enable" << "Address port priority %1" << 3 << 0 << 0
        << "Parent(Address port priority 3) / Low priority enable" << "Low priority enable";
    // With no %1 to fill, index 9 has no effect on either the key or the result.
    QTest::newRow("indexed parent without %1")
        << 1 << "Low priority enable" << "Address port priority 3" << 9 << 0 << 0
        << "Parent(Address port priority 3) / Low priority enable" << "Low priority enable";
    QTest::newRow("banked") << 2 << "tx gain ts" << "" << 0 << 0 << 0 << "Bank0 tx gain ts"
                            << "Bank0 tx gain ts";
    // The index goes into the name unchecked: -1 yields "Bank-1 tx gain ts", which matches no
    // register.
    QTest::newRow("banked without index") << 2 << "tx gain ts" << "" << -1 << 0 << 0
                                          << "Bank-1 tx gain ts" << "";
    QTest::newRow("name") << 3 << "Counter" << "" << -1 << 0 << 0 << "Counter" << "Counter";
    QTest::newRow("name is exact") << 3 << "counter" << "" << -1 << 0 << 0 << "counter" << "";
    QTest::newRow("leaf") << 4 << "Counter" << "" << -1 << 0 << 0 << "Counter" << "Counter";
    // "Run" exists only as a bit field of Flags, and this kind of lookup stops at registers.
    QTest::newRow("leaf is no bit field") << 4 << "Run" << "" << -1 << 0 << 0 << "Run" << "";
    // Mask 6 selects the field declared as "Level-6[]". The key writes the address as four hex
    // digits and the mask in decimal.
    QTest::newRow("address and mask") << 5 << "" << "" << -1 << 0x22 << 6 << "0x0022/6"
                                      << "Level";
    // Mask 0 on a register without fields finds the register itself.
    QTest::newRow("address without bit fields") << 5 << "" << "" << -1 << 0x11 << 0 << "0x0011/0"
                                                << "Counter";
    // Flags has fields for masks 1 and 6 only; an unknown mask finds nothing instead of falling
    // back to the register.
    QTest::newRow("mask not there") << 5 << "" << "" << -1 << 0x22 << 8 << "0x0022/8" << "";
    // A kind outside the ones above is treated as an exact name lookup.
    QTest::newRow("other kind is by name") << 9 << "Counter" << "" << -1 << 0 << 0 << "Counter"
                                           << "Counter";
}

// The key comes from a static function and needs no session, while the node is looked up in the
// session's model. A null result is compared as an empty name.
void TestBinder::lookups()
{
    auto db = session(binderRegisters());
    ModelBinder binder(db.get());
    ModelBinder::Spec spec;
    spec.kind = fetched<int>("kind");
    spec.name = fetched<QString>("name");
    spec.parent = fetched<QString>("parent");
    spec.index = fetched<int>("index");
    spec.address = quint16(fetched<int>("address"));
    spec.mask = fetched<int>("mask");
    QCOMPARE(ModelBinder::pathText(spec), fetched<QString>("key"));
    const VarTreeNode *found = binder.findNode(spec);
    QCOMPARE(found ? found->name() : QString(), fetched<QString>("found"));

    // Without a session nothing is found.
    ModelBinder offline(nullptr);
    QVERIFY(!offline.findNode(spec));
}

// The text is raw times scale. Decimals of 0 or more fix the number of places, while -1 picks
// significant digits, and the unit is added only on request.
void TestBinder::formatting_data()
{
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("appendUnit");
    QTest::addColumn<bool>("formatter");
    QTest::addColumn<QString>("text");

    // 1234 times 0.001 is 1.234, cut to two places as 1.23.
    QTest::newRow("fixed decimals") << "Voltage" << 1234u << 0.001 << 2 << false << false << "1.23";
    QTest::newRow("significant digits") << "Voltage" << 1234u << 0.001 << -1 << false << false
                                        << "1.234";
    QTest::newRow("with unit") << "Voltage" << 1234u << 0.001 << -1 << true << false << "1.234 V";
    // Six significant digits would turn this into 1.23457e+06, so whole values have to be written
    // out in full.
    QTest::newRow("whole value exact") << "Voltage" << 1234567u << 1.0 << -1 << false << false
                                       << "1234567";
    // The value lies above the signed 32-bit range and would read -16 if it passed through an int.
    // Counter has no unit, so asking for one adds nothing, not even a space.
    QTest::newRow("upper half exact") << "Counter" << 0xFFFFFFF0u << 1.0 << -1 << true << false
                                      << "4294967280";
    // 1234567 times 0.5 is 617283.5, which six significant digits round to 617284.
    QTest::newRow("fraction of a large value") << "Counter" << 1234567u << 0.5 << -1 << false
                                               << false << "617284";
    // 1234567 times 0.1 is 123456.7, rounded to 123457.
    QTest::newRow("fraction keeps 6 digits") << "Counter" << 1234567u << 0.1 << -1 << false
                                             << false << "123457";
    // The formatter receives the scaled number, 1500 times 0.001, and the unit as separate
    // arguments.
    QTest::newRow("formatter with unit") << "Voltage" << 1500u << 0.001 << -1 << true << true
                                         << "[1.5|V]";
    // Without appendUnit the formatter still runs but gets an empty unit.
    QTest::newRow("formatter without unit") << "Voltage" << 1500u << 0.001 << -1 << false << true
                                            << "[1.5|]";
}

// The value arrives before the binder exists, so the only push can come from refreshAll(), and
// exactly one is expected. The spec leaves its kind at the default, which finds the register by
// name.
void TestBinder::formatting()
{
    QFETCH(QString, registerName);
    auto db = session(binderRegisters());
    arrive(*db, quint8(node(*db, registerName)->registerAddress()), fetched<quint32>("raw"));
    ModelBinder binder(db.get());
    ModelBinder::Spec spec;
    spec.name = registerName;
    spec.scale = fetched<double>("scale");
    spec.decimals = fetched<int>("decimals");
    spec.appendUnit = fetched<bool>("appendUnit");
    // A formatter replaces the built-in text altogether, so the decimals do not matter in those
    // rows.
    if (fetched<bool>("formatter")) {
        spec.formatter = [](double v, const QString &unit) {
            return QStringLiteral("[%1|%2]").arg(v).arg(unit);
        };
    }
    QStringList pushed;
    binder.bind(spec, [&](const QString &text) { pushed << text; });
    QVERIFY(pushed.isEmpty()); // binding pushes nothing
    binder.refreshAll();
    QCOMPARE(pushed, QStringList{fetched<QString>("text")});
}

void TestBinder::changedCells()
{
    QList<Reg> regs;
    // Two groups of eight give the same row numbers under two parents. A binder that compared rows
    // without looking at the parent would reach the wrong group.
    for (int i = 0; i < 8; ++i)
        regs << reg(QStringLiteral("A%1").arg(i), quint16(0x30 + i), "UINT", "SIZE16", QString(),
                    QString(), "A");
    for (int i = 0; i < 8; ++i)
        regs << reg(QStringLiteral("B%1").arg(i), quint16(0x40 + i), "UINT", "SIZE16", QString(),
                    QString(), "B");
    auto db = session(regs);
    ModelBinder binder(db.get());
    QStringList pushed;
    for (const Reg &r : regs) {
        // The sink notes which binding was reached, not the text it was given.
        ModelBinder::Spec spec;
        spec.name = r.name;
        binder.bind(spec, [&pushed, name = r.name](const QString &) { pushed << name; });
    }
    // A change over rows 3 to 5 of group A reaches those bindings only.
    const QModelIndex top = valueIndex(*db, "A3");
    const QModelIndex bottom = valueIndex(*db, "A5");
    // The range below is only meaningful if A3 to A5 are neighbouring rows; this guards that
    // assumption about the model's order.
    QCOMPARE(bottom.row() - top.row(), 2);
    // Emitted by hand to get one signal that spans several rows; the values themselves stay as
    // they are.
    emit db->model->dataChanged(top, bottom);
    QCOMPARE(pushed, QStringList({"A3", "A4", "A5"}));
    pushed.clear();
    // A single cell of group B: only its binding, though group A has the same row.
    arrive(*db, 0x43, 9);
    QCOMPARE(pushed, QStringList{"B3"});
}

void TestBinder::bindBeforeRegisterExists()
{
    auto db = session({reg("Counter", 0x11)});
    ModelBinder binder(db.get());
    ModelBinder::Spec spec;
    spec.name = QStringLiteral("Later");
    QStringList pushed;
    binder.bind(spec, [&](const QString &text) { pushed << text; });
    // A binding whose register is not found is passed over; its sink does not get an empty text.
    binder.refreshAll();
    QVERIFY(pushed.isEmpty());

    // The Reglist is reloaded with the register: the binder follows the new model.
    reload(*db, {reg("Counter", 0x11), reg("Later", 0x12)});
    // Reloading replaces the model object, so a binder still holding the old one would miss the
    // value sent next.
    QCOMPARE(binder.registerModel(), db->model.data());
    arrive(*db, 0x12, 77);
    QCOMPARE(pushed.last(), QStringLiteral("77"));
    // The pin, too, is made late: the address was unknown when the binding was created.
    QVERIFY(db->pollList->pinnedAddresses().contains(0x12));
}

// A card behind another page, brought to front: before it is painted it shows the register's
// current value, also one put back after the node refused a write made on the card.
void TestBinder::hiddenCardShownLater()
{
    // The card starts in front and receives a value there, which shows that the binding works
    // before the card is hidden.
    auto db = session(binderRegisters());
    QStackedWidget stack;
    auto *card = new TestCard(db.get());
    auto *other = new QWidget;
    stack.addWidget(card);
    stack.addWidget(other);
    QStringList pushed;
    ModelBinder::Spec spec;
    spec.name = QStringLiteral("Counter");
    card->binder()->bind(spec, [&pushed](const QString &text) { pushed << text; });
    stack.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stack));
    arrive(*db, 0x11, 1);
    QCOMPARE(pushed.last(), QStringLiteral("1"));

    // Records what the sink had last been given when the card was first painted. A dash means that
    // it was painted before any push, while an empty text means that it has not been painted yet.
    struct PaintProbe : QObject
    {
        const QStringList *pushed = nullptr;
        QString atFirstPaint;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && atFirstPaint.isEmpty())
                atFirstPaint = pushed->isEmpty() ? QStringLiteral("-") : pushed->last();
            // Returning false lets the paint event go on to the card.
            return false;
        }
    } probe;
    probe.pushed = &pushed;
    // Installed only after the stack is on screen, so the paints of the first showing do not
    // count.
    card->installEventFilter(&probe);

    stack.setCurrentWidget(other);
    arrive(*db, 0x11, 2);
    arrive(*db, 0x11, 3);
    stack.setCurrentWidget(card);
    // Checked before the event loop runs again: the card has to catch up while it is being brought
    // to front, not on a later timer.
    QCOMPARE(pushed.last(), QStringLiteral("3"));
    QTRY_VERIFY(!probe.atFirstPaint.isEmpty());
    QCOMPARE(probe.atFirstPaint, QStringLiteral("3"));

    // Written on the card, refused by the node while another page is in front.
    QVERIFY(db->model->setData(valueIndex(*db, QStringLiteral("Counter")), 50u, Qt::EditRole));
    QCOMPARE(pushed.last(), QStringLiteral("50"));
    stack.setCurrentWidget(other);
    // Reports the write as failed, which puts the register back to 3, the last value the node
    // sent.
    db->onWriteFinalized(0x11, false);
    stack.setCurrentWidget(card);
    QCOMPARE(pushed.last(), QStringLiteral("3"));
}

// Values handled together (one batch from the interface): the sink shows the last one, when the
// batch ends or within a frame after, never later; a dialog opened meanwhile holds nothing back.
void TestBinder::valuesArrivingTogether()
{
    // The inner blocks matter: each batch ends when its object goes out of scope at the closing
    // brace.
    auto db = session(binderRegisters());
    ModelBinder binder(db.get());
    QStringList pushed;
    ModelBinder::Spec spec;
    spec.name = QStringLiteral("Counter");
    binder.bind(spec, [&pushed](const QString &text) { pushed << text; });
    {
        const RegisterValueBatch batch;
        arrive(*db, 0x11, 1);
        arrive(*db, 0x11, 2);
    }
    // No waiting here: by the end of the first batch the last value is already in the sink.
    QCOMPARE(pushed.last(), QStringLiteral("2"));
    {
        const RegisterValueBatch batch;
        arrive(*db, 0x11, 3);
    }
    // This batch follows closely on the last push, so the update may be put off to the next frame
    // and needs the event loop to run.
    QTRY_COMPARE_WITH_TIMEOUT(pushed.last(), QStringLiteral("3"), 5000);

    // The write refused: the value put back is shown, not the one written.
    QVERIFY(db->model->setData(valueIndex(*db, QStringLiteral("Counter")), 50u, Qt::EditRole));
    QCOMPARE(pushed.last(), QStringLiteral("50"));
    {
        // Three values compete here: 50 as written, 3 from before and 4 as just read. The refusal
        // has to bring back 4, the newest value from the node.
        const RegisterValueBatch batch;
        arrive(*db, 0x11, 4);
        db->onWriteFinalized(0x11, false);
    }
    QTRY_COMPARE_WITH_TIMEOUT(pushed.last(), QStringLiteral("4"), 5000);

    QString inDialog;
    {
        const RegisterValueBatch batch;
        arrive(*db, 0x11, 5);
        // A nested event loop keeps the batch open for as long as it runs, as a modal dialog
        // would. The sink is read right after the value arrives, so waiting for the batch to end
        // would leave inDialog at an older value.
        QEventLoop dialog;
        QTimer::singleShot(0, &dialog, [&] {
            arrive(*db, 0x11, 6);
            inDialog = pushed.last();
            dialog.quit();
        });
        dialog.exec();
    }
    QCOMPARE(inDialog, QStringLiteral("6"));
    QCOMPARE(pushed.last(), QStringLiteral("6"));
}

void TestBinder::pins()
{
    auto db = session(binderRegisters());
    // A periodic status message marks the register as streaming, so it needs no polling.
    arrive(*db, 0x11, 5, Message::periodicStatus); // streams by itself
    ModelBinder binder(db.get());
    for (const char *name : {"Voltage", "Counter", "Missing"}) {
        ModelBinder::Spec spec;
        spec.name = name;
        // An empty sink is allowed; the binding still takes part in pinning.
        binder.bind(spec, {});
    }
    ModelBinder::Spec unpolled;
    unpolled.name = QStringLiteral("Bank0 tx gain ts");
    unpolled.poll = false;
    binder.bind(unpolled, {});
    // Voltage alone is pinned: Counter streams, Missing has no register and the last binding opted
    // out of polling.
    QCOMPARE(db->pollList->pinnedAddresses(), QList<quint16>{0x10});
    QVERIFY(binder.allBindings().at(1).periodic);
    // Address 0 marks a binding whose register was not found.
    QCOMPARE(binder.allBindings().at(2).address, quint16(0));

    // The register stops streaming: it is pinned from then on.
    db->model->registerAt(0x11)->streaming = false;
    binder.onPeriodicRegistersUpdated();
    QVERIFY(!binder.allBindings().at(1).periodic);
    QVERIFY(db->pollList->pinnedAddresses().contains(0x11));
}

// Follows one-shot reads through their whole life: queued, partly answered, retried, completed,
// queued again and cancelled. Retries are triggered by direct calls, so the test does not depend
// on the timer.
void TestBinder::oneShots()
{
    auto db = session(binderRegisters());
    arrive(*db, 0x11, 5, Message::periodicStatus);
    QSignalSpy reads(db.get(), &OnlineDatabase::readRegisterRequest);
    // Captures from before the first binding, so the count of warnings further down is complete.
    LogCapture log;
    TestCard card(db.get());
    ModelBinder *binder = card.binder();

    // Only streaming registers bound: nothing to ask.
    ModelBinder::Spec streaming;
    streaming.name = QStringLiteral("Counter");
    binder->bind(streaming, {});
    // A result of 0 also means that the retry timer is not started.
    QCOMPARE(binder->queueOneShots(), 0);
    QVERIFY(!binder->isRetrying());
    QVERIFY(reads.isEmpty());

    for (const char *name : {"Voltage", "Bank0 tx gain ts", "Wide"}) {
        ModelBinder::Spec spec;
        spec.name = name;
        binder->bind(spec, {});
    }
    ModelBinder::Spec second; // a second binding of Voltage, as its bit
    second.kind = ModelBinder::AddressMask;
    // Same register as the Voltage binding but a different key, so both are pending separately.
    second.address = 0x10;
    binder->bind(second, {});

    // Five bindings, three reads: Counter streams, and Wide at 0x1A5 does not fit a read request.
    QCOMPARE(binder->queueOneShots(), 3);
    // One read per binding of a non-streaming register; none beyond the 8-bit numbers.
    QCOMPARE(readsOf(reads), QList<quint8>({0x10, 0x21, 0x10}));
    QCOMPARE(log.count(QStringLiteral("[ModelBinder] register 0x1A5 (Wide)")), 1);
    QVERIFY(binder->isRetrying());
    QVERIFY(log.contains(QStringLiteral("[ModelBinder] queued: 3")));

    // One answer clears both keys of its register.
    arrive(*db, 0x10, 1);
    QCOMPARE(binder->pendingKeySet(), QSet<QString>{"Bank0 tx gain ts"});
    reads.clear();
    // Asks again only for what is still missing; register 0x10 has answered and is left alone.
    binder->retryPending();
    QCOMPARE(readsOf(reads), QList<quint8>{0x21});
    QVERIFY(log.contains(QStringLiteral("still pending: QList(\"Bank0 tx gain ts\")")));
    arrive(*db, 0x21, 2);
    // The retry that finds nothing pending is the one that stops the timer.
    binder->retryPending();
    QVERIFY(!binder->isRetrying());
    QVERIFY(log.contains(QStringLiteral("all one-shots received, retry timer stopped")));
    // Asked again: the wide register is not warned about a second time.
    binder->queueOneShots();
    QCOMPARE(log.count(QStringLiteral("[ModelBinder] register 0x1A5 (Wide)")), 1);
    // Cancelling drops the pending keys as well as the timer, so a later retry has nothing to ask.
    binder->cancelOneShots();
    QVERIFY(!binder->isRetrying());
    QVERIFY(binder->pendingKeySet().isEmpty());

    // Without a session: nothing.
    ModelBinder offline(nullptr);
    // A binder without a session accepts bindings and queues nothing.
    offline.bind(ModelBinder::Spec{}, {});
    QCOMPARE(offline.queueOneShots(), 0);
}

// No answer is ever sent, so the binder keeps asking and the gaps between its requests can be
// measured on the real timer.
void TestBinder::oneShotRetryTiming()
{
    auto db = session(binderRegisters());
    QElapsedTimer clock;
    QList<qint64> at;
    QObject::connect(db.get(), &OnlineDatabase::readRegisterRequest, db.get(),
                     [&](uint8_t) { at << clock.elapsed(); });
    ModelBinder binder(db.get());
    ModelBinder::Spec spec;
    spec.name = QStringLiteral("Counter");
    binder.bind(spec, {});
    // Started just before queueing, because the first read is recorded from within that call.
    clock.start();
    QCOMPARE(binder.queueOneShots(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 3, 5000);
    for (int i = 1; i < 3; ++i) {
        const qint64 gap = at[i] - at[i - 1];
        // Expects about one second between reads; the wide upper limit leaves room for a busy
        // machine.
        QVERIFY2(gap >= 900 && gap <= 1800, qPrintable(QString::number(gap)));
    }
    binder.cancelOneShots();
    const int asked = int(at.size());
    // Waits longer than the shortest accepted gap by a good margin, so a timer still running would
    // normally show up as another read.
    QTest::qWait(1300);
    QCOMPARE(int(at.size()), asked);
}

// The states are 0 for no link, 1 for ok, 2 for tuning, 3 for both and 4 when the ok register is
// not found. The bit columns count only where one register carries both flags.
void TestBinder::watcher_data()
{
    QTest::addColumn<bool>("oneRegister");
    QTest::addColumn<int>("okBit");
    QTest::addColumn<int>("tuningBit");
    QTest::addColumn<QString>("okName");
    QTest::addColumn<QString>("tuningName");
    QTest::addColumn<quint32>("okValue");
    QTest::addColumn<quint32>("tuningValue");
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<quint16>>("pinned");

    // 0x8001 has bits 0 and 15 set, so both flags come from one value and one pin is enough.
    QTest::newRow("bits ok + tuning") << true << 0 << 15 << "Link status" << "" << 0x8001u << 0u
                                      << 3 << QList<quint16>{0x50};
    QTest::newRow("bits ok") << true << 2 << 7 << "Link status" << "" << 0x0004u << 0u << 1
                             << QList<quint16>{0x50};
    // 34 and 39 wrap to bits 2 and 7, which makes this the same case as the row above.
    QTest::newRow("bit numbers modulo 32") << true << 34 << 39 << "Link status" << "" << 0x0004u
                                           << 0u << 1 << QList<quint16>{0x50};
    // A tuning value of 5 counts just as 1 does elsewhere; with ok at 0 the state is 2.
    QTest::newRow("two registers tuning") << false << 0 << 0 << "Link ok" << "Tuning" << 0u << 5u
                                          << 2 << QList<quint16>({0x51, 0x52});
    // A missing tuning register is tolerated: the ok register is watched and pinned alone.
    QTest::newRow("tuning not found") << false << 0 << 0 << "Link ok" << "Nope" << 1u << 0u << 1
                                      << QList<quint16>{0x51};
    // Without the ok register the state stays at 4, even while tuning reports 1.
    QTest::newRow("ok not found") << false << 0 << 0 << "Nope" << "Tuning" << 1u << 1u << 4
                                  << QList<quint16>{0x52};
}

void TestBinder::watcher()
{
    QFETCH(QString, okName);
    QFETCH(QString, tuningName);
    auto db = session({reg("Link status", 0x50), reg("Link ok", 0x51), reg("Tuning", 0x52),
                       reg("Other", 0x60, "UINT", "SIZE32", QString(), QString(), "H")});
    TestCard card(db.get());
    card.showLinkIndicator(true);
    std::unique_ptr<LinkStatusWatcher> watcher;
    if (fetched<bool>("oneRegister"))
        watcher = std::make_unique<LinkStatusWatcher>(db->model, okName, fetched<int>("okBit"),
                                                      fetched<int>("tuningBit"), &card, db.get());
    else
        watcher = std::make_unique<LinkStatusWatcher>(db->model, okName, tuningName, &card,
                                                      db.get());
    QCOMPARE(db->pollList->pinnedAddresses(), fetched<QList<quint16>>("pinned"));
    // Before any value arrives the state already tells a missing ok register, 4, from one that has
    // not reported a link, 0.
    QCOMPARE(card.linkStatus(), okName == QLatin1String("Nope") ? 4 : 0);
    // For the "Nope" row this falls to 0x51, a register which the watcher does not follow, so its
    // value must leave the state alone.
    const quint8 okAddress = okName == QLatin1String("Link status") ? 0x50 : 0x51;
    arrive(*db, 0x52, fetched<quint32>("tuningValue"));
    arrive(*db, okAddress, fetched<quint32>("okValue"));
    QCOMPARE(card.linkStatus(), fetched<int>("state"));
}

void TestBinder::watcherFollowsReload()
{
    auto db = session({reg("Link ok", 0x51), reg("Tuning", 0x52)});
    TestCard card(db.get());
    LinkStatusWatcher watcher(db->model, QStringLiteral("Link ok"), QStringLiteral("Tuning"),
                              &card, db.get());
    arrive(*db, 0x51, 1);
    QCOMPARE(card.linkStatus(), 1);
    QSignalSpy fails(&card, &UiBox::linkFailed);

    // Reloaded with the registers elsewhere: found again, and the LED follows the new values.
    reload(*db, {reg("Spare", 0x50), reg("Tuning", 0x53), reg("Link ok", 0x54)});
    QCOMPARE(card.linkStatus(), 0);
    // The link was up before the reload, so losing it is reported, and only once.
    QCOMPARE(fails.size(), 1);
    QVERIFY(db->pollList->pinnedAddresses().contains(0x54));
    arrive(*db, 0x53, 1);
    QCOMPARE(card.linkStatus(), 2);
    arrive(*db, 0x54, 1);
    QCOMPARE(card.linkStatus(), 3);

    // A reset of the model itself: the items are looked up again.
    watcher.onModelReset();
    // The values are still in the model, so looking the items up again gives 3 at once without a
    // new message.
    QCOMPARE(card.linkStatus(), 3);
    QVERIFY(watcher.okIndex().isValid());
}

// The kinds are 0 signed, 1 unsigned, 2 hex, 3 Q format, 4 composite and 5 anything else. The size
// in the property column decides where the sign bit sits.
void TestBinder::barValue_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("property");
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("kind");

    // As a 16-bit number 0xFFFE is 65534 minus 65536, so -2.
    QTest::newRow("int 16") << "INT" << "SIZE16" << 0xFFFEu << -2.0 << 0;
    QTest::newRow("int 8") << "INT" << "SIZE8" << 0x80u << -128.0 << 0;
    // The lower-case format shows that case does not matter.
    QTest::newRow("int 32") << "int" << "SIZE32" << 0xFFFFFFFFu << -1.0 << 0;
    QTest::newRow("uint 16") << "UINT" << "SIZE16" << 0xFFFEu << 65534.0 << 1;
    // 0xC000 is -16384 as a signed 16-bit number; divided by 2 to the 15th that is -0.5.
    QTest::newRow("q15") << "Q15" << "SIZE16" << 0xC000u << -0.5 << 3;
    // 0x0180 is 384, and eight fraction bits divide it by 256.
    QTest::newRow("q8.8") << "Q8.8" << "SIZE16" << 0x0180u << 1.5 << 3;
    // The declared size does not cut the value: 0x1FF stays 511 and does not become 255.
    QTest::newRow("hex 8 keeps all bits") << "HEX" << "SIZE8" << 0x1FFu << 511.0 << 2;
    // The two bytes are not split; the bar shows the whole raw number, 1 times 256 plus 2.
    QTest::newRow("composite") << "UINT8:UINT8" << "SIZE16" << 0x0102u << 258.0 << 4;
    // The leading Q decides the kind, but without a readable pattern there is no scale and the bar
    // stays at 0.
    QTest::newRow("q without pattern") << "Qx" << "SIZE16" << 0x100u << 0.0 << 3;
    // The bits are taken as an unsigned number and not reinterpreted as floating point.
    QTest::newRow("other") << "FLOAT" << "SIZE32" << 0x80000000u << 2147483648.0 << 5;
}

void TestBinder::barValue()
{
    QFETCH(QString, format);
    auto db = session({reg("X", 0x10, format, fetched<QString>("property"))});
    arrive(*db, 0x10, fetched<quint32>("raw"));
    QCOMPARE(BarBridge::toBarValue(node(*db, "X")), fetched<double>("value"));
    QCOMPARE(BarBridge::formatKind(format), fetched<int>("kind"));
    // A register that is not found gives a null node, which draws as 0.
    QCOMPARE(BarBridge::toBarValue(nullptr), 0.0);

    // Surrounding blanks and lower case are accepted. The format has 15 fraction bits and no
    // integer bits, which with the sign fills 16 bits.
    const BarBridge::QFormat q15 = BarBridge::parseQFormat(QStringLiteral(" q15 "));
    QVERIFY(q15.valid);
    QCOMPARE(q15.fractionBits, 15);
    QCOMPARE(q15.integerBits, 0);
    // With a single number above 15 the format is taken as 32 bits wide: one sign bit, 15 integer
    // bits and 16 fraction bits.
    QCOMPARE(BarBridge::parseQFormat(QStringLiteral("Q16")).integerBits, 15);
    // A negative count of integer bits is valid and is kept with its sign.
    const BarBridge::QFormat q = BarBridge::parseQFormat(QStringLiteral("Q-2.18"));
    QVERIFY(q.valid);
    QCOMPARE(q.integerBits, -2);
    QCOMPARE(q.fractionBits, 18);
    QVERIFY(!BarBridge::parseQFormat(QStringLiteral("Q1.x")).valid);
}

void TestBinder::barPlot()
{
    // Bars stand at whole numbers with half a unit on either side, so n bars reach from -0.5 to n
    // - 0.5. With none, the axis keeps a width of one unit around 0.
    BarPlot empty({});
    QCOMPARE(empty.xAxis->range().lower, -0.5);
    QCOMPARE(empty.xAxis->range().upper, 0.5);
    QCOMPARE(empty.curve()->dataCount(), 0);

    QList<BarSpec> bars;
    for (int i = 0; i < 16; ++i)
        bars << BarSpec{QStringLiteral("Test result %1").arg(i), QString::number(i)};
    BarWidget widget(bars);
    BarPlot *plot = widget.plot();
    QCOMPARE(plot->minimumSize(), QSize(300, 350));
    QCOMPARE(plot->maximumSize(), QSize(2000, 1200));
    QCOMPARE(plot->xAxis->range().lower, -0.5);
    QCOMPARE(plot->xAxis->range().upper, 15.5);
    QCOMPARE(plot->curve()->dataCount(), 16);
    // A tick takes the label of the nearest bar, so 3.4 shows bar 3.
    QCOMPARE(plot->scaleDraw()->label(3.4), QStringLiteral("3"));
    QCOMPARE(plot->scaleDraw()->label(-0.5), QString()); // rounds away from zero to -1
    // 15.6 rounds to 16, one past the last of the 16 bars, and gets no label.
    QCOMPARE(plot->scaleDraw()->label(15.6), QString());

    widget.updateValue(QStringLiteral("Test result 2"), 7.5);
    // A name that matches no bar is ignored.
    widget.updateValue(QStringLiteral("Nothing"), 99);
    QCOMPARE(plot->values().at(2), 7.5);
    // The drawn data has to change along with the stored value, or the plot would keep its old
    // bar.
    QCOMPARE(plot->curve()->data()->at(2)->value, 7.5);
    QVERIFY(plot->yAxis->range().contains(7.5));
    // Zero stays in range along with the new value, so the bars keep their base line in view.
    QVERIFY(plot->yAxis->range().contains(0.0));

    // Surplus values are dropped: 20 values for 16 bars do not add bars.
    QList<double> many(20, 1.0);
    widget.updateAllValues(many);
    QCOMPARE(plot->values().size(), 16);
    // A short list changes only the bars it covers; bar 2 keeps the 1.0 from the call before.
    widget.updateAllValues({4.0, 5.0});
    QCOMPARE(plot->values().at(0), 4.0);
    QCOMPARE(plot->values().at(2), 1.0);

    widget.setBars(bars.mid(0, 4));
    // New bars start at 0, even those whose names were there before.
    QCOMPARE(plot->values(), QList<double>(4, 0.0));
    QCOMPARE(plot->xAxis->range().upper, 3.5);
}

void TestBinder::barBridge()
{
    QList<Reg> regs;
    QList<BarSpec> bars;
    for (int i = 0; i < 4; ++i) {
        regs << reg(QStringLiteral("Test result %1").arg(i), quint16(0x70 + i), "INT", "SIZE16");
        bars << BarSpec{QStringLiteral("Test result %1").arg(i), QString::number(i)};
    }
    auto db = session(regs);
    // Read before the plot opens: shown at once.
    arrive(*db, 0x73, 0xFFF9);
    auto *widget = new BarWidget(bars);
    // The bridge is a child of the widget, so deleting the widget is enough to end both.
    auto *bridge = new BarBridge(db.get(), widget, bars, widget);
    QCOMPARE(db->pollList->pinnedAddresses(), QList<quint16>({0x70, 0x71, 0x72, 0x73}));
    // 0xFFF9 is -7 as a signed 16-bit number. It arrived before the bridge existed, so the
    // constructor has to fetch current values itself.
    QCOMPARE(widget->plot()->values().at(3), -7.0);

    arrive(*db, 0x71, 0xFFFE);
    QCOMPARE(widget->plot()->values().at(1), -2.0);
    // A read that repeats the value is shown too (the model reports no change for it).
    widget->updateAllValues({0.0, 0.0, 0.0, 0.0});
    arrive(*db, 0x71, 0xFFFE);
    arrive(*db, 0x73, 0xFFF9);
    QCOMPARE(widget->plot()->values(), QList<double>({0.0, -2.0, 0.0, -7.0}));
    // New bars start at the registers' current values, not at 0.
    bridge->setBars(bars);
    QCOMPARE(widget->plot()->values().at(1), -2.0);
    // Only display and edit changes count; an empty role list does.
    const QModelIndex cell = valueIndex(*db, "Test result 2");
    // Register and tree entry are set directly so that no signal is sent; the bar can then move
    // only through the calls to onDataChanged() below.
    db->model->registerAt(0x72)->value = 5;
    node(*db, "Test result 2")->entry.value = QVariant::fromValue<uint>(5);
    bridge->onDataChanged(cell, cell, {Qt::ToolTipRole});
    QCOMPARE(widget->plot()->values().at(2), 0.0);
    bridge->onDataChanged(cell, cell, {});
    QCOMPARE(widget->plot()->values().at(2), 5.0);

    // A reloaded Reglist: the plot follows the new model, its registers stay pinned once.
    reload(*db, regs);
    arrive(*db, 0x71, 3);
    QCOMPARE(widget->plot()->values().at(1), 3.0);
    // Moving to the new model must not add a second pin, because one release would then no longer
    // take the register off the poll list.
    QCOMPARE(db->pollList->pinCount(0x71), 1);

    // Closing the tab deletes widget and bridge; the bars leave the poll list.
    delete widget;
    QVERIFY(db->pollList->pinnedAddresses().isEmpty());

    // A session whose model went first: nothing to unpin, nothing touched.
    auto db2 = session(regs);
    auto *widget2 = new BarWidget(bars);
    new BarBridge(db2.get(), widget2, bars, widget2);
    // The session object outlives the widget but its model does not, so the bridge is torn down
    // with no model to reach.
    delete db2->model.data();
    delete widget2;
}

// Needs no session: it checks a new plot, which starts empty with a range reaching from -2 to 2
// and draws points without joining them by lines.
void TestBinder::constellation()
{
    ConstellationPlot plot;
    QCOMPARE(plot.xAxis->range().lower, -2.0);
    QCOMPARE(plot.yAxis->range().upper, 2.0);
    QCOMPARE(plot.xAxis->label(), QStringLiteral("In-Phase (I)"));
    QCOMPARE(plot.yAxis->label(), QStringLiteral("Quadrature (Q)"));
    QCOMPARE(plot.curve()->name(), QStringLiteral("Constellation"));
    QCOMPARE(plot.curve()->lineStyle(), QCPGraph::lsNone);
    QCOMPARE(plot.curve()->scatterStyle().size(), 10.0);
    QCOMPARE(plot.curve()->dataCount(), 0);
}

QUAYSIGHT_TEST_MAIN(TestBinder)
#include "tst_binder.moc"

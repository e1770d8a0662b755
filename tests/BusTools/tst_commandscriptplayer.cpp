// The command script player: order, waits, looping, pause, single steps and stop.
#include "CommandScriptPlayer.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using Row = CommandScriptModel::Row;

namespace {

// The register number doubles as the step's identity: regs() reports registers, so tests give
// their steps distinct ones to read the sending order back.
Row step(quint8 reg, int delay, bool enabled = true, const QString &comment = QString())
{
    Row r;
    r.enabled = enabled;
    r.address = 5;
    r.cmd = 0x10;
    r.reg = reg;
    // Gives four different payload bytes, so a wrong byte order shows. For reg 0x2A the product is
    // 0x2A547EA8, the bytes stepMessageCarriesTheStep expects.
    r.value = 0x01020304u * reg;
    r.delayMs = delay;
    r.comment = comment;
    return r;
}

// A model, its player and a record of what the player sent, when.
struct Bench
{
    // Declared before the player, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse, so the model outlives the player.
    CommandScriptModel model;
    CommandScriptPlayer player{&model, 0x21};
    QElapsedTimer clock;
    QList<qint64> sentAtNs;
    QList<Message> sent;
    QStringList statuses;
    int finished = 0;
    qint64 finishedAtNs = 0;

    // Row -1 appends, so the steps land in list order and the last row is the one to fill. The
    // signals are connected before a test can call start(), which sends the first step before it
    // returns.
    explicit Bench(const QList<Row> &rows)
    {
        for (const Row &r : rows) {
            model.insertRowAt(-1);
            model.setRowAt(model.rowCount() - 1, r);
        }
        clock.start();
        // Sender and receiver live in one thread, so this runs directly inside the emit. That is
        // why tests may check the records right after start() or advance(), without an event loop.
        // The time is taken first, before the message is copied.
        QObject::connect(&player, &CommandScriptPlayer::sendFrame, &player, [this](Message m) {
            sentAtNs << clock.nsecsElapsed();
            sent << m;
        });
        QObject::connect(&player, &CommandScriptPlayer::statusChanged, &player,
                         [this](const QString &text) { statuses << text; });
        QObject::connect(&player, &CommandScriptPlayer::finished, &player, [this] {
            ++finished;
            finishedAtNs = clock.nsecsElapsed();
        });
    }

    QList<int> regs() const
    {
        QList<int> out;
        for (const Message &m : sent)
            out << m.reg;
        return out;
    }
};

} // namespace

// Qt Test calls the private slots in the order of declaration. Tests on waits use short delays and
// run the event loop; tests on manual control use long delays or a pause, so that no timer can
// send a step in between.
class TestCommandScriptPlayer : public QObject
{
    Q_OBJECT

private slots:
    void stepsAreSpacedByTheirDelay_data();
    void stepsAreSpacedByTheirDelay();
    void stepMessageCarriesTheStep();
    void runOnceSkipsDisabledSteps();
    void loopRepeatsASingleStep();
    void allDisabledEndsAtOnce();
    void advanceCutsTheWaitShort();
    void pausedScriptIsSteppedByHand();
    void resumeSendsThePendingStepAtOnce();
    void stopEndsWithoutFinished();
    void stepDisabledDuringTheWaitIsSkipped();
};

// Qt Test calls this first and then runs the test once per row. Delays of 0, -50 and 5 ms are all
// raised to a 20 ms floor, while 60 ms is kept as given.
void TestCommandScriptPlayer::stepsAreSpacedByTheirDelay_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("minimumGap");
    QTest::newRow("zero") << 0 << 20;
    QTest::newRow("negative") << -50 << 20;
    QTest::newRow("below minimum") << 5 << 20;
    QTest::newRow("longer") << 60 << 60;
}

void TestCommandScriptPlayer::stepsAreSpacedByTheirDelay()
{
    QFETCH(int, delay);
    QFETCH(int, minimumGap);
    Bench bench({step(1, delay), step(2, delay)});
    // Looping lets two steps yield the five sends needed for four gaps, including the gap from the
    // last step back to the first.
    bench.player.start(true);
    QCOMPARE(bench.sent.size(), 1); // the first step goes out without a wait
    QTRY_VERIFY_WITH_TIMEOUT(bench.sent.size() >= 5, 10000);
    bench.player.stop();
    for (int i = 1; i < bench.sentAtNs.size(); ++i) {
        const qint64 gap = bench.sentAtNs[i] - bench.sentAtNs[i - 1];
        // Checks a lower bound only, since a busy machine can stretch a wait but must not shorten
        // it. Milliseconds become nanoseconds: 20 gives 20000000.
        QVERIFY2(gap >= qint64(minimumGap) * 1000000,
                 qPrintable(QStringLiteral("gap %1 ns").arg(gap)));
    }
    // The loop may have sent more than five by the time the check runs, so the list is cut to its
    // first five.
    QCOMPARE(bench.regs().mid(0, 5), QList<int>({1, 2, 1, 2, 1}));
}

void TestCommandScriptPlayer::stepMessageCarriesTheStep()
{
    // The 1000 ms wait after the single step keeps the run alive, so the row is still active and
    // the state still Running when they are checked below.
    Bench bench({step(0x2A, 1000, true, "set limit")});
    // The spy has to exist before start(), because the first step is announced during that call.
    QSignalSpy started(&bench.player, &CommandScriptPlayer::stepStarted);
    bench.player.start(false);
    QCOMPARE(bench.sent.size(), 1);
    Message expected;
    expected.payload = {0xA8, 0x7E, 0x54, 0x2A, 0, 0}; // 0x2A547EA8, least first
    expected.reserved = 0;
    expected.rxTimeTag = 0;
    expected.dest = 5;
    expected.src = 0x21;
    expected.len = 11;
    expected.cmd = 0x10;
    expected.reg = 0x2A;
    expected.crc = 0;
    expected.ext = false;
    expected.prio = 0;
    expected.msgId = 0;
    expected.formatForced = false;
    QCOMPARE(bench.sent[0], expected);
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0].at(0).toInt(), 0);
    QCOMPARE(started[0].at(1).value<Row>(), bench.model.rowAt(0));
    // The run announces itself before its first step. A step with a comment shows that comment;
    // loopRepeatsASingleStep covers the text used without one.
    QCOMPARE(bench.statuses, QStringList({"Running once\u2026", "Step 1/1  \u2014  set limit"}));
    QCOMPARE(bench.model.activeRow(), 0);
    QCOMPARE(bench.model.runState(), int(CommandScriptModel::Running));
    bench.player.stop();
}

void TestCommandScriptPlayer::runOnceSkipsDisabledSteps()
{
    // The last delay differs from the others, so the final wait can be told from a wait that used
    // another step's delay.
    Bench bench({step(1, 30), step(2, 30, false), step(3, 80)});
    bench.player.start(false);
    QTRY_COMPARE_WITH_TIMEOUT(bench.finished, 1, 5000);
    QCOMPARE(bench.regs(), QList<int>({1, 3}));
    // The end comes once the last step's wait is over.
    const qint64 lastWaitNs = bench.finishedAtNs - bench.sentAtNs.last();
    // The upper bound leaves a slow machine 520 ms of slack on top of the 80 ms delay.
    QVERIFY2(lastWaitNs >= 80 * 1000000LL && lastWaitNs < 600 * 1000000LL,
             qPrintable(QString::number(lastWaitNs)));
    // The count in the text is the number of rows, disabled ones included: 3 here, although two
    // messages went out.
    QCOMPARE(bench.statuses.last(), QStringLiteral("Script complete \u2014 3 steps executed."));
    QVERIFY(!bench.player.isRunning());
    QCOMPARE(bench.model.activeRow(), -1);
    QCOMPARE(bench.model.runState(), int(CommandScriptModel::Finished));
    QTest::qWait(100);
    QCOMPARE(bench.sent.size(), 2);
}

void TestCommandScriptPlayer::loopRepeatsASingleStep()
{
    // Only the third row can run. The loop has to pass over two disabled rows each time round, and
    // the status still counts by row position, hence "Step 3/3".
    Bench bench({step(1, 0, false), step(2, 0, false), step(5, 20)});
    bench.player.start(true);
    QCOMPARE(bench.statuses.first(), QStringLiteral("Running (loop)\u2026"));
    QTRY_VERIFY_WITH_TIMEOUT(bench.sent.size() >= 3, 5000);
    bench.player.stop();
    for (const Message &m : bench.sent)
        QCOMPARE(m.reg, quint8(5));
    const QStringList stepStatuses = bench.statuses.filter(QStringLiteral("Step "));
    QVERIFY(stepStatuses.size() >= 3);
    for (const QString &s : stepStatuses)
        QCOMPARE(s, QStringLiteral("Step 3/3  \u2014  0x10 \u2192 reg 0x05"));
    // A looping run that is stopped by hand does not count as finished.
    QCOMPARE(bench.finished, 0);
}

void TestCommandScriptPlayer::allDisabledEndsAtOnce()
{
    Bench bench({step(1, 0, false), step(2, 0, false)});
    // Even with looping on, a script without an enabled step must end inside start() rather than
    // search for one forever. The checks follow without running the event loop, so a delayed end
    // would fail here.
    bench.player.start(true);
    QCOMPARE(bench.finished, 1);
    QVERIFY(bench.sent.isEmpty());
    QCOMPARE(bench.statuses.last(), QStringLiteral("Script complete \u2014 2 steps executed."));
    QCOMPARE(bench.model.runState(), int(CommandScriptModel::Finished));

    Bench empty({});
    empty.player.start(false);
    QCOMPARE(empty.finished, 1);
    QCOMPARE(empty.statuses.last(), QStringLiteral("Script complete \u2014 0 steps executed."));
}

void TestCommandScriptPlayer::advanceCutsTheWaitShort()
{
    // Waits of 10 seconds cannot run out during the test, so a message beyond the first must come
    // from advance().
    Bench bench({step(1, 10000), step(2, 10000), step(3, 10000)});
    bench.player.advance(); // idle: nothing
    QVERIFY(bench.sent.isEmpty());
    bench.player.start(false);
    bench.player.start(true); // already running: ignored
    QCOMPARE(bench.sent.size(), 1);
    // Shows that the second start() did not change the mode of the run in progress either.
    QVERIFY(!bench.player.isLooping());
    bench.player.advance();
    QCOMPARE(bench.regs(), QList<int>({1, 2}));
    QTest::qWait(150);
    QCOMPARE(bench.sent.size(), 2); // a new full wait started
    bench.player.stop();
}

void TestCommandScriptPlayer::pausedScriptIsSteppedByHand()
{
    // The 30 ms delays are short on purpose: the 120 ms pauses below would let several steps
    // through if a timer were still running.
    Bench bench({step(1, 30), step(2, 30), step(3, 30)});
    bench.player.start(false);
    bench.player.pause();
    // Names the pending step, counted from one: step 1 has gone out, so step 2 is next.
    QCOMPARE(bench.statuses.last(), QStringLiteral("Paused at step 2."));
    QVERIFY(bench.player.isPaused());
    QTest::qWait(120);
    QCOMPARE(bench.sent.size(), 1);

    bench.player.advance();
    QCOMPARE(bench.regs(), QList<int>({1, 2}));
    QCOMPARE(bench.statuses.last(), QStringLiteral("Step 2/3  \u2014  0x10 \u2192 reg 0x02"));
    QTest::qWait(120);
    QCOMPARE(bench.sent.size(), 2); // no wait was started
    // The run holds three steps. This call sends the third, and the next one finds nothing left,
    // which ends the run and clears the pause.
    bench.player.advance();
    bench.player.advance(); // past the end: the run is over
    QCOMPARE(bench.regs(), QList<int>({1, 2, 3}));
    QCOMPARE(bench.finished, 1);
    QVERIFY(!bench.player.isPaused());
}

void TestCommandScriptPlayer::resumeSendsThePendingStepAtOnce()
{
    Bench bench({step(1, 10000), step(2, 10000)});
    bench.player.start(true);
    bench.player.pause();
    bench.player.pause(); // already paused: ignored
    QCOMPARE(bench.statuses.filter("Paused").size(), 1);
    bench.player.resume();
    // The second step goes out inside resume(), without serving the rest of the first step's 10
    // seconds.
    QCOMPARE(bench.regs(), QList<int>({1, 2}));
    QVERIFY(bench.statuses.contains(QStringLiteral("Resuming\u2026")));
    bench.player.resume(); // not paused: ignored
    QCOMPARE(bench.sent.size(), 2);
    bench.player.stop();
}

void TestCommandScriptPlayer::stopEndsWithoutFinished()
{
    Bench bench({step(1, 20), step(2, 20)});
    bench.player.start(true);
    // With two steps, a third message proves that the loop has wrapped round before it is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(bench.sent.size() >= 3, 5000);
    bench.player.stop();
    // Read after stop(), since the loop may have sent more than three by then. The 150 ms wait
    // below spans several 20 ms delays, so a timer left running would raise the count.
    const int count = bench.sent.size();
    QCOMPARE(bench.statuses.last(), QStringLiteral("Stopped."));
    QCOMPARE(bench.model.activeRow(), -1);
    QCOMPARE(bench.model.runState(), int(CommandScriptModel::Stopped));
    QTest::qWait(150);
    QCOMPARE(bench.sent.size(), count);
    QCOMPARE(bench.finished, 0);
}

void TestCommandScriptPlayer::stepDisabledDuringTheWaitIsSkipped()
{
    Bench bench({step(1, 60), step(2, 0), step(3, 0)});
    bench.player.start(false);
    // Step 1 has gone out and its 60 ms wait is running. Unticking row 1 now must still take
    // effect, so the player has to judge a step when its wait ends, not when the wait begins.
    bench.model.setData(bench.model.index(1, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    QTRY_COMPARE_WITH_TIMEOUT(bench.finished, 1, 5000);
    QCOMPARE(bench.regs(), QList<int>({1, 3}));
}

QUAYSIGHT_TEST_MAIN(TestCommandScriptPlayer)
#include "tst_commandscriptplayer.moc"

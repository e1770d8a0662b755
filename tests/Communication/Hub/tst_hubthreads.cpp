// The hub's interface threads: refused ports, the bounded waits for a worker that stopped by
// itself and for the workers at quit, and a thread that does not stop in time being left to run
// rather than deleted under its own feet.
#include "HubTestKit.h"

#include "CommInterfaceBase.h"
#include "WorkerController.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

using namespace HubTestKit;

namespace {

// A port without a transport; closing it can be made to hang until the test lets it go.
class StubPort : public CommInterfaceBase
{
public:
    StubPort(const QString &id, QSemaphore *closeGate = nullptr)
        : CommInterfaceBase(settingsFor(id))
        , closeGate(closeGate)
    {}
    bool open() override { return true; }
    void close() override
    {
        if (closeGate)
            closeGate->tryAcquire(1, 30000);
    }
    qint64 write(const QByteArray &bytes) override { return bytes.size(); }

private:
    static PortSettings settingsFor(const QString &id)
    {
        PortSettings s;
        s.deviceId = id;
        s.interfaceType = 7;
        return s;
    }
    QSemaphore *closeGate = nullptr;
};

// Thread ends as they happen, from any thread.
struct Ends
{
    void watch(QThread *thread, const QElapsedTimer &clock)
    {
        QObject::connect(
            thread, &QThread::finished, thread,
            [this, name = thread->objectName(), &clock] {
                QMutexLocker lock(&mutex);
                order << name;
                at.insert(name, clock.elapsed());
            },
            Qt::DirectConnection);
    }
    QStringList finished() const
    {
        QMutexLocker lock(&mutex);
        return order;
    }
    qint64 finishedAt(const QString &name) const
    {
        QMutexLocker lock(&mutex);
        return at.value(name, -1);
    }
    mutable QMutex mutex;
    QStringList order;
    QHash<QString, qint64> at;
};

} // namespace

class TestHubThreads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }
    void nullAndDuplicatePortsAreRefused();
    void workerThatStoppedByItselfDoesNotHangTheGui();
    void quitStopsInOrderAndLeavesAStuckThreadRunning();
};

void TestHubThreads::nullAndDuplicatePortsAreRefused()
{
    Log log;
    HubFixture fx;
    fx.addSettings(QStringLiteral("D"), 7, QStringLiteral("Dee"));
    fx.start();

    fx.hub->onInterfaceReady(QStringLiteral("D"), QStringLiteral("Dee"), nullptr);
    QCOMPARE(log.count(QStringLiteral("Communication: interfaceReady with null interface for D "
                                      "- not implemented?")),
             1);
    QVERIFY(fx.hub->runningInterfaces().isEmpty());

    fx.hub->onInterfaceReady(QStringLiteral("D"), QStringLiteral("Dee"),
                             new StubPort(QStringLiteral("D")));
    QPointer<QThread> thread = fx.hub->interfaceThread(QStringLiteral("D"));
    QPointer<WorkerController> worker = fx.hub->worker(QStringLiteral("D"));
    QVERIFY(thread && worker);
    QTRY_VERIFY(thread->isRunning());

    QPointer<StubPort> second = new StubPort(QStringLiteral("D"));
    fx.hub->onInterfaceReady(QStringLiteral("D"), QStringLiteral("Dee"), second);
    QCOMPARE(log.count(QStringLiteral("Communication: duplicate interfaceReady for D")), 1);
    QVERIFY(!second);
    QCOMPARE(fx.hub->interfaceThread(QStringLiteral("D")), thread.data());
    QCOMPARE(fx.hub->worker(QStringLiteral("D")), worker.data());

    // Destroyed without a quit notice: the hub still stops its threads before they go.
    fx.root.reset();
    QVERIFY(!thread);
    QVERIFY(!worker);
}

void TestHubThreads::workerThatStoppedByItselfDoesNotHangTheGui()
{
    Log log;
    DialogAnswerer boxes;
    HubFixture fx;
    fx.addSettings(QStringLiteral("L"), 7, QStringLiteral("Lossy"));
    fx.start();
    QPointer<StubPort> port = new StubPort(QStringLiteral("L"));
    fx.hub->onInterfaceReady(QStringLiteral("L"), QStringLiteral("Lossy"), port);
    QPointer<QThread> thread = fx.hub->interfaceThread(QStringLiteral("L"));
    QPointer<WorkerController> worker = fx.hub->worker(QStringLiteral("L"));
    QTRY_VERIFY(thread->isRunning());
    fx.hub->onConnectInterface(QStringLiteral("L"));

    // Something on the interface thread holds it up after the worker has stopped.
    QSemaphore gate;
    connect(
        worker.data(), &WorkerController::workerStopped, worker.data(),
        [&gate] { gate.tryAcquire(1, 30000); }, Qt::DirectConnection);

    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(port, "safeShutdown", Qt::QueuedConnection); // the port is lost
    QTRY_VERIFY_WITH_TIMEOUT(fx.hub->portFailed(QStringLiteral("L")), 15000);
    const qint64 blockedMs = clock.elapsed();
    QVERIFY2(blockedMs < 9000, qPrintable(QString::number(blockedMs)));
    QCOMPARE(log.count(QStringLiteral("Communication: thread for L did not end within 3000 ms")),
             1);
    QVERIFY(!fx.hub->worker(QStringLiteral("L")));
    QVERIFY(thread && thread->isRunning()); // not deleted while it runs
    QVERIFY(!thread->parent());
    QTRY_COMPARE(boxes.count(QStringLiteral("The connection was lost. It opens again by itself "
                                            "when its adapter is back; switch it on to try now.")),
                 1);

    // Once it ends, worker and thread go.
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!thread, 5000);
    QVERIFY(!worker);

    // Its adapter is not known to the adapter manager: nothing to rebuild.
    fx.hub->onConnectInterface(QStringLiteral("L"));
    QCOMPARE(log.count(QStringLiteral("Communication: cannot rebuild the port of L")), 1);
    QVERIFY(!fx.hub->worker(QStringLiteral("L")));
}

void TestHubThreads::quitStopsInOrderAndLeavesAStuckThreadRunning()
{
    Log log;
    HubFixture fx;
    for (const QString &id : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        fx.addSettings(id, 7, id);
    fx.start();
    const int leftBefore = Communication::threadsLeftRunning();

    QSemaphore gate; // B's port does not close until released
    fx.hub->onInterfaceReady(QStringLiteral("C"), QStringLiteral("C"),
                             new StubPort(QStringLiteral("C")));
    fx.hub->onInterfaceReady(QStringLiteral("B"), QStringLiteral("B"),
                             new StubPort(QStringLiteral("B"), &gate));
    fx.hub->onInterfaceReady(QStringLiteral("A"), QStringLiteral("A"),
                             new StubPort(QStringLiteral("A")));
    QPointer<QThread> stuck = fx.hub->interfaceThread(QStringLiteral("B"));
    WorkerController *stuckWorker = fx.hub->worker(QStringLiteral("B"));
    QElapsedTimer clock;
    Ends ends;
    for (const QString &id : fx.hub->runningInterfaces()) {
        QTRY_VERIFY(fx.hub->interfaceThread(id)->isRunning());
        ends.watch(fx.hub->interfaceThread(id), clock);
    }

    clock.start();
    fx.hub->onAboutToQuit();
    const qint64 quitMs = clock.elapsed();

    // Ascending raw ids; B waited 3000 ms for its worker and 3000 ms for its thread, no more.
    QCOMPARE(ends.finished(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    QVERIFY(ends.finishedAt(QStringLiteral("C")) >= 5500);
    QVERIFY2(quitMs < 9000, qPrintable(QString::number(quitMs)));
    QCOMPARE(
        log.count(QStringLiteral("Communication: the worker of B did not stop within 3000 ms")), 1);
    QCOMPARE(log.count(QStringLiteral("Communication: thread for B did not stop within 3000 ms - "
                                      "left running until the process ends")),
             1);
    QCOMPARE(Communication::threadsLeftRunning(), leftBefore + 1);
    QVERIFY(fx.hub->runningInterfaces().isEmpty());

    // Left running, never deleted: the hub and the main window can go meanwhile.
    QVERIFY(stuck && stuck->isRunning());
    QVERIFY(!stuck->parent());
    fx.root.reset();
    QVERIFY(stuck && stuck->isRunning());

    gate.release();
    QVERIFY(stuck->wait(10000));
    delete stuckWorker;
    delete stuck.data();
}

QUAYSIGHT_TEST_MAIN(TestHubThreads)
#include "tst_hubthreads.moc"

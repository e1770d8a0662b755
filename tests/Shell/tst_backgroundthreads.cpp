#include "BackgroundThreads.h"
#include "MessageLog.h"
#include "Startup.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

namespace {
const QString shutdownWarning = QStringLiteral("Shutdown: a background task did not stop in time");
}

class TestBackgroundThreads : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Every case leaves the registry empty for the next one.
        QTRY_COMPARE_WITH_TIMEOUT(backgroundThreadCount(), 0, 10000);
    }

    void completionRunsOnTheContextThreadAfterTheWork()
    {
        QObject context;
        std::atomic<QThread *> workThread = nullptr;
        QThread *doneThread = nullptr;
        int result = 0;
        bool done = false;
        runInBackground(
            &context,
            [&workThread] {
                workThread = QThread::currentThread();
                return 42;
            },
            [&](int value) {
                doneThread = QThread::currentThread();
                result = value;
                done = true;
            });
        // Never from inside runInBackground, even for work that returns at once.
        QVERIFY(!done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(result, 42);
        QCOMPARE(doneThread, QThread::currentThread());
        QVERIFY(workThread.load() != QThread::currentThread());
        QTRY_COMPARE_WITH_TIMEOUT(backgroundThreadCount(), 0, 10000);
    }

    void resultTypesAreCarriedWhole()
    {
        QObject context;
        QStringList received;
        runInBackground(
            &context,
            [] {
                return QStringList{QStringLiteral("a"), QStringLiteral("b")};
            },
            [&received](QStringList value) { received = value; });
        QTRY_COMPARE_WITH_TIMEOUT(received, QStringList({"a", "b"}), 10000);
    }

    void completionIsDroppedWhenTheContextIsGone()
    {
        auto *context = new QObject;
        QSemaphore release;
        std::atomic<bool> workFinished = false;
        bool done = false;
        runInBackground(
            context,
            [&] {
                release.tryAcquire(1, 20000);
                workFinished = true;
                return 1;
            },
            [&done](int) { done = true; });
        QCOMPARE(backgroundThreadCount(), 1);
        delete context;
        release.release();
        // The work is not interrupted; the thread still ends, is deleted and unregistered.
        QTRY_VERIFY_WITH_TIMEOUT(workFinished.load(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(backgroundThreadCount(), 0, 10000);
        QCoreApplication::processEvents();
        QVERIFY(!done);
    }

    void waitWithNothingRegisteredReturnsAtOnce()
    {
        MessageLog log;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(waitForBackgroundThreads(3000));
        QVERIFY(shutdownBackgroundWork());
        QVERIFY(clock.elapsed() < 1500);
        QCOMPARE(log.count(shutdownWarning), 0);
    }

    void slowTasksShareOneShutdownDeadline()
    {
        QObject context;
        QSemaphore release;
        std::atomic<int> finished = 0;
        for (int i = 0; i < 3; ++i) {
            runInBackground(
                &context,
                [&] {
                    // Stands for work that needs about 5 s more; released by the test.
                    release.tryAcquire(1, 20000);
                    ++finished;
                    return 0;
                },
                [](int) {});
        }
        // One that finishes within the deadline: the wait deletes it and says nothing about it.
        runInBackground(
            &context,
            [] {
                QThread::msleep(300);
                return 0;
            },
            [](int) {});
        QCOMPARE(backgroundThreadCount(), 4);

        MessageLog log;
        QElapsedTimer clock;
        clock.start();
        const bool stopped = shutdownBackgroundWork();
        const qint64 elapsed = clock.elapsed();

        QVERIFY(!stopped);
        // One deadline for all of them: about 3 s, not 3 x 3 s.
        QVERIFY2(elapsed >= 2900 && elapsed < 6000, qPrintable(QString::number(elapsed)));
        QCOMPARE(log.count(shutdownWarning), 1);
        // The finished thread was deleted by the wait; the running ones were left alone.
        QCOMPARE(backgroundThreadCount(), 3);
        QCOMPARE(finished.load(), 0);

        release.release(3);
        QVERIFY(waitForBackgroundThreads(10000));
        QCOMPARE(backgroundThreadCount(), 0);
        QCOMPARE(finished.load(), 3);
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestBackgroundThreads)
#include "tst_backgroundthreads.moc"

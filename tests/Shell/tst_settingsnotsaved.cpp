// The "Settings not saved" box: over the main window and modal to it, whether the problem is
// known at start or comes with a later save, and it never keeps the program from quitting.
#include "CommunicationSettings.h"
#include "Startup.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

class TestSettingsNotSaved : public QObject
{
    Q_OBJECT

private slots:
    void boxOverTheMainWindow_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("known at start") << true;
        QTest::newRow("at a later save") << false;
    }
    void boxOverTheMainWindow()
    {
        QFETCH(bool, atStart);
        const QString folder = TestEnvironment::makeFolder(
            QStringLiteral("not-saved-%1").arg(atStart ? "start" : "later"));
        // A file where the settings folder should be: nothing can be written there, even by root.
        const auto block = [&folder] {
            QDir(folder + "/blocked").removeRecursively();
            QFile blocker(folder + "/blocked");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        };
        if (atStart)
            block();
        CommunicationSettings::instance()->resetForTests(folder + "/blocked/VLM Quaysight.ini");
        QCOMPARE(CommunicationSettings::instance()->saveProblem().isEmpty(), !atStart);

        QMainWindow window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        reportSettingsNotSaved(&window);
        if (!atStart) {
            QTest::qWait(20);
            QVERIFY(window.findChildren<QMessageBox *>().isEmpty());
            block();
            CommunicationSettings::instance()->setShowGettingStarted(false);
        }
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = window.findChild<QMessageBox *>()) && box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Settings not saved"));
        QVERIFY(box->text().startsWith(QStringLiteral("Settings cannot be saved: ")));
        QCOMPARE(box->parentWidget(), &window);
        QVERIFY(box->isWindow());
        QCOMPARE(box->windowModality(), Qt::WindowModal);

        // File > Quit closes the main window: the program ends although the box is still open.
        QTimer::singleShot(0, &window, &QWidget::close);
        QTimer stillRunning; // a failure only: the loop would otherwise never end
        stillRunning.setSingleShot(true);
        connect(&stillRunning, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        stillRunning.start(10000);
        QCOMPARE(QApplication::exec(), 0);
    }
};

QUAYSIGHT_TEST_MAIN(TestSettingsNotSaved)
#include "tst_settingsnotsaved.moc"

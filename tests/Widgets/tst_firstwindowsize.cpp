/*
 * Checks how a window's first size and position are fitted to the screen, first as plain
 * arithmetic and then on a real window. The data rows feed firstWindowGeometry() a wanted size,
 * the free screen area, the frame margins, a centre and a minimum size, and compare the exact
 * rectangle. The results exclude the frame, yet frame and contents together must fit the area. The
 * last test lets setFirstWindowSize() act on a window that asks for more than the screen offers.
 */
#include "FirstWindowSize.h"
#include "TestEnvironment.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

class TestFirstWindowSize : public QObject
{
    Q_OBJECT

private slots:
    void geometryWithinTheScreen_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QPoint>("centre");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("expected");
        const QRect laptop(0, 0, 1280, 720 - 32);
        const QMargins frame(4, 30, 4, 4);
        // The centre applies to the framed window: 808 x 534 around (639, 343) starts at (236,
        // 77), and adding the margins 4 and 30 gives (240, 107).
        QTest::newRow("fits, centred") << QSize(800, 500) << laptop << frame << laptop.center()
                                       << QSize() << QRect(240, 107, 800, 500);
        QTest::newRow("too high") << QSize(800, 900) << laptop << frame << laptop.center()
                                  << QSize() << QRect(240, 30, 800, 654);
        QTest::newRow("too wide and high") << QSize(1400, 760) << laptop << frame
                                           << laptop.center() << QSize() << QRect(4, 30, 1272, 654);
        // The frame is pushed back inside: 1280 - 608 + 4 = 676 and 688 - 434 + 30 = 284.
        QTest::newRow("centre near the edge") << QSize(600, 400) << laptop << frame
                                              << QPoint(1270, 680) << QSize() << QRect(676, 284, 600, 400);
        QTest::newRow("centre past the top-left") << QSize(600, 400) << laptop << frame
                                                  << QPoint(-500, -500) << QSize() << QRect(4, 30, 600, 400);
        const QRect second(1920, 40, 1024, 728);
        QTest::newRow("second screen below a panel")
            << QSize(1400, 760) << second << QMargins() << second.center() << QSize() << second;
        // A minimum above the screen's room: as small as allowed, its title bar on the screen.
        QTest::newRow("minimum larger than the screen")
            << QSize(800, 900) << QRect(0, 0, 800, 600) << frame << QPoint(399, 299)
            << QSize(660, 580) << QRect(4, 30, 792, 580);
    }
    void geometryWithinTheScreen()
    {
        QFETCH(QSize, wanted);
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QPoint, centre);
        QFETCH(QSize, minimum);
        QFETCH(QRect, expected);
        const QRect geometry = firstWindowGeometry(wanted, available, frame, centre, minimum);
        QCOMPARE(geometry, expected);
        // The minimum wins over the screen: 580 + 34 = 614 exceeds 600 in the last row, so the
        // lower edge may stick out there and containment is not required.
        if (minimum.height() + frame.top() + frame.bottom() <= available.height())
            QVERIFY(available.contains(geometry.marginsAdded(frame)));
    }

    void realWindowOnASmallScreen()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect available = screen->availableGeometry();
        QWidget parent;
        // The parent sits near the bottom right corner, so a large window centred on it would run
        // off the screen.
        parent.setGeometry(available.right() - 200, available.bottom() - 100, 150, 80);
        parent.show();
        QWidget window(&parent, Qt::Window);
        setFirstWindowSize(&window, available.size() + QSize(300, 300));
        window.show();
        // Waits for the window system, because the frame's real size may not be known earlier.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(available.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(window.frameGeometry().x())
                                .arg(window.frameGeometry().y())
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())));
        // Without a lower bound, a window shrunk to almost nothing would pass the containment
        // check too.
        QVERIFY(window.width() > available.width() / 2);
        QVERIFY(window.height() > available.height() / 2);
    }
};

QUAYSIGHT_TEST_MAIN(TestFirstWindowSize)
#include "tst_firstwindowsize.moc"

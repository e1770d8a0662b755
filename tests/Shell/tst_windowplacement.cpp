/*
 * Checks where the main window goes at start and which colours the application palette holds.
 * windowPlacementFor only calculates: from an optional screen area and a minimum width-to-height
 * ratio it gives a mode and, for the left half, a rectangle. fitMainWindowToScreen acts on a
 * window at once, while showMainWindowFitted leaves that to a later turn of the event loop. The
 * window tests run on the one offscreen screen, so they vary the ratio passed in to reach the
 * different outcomes.
 */
#include "Startup.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QMainWindow>
#include <QPalette>
#include <QScreen>
#include <QtTest>

// Lets the enum be stored in a QVariant, which the test table's columns and QFETCH rely on.
Q_DECLARE_METATYPE(WindowPlacement::Mode)

class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void placementFollowsTheAvailableArea_data()
    {
        QTest::addColumn<bool>("hasScreen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<WindowPlacement::Mode>("mode");
        QTest::addColumn<QRect>("geometry");

        QTest::newRow("3840x1080 wide screen: left half")
            << true << QRect(0, 0, 3840, 1080) << WindowPlacement::LeftHalf
            << QRect(0, 0, 1920, 1080);
        QTest::newRow("1920x1080: maximised")
            << true << QRect(0, 0, 1920, 1080) << WindowPlacement::Maximised << QRect();
        // 2160 / 1080 equals the minimum of 2.0, and reaching it is enough.
        QTest::newRow("ratio exactly 2.0: left half")
            << true << QRect(0, 0, 2160, 1080) << WindowPlacement::LeftHalf
            << QRect(0, 0, 1080, 1080);
        // 3841 / 2 is 1920 in whole numbers; the spare column stays outside the window.
        QTest::newRow("odd width rounds down")
            << true << QRect(0, 0, 3841, 1080) << WindowPlacement::LeftHalf
            << QRect(0, 0, 1920, 1080);
        // A screen left of the primary one has a negative x. Only the width is halved, 5120 to
        // 2560; x, y and height are kept.
        QTest::newRow("keeps left and top of the area")
            << true << QRect(-2560, 40, 5120, 1400) << WindowPlacement::LeftHalf
            << QRect(-2560, 40, 2560, 1400);
        QTest::newRow("portrait: maximised")
            << true << QRect(0, 0, 1080, 1920) << WindowPlacement::Maximised << QRect();
        QTest::newRow("one pixel high counts as 1")
            << true << QRect(0, 0, 3, 1) << WindowPlacement::LeftHalf << QRect(0, 0, 1, 1);
        // Here a screen exists but its area is null, unlike the last row, where there is no area
        // at all. Both must end in the same mode.
        QTest::newRow("invalid area: maximised only")
            << true << QRect() << WindowPlacement::MaximisedOnly << QRect();
        // With a height of 0 no ratio can be formed, however wide the area is.
        QTest::newRow("empty height: maximised only")
            << true << QRect(0, 0, 3840, 0) << WindowPlacement::MaximisedOnly << QRect();
        // The rectangle is ignored, because the test passes an empty optional when hasScreen is
        // false.
        QTest::newRow("no screen: maximised only")
            << false << QRect(0, 0, 3840, 1080) << WindowPlacement::MaximisedOnly << QRect();
    }
    void placementFollowsTheAvailableArea()
    {
        QFETCH(bool, hasScreen);
        QFETCH(QRect, available);
        QFETCH(WindowPlacement::Mode, mode);
        QFETCH(QRect, geometry);

        const std::optional<QRect> area =
            hasScreen ? std::optional<QRect>(available) : std::nullopt;
        const WindowPlacement placement = windowPlacementFor(area, 2.0);
        QCOMPARE(placement.mode, mode);
        QCOMPARE(placement.raiseAndDarken(), mode != WindowPlacement::MaximisedOnly);
        // The geometry counts only in this mode; the empty rectangles of the other rows are not
        // compared.
        if (mode == WindowPlacement::LeftHalf)
            QCOMPARE(placement.geometry, geometry);
    }

    void windowIsPlacedOnTheNextTurnOfTheEventLoop()
    {
        QMainWindow window;
        showMainWindowFitted(&window, 2.0);
        // Still hidden straight after the call, which shows that the placing waits for the event
        // loop.
        QVERIFY(!window.isVisible());
        QTRY_VERIFY(window.isVisible());
        // The offscreen screen is 4:3, so the window is maximised.
        QVERIFY(QGuiApplication::primaryScreen());
        // 4:3 is about 1.33, below the 2.0 asked for.
        QVERIFY(window.windowState() & Qt::WindowMaximized);
    }

    void windowGoneBeforeTheTimerIsLeftAlone()
    {
        auto *window = new QMainWindow;
        showMainWindowFitted(window, 2.0);
        // The window dies before the event loop has run, so the waiting call must not touch it.
        // The 50 ms below let it fire; the test passes if nothing crashes.
        delete window;
        QTest::qWait(50);
        showMainWindowFitted(nullptr, 2.0);
        fitMainWindowToScreen(nullptr, 2.0);
    }

    void leftHalfOnAWideEnoughScreen()
    {
        // A minimum ratio below the offscreen screen's own ratio gives the left half.
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect area = screen->availableGeometry();
        QMainWindow window;
        // 1.33 reaches a minimum of 1.0, so the same screen now counts as wide. This call works
        // directly, with no waiting before the checks.
        fitMainWindowToScreen(&window, 1.0);
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowMaximized));
        // The offscreen platform adds its own frame margins to the position.
        QCOMPARE(window.size(), QSize(area.width() / 2, area.height()));
    }

    void darkPalette()
    {
        applyApplicationPalette();
        const QPalette palette = QApplication::palette();
        // Active and inactive windows share the same colours, so the look does not change when the
        // focus moves.
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            QCOMPARE(palette.color(group, QPalette::Window), QColor("#0f1d28"));
            QCOMPARE(palette.color(group, QPalette::Base), QColor("#27323f"));
            QCOMPARE(palette.color(group, QPalette::Text), QColor("#e8f1fb"));
            QCOMPARE(palette.color(group, QPalette::Highlight), QColor("#1e3d52"));
            QCOMPARE(palette.color(group, QPalette::Link), QColor("#9EDBE3"));
        }
        // Disabled widgets differ in text and base colour, while window and link keep the colours
        // of the other two groups.
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), QColor("#4a5a68"));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Base), QColor("#19222B"));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Button), QColor("#0f1d28"));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Window), QColor("#0f1d28"));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Link), QColor("#9EDBE3"));
    }
};

QUAYSIGHT_TEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"

/*
 * Exercises a two-position slider that behaves like a switch. Mouse clicks, keys and setOn()
 * change its value between 0 and 1, and each change is expected to send toggled() once and to
 * update the "on" property. That property is refreshed by way of signals, so it lags behind the
 * value while signals are blocked. The tests send events straight to the widget, so none of them
 * needs it to be shown.
 */
#include "TestEnvironment.h"
#include "ToggleSlider.h"

#include <QSignalSpy>
#include <QtTest>

class TestToggleSlider : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        ToggleSlider toggle;
        QCOMPARE(toggle.objectName(), QStringLiteral("EnableSwitch"));
        QCOMPARE(toggle.orientation(), Qt::Horizontal);
        QCOMPARE(toggle.minimum(), 0);
        QCOMPARE(toggle.maximum(), 1);
        QCOMPARE(toggle.value(), 0);
        QCOMPARE(toggle.property("on").toString(), QStringLiteral("false"));
        QCOMPARE(toggle.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(toggle.sizeHint(), QSize(36, 22));
        QCOMPARE(toggle.minimumSizeHint(), QSize(36, 22));
    }

    void clickFlipsOnRelease()
    {
        ToggleSlider toggle;
        toggle.resize(40, 20);
        QSignalSpy spy(&toggle, &ToggleSlider::toggled);
        // Pressing alone must change nothing; the flip belongs to the release.
        QTest::mousePress(&toggle, Qt::LeftButton, {}, QPoint(5, 10));
        QCOMPARE(toggle.value(), 0);
        QCOMPARE(spy.count(), 0);
        QTest::mouseRelease(&toggle, Qt::LeftButton, {}, QPoint(5, 10));
        QCOMPARE(toggle.value(), 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(toggle.property("on").toString(), QStringLiteral("true"));

        // The other end of the widget is clicked this time: a click flips the state wherever it
        // lands and does not pick the side under the pointer.
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(35, 10));
        QCOMPARE(toggle.value(), 0);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toBool(), false);

        QTest::mouseClick(&toggle, Qt::RightButton, {}, QPoint(5, 10));
        QCOMPARE(toggle.value(), 0);
        QCOMPARE(spy.count(), 2);
    }

    void dragDoesNotMoveTheHandle()
    {
        ToggleSlider toggle;
        toggle.resize(40, 20);
        QSignalSpy spy(&toggle, &ToggleSlider::toggled);
        QTest::mousePress(&toggle, Qt::LeftButton, {}, QPoint(3, 10));
        // Twelve moves, from x = 6 to 39, carry the pointer across nearly the whole width of 40.
        // No release follows, so no flip is due.
        for (int x = 6; x <= 39; x += 3) {
            // Built by hand to state that the left button is held during the move: a move has no
            // causing button, so that argument is NoButton, and the held one goes into the next.
            QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), toggle.mapToGlobal(QPointF(x, 10)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&toggle, &move);
            QCOMPARE(toggle.value(), 0);
        }
        QCOMPARE(spy.count(), 0);
        // A slider's position can differ from its value during a drag, so it is checked
        // separately.
        QCOMPARE(toggle.sliderPosition(), 0);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("flips");
        QTest::newRow("Space") << int(Qt::Key_Space) << true;
        QTest::newRow("Return") << int(Qt::Key_Return) << true;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
        // A plain slider would react to the arrow, page and End keys; the switch has to ignore
        // them.
        QTest::newRow("Right") << int(Qt::Key_Right) << false;
        QTest::newRow("Left") << int(Qt::Key_Left) << false;
        QTest::newRow("PageUp") << int(Qt::Key_PageUp) << false;
        QTest::newRow("End") << int(Qt::Key_End) << false;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(bool, flips);
        QWidget parent;
        auto *toggle = new ToggleSlider(&parent);
        QSignalSpy spy(toggle, &ToggleSlider::toggled);
        QTest::keyClick(toggle, Qt::Key(key));
        QCOMPARE(toggle->value(), flips ? 1 : 0);
        QCOMPARE(spy.count(), flips ? 1 : 0);
        // The second press brings a flipping key back to 0, and an ignored key never left it, so
        // one expectation fits all rows.
        QTest::keyClick(toggle, Qt::Key(key));
        QCOMPARE(toggle->value(), 0);
    }

    void setOn()
    {
        ToggleSlider toggle;
        QSignalSpy spy(&toggle, &ToggleSlider::toggled);
        toggle.setOn(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(toggle.property("on").toString(), QStringLiteral("true"));
        // Setting the state it already has sends no second signal.
        toggle.setOn(true);
        QCOMPARE(spy.count(), 1);
        toggle.setOn(false);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(toggle.property("on").toString(), QStringLiteral("false"));
    }

    void blockedSignalsLeaveThePropertyUntilUpdated()
    {
        ToggleSlider toggle;
        QSignalSpy spy(&toggle, &ToggleSlider::toggled);
        {
            // The blocker lives until the inner scope ends, so the value changes silently and
            // signals work again afterwards.
            const QSignalBlocker block(&toggle);
            toggle.setValue(1);
        }
        QCOMPARE(toggle.value(), 1);
        QCOMPARE(toggle.property("on").toString(), QStringLiteral("false"));
        QCOMPARE(spy.count(), 0);
        // Code that sets the value with signals blocked has to make this call itself, or the
        // property keeps its old text.
        toggle.updateOnProperty(toggle.value());
        QCOMPARE(toggle.property("on").toString(), QStringLiteral("true"));
    }
};

QUAYSIGHT_TEST_MAIN(TestToggleSlider)
#include "tst_toggleslider.moc"

// Cards of the device views: their look (fade, link indicator, anchor, property flashes, pulse
// dot, hardware/firmware bar), the editor factory, digit stepping, values shown in editors, the
// configuration rows with their columns and warnings, and enable switches with their confirmation.
#include "TestEnvironment.h"

#include "ClearableEditor.h"
#include "ConfigItemRow.h"
#include "DeviceViewsTestKit.h"
#include "DialogDriver.h"
#include "EditorActions.h"
#include "DigitDoubleSpinBox.h"
#include "DigitSpinBox.h"
#include "HwFwBar.h"
#include "HwFwTexts.h"
#include "RegisterValueBatch.h"
#include "TestCard.h"
#include "ToggleSlider.h"
#include "WideDigitSpinBox.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace DeviceViewsTestKit;

namespace {

// An opacity lies between 0 and 1, so the -1.0 for a widget without an opacity effect can't match
// a fade target. A missing effect then shows up as a timeout in msUntilOpacity instead of a false
// match.
double opacityOf(QWidget *widget)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect ? effect->opacity() : -1.0;
}

// Milliseconds until the widget's opacity reaches the target; -1 when it does not within 3 s.
qint64 msUntilOpacity(QWidget *widget, double target, const QElapsedTimer &since)
{
    // The clock belongs to the caller and was started before the action under test, so the 3 s
    // limit includes what has already passed. The opacity is read before the first wait, so a
    // target already reached returns at once. qFuzzyCompare is relative and would not suit a
    // target of 0; the tests use 0.1 and 1.0.
    while (since.elapsed() < 3000) {
        if (qFuzzyCompare(opacityOf(widget), target))
            return since.elapsed();
        // qWait runs the event loop, which is what moves the animation on. A plain sleep would
        // leave the opacity where it is. The result can be late by about one 5 ms poll.
        QTest::qWait(5);
    }
    return -1;
}

// Milliseconds until the bool property is false again; -1 when it stays set for 3 s.
qint64 msUntilCleared(QObject *object, const char *name, const QElapsedTimer &since)
{
    // A property that was never set reads as false and returns at once with a few milliseconds.
    // Callers therefore check a lower bound on the result, which tells a flash that ended from one
    // that never began.
    while (since.elapsed() < 3000) {
        if (!object->property(name).toBool())
            return since.elapsed();
        QTest::qWait(5);
    }
    return -1;
}

// Hands the key press straight to the widget and returns once it is handled, so the editor needs
// no window, no focus and no event loop. The event may live on the stack because sendEvent does
// not take ownership, unlike postEvent.
void sendKey(QWidget *editor, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(editor, &press);
}

// A Qt spin box keeps its text and cursor in a child line edit, which is the only way for a test
// to place the cursor or read the selection. Returns null when the widget has no such child, so a
// test on a card's own editor checks it first.
QLineEdit *innerEdit(QWidget *spin)
{
    return spin->findChild<QLineEdit *>();
}

// What a card editor shows: a number, a chosen entry's text, or a code without one in brackets.
QString shownValue(const QWidget *editor)
{
    // A combo with no entry chosen carries the unmatched code in its placeholder text. The
    // brackets keep that apart from an entry whose text is the same: code 7 without an entry gives
    // "(7)", an entry named 7 would give "7".
    if (auto *combo = qobject_cast<const QComboBox *>(editor))
        return combo->currentIndex() < 0 ? '(' + combo->placeholderText() + ')'
                                         : combo->currentText();
    // QString::number drops trailing zeros, so a box with six decimals that displays "10.500000"
    // gives "10.5" here. The expected texts in the tables are written in that short form.
    if (auto *spin = qobject_cast<const QDoubleSpinBox *>(editor))
        return QString::number(spin->value());
    if (auto *spin = qobject_cast<const QSpinBox *>(editor))
        return QString::number(spin->value());
    if (auto *wide = qobject_cast<const WideSpinBox *>(editor))
        return QString::number(wide->value());
    // Line edits also end up here and give an empty text, so this helper suits only rows whose
    // editor is a spin box or a combo.
    return QString();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row. The class has no fields: each test builds
// its own session, cards and spies, so no test depends on what another one left behind.
class TestCards : public QObject
{
    Q_OBJECT

private slots:
    void fadeAndEnable();
    void linkStatus_data();
    void linkStatus();
    void linkIndicatorLifecycle();
    void anchor_data();
    void anchor();
    void flashes();
    void pulseDot();
    void hwFwBar();
    void editorFactory_data();
    void editorFactory();
    void digitStepping_data();
    void digitStepping();
    void stepByStaysInRange();
    void editorValues_data();
    void editorValues();
    void enterWithoutChangeWritesNothing_data();
    void enterWithoutChangeWritesNothing();
    void onlyAChangedTextIsWritten_data();
    void onlyAChangedTextIsWritten();
    void nodeValuesWhileFocused_data();
    void nodeValuesWhileFocused();
    void followsUntilTheFirstChange_data();
    void followsUntilTheFirstChange();
    void configRows();
    void rowsBySpecAndIndex();
    void switchWrites();
    void switchConfirmation_data();
    void switchConfirmation();
    void cardGoneWhileConfirming();
};

// Compares a plain UiBox, which stays at opacity 0.1, with a TestCard, which is on from its
// construction. The time windows have a lower bound as well, because a jump straight to the target
// would satisfy an upper bound alone.
void TestCards::fadeAndEnable()
{
    auto db = session({reg("R10", 0x10)});
    // A card whose concrete class never switches it on stays faded.
    UiBox plain(QStringLiteral("Plain"), db.get());
    QCOMPARE(plain.objectName(), QStringLiteral("UiBox"));
    QCOMPARE(plain.card->objectName(), QStringLiteral("UiBoxCard"));
    QCOMPARE(plain.header->objectName(), QStringLiteral("UiBoxHeader"));
    QCOMPARE(plain.content->objectName(), QStringLiteral("UiBoxContent"));
    QCOMPARE(plain.model, db->model.data());
    QCOMPARE(plain.cardEffect, plain.card->graphicsEffect());
    QCOMPARE(opacityOf(plain.card), 0.1);
    QCOMPARE(opacityOf(plain.header), 0.1);
    // More than twice the 140 ms fade, so a fade started by mistake would be finished and visible
    // in the next check.
    QTest::qWait(300);
    QCOMPARE(opacityOf(plain.card), 0.1);
    // The starting values: link status 4 is shown as "N/A" and anchor side 1 is the left edge, as
    // the tables of linkStatus and anchor list them.
    QCOMPARE(plain.linkStatus(), 4);
    QCOMPARE(plain.anchorSide(), 1);

    UiBox untitled(QString(), nullptr);
    // An empty title folds the header to zero height, so it takes no room. The null database in
    // the same call leaves the card without a model.
    QCOMPARE(untitled.header->maximumHeight(), 0);
    QVERIFY(!untitled.model);

    // Switched on: card body and title reach full opacity in 140 ms.
    QElapsedTimer clock;
    // Started before the card is made, because the fade is set off during construction. Started
    // afterwards, the clock would miss part of it and the lower bound of 100 ms could fail.
    clock.start();
    TestCard card(db.get());
    QCOMPARE(card.property("on").toBool(), true);
    QVERIFY(card.content->isEnabled());
    // No event loop has run since construction, so an animated fade is still near its start. A
    // value near 1.0 would mean the card appeared at once.
    QVERIFY(opacityOf(card.card) < 0.5);
    qint64 ms = msUntilOpacity(card.card, 1.0, clock);
    QVERIFY2(ms >= 100 && ms <= 1000, qPrintable(QString::number(ms)));
    // The title only has to arrive. The clock was already used up by the wait for the card body,
    // so the number itself says nothing about the title's own fade time.
    QCOMPARE(msUntilOpacity(card.header, 1.0, clock) >= 0, true);

    // Disabled and enabled again: the same fade, down and back up.
    clock.restart();
    card.setEnabled(false);
    ms = msUntilOpacity(card.card, 0.1, clock);
    QVERIFY2(ms >= 100 && ms <= 1000, qPrintable(QString::number(ms)));
    QVERIFY(msUntilOpacity(card.header, 0.1, clock) >= 0);
    clock.restart();
    card.setEnabled(true);
    ms = msUntilOpacity(card.card, 1.0, clock);
    QVERIFY2(ms >= 100 && ms <= 1000, qPrintable(QString::number(ms)));

    // Off is a state of its own, separate from the widget's enabled flag used above: it blocks
    // both the content and the configuration rows.
    card.setOn(false);
    QCOMPARE(card.property("on").toBool(), false);
    QVERIFY(!card.content->isEnabled());
    QVERIFY(!card.configContainer->isEnabled());

    // Nothing to fade: no effect is made.
    UiBox::fadeTo(nullptr, 0.5, 0);
}

// Only code 1 counts as the link becoming ok; code 3, "ok + tuning", sends no signal. Code 9
// stands for a code outside the known ones, which falls back to the text and word of 4.
void TestCards::linkStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("okSignals");
    QTest::addColumn<int>("failSignals");
    QTest::newRow("unchanged N/A") << 4 << "N/A" << "na" << 0 << 0;
    QTest::newRow("no link") << 0 << "no link" << "fail" << 0 << 1;
    QTest::newRow("ok") << 1 << "LINK OK" << "ok" << 1 << 0;
    QTest::newRow("tuning") << 2 << "tuning" << "tuning" << 0 << 0;
    QTest::newRow("ok + tuning") << 3 << "ok + tuning" << "oktuning" << 0 << 0;
    QTest::newRow("other") << 9 << "N/A" << "na" << 0 << 0;
}

// The indicator is made first because its label and dot are read below. Both spies are attached
// before the status is set, since a spy does not see signals sent earlier.
void TestCards::linkStatus()
{
    QFETCH(int, status);
    TestCard card(nullptr);
    card.showLinkIndicator(true);
    QSignalSpy ok(&card, &UiBox::linkBecameOk);
    QSignalSpy failed(&card, &UiBox::linkFailed);
    card.setLinkStatus(status);
    // The code is kept as given even when it has no text of its own: 9 is shown as "N/A" but still
    // reads back as 9.
    QCOMPARE(card.linkStatus(), status);
    QCOMPARE(card.linkStatusLabel->text(), fetched<QString>("text"));
    QFETCH(QString, word);
    // The state word goes on the label, the dot and the card body as a dynamic property, which
    // style sheet selectors can match. All of them have to carry the same word or the parts of the
    // card would disagree in colour.
    QCOMPARE(card.linkStatusLabel->property("status").toString(), word);
    QCOMPARE(card.linkDot->property("status").toString(), word);
    QCOMPARE(card.card->property("linkStatus").toString(), word);
    QCOMPARE(ok.size(), fetched<int>("okSignals"));
    QCOMPARE(failed.size(), fetched<int>("failSignals"));
}

// Walks one card through the indicator's life: hidden before it exists, status set without it,
// shown twice, hidden and shown again.
void TestCards::linkIndicatorLifecycle()
{
    TestCard card(nullptr);
    QSignalSpy ok(&card, &UiBox::linkBecameOk);
    QSignalSpy failed(&card, &UiBox::linkFailed);
    // Hiding an indicator that was never shown makes none.
    card.showLinkIndicator(false);
    QVERIFY(!card.linkGroup);
    // Before the indicator exists the card body still takes the state.
    card.setLinkStatus(0);
    QCOMPARE(card.card->property("linkStatus").toString(), QStringLiteral("fail"));
    QCOMPARE(failed.size(), 1);
    card.setLinkStatus(1);
    // Setting the same status a second time is no change, so linkBecameOk is sent once for the two
    // calls.
    card.setLinkStatus(1);
    QCOMPARE(ok.size(), 1);

    card.showLinkIndicator(true);
    card.showLinkIndicator(true);
    // The second call to show must find the existing group. A second group would leave two
    // indicators in the title bar with only one of them kept up to date.
    QCOMPARE(card.headerBar->findChildren<QWidget *>(QStringLiteral("LinkGroup")).size(), 1);
    QCOMPARE(card.headerLayout->indexOf(card.linkGroup), 1);
    QCOMPARE(card.linkDot->size(), QSize(10, 10));
    QCOMPARE(card.linkStatusLabel->objectName(), QStringLiteral("LinkStatus"));
    // isVisible is false for a child whose window is not shown, so the card has to be on screen
    // before visibility means anything here.
    card.show();
    QVERIFY(card.linkGroup->isVisible());
    card.showLinkIndicator(false);
    // Hiding keeps the group, as the pointer is still used here, and the next call shows the same
    // one again.
    QVERIFY(!card.linkGroup->isVisible());
    card.showLinkIndicator(true);
    QVERIFY(card.linkGroup->isVisible());
}

// Expected points are the last pixels inside the card body. With a width of 201 the right edge is
// x = 200 and the middle is (201 - 1) / 2 = 100; with a height of 101 the bottom is y = 100 and
// the middle 50. Odd sizes give a middle without rounding.
void TestCards::anchor_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QPoint>("point");
    // Card body 201 x 101.
    QTest::newRow("left") << 1 << QPoint(0, 50);
    QTest::newRow("right") << 2 << QPoint(200, 50);
    QTest::newRow("top") << 3 << QPoint(100, 0);
    QTest::newRow("bottom") << 4 << QPoint(100, 100);
    QTest::newRow("bottom 50 px in") << 5 << QPoint(50, 100);
    // Sides outside 1 to 5 are not refused but fall back to the centre, tested just below and just
    // above the range.
    QTest::newRow("0 is centre") << 0 << QPoint(100, 50);
    QTest::newRow("6 is centre") << 6 << QPoint(100, 50);
}

void TestCards::anchor()
{
    QFETCH(int, side);
    TestCard card(nullptr, QStringLiteral("Anchor"));
    card.card->setFixedSize(201, 101);
    card.show();
    // The layout has to place the card body before the anchor is compared, which is done once the
    // window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    card.setAnchorSide(side);
    // Compared without waiting, so the marker has to move within setAnchorSide itself.
    QCOMPARE(card.anchorMarker->pos(), fetched<QPoint>("point"));
    QCOMPARE(card.anchorMarker->size(), QSize(1, 1));
    // A resize moves the anchor with the card body.
    card.card->setFixedSize(401, 201);
    // The card grows by the same 200 x 100 as its body, so the larger fixed size has room in the
    // layout.
    card.resize(card.width() + 200, card.height() + 100);
    QTRY_COMPARE(card.card->size(), QSize(401, 201));
    // The layout works through events, so size and marker are polled. The size is awaited first;
    // until then the marker may still match the old geometry.
    QTRY_COMPARE(card.anchorMarker->pos(), card.anchorPoint());
}

// Both kinds of flash set a bool property at once and clear it after the given time.
void TestCards::flashes()
{
    QWidget widget;
    QElapsedTimer clock;
    clock.start();
    UiBox::flashPendingWrite(&widget, 450);
    QCOMPARE(widget.property("pendingWrite").toBool(), true);
    qint64 ms = msUntilCleared(&widget, "pendingWrite", clock);
    // The lower bound is a little under the 450 ms because a coarse Qt timer may fire up to 5 %
    // early, at about 427 ms. The upper one leaves room for a busy machine.
    QVERIFY2(ms >= 400 && ms <= 1500, qPrintable(QString::number(ms)));

    clock.restart();
    flashProperty(&widget, "beat", 220);
    ms = msUntilCleared(&widget, "beat", clock);
    // The property is not read before the wait, but a flash that never started would return after
    // a few milliseconds and fail the bound of 190.
    QVERIFY2(ms >= 190 && ms <= 1200, qPrintable(QString::number(ms)));

    // A widget gone before its flash ends is left alone.
    auto *gone = new QWidget;
    flashProperty(gone, "beat", 50);
    delete gone;
    // Waits past the 50 ms after which the flash would be cleared. If clearing it still touched
    // the deleted widget, it would happen in here.
    QTest::qWait(120);
    flashProperty(nullptr, "beat", 10);
}

// Follows one dot through single values, repeated values and a batch. A beat shows as the property
// "beat", which is set as the value arrives and clears itself after a while.
void TestCards::pulseDot()
{
    auto db = session({reg("Heartbeat timer", 0x10), reg("R11", 0x11)});
    TestCard card(db.get());
    QWidget *dot = card.createPulseDot(db->model, QStringLiteral("Heartbeat timer"), &card);
    QCOMPARE(dot->objectName(), QStringLiteral("PulseDot"));
    QCOMPARE(dot->size(), QSize(14, 14));
    QCOMPARE(dot->toolTip(), QStringLiteral("Pulses each time a new value arrives"));
    // A register that doesn't exist still yields a dot, so the card's layout need not care, but
    // nothing is bound to it. That is why the card holds one binding after two calls.
    QWidget *deaf = card.createPulseDot(db->model, QStringLiteral("Missing"), &card);
    QCOMPARE(card.binder()->allBindings().size(), 1);

    QElapsedTimer clock;
    clock.start();
    arrive(*db, 0x10, 7);
    // Read straight after arrive without a wait: the beat starts while the value is being
    // delivered.
    QCOMPARE(dot->property("beat").toBool(), true);
    const qint64 ms = msUntilCleared(dot, "beat", clock);
    QVERIFY2(ms >= 190 && ms <= 1200, qPrintable(QString::number(ms)));
    // The same text again is no beat; another register is none either.
    arrive(*db, 0x10, 7);
    arrive(*db, 0x11, 3);
    // The earlier flash has been waited out above, so a beat seen here could only come from the
    // repeated 7 or from the other register.
    QCOMPARE(dot->property("beat").toBool(), false);
    arrive(*db, 0x10, 8);
    QCOMPARE(dot->property("beat").toBool(), true);
    QCOMPARE(deaf->property("beat").toBool(), false);

    // A value that changes and changes back among values arriving together still beats.
    card.show();
    // The flash from the value 8 has to end first. While it is still set, the check after the
    // batch would pass without a new beat.
    QTRY_COMPARE_WITH_TIMEOUT(dot->property("beat").toBool(), false, 5000);
    {
        // The batch lasts until the closing brace, so the check stands after it. The text goes
        // from 8 to 9 and back to 8: comparing only the text before and after the batch would see
        // no change and miss the beat.
        const RegisterValueBatch batch;
        arrive(*db, 0x10, 9);
        arrive(*db, 0x10, 8);
    }
    QCOMPARE(dot->property("beat").toBool(), true);
}

void TestCards::hwFwBar()
{
    QWidget parent;
    // The hardware text contains markup on purpose: the label has to show the tags as characters,
    // which the plain text format below makes sure of.
    const HwFwTexts texts{QStringLiteral("<b>5002</b> rev 3"), QStringLiteral("2.5 build 117")};
    QWidget *bar = createHwFwBar(texts, &parent);
    QCOMPARE(bar->objectName(), QStringLiteral("HwFwBar"));
    QCOMPARE(bar->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(bar->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // findChildren lists direct children of one parent in the order they were added, so index 0
    // belongs to the hardware and index 1 to the firmware in both lists.
    const QList<QLabel *> keys = bar->findChildren<QLabel *>(QStringLiteral("HwFwKey"));
    const QList<QLabel *> values = bar->findChildren<QLabel *>(QStringLiteral("HwFwValue"));
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys[0]->text(), QStringLiteral("HW"));
    QCOMPARE(keys[1]->text(), QStringLiteral("FW"));
    QCOMPARE(values[0]->text(), texts.hardware);
    QCOMPARE(values[0]->textFormat(), Qt::PlainText);
    QCOMPARE(values[1]->text(), texts.firmware);
    auto *separator = bar->findChild<QFrame *>(QStringLiteral("HwFwSeparator"));
    QVERIFY(separator);
    QCOMPARE(separator->frameShape(), QFrame::HLine);
}

// One row per rule for choosing an editor from format, property words and enum texts. "detail" is
// a key and a value joined by "=" and names an extra check for that row. The limits matter only
// for spin boxes and the switch; rows for line edits and combos carry zeros that are not compared.
void TestCards::editorFactory_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("enumPairs");
    QTest::addColumn<QString>("className");
    QTest::addColumn<qint64>("minimum");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<int>("base");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("detail");

    // An int ends at 2147483647, so unsigned 32-bit values need the wide spin box with its 64-bit
    // value. Signed 32-bit values fit an int and keep the ordinary one.
    const qint64 u32 = 0xFFFFFFFFll;
    QTest::newRow("uint 16") << "UINT" << "SIZE16" << "" << "DigitSpinBox" << 0ll << 65535ll
                             << 10 << true << "";
    QTest::newRow("uint 32 wide") << "UINT" << "SIZE32" << "" << "WideDigitSpinBox" << 0ll << u32
                                  << 10 << true << "";
    // Not the size one might expect: an 8-bit unsigned register gets the wide editor with the full
    // 32-bit range, not 0 to 255.
    QTest::newRow("uint 8 wide") << "UINT" << "SIZE8" << "" << "WideDigitSpinBox" << 0ll << u32
                                 << 10 << true << "";
    // The format is trimmed before it is compared, and the "int" row shows that its case does not
    // matter. The size word is stricter: "size32" in lower case is not recognised and leaves 16
    // bits.
    QTest::newRow("hex 16 trimmed") << " HEX " << "SIZE16" << "" << "DigitSpinBox" << 0ll
                                    << 65535ll << 16 << true << "prefix=0x";
    QTest::newRow("hex 32 wide") << "HEX" << "SIZE32" << "" << "WideDigitSpinBox" << 0ll << u32
                                 << 16 << true << "prefix=0x";
    QTest::newRow("int 16") << "INT" << "SIZE16" << "" << "DigitSpinBox" << -32768ll << 32767ll
                            << 10 << true << "";
    QTest::newRow("int 32") << "int" << "SIZE32" << "" << "DigitSpinBox" << -2147483648ll
                            << 2147483647ll << 10 << true << "";
    QTest::newRow("lower-case size is 16") << "UINT" << "size32" << "" << "DigitSpinBox" << 0ll
                                           << 65535ll << 10 << true << "";
    // The range is not narrowed to what Q8.8 can hold. It is a fixed span of 10^12 either way,
    // with six decimals.
    QTest::newRow("fixed point") << "Q8.8" << "SIZE16" << "" << "DigitDoubleSpinBox"
                                 << -1000000000000ll << 1000000000000ll << 10 << true
                                 << "decimals=6";
    QTest::newRow("float") << "FLOAT" << "SIZE32" << "" << "QLineEdit" << 0ll << 0ll << 10
                           << true << "";
    // The width sample is a text of the longest kind the field must show: ten digits here, as many
    // as 4294967295 has, and "0xFFFF" for a 16-bit hex register. The read-only word is also found
    // in lower case and ahead of the size.
    QTest::newRow("read-only uint") << "UINT" << "SIZE32,RO" << "" << "QLineEdit" << 0ll << 0ll
                                    << 10 << false << "widthSample=8888888888";
    QTest::newRow("read-only hex 16") << "HEX" << "ro SIZE16" << "" << "QLineEdit" << 0ll << 0ll
                                      << 10 << false << "widthSample=0xFFFF";
    QTest::newRow("switch") << "UINT" << "SIZE16" << "0:Disabled,1:Enabled" << "ToggleSlider"
                            << 0ll << 1ll << 10 << true << "trueIsCode1=true";
    // When code 0 is the text for on, the switch is still used but "trueIsCode1" is false, and
    // that flag later turns a position into the right code.
    QTest::newRow("switch inverted") << "UINT" << "SIZE16" << "0:ON,1:OFF" << "ToggleSlider"
                                     << 0ll << 1ll << 10 << true << "trueIsCode1=false";
    // Two entries alone do not make a switch: "Auto" is no off state, so the user gets a list to
    // choose from.
    QTest::newRow("enable or auto") << "UINT" << "SIZE16" << "0:Enable,1:Auto" << "QComboBox"
                                    << 0ll << 0ll << 10 << true << "items=Enable|Auto";
    QTest::newRow("three entries") << "UINT" << "SIZE16" << "0:Off,1:On,2:Auto" << "QComboBox"
                                   << 0ll << 0ll << 10 << true << "items=Off|On|Auto";
    // Read-only numbers are disabled, while a read-only enum stays enabled and is only locked
    // against typing. Its width sample is the longest of its texts, "Running" rather than "Idle".
    QTest::newRow("read-only enum") << "UINT" << "SIZE16 RO" << "0:Idle,1:Running" << "QLineEdit"
                                    << 0ll << 0ll << 10 << true << "widthSample=Running";
}

void TestCards::editorFactory()
{
    QFETCH(QString, format);
    QFETCH(QString, property);
    QFETCH(QString, enumPairs);
    QFETCH(QString, detail);
    QFETCH(qint64, minimum);
    QFETCH(qint64, maximum);
    QFETCH(int, base);
    // Rows without enum texts pass an empty option, so the register has no codes at all and the
    // editor is chosen by format alone.
    const QString maskOpt = enumPairs.isEmpty() ? QString() : enumOpt("X", enumPairs);
    auto db = session({reg("X", 0x10, format, property, maskOpt)});
    TestCard card(db.get());
    QWidget *editor = card.createEditor(node(*db, "X"), db->model, &card);
    QVERIFY(editor);
    // The exact class name is compared because the casts below also accept base classes: a plain
    // QSpinBox would pass them without the digit stepping.
    QCOMPARE(QString::fromLatin1(editor->metaObject()->className()), fetched<QString>("className"));
    QCOMPARE(editor->isEnabled(), fetched<bool>("enabled"));
    // Lets a style sheet paint the background of a widget class of our own, which Qt otherwise
    // leaves out for plain QWidget subclasses.
    QVERIFY(editor->testAttribute(Qt::WA_StyledBackground));

    if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        QCOMPARE(qint64(spin->minimum()), minimum);
        QCOMPARE(qint64(spin->maximum()), maximum);
        QCOMPARE(spin->displayIntegerBase(), base);
        QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
        QVERIFY(!spin->hasFrame());
        QCOMPARE(spin->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    } else if (auto *wide = qobject_cast<WideSpinBox *>(editor)) {
        QCOMPARE(wide->minimum(), minimum);
        QCOMPARE(wide->maximum(), maximum);
        QCOMPARE(wide->displayIntegerBase(), base);
    } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(editor)) {
        QCOMPARE(qint64(dspin->minimum()), minimum);
        QCOMPARE(qint64(dspin->maximum()), maximum);
    } else if (auto *slider = qobject_cast<ToggleSlider *>(editor)) {
        QCOMPARE(slider->objectName(), QStringLiteral("EnableSwitch"));
        QCOMPARE(qint64(slider->maximum()), maximum);
    }
    // "prefix=0x" is split into the key "prefix" and the value "0x". An empty detail gives an
    // empty key, which matches no branch below.
    const QString key = detail.section(u'=', 0, 0);
    const QString expected = detail.section(u'=', 1);
    if (key == QLatin1String("prefix")) {
        // The ordinary and the wide spin box share no class that offers prefix(), so each needs
        // its own cast.
        const QString prefix = qobject_cast<QSpinBox *>(editor)
                                   ? qobject_cast<QSpinBox *>(editor)->prefix()
                                   : qobject_cast<WideSpinBox *>(editor)->prefix();
        QCOMPARE(prefix, expected);
    } else if (key == QLatin1String("decimals")) {
        QCOMPARE(QString::number(qobject_cast<QDoubleSpinBox *>(editor)->decimals()), expected);
    } else if (key == QLatin1String("widthSample")) {
        QCOMPARE(editor->property("widthSample").toString(), expected);
        QVERIFY(qobject_cast<QLineEdit *>(editor)->isReadOnly());
    } else if (key == QLatin1String("trueIsCode1")) {
        QCOMPARE(editor->property("trueIsCode1").toBool(), expected == QLatin1String("true"));
    } else if (key == QLatin1String("items")) {
        auto *combo = qobject_cast<QComboBox *>(editor);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
            // Each entry carries its register code as data. The codes in these rows run from 0
            // without gaps, so the code equals the index.
            QCOMPARE(combo->itemData(i).toInt(), i);
        }
        QCOMPARE(items.join(u'|'), expected);
        QVERIFY(!combo->isEditable());
    }

    // Without a register or a model: a plain line edit that is enabled.
    QWidget *plain = card.createEditor(nullptr, db->model, &card);
    QCOMPARE(plain->metaObject()->className(), "QLineEdit");
    QVERIFY(plain->isEnabled());
}

// The cursor counts characters from the start of the text, prefix included, and the digit to its
// left is the one stepped. In "1234" with the cursor at 3 that is the 3, so Up adds 10 and gives
// 1244.
void TestCards::digitStepping_data()
{
    QTest::addColumn<bool>("wide");
    QTest::addColumn<int>("base");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("key");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<int>("expectedCursor");

    QTest::newRow("tens up") << false << 10 << 9999ll << 1234ll << 3 << int(Qt::Key_Up) << 1244ll
                             << 3;
    QTest::newRow("ones down") << false << 10 << 9999ll << 1234ll << 4 << int(Qt::Key_Down)
                               << 1233ll << 4;
    // 995 with the cursor at 2 steps the tens: 995 + 10 = 1005. The text grew by one character, so
    // the cursor moves from 2 to 3 and is still behind the tens digit.
    QTest::newRow("carry keeps the digit") << false << 10 << 9999ll << 995ll << 2
                                           << int(Qt::Key_Up) << 1005ll << 3;
    // The first digit counts thousands, and 9999 + 1000 is past the maximum. The value stays at
    // the limit and does not wrap round to the minimum.
    QTest::newRow("held at the maximum") << false << 10 << 9999ll << 9999ll << 1
                                         << int(Qt::Key_Up) << 9999ll << 1;
    // 15 - 10 = 5 drops the tens digit. The cursor keeps its distance of one character from the
    // end, which is position 0 in "5".
    QTest::newRow("down to zero, not below") << false << 10 << 9999ll << 15ll << 1
                                             << int(Qt::Key_Down) << 5ll << 0;
    // Shown as the register tree shows it, "0x01F0": the cursor after the "1".
    QTest::newRow("hex 0x1f0 plus 0x100") << false << 16 << 65535ll << 0x1F0ll << 4
                                          << int(Qt::Key_Up) << 0x2F0ll << 4;
    // The text "0xFFFFFFF0" has ten characters, so the cursor at 10 is at its end and steps the
    // last digit by 1.
    QTest::newRow("wide hex above 0x80000000") << true << 16 << 0xFFFFFFFFll << 0xFFFFFFF0ll << 10
                                               << int(Qt::Key_Up) << 0xFFFFFFF1ll << 10;
    // The cursor at 9 steps the sixteens: 0xFFFFFFFE + 0x10 is past the maximum, so the value
    // moves up only as far as 0xFFFFFFFF.
    QTest::newRow("wide held at 0xFFFFFFFF") << true << 16 << 0xFFFFFFFFll << 0xFFFFFFFEll << 9
                                             << int(Qt::Key_Up) << 0xFFFFFFFFll << 9;
    // The first of ten digits counts 10^9, so one step takes 4000000000 to 3000000000, a distance
    // that is still beyond what an int could start from.
    QTest::newRow("wide decimal") << true << 10 << 0xFFFFFFFFll << 4000000000ll << 1
                                  << int(Qt::Key_Down) << 3000000000ll << 1;
}

void TestCards::digitStepping()
{
    QFETCH(bool, wide);
    QFETCH(int, base);
    QFETCH(qint64, maximum);
    QFETCH(qint64, value);
    QFETCH(int, cursor);
    QFETCH(int, key);
    // Set only for hex, and it shifts the cursor positions in the table by two characters.
    const QString prefix = base == 16 ? QStringLiteral("0x") : QString();
    QWidget *editor = nullptr;
    std::unique_ptr<QWidget> owner;
    if (wide) {
        auto *box = new WideDigitSpinBox;
        box->setRange(0, maximum);
        box->setDisplayIntegerBase(base);
        box->setPrefix(prefix);
        box->setValue(value);
        editor = box;
    } else {
        auto *box = new DigitSpinBox;
        box->setRange(0, int(maximum));
        box->setDisplayIntegerBase(base);
        box->setPrefix(prefix);
        box->setValue(int(value));
        editor = box;
    }
    // The box has no parent to delete it, so the pointer takes it over here, before the first
    // check that could leave the function early.
    owner.reset(editor);
    // Has to come after the value, prefix and base are set, since each of them rewrites the text
    // and with it the cursor.
    innerEdit(editor)->setCursorPosition(cursor);
    sendKey(editor, Qt::Key(key));
    // The static casts rely on "wide" having chosen the class above. The results meet in 64 bits
    // because the wide values don't fit an int.
    const qint64 result = wide ? static_cast<WideDigitSpinBox *>(editor)->value()
                               : static_cast<DigitSpinBox *>(editor)->value();
    QCOMPARE(result, fetched<qint64>("expected"));
    QCOMPARE(innerEdit(editor)->cursorPosition(), fetched<int>("expectedCursor"));
    // Qt's own stepping tends to leave the number selected. A selection here would hide the
    // cursor's digit, and the next typed digit would replace the whole number.
    QVERIFY(!innerEdit(editor)->hasSelectedText());
}

// With the whole int range allowed, value plus steps can pass the end of the type: the maximum
// less 1, plus 10, does not fit an int. The sum has to be held at the limit without first
// overflowing.
void TestCards::stepByStaysInRange()
{
    DigitSpinBox box;
    box.setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    box.setSingleStep(10); // not applied: the step count is the step
    box.setValue(100);
    box.stepBy(1);
    // 101 and not 110: stepBy takes its argument as the amount, because an arrow on the tens digit
    // already asks for 10.
    QCOMPARE(box.value(), 101);
    box.setValue(std::numeric_limits<int>::max() - 1);
    box.stepBy(10);
    QCOMPARE(box.value(), std::numeric_limits<int>::max());
    box.setValue(std::numeric_limits<int>::min() + 2);
    box.stepBy(-5);
    QCOMPARE(box.value(), std::numeric_limits<int>::min());
}

// The numeric editors start at 42, so "42" in the last column means the text was refused and the
// old value kept. That includes "1.23457e+06", which is a number but not written as an integer.
void TestCards::editorValues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("spin exact") << "spin" << "1234567" << "1234567";
    QTest::newRow("spin keeps value on junk") << "spin" << "abc" << "42";
    QTest::newRow("spin keeps value on exponent form") << "spin" << "1.23457e+06" << "42";
    QTest::newRow("wide above 0x80000000") << "wide" << "4294967280" << "4294967280";
    QTest::newRow("wide keeps value on junk") << "wide" << "x" << "42";
    QTest::newRow("double") << "double" << "1.5" << "1.5";
    QTest::newRow("double keeps value on junk") << "double" << "-" << "42";
    QTest::newRow("combo by code") << "combo" << "2" << "Auto";
    // Entries are also found by their text without regard to case: "on" chooses "On".
    QTest::newRow("combo by text") << "combo" << "on" << "On";
    // No entry for it: the code itself, with no entry chosen that could be written.
    QTest::newRow("combo unknown code") << "combo" << "7" << "(7)";
    QTest::newRow("combo unknown text") << "combo" << "zzz" << "(zzz)";
    QTest::newRow("switch code 1 on") << "switch1" << "1" << "1";
    QTest::newRow("switch code 1 off") << "switch1" << "0" << "0";
    // For "switch0" code 0 means on, so the register value 0 puts the slider at 1 and the value 1
    // puts it at 0.
    QTest::newRow("inverted switch 0 on") << "switch0" << "0" << "1";
    QTest::newRow("inverted switch 1 off") << "switch0" << "1" << "0";
    QTest::newRow("switch junk unchanged") << "switch1" << "x" << "0";
    QTest::newRow("line edit") << "line" << "<b>x</b>" << "<b>x</b>";
    QTest::newRow("clearable") << "clearable" << "abc" << "abc";
}

void TestCards::editorValues()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QWidget parent;
    QWidget *editor = nullptr;
    // The editors have no common way to read a value, so each branch supplies its own reader next
    // to its own change counter.
    std::function<QString()> shown;
    int changes = 0;
    if (kind == QLatin1String("spin")) {
        auto *spin = new DigitSpinBox(&parent);
        spin->setRange(0, 100000000);
        spin->setValue(42);
        QObject::connect(spin, &QSpinBox::valueChanged, &parent, [&] { ++changes; });
        shown = [spin] { return QString::number(spin->value()); };
        editor = spin;
    } else if (kind == QLatin1String("wide")) {
        auto *spin = new WideDigitSpinBox(&parent);
        spin->setRange(0, 0xFFFFFFFFll);
        spin->setValue(42);
        QObject::connect(spin, &WideSpinBox::valueChanged, &parent, [&] { ++changes; });
        shown = [spin] { return QString::number(spin->value()); };
        editor = spin;
    } else if (kind == QLatin1String("double")) {
        auto *spin = new DigitDoubleSpinBox(&parent);
        spin->setDecimals(6);
        spin->setValue(42);
        shown = [spin] { return QString::number(spin->value()); };
        editor = spin;
    } else if (kind == QLatin1String("combo")) {
        auto *combo = new QComboBox(&parent);
        combo->addItem("Off", 0);
        combo->addItem("On", 1);
        combo->addItem("Auto", 2);
        QObject::connect(combo, &QComboBox::currentIndexChanged, &parent, [&] { ++changes; });
        shown = [combo] {
            return combo->currentIndex() < 0 ? '(' + combo->placeholderText() + ')'
                                             : combo->currentText();
        };
        editor = combo;
    } else if (kind.startsWith(QLatin1String("switch"))) {
        auto *slider = new ToggleSlider(&parent);
        slider->setProperty("trueIsCode1", kind == QLatin1String("switch1"));
        QObject::connect(slider, &ToggleSlider::toggled, &parent, [&] { ++changes; });
        shown = [slider] { return QString::number(slider->value()); };
        editor = slider;
    } else if (kind == QLatin1String("line")) {
        auto *edit = new QLineEdit(&parent);
        QObject::connect(edit, &QLineEdit::textChanged, &parent, [&] { ++changes; });
        shown = [edit] { return edit->text(); };
        editor = edit;
    } else {
        auto *clearable = new ClearableEditor(&parent);
        QObject::connect(clearable->lineEdit(), &QLineEdit::textChanged, &parent,
                         [&] { ++changes; });
        shown = [clearable] { return clearable->lineEdit()->text(); };
        editor = clearable;
    }
    // From here on only signals caused by setEditorValue are counted, not those from setting the
    // editor up.
    changes = 0;
    UiBox::setEditorValue(editor, text);
    QCOMPARE(shown(), fetched<QString>("shown"));
    // Shown values are not edits: no signal leaves the editor.
    QCOMPARE(changes, 0);
    // Signals must be let through again afterwards. If the block stayed, the user's later edits
    // would go unnoticed and nothing would be written.
    QVERIFY(!editor->signalsBlocked());
}

void TestCards::enterWithoutChangeWritesNothing_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("property");
    QTest::addColumn<quint32>("reported");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<quint32>("written");
    QTest::newRow("int 16 negative") << "INT" << "SIZE16" << 0xFFFDu << "-4" << 0xFFFCu;
    QTest::newRow("int 32 negative") << "INT" << "SIZE32" << 0xFFFFFFFDu << "-4" << 0xFFFFFFFCu;
    QTest::newRow("int 16 positive") << "INT" << "SIZE16" << 3u << "4" << 4u;
    QTest::newRow("uint 16") << "UINT" << "SIZE16" << 65535u << "7" << 7u;
    QTest::newRow("uint 32 upper half") << "UINT" << "SIZE32" << 0x80000001u << "7" << 7u;
    QTest::newRow("fixed point negative") << "Q8.8" << "SIZE16" << 0xFF80u << "1.5" << 0x0180u;
}

// Guards the comparison of the shown value with the register: a shown -3 and the raw 65533 are the
// same state, and treating them as different would send a write each time Return is pressed.
void TestCards::enterWithoutChangeWritesNothing()
{
    QFETCH(quint32, reported);
    auto db = session({reg("X", 0x10, fetched<QString>("format"), fetched<QString>("property"))});
    TestCard card(db.get());
    card.bindRows({def("X", "X")});
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    arrive(*db, 0x10, reported);
    QWidget *editor = card.row("X")->editor;
    QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(writes.count(), 0);
    // A real change still goes out, once, as the register's bits.
    typeInto(editor, fetched<QString>("typed"));
    QCOMPARE(writes.count(), 1);
    // The second argument of writeData is the raw value, so a negative number is compared here as
    // its bit pattern.
    QCOMPARE(writes.first().at(1).toUInt(), fetched<quint32>("written"));
}

// Crosses kinds of editor, ways to end up without a change, and confirming keys. Signed stepping
// kinds get six actions, unsigned ones five and the line edit four: (3 * 6 + 3 * 5 + 4) * 3 = 111
// rows.
void TestCards::onlyAChangedTextIsWritten_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("property");
    QTest::addColumn<quint32>("reported");
    // Arrives during the edit.
    QTest::addColumn<quint32>("newer");
    // What the user does before confirming (EditorActions::act).
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("key");
    struct Kind
    {
        const char *name;
        const char *format;
        const char *property;
        quint32 reported;
        quint32 newer;
        // Only a signed editor accepts a lone sign as a half-typed text, so "sign only" is left
        // out for the others.
        bool signedValue;
        // A line edit has no arrow steps, so "stepped back" has no meaning for it.
        bool steps;
    };
    const Kind kinds[] = {
        {"int 16", "INT", "SIZE16", 0xFFFDu, 0xFFF0u, true, true},
        {"int 32", "INT", "SIZE32", 0xFFFFFFFDu, 0xFFFFFFF0u, true, true},
        {"uint 32 upper half", "UINT", "SIZE32", 0x80000001u, 0x80000010u, false, true},
        {"hex 16", "HEX", "SIZE16", 0x1F0u, 0x2A0u, false, true},
        {"hex 32", "HEX", "SIZE32", 0x80000001u, 0x80000010u, false, true},
        {"fixed point", "Q8.8", "SIZE16", 0xFF80u, 0x0180u, true, true},
        {"line edit", "float", "SIZE16", 1234u, 1300u, false, false},
    };
    for (const Kind &k : kinds) {
        for (const char *action :
             {"typed and erased", "all erased", "sign only", "undone", "stepped back", "retyped"}) {
            if ((!k.signedValue && action == QLatin1String("sign only")) ||
                (!k.steps && action == QLatin1String("stepped back")))
                continue;
            for (const char *key : {"Return", "Enter", "Tab"}) {
                QTest::addRow("%s, %s, %s", k.name, action, key)
                    << k.format << k.property << k.reported << k.newer << action << key;
            }
        }
    }
}

// Confirmed with Return, the keypad's Enter or Tab, an empty or half-typed text writes nothing,
// and neither does a text standing for the value shown as the edit began (typed again, undone
// back to it, stepped away and back), while the node has moved on meanwhile: the editor shows the
// node's newest value.
void TestCards::onlyAChangedTextIsWritten()
{
    QFETCH(quint32, reported);
    QFETCH(quint32, newer);
    QFETCH(QString, action);
    QFETCH(QString, key);
    auto db = session({reg("X", 0x10, fetched<QString>("format"), fetched<QString>("property"))});
    TestCard card(db.get());
    card.bindRows({def("X", "X")});
    // Gives Tab a place to go. It is made after the rows and so follows the editor in the tab
    // order.
    auto *elsewhere = new QLineEdit(&card);
    card.show();
    // Focus is only given in an active window; an exposed one is not enough for the focus checks
    // below.
    QVERIFY(QTest::qWaitForWindowActive(&card));
    QWidget *editor = card.row("X")->editor;
    QLineEdit *field = EditorActions::textFieldOf(editor);
    QVERIFY(field);
    // The newer value is shown once just to learn its text in this editor, then the reported one
    // is put back. The two texts must differ, or the comparison at the end could not tell which
    // value is shown.
    arrive(*db, 0x10, newer);
    const QString newerText = field->text();
    arrive(*db, 0x10, reported);
    QVERIFY(field->text() != newerText);
    QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    EditorActions::act(editor, editor, action, QStringLiteral("12"));
    // A failed check inside a helper only leaves the helper. Without this test the function would
    // carry on with an editor in the wrong state and report misleading errors.
    if (QTest::currentTestFailed())
        return;
    // Comes in the middle of the edit, so it has to wait. Confirming then shows it, as the field's
    // text is compared with newerText right after.
    arrive(*db, 0x10, newer);
    EditorActions::confirm(editor, key);
    QCOMPARE(writes.count(), 0);
    QCOMPARE(field->text(), newerText);
    if (key == QLatin1String("Tab"))
        QVERIFY(elsewhere->hasFocus());
    // The value shown typed again is seen as confirmed; an empty or half-typed text is not.
    if (action == QLatin1String("retyped"))
        QVERIFY(editor->property("pendingWrite").toBool());
    else if (action.contains(QLatin1String("erased")) || action == QLatin1String("sign only"))
        QVERIFY(!editor->property("pendingWrite").toBool());
}

// The node's values arrive while the editor has the focus: without an edit the editor follows
// them and leaving it writes nothing; while the user types they wait, and what was typed is
// written; a value wider than the editor's range is shown as it is.
void TestCards::nodeValuesWhileFocused_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("enumTexts");
    QTest::addColumn<QList<quint32>>("arriving");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<quint32>("written");
    // Values one apart, so an editor that stopped following the node would show 100 or 101 instead
    // of 102.
    const QList<quint32> moving = {100, 101, 102};
    QTest::newRow("uint 16") << "UINT" << "SIZE16" << "" << moving << "102" << "7" << 7u;
    QTest::newRow("uint 32") << "UINT" << "SIZE32" << "" << moving << "102" << "7" << 7u;
    QTest::newRow("int 16") << "INT" << "SIZE16" << "" << moving << "102" << "-7" << 0xFFF9u;
    QTest::newRow("fixed point") << "Q8.8" << "SIZE16" << "" << QList<quint32>{0x100, 0x180}
                                 << "1.5" << "2.25" << 0x240u;
    // 72794 is above the 65535 a 16-bit editor allows. It has to be shown as it is: clamped to
    // 65535, the editor would hold a value the node never reported and could write it on leaving.
    QTest::newRow("beyond a 16-bit editor")
        << "UINT" << "SIZE16" << "" << QList<quint32>{72793, 72794} << "72794" << "9" << 9u;
    // Code 7 has no entry, so the combo shows it as a placeholder. "typed" is empty because there
    // is no text to type into a combo, and the test ends early.
    QTest::newRow("enum code without text")
        << "UINT" << "SIZE16" << "0:Off,1:On,2:Auto" << QList<quint32>{1, 7} << "(7)" << "" << 0u;
}

// Visits the editor twice without an edit, leaving it once through setFocus and once through Tab,
// before the part where the user types.
void TestCards::nodeValuesWhileFocused()
{
    QFETCH(QString, enumTexts);
    QFETCH(QList<quint32>, arriving);
    QFETCH(QString, typed);
    Reg r = reg("X", 0x10, fetched<QString>("format"), fetched<QString>("property"),
                enumTexts.isEmpty() ? QString() : enumOpt("X", enumTexts));
    auto db = session({r});
    TestCard card(db.get());
    card.bindRows({def("X", "X")});
    auto *elsewhere = new QLineEdit(&card);
    card.show();
    QVERIFY(QTest::qWaitForWindowActive(&card));
    QWidget *editor = card.row("X")->editor;
    const auto shown = [editor] { return shownValue(editor); };
    QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
    arrive(*db, 0x10, arriving.first());
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    for (quint32 value : arriving)
        arrive(*db, 0x10, value);
    // The editor has the focus but was not changed, so it must have followed to the last value.
    QCOMPARE(shown(), fetched<QString>("shown"));
    elsewhere->setFocus();
    QTRY_VERIFY(elsewhere->hasFocus());
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(shown(), fetched<QString>("shown"));
    // Counts for both ways of leaving. A write here would send back a value that was only
    // displayed.
    QCOMPARE(writes.count(), 0);
    if (typed.isEmpty())
        return;

    // Typed while the node's values go on arriving: they wait, and what was typed is written.
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    // Selects everything so that the typed text replaces the number instead of being inserted into
    // it.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, typed);
    // Arrives between typing and Return. If it were shown, it would wipe out the typed text and
    // Return would confirm the node's own value.
    arrive(*db, 0x10, arriving.first());
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(writes.count(), 1);
    QCOMPARE(writes.first().at(1).toUInt(), fetched<quint32>("written"));
    QTest::keyClick(editor, Qt::Key_Tab);
    // Return has ended the edit, so leaving the field afterwards must not send the same value a
    // second time.
    QCOMPARE(writes.count(), 1);
}

// Clicked into, an editor goes on following the node: all of it selected stays all of it, so
// that typing replaces the newest value, and the cursor stays on its digit counted from the end,
// so that an arrow steps that digit of the newest value. From the user's first change on, the
// node's values wait, and Return writes what the user made.
void TestCards::followsUntilTheFirstChange_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("property");
    QTest::addColumn<quint32>("first");
    // Arrives while all of the text is selected; a value of another length.
    QTest::addColumn<quint32>("longer");
    QTest::addColumn<QString>("longerShown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<quint32>("typedRaw");
    // The cursor this many characters before the end, then this value arrives, then Up.
    QTest::addColumn<int>("fromEnd");
    QTest::addColumn<quint32>("grown");
    // "stepped" is "grown" moved by one step of the cursor's digit. One character from the end is
    // the tens digit: 1000 + 10 = 1010, and -1000 + 10 = -990. In fixed point seven characters
    // from the end of "10.500000" is behind the units: 10.5 + 1 = 11.5, which is 0xB80.
    QTest::addColumn<quint32>("stepped");
    QTest::newRow("uint 16") << "UINT" << "SIZE16" << 999u << 12345u << "12345" << "7" << 7u
                             << 1 << 1000u << 1010u;
    QTest::newRow("uint 32") << "UINT" << "SIZE32" << 999u << 12345u << "12345" << "7" << 7u
                             << 1 << 1000u << 1010u;
    QTest::newRow("int 32") << "INT" << "SIZE32" << quint32(-999) << quint32(-12345) << "-12345"
                            << "-7" << quint32(-7) << 1 << quint32(-1000) << quint32(-990);
    // "1.500000": before the point; "10.500000": still before it, on the units.
    QTest::newRow("fixed point") << "Q8.8" << "SIZE16" << 0x180u << 0xA80u << "10.5" << "2.25"
                                 << 0x240u << 7 << 0xA80u << 0xB80u;
}

// One long session in three parts that build on each other: replace a selected text, step a digit
// after the text grew, and step away and back. The write count runs on through all of them.
void TestCards::followsUntilTheFirstChange()
{
    QFETCH(quint32, first);
    QFETCH(quint32, longer);
    QFETCH(QString, typed);
    QFETCH(int, fromEnd);
    QFETCH(quint32, grown);
    auto db = session({reg("X", 0x10, fetched<QString>("format"), fetched<QString>("property"))});
    TestCard card(db.get());
    card.bindRows({def("X", "X")});
    card.show();
    QVERIFY(QTest::qWaitForWindowActive(&card));
    QWidget *editor = card.row("X")->editor;
    QLineEdit *field = innerEdit(editor);
    QVERIFY(field);
    const auto shown = [editor] { return shownValue(editor); };
    QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
    arrive(*db, 0x10, first);
    // Kept for the very end, where the editor has to show this value again.
    const QString firstShown = shown();
    // Clicked into, then a click on the card's title: the focus stays in the editor.
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QTRY_VERIFY(editor->hasFocus());
    QTest::mouseClick(card.header, Qt::LeftButton, {}, card.header->rect().center());
    // A click on the title does not take the focus, so the editor counts as in use although the
    // user seems to have left it.
    QVERIFY(editor->hasFocus());

    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    arrive(*db, 0x10, longer);
    QCOMPARE(shown(), fetched<QString>("longerShown"));
    QVERIFY(field->hasSelectedText());
    // The longer number must be selected whole. If the selection kept its old length, typing would
    // leave the extra digits behind the typed ones.
    QCOMPARE(field->selectedText(), field->text());
    QTest::keyClicks(editor, typed);
    arrive(*db, 0x10, first);
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(writes.count(), 1);
    QCOMPARE(writes.last().at(1).toUInt(), fetched<quint32>("typedRaw"));

    // The edit is over: the node's values show again, and the cursor keeps its digit.
    arrive(*db, 0x10, first);
    QTest::keyClick(editor, Qt::Key_End);
    for (int i = 0; i < fromEnd; ++i)
        QTest::keyClick(editor, Qt::Key_Left);
    arrive(*db, 0x10, grown);
    // The distance to the end is kept, not the position: in "999" the cursor is at 2, and after
    // "1000" arrives it is at 3, behind the tens digit both times.
    QCOMPARE(field->cursorPosition(), field->text().size() - fromEnd);
    QTest::keyClick(editor, Qt::Key_Up);
    const QString made = shown();
    arrive(*db, 0x10, first);
    // The step was the first change, so the value arriving after it must not replace what the user
    // made.
    QCOMPARE(shown(), made);
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(writes.count(), 2);
    QCOMPARE(writes.last().at(1).toUInt(), fetched<quint32>("stepped"));

    // Stepped up and back down: the node's values wait meanwhile, but the value the user came
    // back to is the one shown as the edit began, no change: Return writes nothing (it would set
    // the node back to a value it has left) and the node's newest value shows.
    arrive(*db, 0x10, grown);
    const QString beforeSteps = field->text();
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_Up);
    // Makes sure the step up took effect; otherwise the return to the old text below would prove
    // nothing.
    QVERIFY(field->text() != beforeSteps);
    QTest::keyClick(editor, Qt::Key_Down);
    QCOMPARE(field->text(), beforeSteps);
    arrive(*db, 0x10, first);
    QCOMPARE(field->text(), beforeSteps);
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(writes.count(), 2);
    // With the edit dropped, the value that had to wait is shown, not the one the user had stepped
    // back to.
    QCOMPARE(shown(), firstShown);
}

// Builds one card with a row of each kind and checks in turn which rows exist, their tool tips,
// the columns, values, warnings, appending, rebuilding, a reloaded register list and a card
// without a model.
void TestCards::configRows()
{
    auto db = session({reg("Gain", 0x10, "UINT", "SIZE16"),
                       reg("Mode", 0x11, "UINT", "SIZE16", enumOpt("Mode", "0:Off,1:On,2:Auto")),
                       reg("Enable", 0x12, "UINT", "SIZE16",
                           enumOpt("Enable", "0:Disabled,1:Enabled")),
                       reg("State", 0x13, "UINT", "SIZE16 RO", enumOpt("State", "0:Idle,1:Running")),
                       reg("Label <i>x</i>", 0x14, "UINT", "SIZE16"),
                       reg("Flags", 0x15, "UINT", "SIZE16", "Run-1[0:Off,1:On] Level-6[]")});
    TestCard card(db.get());
    card.resize(500, 400);
    card.show();
    auto *keep = new QLabel(QStringLiteral("keep"), card.configContainer);
    card.configContainer->layout()->addWidget(keep);

    UiBox::ConfigBindOps ops;
    // The hook gets the row's key in lower case. Returning null leaves the choice to the usual
    // editor factory, so only "counters" is replaced.
    ops.makeEditor = [](const QString &lower, const VarTreeNode *, VarTreeModel *,
                        QWidget *row) -> QWidget * {
        return lower == QLatin1String("counters") ? new ClearableEditor(row) : nullptr;
    };
    // Neither "Missing" nor "Counters" has a register. "Counters" still gets a row because the
    // hook makes an editor for it. The 10 given to Gain becomes its single step.
    card.bindRows({def("Gain", "Gain", 10), def("Mode", "Mode"), def("Enable", "Enable"),
                   def("State", "State"), def("Missing", "Missing"),
                   def("Counters", "Counters"), def("Label", "Label <i>x</i>"),
                   def("Level", "Level"), def("Run", "Run")},
                  ops);

    // The missing register without an editor of the card's own gets no row.
    QStringList keys;
    for (ConfigItemRow *row : std::as_const(card.rows))
        keys << row->property("cfgKey").toString();
    // The key of a row is the register name, not the label: the row labelled "Label" is found
    // under the name with the markup in it.
    QCOMPARE(keys, QStringList({"Gain", "Mode", "Enable", "State", "Counters", "Label <i>x</i>",
                                "Level", "Run"}));
    // Rows go after the widgets already in the container.
    auto *layout = static_cast<QVBoxLayout *>(card.configContainer->layout());
    QCOMPARE(layout->indexOf(keep), 0);
    QCOMPARE(layout->indexOf(card.rows.first()), 1);

    QCOMPARE(card.row("Gain")->editor->metaObject()->className(), "DigitSpinBox");
    QCOMPARE(qobject_cast<QSpinBox *>(card.row("Gain")->editor)->singleStep(), 10);
    QCOMPARE(card.row("Enable")->editor->metaObject()->className(), "ToggleSlider");
    QVERIFY(card.row("Enable")->stretchInserted);
    QCOMPARE(card.row("Counters")->editor->metaObject()->className(), "ClearableEditor");
    QVERIFY(card.row("Counters")->editor->minimumWidth() >= 90);

    // Tool tips: register name, address and bits, as plain text.
    const QString labelTip = card.row("Label <i>x</i>")->toolTip();
    QVERIFY2(labelTip.contains(QStringLiteral("Label &lt;i&gt;x&lt;/i&gt;")), qPrintable(labelTip));
    QCOMPARE(card.row("Label <i>x</i>")->keyLabel->textFormat(), Qt::PlainText);
    QCOMPARE(UiBox::registerToolTip(node(*db, "Gain")), QStringLiteral("Gain\nAddress: 0x10"));
    // Level has mask 6, binary 110, so its bits are 2 down to 1. Run has mask 1 and gets the
    // singular "Bit: 0". Both name the register they are part of.
    QCOMPARE(UiBox::registerToolTip(node(*db, "Level")),
             QStringLiteral("Flags\nAddress: 0x15\nBits: 2:1"));
    QCOMPARE(UiBox::registerToolTip(node(*db, "Run")), QStringLiteral("Flags\nAddress: 0x15\nBit: 0"));
    QCOMPARE(UiBox::registerToolTip(nullptr), QString());
    QVERIFY(card.row("Gain")->editor->toolTip().contains(QStringLiteral("Address: 0x10")));
    // The row has no register behind it, so there is no address to show.
    QVERIFY(card.row("Counters")->toolTip().isEmpty());

    // Columns: one key width of at least 70, one editor width, editors right-aligned.
    const int keyWidth = card.rows.first()->keyLabel->maximumWidth();
    QVERIFY(keyWidth >= 70);
    const int editorWidth = card.row("Gain")->fixedEditorWidth;
    QVERIFY(editorWidth > 6);
    for (ConfigItemRow *row : std::as_const(card.rows)) {
        QCOMPARE(row->keyLabel->minimumWidth(), keyWidth);
        QCOMPARE(row->keyLabel->maximumWidth(), keyWidth);
        QCOMPARE(row->fixedEditorWidth, editorWidth);
        QVERIFY(row->stretchInserted);
        // A switch keeps its own width. The stretch in the row moves it to the right edge like the
        // wider editors.
        if (!qobject_cast<ToggleSlider *>(row->editor))
            QCOMPARE(row->editor->maximumWidth(), editorWidth);
    }
    QCOMPARE(UiBox::editorColumnWidth(card.rows, 6), editorWidth);
    // The key column is the widest label plus 4, but at least 70: a width of 60 gives 70, a width
    // of 90 gives 94.
    QCOMPARE(keyWidth, std::max(70, UiBox::keyColumnWidth(card.rows, 2, 2) + 4));

    // Values from the node reach the editors; a read-only enum shows its text or "-".
    arrive(*db, 0x10, 1234);
    QCOMPARE(qobject_cast<QSpinBox *>(card.row("Gain")->editor)->value(), 1234);
    arrive(*db, 0x11, 2);
    QCOMPARE(qobject_cast<QComboBox *>(card.row("Mode")->editor)->currentText(),
             QStringLiteral("Auto"));
    auto *state = qobject_cast<QLineEdit *>(card.row("State")->editor);
    arrive(*db, 0x13, 1);
    QCOMPARE(state->text(), QStringLiteral("Running"));
    arrive(*db, 0x13, 9);
    // A locked field has no placeholder entry for an unknown code and shows "-", where a combo
    // would show the code itself.
    QCOMPARE(state->text(), QStringLiteral("-"));

    // Warnings: the sign once, the text on the row and the switch.
    card.setRowWarning(QStringLiteral("enable"), QStringLiteral("Turns the <b>output</b> on"));
    card.setRowWarning(QStringLiteral("ENABLE"), QStringLiteral("Turns the <b>output</b> on"));
    card.setRowWarning(QStringLiteral("nothing"), QStringLiteral("x"));
    ConfigItemRow *enable = card.row("Enable");
    // The second call used other letter case and must find the same row without adding a second
    // sign. The name "nothing" matches no row and changes nothing.
    QCOMPARE(enable->keyLabel->text(), QString(QChar(0x26A0)) + QStringLiteral(" Enable"));
    QCOMPARE(enable->keyLabel->property("warn").toBool(), true);
    // The switch keeps the text as given, because the confirmation box shows it as plain text. The
    // tool tip is rich text, so there the tags are escaped.
    QCOMPARE(enable->editor->property("warnOnEnable").toString(),
             QStringLiteral("Turns the <b>output</b> on"));
    QVERIFY(enable->toolTip().contains(QStringLiteral("&lt;b&gt;")));

    // Without rebuild: appended after the others, not realigned.
    card.bindRows({def("Extra", "Gain")}, {}, -1, false);
    QCOMPARE(card.rows.size(), 9);
    // Eight rows stand behind the "keep" label at index 0, so the appended ninth row has index 9.
    QCOMPARE(layout->indexOf(card.rows.last()), 9);
    // Still the row's own width of 50; with a rebuild it would have been widened to the shared
    // column of at least 70.
    QCOMPARE(card.rows.last()->keyLabel->maximumWidth(), 50);

    // A rebuild replaces the rows; clearRows removes them.
    card.bindRows({def("Gain", "Gain")});
    QCOMPARE(card.rows.size(), 1);
    card.clearRows();
    QVERIFY(card.rows.isEmpty());
    // Rows are removed with a deferred delete, which needs an event loop to run. Sending those
    // events by hand makes the rows disappear before they are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(card.configContainer->findChildren<ConfigItemRow *>().size(), 0);

    // A reloaded Reglist: the card holds the new model, not the deleted one.
    reload(*db, {reg("Gain", 0x10, "UINT", "SIZE16")});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The card must have switched to the new model by itself; rows bound to the deleted one could
    // not be built again below.
    QCOMPARE(card.model.data(), db->model.data());
    card.bindRows({def("Gain", "Gain")});
    QCOMPARE(card.rows.size(), 1);

    // Without a model nothing is built.
    TestCard offline(nullptr);
    offline.bindRows({def("Gain", "Gain")});
    QVERIFY(offline.rows.isEmpty());
}

// Covers rows whose register depends on the card's index and rows addressed by address and mask
// instead of by name.
void TestCards::rowsBySpecAndIndex()
{
    auto db = session({reg("Gain A0", 0x10), reg("Gain A1", 0x11),
                       reg("Flags", 0x15, "UINT", "SIZE16", "Run-1[0:Off,1:On] Level-6[]")});
    TestCard card(db.get());
    ConfigDef perIndex = def("Gain", "Gain");
    perIndex.perIndexNames = QStringList{"Gain A0", "Gain A1"};
    ConfigDef byMask;
    byMask.label = QStringLiteral("Level");
    byMask.registerName = QStringLiteral("Level");
    byMask.address = 0x15;
    byMask.mask = 6;
    UiBox::ConfigBindOps ops;
    QStringList specNames;
    // Gets the spec prepared for a row and returns the one to bind. Here it turns a name into
    // address 0x15 with mask 6, the Level bits of Flags.
    ops.makeSpec = [&](ModelBinder::Spec spec, int index, const QString &name) {
        specNames << QStringLiteral("%1@%2").arg(name).arg(index);
        spec.kind = ModelBinder::AddressMask;
        spec.address = 0x15;
        spec.mask = 6;
        return spec;
    };
    card.bindRows({perIndex, byMask}, ops, 1);
    // The hook was called for Level alone. The row with names per index has already been settled
    // by the index and does not pass through it.
    QCOMPARE(specNames, QStringList{"Level@1"});
    QCOMPARE(card.rows.size(), 2);
    // Index 1 picks the second name. A row bound by address gets a key made of the address in four
    // hex digits and the mask.
    QCOMPARE(card.binder()->allBindings().at(0).key, QStringLiteral("Gain A1"));
    QCOMPARE(card.binder()->allBindings().at(1).key, QStringLiteral("0x0015/6"));
    QVERIFY(card.rows.at(1)->toolTip().contains(QStringLiteral("Bits: 2:1")));

    // An index past the names takes the first.
    card.resetBinder();
    card.bindRows({perIndex}, {}, 7);
    QCOMPARE(card.binder()->allBindings().at(0).key, QStringLiteral("Gain A0"));
}

// Checks that a switch position is turned into the register's code in both directions, for a
// normal and for an inverted pair of texts.
void TestCards::switchWrites()
{
    auto db = session({reg("Enable", 0x12, "UINT", "SIZE16", enumOpt("Enable", "0:Disabled,1:Enabled")),
                       reg("Power", 0x13, "UINT", "SIZE16", enumOpt("Power", "0:ON,1:OFF"))});
    arrive(*db, 0x12, 0);
    arrive(*db, 0x13, 1);
    TestCard card(db.get());
    card.bindRows({def("Enable", "Enable"), def("Power", "Power")});
    // Both values arrived before the card existed, so the editors have to be filled from the model
    // once.
    card.binder()->refreshAll();
    QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
    auto *enable = qobject_cast<ToggleSlider *>(card.row("Enable")->editor);
    auto *power = qobject_cast<ToggleSlider *>(card.row("Power")->editor);
    QCOMPARE(enable->value(), 0);
    QCOMPARE(power->value(), 0); // holds 1 = OFF
    enable->setOn(true);
    power->setOn(true);
    power->setOn(false);
    // One write for each of the three moves, in their order, and none for the refresh above.
    QCOMPARE(writes.size(), 3);
    QCOMPARE(writes.at(0).at(1).toUInt(), 1u);
    QCOMPARE(writes.at(1).at(1).toUInt(), 0u); // ON is code 0
    QCOMPARE(writes.at(2).at(1).toUInt(), 1u);
}

void TestCards::switchConfirmation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("position");
    // The answer is the button's text with its shortcut mark, hence the "&" in "&Yes" below. After
    // Cancel the switch stays off and nothing is written.
    QTest::newRow("cancel") << "Cancel" << 0 << 0;
    QTest::newRow("yes") << "&Yes" << 1 << 1;
}

void TestCards::switchConfirmation()
{
    QFETCH(QString, answer);
    auto db = session({reg("Enable", 0x12, "UINT", "SIZE16",
                           enumOpt("Enable", "0:Disabled,1:Enabled"))});
    arrive(*db, 0x12, 0);
    TestCard card(db.get());
    card.bindRows({def("Enable", "Enable")});
    card.setRowWarning(QStringLiteral("Enable"), QStringLiteral("Really <b>enable</b>?"));
    QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
    // Has to exist before the switch is moved, since it answers the box that the move brings up.
    DialogDriver driver;
    driver.answer = answer;
    auto *slider = qobject_cast<ToggleSlider *>(card.row("Enable")->editor);
    // The warning on the row turns this into a question: the switch goes back to off, and the
    // write waits for the answer.
    slider->setOn(true);
    // Off until answered.
    QCOMPARE(slider->value(), 0);
    QTRY_COMPARE(driver.boxes.size(), 1);
    // The box must be closed as well as seen, because the answer takes effect only after it
    // closes.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(driver.boxes.first().title, QStringLiteral("Confirm"));
    QCOMPARE(driver.boxes.first().text, QStringLiteral("Really <b>enable</b>?"));
    QCOMPARE(driver.boxes.first().textFormat, Qt::PlainText);
    // Pressing Return without reading the box must not switch anything on.
    QCOMPARE(driver.boxes.first().defaultButton, QStringLiteral("Cancel"));
    QCOMPARE(writes.size(), fetched<int>("writes"));
    QCOMPARE(slider->value(), fetched<int>("position"));
    // Switching off never asks.
    if (slider->value() == 1) {
        slider->setOn(false);
        QCOMPARE(driver.boxes.size(), 1);
        // The confirmed switch-on and this switch-off; the number of boxes stays at one.
        QCOMPARE(writes.size(), 2);
        QCOMPARE(writes.last().at(1).toUInt(), 0u);
    }
}

void TestCards::cardGoneWhileConfirming()
{
    auto db = session({reg("Enable", 0x12, "UINT", "SIZE16",
                           enumOpt("Enable", "0:Disabled,1:Enabled"))});
    arrive(*db, 0x12, 0);
    // On the heap, because the card is deleted in the middle of the test. A card on the stack
    // would be destroyed twice.
    auto *card = new TestCard(db.get());
    card->bindRows({def("Enable", "Enable")});
    card->setRowWarning(QStringLiteral("Enable"), QStringLiteral("Sure?"));
    QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
    DialogDriver driver;
    // Answered with yes on purpose: even an agreement must not write once the card is gone. With
    // Cancel the missing write would prove nothing.
    driver.answer = QStringLiteral("&Yes");
    // Becomes null when the card is deleted, which makes it usable both for the delete in the
    // callback and for the check afterwards.
    QPointer<TestCard> guard(card);
    // The node goes away while the box is open: its page, and the card, are deleted.
    driver.onBox = [&](const DialogDriver::Box &) { delete guard.data(); };
    qobject_cast<ToggleSlider *>(card->row("Enable")->editor)->setOn(true);
    QTRY_VERIFY(!guard);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // The box was shown, so the missing write below comes from the deleted card and not from a
    // question that was never asked.
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(writes.size(), 0);
}

// TestCards is declared in a source file and not in a header, so the moc output has to be included
// below, after the class, for its meta-object to be built.
QUAYSIGHT_TEST_MAIN(TestCards)
#include "tst_cards.moc"

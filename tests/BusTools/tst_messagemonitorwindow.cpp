/*
 * Builds a monitor window per test, feeds it made-up bus messages and checks what its table, count
 * label, filter popups and clipboard show. Messages enter through addIncoming and addOutgoing,
 * wait in a capped queue, and reach the model in batches when a timer or a direct flush call moves
 * them; the filter proxy then decides which rows the table shows. The tests reach the parts
 * through the widget tree, so button texts, popup labels and the ending of the count label are
 * part of what they rely on. Queued rows are not in the model yet, so a test flushes or waits
 * before it looks at rows.
 */
#include "FilterHeaderView.h"
#include "HeaderFilterPopup.h"
#include "MessageMonitorFilterProxy.h"
#include "MessageMonitorModel.h"
#include "MessageMonitorWindow.h"
#include "MonitorTestKit.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest/QtTest>

#include <algorithm>

using namespace MonitorTestKit;

namespace {

// The window's parts, found the way a user sees them.
struct Monitor
{
    // Owns the window through Qt parenthood, so the pointers below die with this widget and none
    // of them is deleted by hand.
    QWidget parent;
    MessageMonitorWindow *window = nullptr;
    MessageMonitorModel *model = nullptr;
    MessageMonitorFilterProxy *proxy = nullptr;
    FilterHeaderView *header = nullptr;
    QTableView *table = nullptr;
    QLabel *countLabel = nullptr;

    // Looks the parts up once, at construction. A part that is not found stays null, and
    // windowLayout is the test that checks for that.
    Monitor()
    {
        window = new MessageMonitorWindow("USB-1-1-A", "PCAN-USB", &parent);
        model = window->findChild<MessageMonitorModel *>();
        proxy = window->findChild<MessageMonitorFilterProxy *>();
        header = window->findChild<FilterHeaderView *>();
        table = window->findChild<QTableView *>();
        for (QLabel *label : window->findChildren<QLabel *>()) {
            // Recognises the label by its ending while it still reads "0 messages". The pointer is
            // kept because the text changes later, for instance to "3 / 10 messages". If several
            // labels matched, the last one would win.
            if (label->text().endsWith("messages"))
                countLabel = label;
        }
    }

    // Matches the text a button has at this moment and returns null when none fits. A button that
    // renames itself, as Pause does when clicked, is no longer found under its old name.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    // Shown rows' texts of one column, in table order.
    QStringList column(int c) const
    {
        // Reads through the table's own model, which is the filter proxy, so rows hidden by a
        // filter are left out.
        QStringList out;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            out << table->model()->index(r, c).data().toString();
        return out;
    }

    // Use it for columns 1 to 5 and 7: the click dereferences the filter button, and columns 0 and
    // 6 have none.
    HeaderFilterPopup *openPopup(int column) const
    {
        header->filterButton(column)->click();
        const QList<HeaderFilterPopup *> popups = header->findChildren<HeaderFilterPopup *>();
        // Takes the last match, so that a popup opened earlier and still parented to the header is
        // not mistaken for the one just opened.
        return popups.isEmpty() ? nullptr : popups.last();
    }

    // Moves every pending row into the table without waiting for the timer.
    void flushAll() const
    {
        // One flush moves at most 200 rows, hence the loop. It ends only if flush makes progress,
        // so do not call it in a state where the queue is held back.
        while (window->pendingCount() > 0)
            window->flush();
    }
};

QListWidget *listOf(HeaderFilterPopup *popup)
{
    return popup->findChild<QListWidget *>();
}

// Lists the labels whatever their check state, in the popup's order, so comparisons with it also
// check the sorting.
QStringList labelsOf(HeaderFilterPopup *popup)
{
    QStringList out;
    QListWidget *list = listOf(popup);
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// A label that is not in the list changes nothing and raises no failure; the checks that follow
// have to reveal a misspelt one.
void uncheck(HeaderFilterPopup *popup, const QString &label)
{
    QListWidget *list = listOf(popup);
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == label)
            list->item(i)->setCheckState(Qt::Unchecked);
    }
}

} // namespace

// Each test builds its own Monitor, so no rows, filters or pause state carry over from one to the
// next.
class TestMessageMonitorWindow : public QObject
{
    Q_OBJECT

private slots:
    void windowLayout();
    void incomingAndOutgoingRowsReachTheTable();
    void rowsArriveInCappedBatches();
    void rowsArriveEvery150ms();
    void columnFiltersAndCount();
    void clearKeepsFiltersInForce();
    void pauseDropsNewMessagesAndKeepsPending();
    void copyVisibleRowsToClipboard();
    void closingOnlyHides();
};

void TestMessageMonitorWindow::windowLayout()
{
    Monitor m;
    MessageMonitorWindow *w = m.window;
    // A widget with a parent is normally embedded in it. Here it has to be a top-level window and
    // still be owned by the parent.
    QVERIFY(w->isWindow());
    QCOMPARE(w->parentWidget(), &m.parent);
    QCOMPARE(w->windowTitle(), QString("Message Monitor \u2014 PCAN-USB"));
    QCOMPARE(w->interfaceId(), QString("USB-1-1-A"));
    // Closing must not destroy the window, which closingOnlyHides depends on, nor count towards
    // ending the application.
    QVERIFY(!w->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!w->testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(w->minimumSize(), QSize(660, 580));
    // Its first size as far as the screen has room for it (the test screen is smaller).
    const QRect available = w->screen()->availableGeometry();
    QVERIFY(w->width() <= 800 && w->height() <= 900);
    // With 800 pixels of available height, for example, the window must be at least min(900, 740)
    // = 740 high.
    QVERIFY(w->height() >= std::min(900, available.height() - 60));
    QVERIFY(available.contains(w->frameGeometry()));
    QCOMPARE(w->property("helpAnchor").toString(), QString("message-monitor"));
    QVERIFY(w->findChild<QPushButton *>("HelpButton"));
    for (const char *text : {"Clear", "Copy to Clipboard", "Pause", "Reset Filters"})
        QVERIFY2(m.button(text), text);
    QVERIFY(m.button("Pause")->isCheckable());
    QVERIFY(m.countLabel);
    QCOMPARE(m.countLabel->text(), QString("0 messages"));

    QVERIFY(m.table && m.table->horizontalHeader() == m.header);
    QCOMPARE(m.table->model(), m.proxy);
    QCOMPARE(m.proxy->sourceModel(), m.model);
    QVERIFY(m.table->verticalHeader()->isHidden());
    QCOMPARE(m.table->verticalHeader()->defaultSectionSize(), 20);
    QVERIFY(!m.table->isSortingEnabled());
    QCOMPARE(m.table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(m.table->selectionBehavior(), QAbstractItemView::SelectRows);
    // Payload (6) takes the spare width and Cmd (4) can be dragged from a start of 200; the other
    // columns fit their contents.
    QCOMPARE(m.header->sectionResizeMode(6), QHeaderView::Stretch);
    QCOMPARE(m.header->sectionResizeMode(4), QHeaderView::Interactive);
    QCOMPARE(m.header->sectionSize(4), 200);
    for (int c : {0, 1, 2, 3, 5, 7})
        QCOMPARE(m.header->sectionResizeMode(c), QHeaderView::ResizeToContents);
    QList<int> filtered;
    // The header returns null for a column without a filter. Those are Timestamp (0) and Payload
    // (6).
    for (int c = 0; c < 8; ++c) {
        if (m.header->filterButton(c))
            filtered << c;
    }
    QCOMPARE(filtered, (QList<int>{1, 2, 3, 4, 5, 7}));
}

void TestMessageMonitorWindow::incomingAndOutgoingRowsReachTheTable()
{
    Monitor m;
    m.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.window));
    m.window->addIncoming(makeMessage(5, 29, Message::readRegResp, 0xE4, 11, 0x01020304));
    m.window->addOutgoing(makeMessage(29, 5, Message::writeReg, 0x10, 9, 0xBEEF, true));
    QCOMPARE(m.model->rowCount(), 0); // nothing reaches the table before the next flush
    QTRY_COMPARE_WITH_TIMEOUT(m.model->rowCount(), 2, 5000);

    QCOMPARE(m.column(1), (QStringList{"Rx", "Tx"}));
    // Addresses appear as two-digit hex, so node 29 reads 0x1D. The second message goes the other
    // way, which swaps the source and destination columns.
    QCOMPARE(m.column(2), (QStringList{"0x05", "0x1D"}));
    QCOMPARE(m.column(3), (QStringList{"0x1D", "0x05"}));
    QCOMPARE(m.column(4), (QStringList{"0x02  readRegResp", "0x10  writeReg"}));
    QCOMPARE(m.column(5), (QStringList{"0xE4", "0x10"}));
    // Bytes are shown low byte first, and their number is the length minus 7: length 11 gives four
    // bytes, 0x01020304 as "04 03 02 01", and length 9 gives two, 0xBEEF as "EF BE".
    QCOMPARE(m.column(6), (QStringList{"04 03 02 01", "EF BE"}));
    QCOMPARE(m.column(7), (QStringList{"", "\u2713"}));
    QCOMPARE(m.countLabel->text(), QString("2 messages"));
}

void TestMessageMonitorWindow::rowsArriveInCappedBatches()
{
    Monitor m;
    m.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.window));
    // 2001 at once: the oldest pending row is shed.
    for (int i = 0; i <= 2000; ++i)
        m.window->addIncoming(makeMessage(1, 29, 2, 0, 11, quint32(i)));
    // No event loop has run since the first message, so the timer cannot have taken a batch yet
    // and the count is exactly the queue's cap.
    QCOMPARE(m.window->pendingCount(), 2000);
    m.window->flush();
    QCOMPARE(m.model->rowCount(), 200);
    QCOMPARE(m.window->pendingCount(), 1800);
    // Each payload carries its sequence number. Number 0 was the row shed, so the table starts at
    // 1.
    QCOMPARE(m.model->rows().first().payload, QString("01 00 00 00"));

    // The timer drains the rest, 200 at a time.
    QTRY_COMPARE_WITH_TIMEOUT(m.window->pendingCount(), 0, 20000);
    QCOMPARE(m.model->rowCount(), 2000);
    // 0xD0 0x07, low byte first, is 0x07D0 = 2000, the last number sent.
    QCOMPARE(m.model->rows().last().payload, QString("D0 07 00 00"));
    QCOMPARE(m.countLabel->text(), QString("2000 messages"));
    QScrollBar *bar = m.table->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The view has followed the newest row to the bottom while the batches came in.
    QCOMPARE(bar->value(), bar->maximum());

    // A full table drops as many old rows as new ones arrive.
    for (int i = 0; i < 50; ++i)
        m.window->addOutgoing(makeMessage(29, 1, 16, 0, 7));
    m.window->flush();
    QCOMPARE(m.model->rowCount(), 2000);
    // The 50 new rows push out numbers 1 to 50, so the first one left is 51 = 0x33.
    QCOMPARE(m.model->rows().first().payload, QString("33 00 00 00"));
}

void TestMessageMonitorWindow::columnFiltersAndCount()
{
    Monitor m;
    m.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.window));
    // Even steps come from node 1 and odd ones from node 5, giving four and three Rx rows. The
    // three Tx rows below come from node 29.
    for (int i = 0; i < 7; ++i)
        m.window->addIncoming(makeMessage(i % 2 ? 5 : 1, 29, 2, quint8(0x20 + i)));
    for (int i = 0; i < 3; ++i)
        m.window->addOutgoing(makeMessage(29, 5, 16, 0x30, 11, 0, true));
    m.flushAll();
    QCOMPARE(m.countLabel->text(), QString("10 messages"));

    // Offered values follow the rows, ascending, labelled like the cells.
    HeaderFilterPopup *src = m.openPopup(2);
    QCOMPARE(labelsOf(src), (QStringList{"0x01", "0x05", "0x1D"}));
    // The item carries the raw number beside its label, so a choice does not have to be parsed
    // back from text.
    QCOMPARE(listOf(src)->item(1)->data(Qt::UserRole), QVariant(5u));
    src->close();
    HeaderFilterPopup *cmd = m.openPopup(4);
    QCOMPARE(labelsOf(cmd), (QStringList{"0x02  readRegResp", "0x10  writeReg"}));
    cmd->close();
    HeaderFilterPopup *ext = m.openPopup(7);
    // Unlike the other columns, this list does not repeat the cell texts, which are blank or a
    // check mark.
    QCOMPARE(labelsOf(ext), (QStringList{"Base", "Extended"}));
    ext->close();

    // Tx only: 3 of 10.
    HeaderFilterPopup *dir = m.openPopup(1);
    QCOMPARE(labelsOf(dir), (QStringList{"Rx", "Tx"}));
    uncheck(dir, "Rx");
    dir->close();
    QCOMPARE(m.column(1), QStringList(3, "Tx"));
    // The "shown / total" form appears while a filter hides rows; without one the label gives the
    // total alone.
    QCOMPARE(m.countLabel->text(), QString("3 / 10 messages"));

    // Combined with a source filter: Rx from node 5 is hidden already, node 1 leaves nothing.
    HeaderFilterPopup *srcAgain = m.openPopup(2);
    // This leaves 0x01 as the only accepted source, while the Tx rows held so far come from 0x1D,
    // so no row passes both columns.
    uncheck(srcAgain, "0x1D");
    uncheck(srcAgain, "0x05");
    srcAgain->close();
    QCOMPARE(m.proxy->rowCount(), 0);
    QCOMPARE(m.countLabel->text(), QString("0 / 10 messages"));

    // New rows are filtered as they come.
    m.window->addOutgoing(makeMessage(1, 5, 16, 0x30));
    m.flushAll();
    QCOMPARE(m.countLabel->text(), QString("1 / 11 messages"));

    m.button("Reset Filters")->click();
    QCOMPARE(m.countLabel->text(), QString("11 messages"));
    for (int c : {1, 2})
        QCOMPARE(m.header->filterButton(c)->styleSheet(),
                 FilterHeaderView::filterButtonStyle(false));
}

void TestMessageMonitorWindow::clearKeepsFiltersInForce()
{
    Monitor m;
    m.window->addIncoming(makeMessage(1, 29, 2, 1));
    m.window->addOutgoing(makeMessage(29, 1, 16, 1));
    m.flushAll();
    HeaderFilterPopup *dir = m.openPopup(1);
    uncheck(dir, "Rx");
    dir->close();
    m.window->addIncoming(makeMessage(1, 29, 2, 2)); // pending when cleared: dropped too

    m.button("Clear")->click();
    QCOMPARE(m.model->rowCount(), 0);
    QCOMPARE(m.window->pendingCount(), 0);
    // With no rows at all the label uses the plain form, even though the Dir filter is still set.
    QCOMPARE(m.countLabel->text(), QString("0 messages"));
    HeaderFilterPopup *src = m.openPopup(2);
    QVERIFY(labelsOf(src).isEmpty());
    src->close();
    // The Src list is empty now, but the Dir button keeps its active look: clearing drops rows,
    // not choices.
    QCOMPARE(m.header->filterButton(1)->styleSheet(), FilterHeaderView::filterButtonStyle(true));

    m.window->addIncoming(makeMessage(1, 29, 2, 3));
    m.window->addOutgoing(makeMessage(29, 1, 16, 3));
    m.flushAll();
    // The Rx choice was made before the clear and still hides the new Rx row, so one of two rows
    // shows.
    QCOMPARE(m.column(1), QStringList{"Tx"});
    QCOMPARE(m.countLabel->text(), QString("1 / 2 messages"));
}

// Messages come in every 10 ms; the table takes them in one batch every 150 ms.
void TestMessageMonitorWindow::rowsArriveEvery150ms()
{
    Monitor m;
    QElapsedTimer clock;
    QList<qint64> batches;
    // A flush adds its rows as one insertion, so the times between these signals are the times
    // between batches.
    connect(m.model, &QAbstractItemModel::rowsInserted, m.window,
            [&] { batches << clock.elapsed(); });
    QTimer feed;
    int sent = 0;
    connect(&feed, &QTimer::timeout, m.window,
            [&] { m.window->addIncoming(makeMessage(1, 29, 2, quint8(++sent))); });
    clock.start();
    feed.start(10);
    QTest::qWait(1600);
    feed.stop();
    // About ten batches fit into 1600 ms. Asking for four leaves room for a slow machine and still
    // gives three gaps to take a median from.
    QVERIFY2(batches.size() >= 4, qPrintable(QString::number(batches.size())));
    QList<qint64> gaps;
    for (int i = 1; i < batches.size(); ++i)
        gaps << batches[i] - batches[i - 1];
    std::sort(gaps.begin(), gaps.end());
    // The median keeps one stalled batch from failing the test. The lower bound of 120 ms would
    // catch rows inserted one by one as they arrive, 10 ms apart.
    const qint64 median = gaps.at(gaps.size() / 2);
    QVERIFY2(median >= 120 && median <= 400, qPrintable(QString::number(median)));
}

void TestMessageMonitorWindow::pauseDropsNewMessagesAndKeepsPending()
{
    Monitor m;
    m.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.window));
    m.window->addIncoming(makeMessage(1, 29, 2, 1));
    m.window->addIncoming(makeMessage(1, 29, 2, 2));
    // Keep the pointer: after the click the text is "Resume", and looking up "Pause" again would
    // give null.
    QPushButton *pause = m.button("Pause");
    pause->click();
    QVERIFY(m.window->isPaused());
    QCOMPARE(pause->text(), QString("Resume"));

    m.window->addIncoming(makeMessage(1, 29, 2, 3));
    m.window->addOutgoing(makeMessage(29, 1, 16, 4));
    // The two messages sent while paused are dropped, not queued; the two queued before the pause
    // stay.
    QCOMPARE(m.window->pendingCount(), 2);
    QTest::qWait(450); // three flushes of 150 ms
    QCOMPARE(m.model->rowCount(), 0);

    pause->click();
    QVERIFY(!m.window->isPaused());
    QCOMPARE(pause->text(), QString("Pause"));
    m.window->addOutgoing(makeMessage(29, 1, 16, 5));
    QTRY_COMPARE_WITH_TIMEOUT(m.model->rowCount(), 3, 5000);
    // Registers 3 and 4 are missing for good, and the rows held through the pause come before the
    // new one.
    QCOMPARE(m.column(5), (QStringList{"0x01", "0x02", "0x05"}));
}

void TestMessageMonitorWindow::copyVisibleRowsToClipboard()
{
    Monitor m;
    m.window->addIncoming(makeMessage(5, 29, 2, 0xE4, 9, 0x0201));
    m.window->addOutgoing(makeMessage(29, 5, 16, 0x10, 7, 0, true));
    m.window->addOutgoing(makeMessage(29, 5, 99, 0x11, 8, 0xAA));
    m.flushAll();

    m.button("Copy to Clipboard")->click();
    QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    // One header line and three rows, with no line break after the last, since that would give a
    // fifth, empty entry.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QString("Timestamp\tDir\tSrc\tDest\tCmd\tReg\tPayload\tExt"));
    // The command has one space between number and name here, two in the table. Command 99 (0x63)
    // has no known name and gets a question mark.
    const QList<QStringList> expected = {
        {"Rx", "0x05", "0x1D", "0x02 readRegResp", "0xE4", "01 02", ""},
        {"Tx", "0x1D", "0x05", "0x10 writeReg", "0x10", "", "\u2713"},
        {"Tx", "0x1D", "0x05", "0x63 ?", "0x11", "AA", ""}};
    for (int i = 0; i < 3; ++i) {
        QStringList fields = lines[i + 1].split('\t');
        QCOMPARE(fields.size(), 8);
        // Taking the time off first leaves seven fields to compare, because the time is not known
        // in advance.
        QCOMPARE(fields.takeFirst(), m.model->rows().at(i).time);
        QCOMPARE(fields, expected[i]);
    }

    // Only what the filters show; nothing shown leaves the header line alone.
    HeaderFilterPopup *dir = m.openPopup(1);
    uncheck(dir, "Rx");
    dir->close();
    m.button("Copy to Clipboard")->click();
    lines = QGuiApplication::clipboard()->text().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].contains("\tTx\t"));
    HeaderFilterPopup *ext = m.openPopup(7);
    uncheck(ext, "Base");
    uncheck(ext, "Extended");
    ext->close();
    // Nothing checked means "not filtered" for that column: Tx rows again.
    m.button("Copy to Clipboard")->click();
    // Two line breaks mean the header and the two Tx rows.
    QCOMPARE(QGuiApplication::clipboard()->text().count('\n'), 2);
    HeaderFilterPopup *reg = m.openPopup(5);
    uncheck(reg, "0x10");
    uncheck(reg, "0x11");
    // The list still offers 0xE4 although the Dir filter hides its row: offered values come from
    // all rows held, not from the visible ones.
    QCOMPARE(labelsOf(reg), (QStringList{"0x10", "0x11", "0xE4"})); // 0xE4 left: an Rx row
    reg->close();
    m.button("Copy to Clipboard")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString("Timestamp\tDir\tSrc\tDest\tCmd\tReg\tPayload\tExt"));
}

void TestMessageMonitorWindow::closingOnlyHides()
{
    Monitor m;
    m.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.window));
    // Becomes null if closing destroys the window, so the check below does not touch a dead
    // pointer.
    QPointer<MessageMonitorWindow> guard(m.window);
    m.window->close();
    QCoreApplication::processEvents();
    QVERIFY(guard);
    QVERIFY(m.window->isHidden());
    // Hidden, it goes on collecting.
    m.window->addIncoming(makeMessage(1, 29, 2, 1));
    // No flush is called here, so the row can arrive only if the timer keeps running while the
    // window is hidden.
    QTRY_COMPARE_WITH_TIMEOUT(m.model->rowCount(), 1, 5000);
}

QUAYSIGHT_TEST_MAIN(TestMessageMonitorWindow)
#include "tst_messagemonitorwindow.moc"

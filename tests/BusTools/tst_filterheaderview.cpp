/*
 * Tests the filter popup by itself and then the table header that opens it. A popup is given
 * options and a selection and reports changes by signal; the header stores the reported values per
 * column, styles the column's button and passes the change on as filterChanged. An empty selection
 * means unfiltered: it is shown with the items checked, and checking all or none of them reports
 * the same empty list. The header tests go through Fixture, whose table has to be shown before a
 * popup is opened or a button's geometry is read.
 */
#include "FilterHeaderView.h"
#include "HeaderFilterPopup.h"
#include "TestEnvironment.h"

#include <QtTest/QtTest>

namespace {

// Options pair a value with its text. Popups report the values, so the tests compare with lists
// such as 1u, 3u and not with the texts.
const QList<FilterOption> threeOptions = {
    {QVariant(1u), "one"}, {QVariant(2u), "two"}, {QVariant(3u), "three"}};

struct PopupParts
{
    QCheckBox *selectAll = nullptr;
    QListWidget *list = nullptr;
};

// Finds the widgets by type, so it relies on the popup having one check box and one list. The rows
// are list items and not check box widgets, so they do not get in the way.
PopupParts partsOf(HeaderFilterPopup *popup)
{
    return {popup->findChild<QCheckBox *>(), popup->findChild<QListWidget *>()};
}

QList<Qt::CheckState> states(QListWidget *list)
{
    QList<Qt::CheckState> out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->checkState();
    return out;
}

// A table with eight columns and the filter header, shown offscreen.
struct Fixture
{
    // Declared before the table, so that it is destroyed after the table that uses it.
    QStandardItemModel model{3, 8};
    QTableView table;
    FilterHeaderView *header = nullptr;

    Fixture()
    {
        table.setModel(&model);
        // The table is the parent and deletes the header, so the raw pointer needs no cleanup. The
        // header gets its sections from the table's model when it is installed below.
        header = new FilterHeaderView(Qt::Horizontal, &table);
        table.setHorizontalHeader(header);
        table.resize(900, 300);
    }
    // False means that the window was not exposed in time, so callers wrap this in QVERIFY.
    bool show()
    {
        table.show();
        return QTest::qWaitForWindowExposed(&table);
    }
    // Opens the popup the way a user does, by a click on the column's button. Returns null when
    // the column has no button.
    HeaderFilterPopup *openPopup(int column)
    {
        QToolButton *button = header->filterButton(column);
        if (!button)
            return nullptr;
        button->click();
        // A closed popup is deleted later by the event loop and can still be a child here, so the
        // new one is taken from the end of the list.
        const QList<HeaderFilterPopup *> popups = header->findChildren<HeaderFilterPopup *>();
        return popups.isEmpty() ? nullptr : popups.last();
    }
};

} // namespace

class TestFilterHeaderView : public QObject
{
    Q_OBJECT

private slots:
    void popupReportsCheckedValuesOnly();
    void popupSelectAll();
    void popupWithoutOptions();
    void popupShowsStaleSelectionUnchecked();
    void headerStoresSelectionAndStylesButton();
    void newOptionsLeaveOpenPopupAlone();
    void resetFilters();
    void buttonGeometry_data();
    void buttonGeometry();
    void buttonHiddenWithItsSection();
};

void TestFilterHeaderView::popupReportsCheckedValuesOnly()
{
    HeaderFilterPopup popup;
    popup.setItems(threeOptions, {});
    QSignalSpy reported(&popup, &HeaderFilterPopup::selectionChanged);
    const PopupParts parts = partsOf(&popup);
    QCOMPARE(states(parts.list), QList<Qt::CheckState>(3, Qt::Checked));
    QVERIFY(parts.selectAll->isChecked());
    QCOMPARE(parts.selectAll->text(), QString("(Select All)"));

    parts.list->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(reported.last().at(0).toList(), (QVariantList{1u, 3u}));
    QVERIFY(!parts.selectAll->isChecked());
    parts.list->item(0)->setCheckState(Qt::Unchecked);
    parts.list->item(2)->setCheckState(Qt::Unchecked);
    // None checked means "not filtered".
    QCOMPARE(reported.last().at(0).toList(), QVariantList());
    // Checking all again also reports an empty list, not the full one.
    for (int i = 0; i < 3; ++i)
        parts.list->item(i)->setCheckState(Qt::Checked);
    QCOMPARE(reported.last().at(0).toList(), QVariantList());
    QVERIFY(parts.selectAll->isChecked());
    // Three items unchecked and three checked again make six reports, one per change, even where
    // the reported list is empty as before.
    QCOMPARE(reported.size(), 6);
}

void TestFilterHeaderView::popupSelectAll()
{
    HeaderFilterPopup popup;
    popup.setItems(threeOptions, {QVariant(2u)});
    QSignalSpy reported(&popup, &HeaderFilterPopup::selectionChanged);
    const PopupParts parts = partsOf(&popup);
    QCOMPARE(states(parts.list),
             (QList<Qt::CheckState>{Qt::Unchecked, Qt::Checked, Qt::Unchecked}));
    QVERIFY(!parts.selectAll->isChecked());

    // This changes two items, the first and the third, but must be reported once and not once per
    // item.
    parts.selectAll->setChecked(true);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.last().at(0).toList(), QVariantList());
    QCOMPARE(states(parts.list), QList<Qt::CheckState>(3, Qt::Checked));
    parts.selectAll->setChecked(false);
    QCOMPARE(reported.size(), 2);
    QCOMPARE(states(parts.list), QList<Qt::CheckState>(3, Qt::Unchecked));
    QCOMPARE(reported.last().at(0).toList(), QVariantList());
}

void TestFilterHeaderView::popupWithoutOptions()
{
    HeaderFilterPopup popup;
    popup.setItems({}, {});
    const PopupParts parts = partsOf(&popup);
    // With no options nothing is unchecked, so the box counts as ticked.
    QVERIFY(parts.selectAll->isChecked());
    QCOMPARE(parts.list->count(), 0);
    // One row high: the default row height, no frame.
    QCOMPARE(parts.list->height(), 20);
    // Equal limits fix the height, so a layout cannot stretch the empty list.
    QCOMPARE(parts.list->minimumHeight(), parts.list->maximumHeight());
    QVERIFY(popup.windowFlags().testFlag(Qt::Popup));
    QCOMPARE(popup.minimumWidth(), 170);
    QCOMPARE(popup.maximumHeight(), 420);
}

// The selected value 9 is not among the options, so it matches no item. The selection is still not
// empty, and the popup must not fall back to the unfiltered look with the items checked.
void TestFilterHeaderView::popupShowsStaleSelectionUnchecked()
{
    HeaderFilterPopup popup;
    popup.setItems(threeOptions, {QVariant(9u)});
    const PopupParts parts = partsOf(&popup);
    QCOMPARE(states(parts.list), QList<Qt::CheckState>(3, Qt::Unchecked));
    QVERIFY(!parts.selectAll->isChecked());
}

void TestFilterHeaderView::headerStoresSelectionAndStylesButton()
{
    Fixture f;
    f.header->setFilterEnabled(2, true);
    f.header->setFilterOptions(2, threeOptions);
    QVERIFY(f.show());
    QToolButton *button = f.header->filterButton(2);
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->text(), QString("\u25BE"));
    QCOMPARE(button->toolTip(), QString("Filter"));
    QCOMPARE(button->styleSheet(), FilterHeaderView::filterButtonStyle(false));
    // Column 3 was never enabled, so it has no button at all.
    QVERIFY(f.header->filterButton(3) == nullptr);

    QSignalSpy changed(f.header, &FilterHeaderView::filterChanged);
    HeaderFilterPopup *popup = f.openPopup(2);
    QVERIFY(popup && popup->isVisible());
    QVERIFY(popup->testAttribute(Qt::WA_DeleteOnClose));
    // Below the button (the offscreen platform adds a small window frame of its own).
    const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
    QVERIFY((popup->pos() - below).manhattanLength() <= 4);
    partsOf(popup).list->item(0)->setCheckState(Qt::Unchecked);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0].at(0).toInt(), 2);
    QCOMPARE(changed[0].at(1).toList(), (QVariantList{2u, 3u}));
    QCOMPARE(f.header->selection(2), (QVariantList{2u, 3u}));
    QCOMPARE(button->styleSheet(), FilterHeaderView::filterButtonStyle(true));
    QVERIFY(
        FilterHeaderView::filterButtonStyle(true).startsWith("QToolButton { background: #FFC99B;"));

    // Closing deletes the popup; the next one shows the stored selection.
    QPointer<HeaderFilterPopup> closed(popup);
    popup->close();
    // The popup is deleted from the event loop and not inside close(), so the check has to wait
    // and retry.
    QTRY_VERIFY(closed.isNull());
    HeaderFilterPopup *next = f.openPopup(2);
    QVERIFY(next);
    QCOMPARE(states(partsOf(next).list),
             (QList<Qt::CheckState>{Qt::Unchecked, Qt::Checked, Qt::Checked}));

    // Unchecking the rest item by item makes the column unfiltered again.
    partsOf(next).list->item(1)->setCheckState(Qt::Unchecked);
    // After the first uncheck the value 3 is left. This one empties the list, which the header
    // takes as unfiltered, so the button returns to its plain style.
    partsOf(next).list->item(2)->setCheckState(Qt::Unchecked);
    QCOMPARE(changed.last().at(1).toList(), QVariantList());
    QCOMPARE(button->styleSheet(), FilterHeaderView::filterButtonStyle(false));
    next->close();
    HeaderFilterPopup *third = f.openPopup(2);
    QCOMPARE(states(partsOf(third).list), QList<Qt::CheckState>(3, Qt::Checked));
    third->close();
}

// An open popup keeps the options it was opened with, here three. The header stores the new ones,
// and they appear at the next opening.
void TestFilterHeaderView::newOptionsLeaveOpenPopupAlone()
{
    Fixture f;
    f.header->setFilterEnabled(4, true);
    f.header->setFilterOptions(4, threeOptions);
    QVERIFY(f.show());
    HeaderFilterPopup *popup = f.openPopup(4);
    QVERIFY(popup);
    f.header->setFilterOptions(4, {{QVariant(7u), "seven"}});
    QCOMPARE(partsOf(popup).list->count(), 3);
    popup->close();
    HeaderFilterPopup *next = f.openPopup(4);
    QCOMPARE(partsOf(next).list->count(), 1);
    QCOMPARE(partsOf(next).list->item(0)->text(), QString("seven"));
    next->close();
}

// A reset reports the columns that had a filter, here 1 and 5. Column 2 is enabled but unfiltered
// and must stay silent.
void TestFilterHeaderView::resetFilters()
{
    Fixture f;
    for (int c : {1, 2, 5})
        f.header->setFilterEnabled(c, true);
    f.header->setFilterOptions(1, threeOptions);
    f.header->setFilterOptions(5, threeOptions);
    QVERIFY(f.show());
    QSignalSpy changed(f.header, &FilterHeaderView::filterChanged);
    f.header->resetFilters();
    QCOMPARE(changed.size(), 0);

    for (int c : {1, 5}) {
        HeaderFilterPopup *popup = f.openPopup(c);
        partsOf(popup).list->item(2)->setCheckState(Qt::Unchecked);
        popup->close();
    }
    // Drops the reports caused by the unchecking above, so that the count below belongs to the
    // reset alone.
    changed.clear();
    f.header->resetFilters();
    QCOMPARE(changed.size(), 2);
    // Collected in a set, so the test does not depend on the order in which the columns are
    // reported.
    QSet<int> columns;
    for (const auto &args : changed) {
        columns << args.at(0).toInt();
        QCOMPARE(args.at(1).toList(), QVariantList());
    }
    QCOMPARE(columns, (QSet<int>{1, 5}));
    QCOMPARE(f.header->filterButton(5)->styleSheet(), FilterHeaderView::filterButtonStyle(false));
    QVERIFY(f.header->selection(1).isEmpty());
}

// The button is 10 pixels wide in the two low headers and 16 in the two high ones. At height 40 it
// sits at y 6, above the centred position, which would be (40 - 16) / 2 = 12.
void TestFilterHeaderView::buttonGeometry_data()
{
    QTest::addColumn<int>("headerHeight");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("y");
    QTest::newRow("16") << 16 << 10 << 0;
    QTest::newRow("12") << 12 << 10 << 0;
    QTest::newRow("24") << 24 << 16 << 0;
    QTest::newRow("40") << 40 << 16 << 6;
}

void TestFilterHeaderView::buttonGeometry()
{
    QFETCH(int, headerHeight);
    QFETCH(int, size);
    QFETCH(int, y);
    Fixture f;
    f.header->setFixedHeight(headerHeight);
    f.header->setFilterEnabled(3, true);
    f.header->resizeSection(3, 120);
    QVERIFY(f.show());
    // Paints at once instead of queuing an update, so the geometry is read after the header has
    // been drawn at its final size.
    f.header->viewport()->repaint();
    const QRect g = f.header->filterButton(3)->geometry();
    QCOMPARE(g.size(), QSize(size, size));
    QCOMPARE(g.y(), y);
    // Four pixels stay free at the right edge of the section: a 16-pixel button starts 100 pixels
    // into the 120-pixel section.
    QCOMPARE(g.x(), f.header->sectionViewportPosition(3) + 120 - size - 4);
}

// A button must disappear when its section is hidden, when its filter is switched off and when its
// section is scrolled away. The repaints come before the checks so that these see the header as
// drawn.
void TestFilterHeaderView::buttonHiddenWithItsSection()
{
    Fixture f;
    f.header->setFilterEnabled(1, true);
    f.header->setFilterEnabled(7, true);
    QVERIFY(f.show());
    QToolButton *button = f.header->filterButton(1);
    QVERIFY(button->isVisible());
    f.header->hideSection(1);
    f.header->viewport()->repaint();
    QVERIFY(!button->isVisible());
    f.header->showSection(1);
    f.header->viewport()->repaint();
    QVERIFY(button->isVisible());

    // Switched off, the button hides and stays hidden through repaints.
    f.header->setFilterEnabled(7, false);
    f.header->viewport()->repaint();
    QVERIFY(!f.header->filterButton(7)->isVisible());
    // There is no repaint before the next check, so enabling has to show the button at once.
    f.header->setFilterEnabled(7, true);
    QVERIFY(f.header->filterButton(7)->isVisible());

    // Scrolled out of the view to the left.
    f.table.resize(200, 200);
    // The eight columns do not fit into 200 pixels, so the bar has a range, and its maximum pushes
    // the left columns out of view.
    f.table.horizontalScrollBar()->setValue(f.table.horizontalScrollBar()->maximum());
    f.header->viewport()->repaint();
    // Makes sure that the right edge of column 1 is at or left of 0. Otherwise the check on the
    // button would prove nothing.
    QVERIFY(f.header->sectionViewportPosition(1) + f.header->sectionSize(1) <= 0);
    QVERIFY(!button->isVisible());
}

QUAYSIGHT_TEST_MAIN(TestFilterHeaderView)
#include "tst_filterheaderview.moc"

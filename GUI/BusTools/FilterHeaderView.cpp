/*
 * Keeps one entry per column in a hash and overlays a small tool button on the section of each
 * enabled column. Clicking a button opens a popup filled from that entry; a change made there goes
 * back into the entry, recolours the button and is emitted at once, while the popup is still open.
 * The buttons are children of the header, not of its viewport, so they do not follow the sections
 * by themselves and every paint puts them back in place.
 */
#include "FilterHeaderView.h"

#include "HeaderFilterPopup.h"

#include <QToolButton>

FilterHeaderView::FilterHeaderView(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent)
{
    setSectionsClickable(true);
}

FilterHeaderView::~FilterHeaderView() = default;

// The button is made once and only hidden when the column is disabled. Options and selection stay
// too, so enabling the column again brings back the same filter.
void FilterHeaderView::setFilterEnabled(int column, bool enabled)
{
    ColumnFilter &entry = filters[column];
    entry.enabled = enabled;
    if (enabled && !entry.button) {
        auto *button = new QToolButton(this);
        button->setText(QStringLiteral("\u25BE"));
        button->setToolTip(tr("Filter"));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(false);
        button->setStyleSheet(filterButtonStyle(false));
        connect(button, &QToolButton::clicked, this, [this, column] { showFilterPopup(column); });
        entry.button = button;
    }
    // repositionButtons() passes over disabled columns, so a button switched off has to be hidden
    // here.
    if (entry.button)
        entry.button->setVisible(enabled);
    repositionButtons();
}

// A popup already open keeps the rows it was given; new options appear at the next opening. The
// selection is left as it is.
void FilterHeaderView::setFilterOptions(int column, const QList<FilterOption> &options)
{
    filters[column].options = options;
}

// Only columns that had a selection are reported, each with an empty list, after the button is
// back in its plain style.
void FilterHeaderView::resetFilters()
{
    for (auto it = filters.begin(); it != filters.end(); ++it) {
        if (it->selected.isEmpty())
            continue;
        it->selected.clear();
        const int column = it.key();
        updateButtonStyle(column);
        emit filterChanged(column, {});
    }
}

QString FilterHeaderView::filterButtonStyle(bool active)
{
    if (active)
        return QStringLiteral(
            "QToolButton { background: #FFC99B; border: 1px solid #E0A97A; border-radius: 3px; "
            "color: #1C1A14; font-size: 9px; padding: 0px; }"
            "QToolButton:hover { background: #FFD8B5; }");
    return QStringLiteral(
        "QToolButton { background: rgba(255,255,255,25); border: 1px solid rgba(255,255,255,70); "
        "border-radius: 3px; color: #E4ECF1; font-size: 9px; padding: 0px; }"
        "QToolButton:hover { background: rgba(255,255,255,55); }");
}

QToolButton *FilterHeaderView::filterButton(int column) const
{
    const auto it = filters.constFind(column);
    return it == filters.cend() ? nullptr : it->button;
}

// A column without an entry gives an empty list, the same as an unfiltered one, and gains no entry
// by being asked about.
QList<QVariant> FilterHeaderView::selection(int column) const
{
    return filters.value(column).selected;
}

void FilterHeaderView::paintEvent(QPaintEvent *event)
{
    repositionButtons();
    QHeaderView::paintEvent(event);
}

void FilterHeaderView::showFilterPopup(int column)
{
    const auto it = filters.constFind(column);
    if (it == filters.cend() || !it->button)
        return;
    auto *popup = new HeaderFilterPopup(this);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setItems(it->options, it->selected);
    connect(popup, &HeaderFilterPopup::selectionChanged, this,
            [this, column](const QList<QVariant> &selected) {
                // Looked up by column again: the iterator above may no longer be valid by the time
                // the popup reports.
                filters[column].selected = selected;
                updateButtonStyle(column);
                emit filterChanged(column, selected);
            });
    QToolButton *button = it->button;
    popup->move(button->mapToGlobal(QPoint(0, button->height())));
    popup->show();
}

void FilterHeaderView::updateButtonStyle(int column)
{
    const auto it = filters.constFind(column);
    if (it == filters.cend() || !it->button)
        return;
    it->button->setStyleSheet(filterButtonStyle(!it->selected.isEmpty()));
}

void FilterHeaderView::repositionButtons()
{
    // A header 40 high gives s = 16 and y = 12 - 6 = 6, a little above the middle; one 24 high
    // gives 16 and -2, held at 0.
    const int s = qBound(10, height() - 6, 16);
    const int y = qMax(0, (height() - s) / 2 - 6);
    const int viewportIndex = children().indexOf(viewport());
    for (auto it = filters.cbegin(); it != filters.cend(); ++it) {
        QToolButton *button = it->button;
        if (!it->enabled || !button)
            continue;
        const int column = it.key();
        const int p = sectionViewportPosition(column);
        const int w = sectionSize(column);
        // Covers columns the model does not have, hidden ones, and those scrolled wholly past
        // either edge.
        if (column >= count() || isSectionHidden(column) || p + w <= 0 || p >= width()) {
            button->hide();
            continue;
        }
        // Right-aligned with a gap of 4: a section at 100, 80 wide, puts a 16 wide button at 160.
        button->setGeometry(p + w - s - 4, y, s, s);
        // Raising repaints the header, and this runs from its paint: raise only when needed.
        if (!button->isVisible() || children().indexOf(button) < viewportIndex) {
            button->show();
            button->raise();
        }
    }
}

#pragma once

#include "FilterOption.h"

#include <QHash>
#include <QHeaderView>
#include <QList>
#include <QVariant>

class QToolButton;

// A header that puts a filter button on chosen columns. The button opens a popup of the values
// the column offers; the values the user leaves checked are reported through filterChanged. The
// header only keeps options and selections; the owner of the view does the filtering.
class FilterHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    struct ColumnFilter
    {
        bool enabled = false;
        QList<FilterOption> options;
        QList<QVariant> selected; // empty: the column is not filtered
        QToolButton *button = nullptr;
    };

    FilterHeaderView(Qt::Orientation orientation, QWidget *parent = nullptr);
    ~FilterHeaderView() override;

    void setFilterEnabled(int column, bool enabled);
    void setFilterOptions(int column, const QList<FilterOption> &options);
    void resetFilters();

    static QString filterButtonStyle(bool active);

    // Read access for the owner: the button and the current selection of a column.
    QToolButton *filterButton(int column) const;
    QList<QVariant> selection(int column) const;

signals:
    void filterChanged(int logicalIndex, QList<QVariant> selected);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showFilterPopup(int column);
    void updateButtonStyle(int column);
    void repositionButtons();

    QHash<int, ColumnFilter> filters;
};

#pragma once

#include "FilterOption.h"

#include <QList>
#include <QVariant>
#include <QWidget>

class QCheckBox;
class QListWidget;

// The popup of a filter button: one check box per offered value under a "(Select All)" box.
// Reports the checked values; an empty list when none or all are checked (the column is then
// not filtered).
class HeaderFilterPopup : public QWidget
{
    Q_OBJECT

public:
    explicit HeaderFilterPopup(QWidget *parent = nullptr);

    void setItems(const QList<FilterOption> &options, const QList<QVariant> &selected);

signals:
    void selectionChanged(QList<QVariant> selected);

public slots:
    void onItemChanged();
    void onSelectAllToggled(bool checked);

private:
    bool allChecked() const;
    QList<QVariant> reportedSelection() const;

    QCheckBox *selectAll = nullptr;
    QListWidget *list = nullptr;
    bool guard = false;
};

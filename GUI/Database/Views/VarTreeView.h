#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

struct VarTreeNode;

// The tree in which the register views show a VarTreeModel: group rows with a chevron and a
// folder, values edited in column 1 by an editor chosen by the register's FORMAT.
class VarTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit VarTreeView(QWidget *parent = nullptr);

    // Once per view, after its first model: later models keep the column setup.
    void setupColumns();
    void fitColumns();

    QModelIndexList visibleIndexes(int column) const;
    QModelIndexList visibleLeafIndexes(int column) const;
    QList<VarTreeNode *> visibleNodes(bool leavesOnly) const;

    using QTreeView::edit;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;

signals:
    void updatePollList();
    void editingStarted(const QModelIndex &index);
    void editingFinished(const QModelIndex &index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void drawBranches(QPainter *painter, const QRect &rect,
                      const QModelIndex &index) const override;

private:
    bool isIndexVisible(const QModelIndex &index) const;
    void walk(const QModelIndex &parent, int column, bool leavesOnly, QModelIndexList &out) const;

    QPersistentModelIndex editingIndex;
    bool columnsInitialised = false;
};

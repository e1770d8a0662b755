#pragma once

#include "SignalEntry.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QTimer;
class QTreeWidgetItem;
class SignalTree;
class VarTreeModel;
class VLMQuaysight;

// The searchable list of plottable registers beside the trend panes, for one node or every node of
// an interface, grouped by top-level register group with each register's current value.
class SignalBrowser : public QWidget
{
    Q_OBJECT

public:
    static constexpr int rebuildDelayMs = 300;
    static constexpr int valueRefreshMs = 100;

    SignalBrowser(VLMQuaysight *manager, QWidget *parent = nullptr);
    SignalBrowser(VarTreeModel *model, uchar nodeId, QWidget *parent = nullptr);
    ~SignalBrowser() override;

    void addNode(uchar nodeId, const QString &label, VarTreeModel *model);
    void removeNode(uchar nodeId);
    // Single-node form: the node's session replaced its model (a reloaded Reglist).
    void setModel(VarTreeModel *model);
    void setShowNonPlottable(bool on);
    bool showsNonPlottable() const { return showNonPlottable; }

    QLineEdit *searchField() const { return search; }
    SignalTree *treeWidget() const { return tree; }
    QTreeWidgetItem *itemFor(uchar nodeId, const QString &path) const;

public slots:
    void rebuild();
    void applyFilter();

signals:
    void signalDoubleClicked(uchar nodeId, QString path);

private:
    struct NodeEntry
    {
        QString label;
        QPointer<VarTreeModel> model;
    };

    void buildUi();
    void connectSignals();
    void watchModel(VarTreeModel *model);
    void scan(VarTreeModel *model, quint8 nodeId, const QString &label);
    void refreshValues();
    void onItemDoubleClicked(QTreeWidgetItem *item);
    void onContextMenu(const QPoint &pos);

    QPointer<VarTreeModel> model;
    quint8 nodeId = 0;
    QLineEdit *search = nullptr;
    bool showNonPlottable = false;
    SignalTree *tree = nullptr;
    QTimer *rebuildTimer = nullptr;
    QTimer *valueTimer = nullptr;
    QHash<quint8, NodeEntry> nodes;
    QMap<QString, QTreeWidgetItem *> items;
    bool multiNode = false;
};

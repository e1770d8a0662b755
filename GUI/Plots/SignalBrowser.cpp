/*
 * Shows the signals of one or several variable models as a searchable two-column tree, grouped by
 * top-level variable. Rows inserted in a model, or its reset, start a delayed rebuild, which
 * empties the tree, scans the models again and reapplies the search. Values take another path: a
 * repeating timer reads them for the rows in view. The items hash holds bare pointers to rows the
 * tree owns, so the two must be emptied together, and row pointers last only until the next
 * rebuild.
 */
#include "SignalBrowser.h"

#include "OnlineDatabase.h"
#include "SignalTree.h"
#include "VLMQuaysight.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <map>

namespace {

// Columns read from VarTreeModel; they must match its layout. A non-empty text in plotColumn is
// what makes a signal count as plottable here.
constexpr int nameColumn = 0;
constexpr int valueColumn = 1;
constexpr int plotColumn = 8;

// The node is part of the key because two nodes can hold the same path. The path goes in last, so
// a percent sign in it is not taken for a placeholder.
QString itemKey(quint8 nodeId, const QString &path)
{
    return QStringLiteral("%1:%2").arg(nodeId).arg(path);
}

} // namespace

// Takes in the nodes that already have a session. Each addNode() only restarts the rebuild timer,
// so the tree is filled once, after the event loop runs.
SignalBrowser::SignalBrowser(VLMQuaysight *manager, QWidget *parent)
    : QWidget(parent)
    , multiNode(true)
{
    buildUi();
    connectSignals();
    if (!manager)
        return;
    connect(manager, &VLMQuaysight::nodeSessionRemoved, this, &SignalBrowser::removeNode);
    for (const DetectedNode &node : manager->detectedNodes()) {
        if (OnlineDatabase *session = manager->findSession(node.nodeId))
            addNode(node.nodeId, QStringLiteral("Node %1").arg(node.nodeId), session->model);
    }
}

// Works on a single model and fills the tree at once instead of waiting for the timer. The widgets
// must exist before scan() and applyFilter() use them.
SignalBrowser::SignalBrowser(VarTreeModel *model, uchar nodeId, QWidget *parent)
    : QWidget(parent)
    , model(model)
    , nodeId(nodeId)
{
    buildUi();
    connectSignals();
    if (model)
        watchModel(model);
    tree->clear();
    items.clear();
    if (model)
        scan(model, nodeId, QString());
    applyFilter();
}

SignalBrowser::~SignalBrowser() = default;

void SignalBrowser::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    search = new QLineEdit(this);
    search->setPlaceholderText(tr("Search signals…"));
    search->setClearButtonEnabled(true);
    search->setObjectName(QStringLiteral("SignalBrowserSearch"));
    search->setFixedHeight(30);
    search->setMinimumWidth(0);
    layout->addWidget(search);

    tree = new SignalTree(this);
    tree->setColumnCount(2);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(true);
    tree->setIndentation(0);
    tree->setUniformRowHeights(true);
    tree->setWordWrap(false);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setObjectName(QStringLiteral("SignalBrowserTree"));
    tree->setMinimumWidth(0);
    tree->setAlternatingRowColors(true);
    tree->setFocusPolicy(Qt::NoFocus);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(tree, 1);

    rebuildTimer = new QTimer(this);
    // Every start() begins the wait anew, so a burst of inserted rows ends in one rebuild,
    // rebuildDelayMs after the last of them.
    rebuildTimer->setSingleShot(true);
    rebuildTimer->setInterval(rebuildDelayMs);
    valueTimer = new QTimer(this);
    valueTimer->setInterval(valueRefreshMs);
}

// Needs the widgets and timers from buildUi(). The value timer runs from here on, even while the
// browser is hidden; refreshValues() then returns early.
void SignalBrowser::connectSignals()
{
    connect(search, &QLineEdit::textChanged, this, &SignalBrowser::applyFilter);
    connect(rebuildTimer, &QTimer::timeout, this, &SignalBrowser::rebuild);
    connect(valueTimer, &QTimer::timeout, this, &SignalBrowser::refreshValues);
    valueTimer->start();
    connect(tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { onItemDoubleClicked(item); });
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, &SignalBrowser::onContextMenu);
}

// The timer, not the browser, is the receiver, so that disconnecting a model from rebuildTimer
// removes exactly these connections. Changed data is not watched, as refreshValues() polls it.
void SignalBrowser::watchModel(VarTreeModel *m)
{
    const auto start = [this] { rebuildTimer->start(); };
    connect(m, &QAbstractItemModel::rowsInserted, rebuildTimer, start);
    connect(m, &QAbstractItemModel::modelReset, rebuildTimer, start);
}

void SignalBrowser::addNode(uchar id, const QString &label, VarTreeModel *m)
{
    const auto existing = nodes.constFind(id);
    // Without this a replaced model would go on triggering rebuilds.
    if (existing != nodes.constEnd() && existing->model)
        disconnect(existing->model, nullptr, rebuildTimer, nullptr);
    nodes[id] = {label, m};
    if (m)
        watchModel(m);
    rebuildTimer->start();
}

void SignalBrowser::removeNode(uchar id)
{
    const auto existing = nodes.constFind(id);
    if (existing != nodes.constEnd() && existing->model)
        disconnect(existing->model, nullptr, rebuildTimer, nullptr);
    nodes.remove(id);
    // The node's rows stay in the tree until the delayed rebuild, but leave the hash now, so
    // itemFor() and refreshValues() no longer reach them.
    for (auto it = items.begin(); it != items.end();) {
        if (it.value()->data(0, SignalTree::NodeIdRole).toUInt() == id)
            it = items.erase(it);
        else
            ++it;
    }
    rebuildTimer->start();
}

// Rebuilds at once, without the timer. rebuild() reads this model only when multiNode is false.
void SignalBrowser::setModel(VarTreeModel *m)
{
    if (model)
        disconnect(model, nullptr, rebuildTimer, nullptr);
    model = m;
    if (m)
        watchModel(m);
    rebuild();
}

void SignalBrowser::setShowNonPlottable(bool on)
{
    showNonPlottable = on;
    // Filtering again would not be enough: scan() creates no rows for non-plottable signals while
    // they are switched off.
    rebuild();
}

// Null when the signal has no row. Don't keep the pointer, since a rebuild deletes the row.
QTreeWidgetItem *SignalBrowser::itemFor(uchar id, const QString &path) const
{
    return items.value(itemKey(id, path));
}

// Collects the entries first and creates rows afterwards, so that signals of one group come
// together wherever the walk meets them. The map sorts groups by title, while rows keep the
// model's order. A non-empty label prefixes the title, which keeps equally named groups of
// different nodes apart.
void SignalBrowser::scan(VarTreeModel *m, quint8 id, const QString &label)
{
    std::map<QString, QList<SignalEntry>> groups;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < m->rowCount(parent); ++row) {
            const QModelIndex name = m->index(row, nameColumn, parent);
            const QString value = m->index(row, valueColumn, parent).data().toString();
            const QString plot = m->index(row, plotColumn, parent).data().toString();
            const bool hasChildren = m->rowCount(name) > 0;
            // A row without plot text is listed only as a leaf and on request; with children it is
            // just walked through. A listed row ends the descent, so its children are not visited.
            const bool listed = !plot.isEmpty() || (showNonPlottable && !hasChildren);
            if (!listed) {
                if (hasChildren)
                    walk(name);
                continue;
            }
            const auto *node = static_cast<const VarTreeNode *>(name.internalPointer());
            if (!node)
                continue;
            const VarTreeNode *top = node;
            // Climbs to the ancestor directly below the root, the one node without a parent: for
            // root, A, B, C it goes from C over B to A.
            while (top->parent && top->parent->parent)
                top = top->parent;
            const QString group =
                label.isEmpty() ? top->name() : QStringLiteral("%1 › %2").arg(label, top->name());
            // The persistent index follows its row when others are inserted above it, so
            // refreshValues() can still find the value.
            groups[group].append({id, name.data().toString(), value,
                                  VarTreeModel::pathForNode(node), QPersistentModelIndex(name),
                                  plot});
        }
    };
    walk(QModelIndex());
    for (const auto &[text, entries] : groups) {
        auto *group = new QTreeWidgetItem(tree);
        group->setText(0, text);
        // Enabled only: a heading can be neither selected nor dragged, unlike the signal rows
        // below it.
        group->setFlags(Qt::ItemIsEnabled);
        group->setFirstColumnSpanned(true);
        group->setExpanded(true);
        for (const SignalEntry &entry : entries) {
            auto *row = new QTreeWidgetItem(group);
            row->setText(0, entry.displayName);
            row->setText(1, entry.valueText);
            row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
            row->setData(0, SignalTree::PathRole, entry.path);
            row->setData(0, SignalTree::IndexRole, QVariant::fromValue(entry.index));
            row->setData(0, SignalTree::NodeIdRole, uint(entry.nodeId));
            row->setData(0, SignalTree::PlotTextRole, entry.plotText);
            if (entry.plotText.isEmpty()) {
                row->setForeground(0, QColor(140, 140, 140));
                row->setForeground(1, QColor(140, 140, 140));
            }
            items.insert(itemKey(entry.nodeId, entry.path), row);
        }
    }
}

void SignalBrowser::rebuild()
{
    // Groups are remembered by title because their items are about to be deleted.
    QStringList expanded;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->isExpanded())
            expanded << tree->topLevelItem(i)->text(0);
    }
    const int scroll = tree->verticalScrollBar()->value();
    tree->clear();
    items.clear();
    if (multiNode) {
        for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
            if (it->model)
                scan(it->model, it.key(), it->label);
        }
    } else if (model) {
        scan(model, nodeId, QString());
    }
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = tree->topLevelItem(i);
        // With nothing remembered, as on the first fill, every group opens. Otherwise this
        // overrides the expansion set by scan(): if A was open and B closed, only A opens again.
        group->setExpanded(expanded.isEmpty() || expanded.contains(group->text(0)));
    }
    tree->verticalScrollBar()->setValue(scroll);
    // The new rows all start visible, so the current search has to be applied to them.
    applyFilter();
}

// Matches the displayed name only, ignoring case and outer spaces: " SPD " finds "MotorSpd". Group
// titles are not searched, and a group without a shown row is hidden too.
void SignalBrowser::applyFilter()
{
    const QString text = search->text().trimmed().toLower();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = tree->topLevelItem(g);
        bool anyShown = false;
        for (int r = 0; r < group->childCount(); ++r) {
            QTreeWidgetItem *row = group->child(r);
            const bool plottable = !row->data(0, SignalTree::PlotTextRole).toString().isEmpty();
            const bool shown = (showNonPlottable || plottable)
                               && (text.isEmpty() || row->text(0).toLower().contains(text));
            row->setHidden(!shown);
            anyShown = anyShown || shown;
        }
        group->setHidden(!anyShown);
    }
}

void SignalBrowser::refreshValues()
{
    if (!isVisible())
        return;
    const QRect viewport = tree->viewport()->rect();
    // The value column fits its contents once, after every new value is in: left to resize with
    // each one, it measures the text of every row for every value that changed.
    QHeaderView *header = tree->header();
    bool changed = false;
    for (QTreeWidgetItem *row : std::as_const(items)) {
        if (row->isHidden() || (row->parent() && row->parent()->isHidden()))
            continue;
        // Leaves out rows scrolled away or inside a collapsed group, which saves reading their
        // values from the model.
        if (!tree->visualItemRect(row).intersects(viewport))
            continue;
        const QPersistentModelIndex index =
            row->data(0, SignalTree::IndexRole).value<QPersistentModelIndex>();
        // The model may have dropped this row or been reset while the rebuild is still pending.
        if (!index.isValid())
            continue;
        const QString value = index.sibling(index.row(), valueColumn).data().toString();
        if (value == row->text(1))
            continue;
        if (!changed)
            header->setSectionResizeMode(1, QHeaderView::Interactive);
        changed = true;
        row->setText(1, value);
    }
    if (changed)
        header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
}

void SignalBrowser::onItemDoubleClicked(QTreeWidgetItem *item)
{
    // Group headings carry no path, so double-clicking one emits nothing.
    const QString path = item ? item->data(0, SignalTree::PathRole).toString() : QString();
    if (!path.isEmpty())
        emit signalDoubleClicked(uchar(item->data(0, SignalTree::NodeIdRole).toUInt()), path);
}

void SignalBrowser::onContextMenu(const QPoint &pos)
{
    QMenu menu(this);
    QAction *toggle = menu.addAction(showNonPlottable ? tr("Hide non-plottable signals")
                                                      : tr("Show non-plottable signals"));
    // The position is relative to the viewport, not the tree. Closing the menu without a choice
    // gives null, which never equals toggle.
    if (menu.exec(tree->viewport()->mapToGlobal(pos)) == toggle)
        setShowNonPlottable(!showNonPlottable);
}

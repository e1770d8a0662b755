/*
 * Lays out a signal list beside rows of plot panes and feeds those panes with live values. A
 * double click, a drop or the marked registers lead to addSignal, which finds the pane's bridge
 * for the node, looks the path up in the node's register model and subscribes the register. The
 * bridges map, keyed by pane and then node, is the state shared between adding signals, pausing,
 * closing a pane and losing a node. With a manager a bridge is made when a node is first used on a
 * pane; without one it is made together with the pane. Once releaseAll has run, the released flag
 * stops new panes and signals.
 */
#include "ContainerWidget.h"

#include "LiveRecorder.h"
#include "OnlineDatabase.h"
#include "PlotBridge.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "RealtimePlot.h"
#include "SignalBrowser.h"
#include "SignalTree.h"
#include "VLMQuaysight.h"
#include "VarTreeModel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString signalNameMime = QStringLiteral("application/x-signal-name");
const QString nodeIdMime = QStringLiteral("application/x-node-id");
// Holds one "node:path" entry per line. The drag check in eventFilter looks for signalNameMime
// alone, so a drag carrying a list must offer that format too.
const QString signalListMime = QStringLiteral("application/x-signal-list");

} // namespace

ContainerWidget::ContainerWidget(VLMQuaysight *manager, QWidget *parent)
    : QWidget(parent)
    , manager(manager)
{
    // Connected before the open sessions are read below, so the constructor covers both the
    // sessions that exist now and those that come later.
    if (manager) {
        connect(manager, &VLMQuaysight::nodeSessionReady, this,
                &ContainerWidget::onNodeSessionReady);
        connect(manager, &VLMQuaysight::nodeSessionRemoved, this,
                &ContainerWidget::onNodeSessionRemoved);
    }
    buildUi();
    browser = new SignalBrowser(manager, this);
    finishBrowser(false);
    if (manager) {
        // Sessions opened earlier have already been announced, so they are replayed through the
        // same slot. This has to follow the creation of the browser, because the slot lists a node
        // only when there is a browser.
        const QHash<uchar, OnlineDatabase *> sessions = manager->sessionsByNode();
        for (auto it = sessions.cbegin(); it != sessions.cend(); ++it)
            onNodeSessionReady(it.key(), QStringLiteral("Node %1").arg(it.key()), it.value());
    }
}

ContainerWidget::ContainerWidget(OnlineDatabase *db, int id, QWidget *parent)
    : QWidget(parent)
    , nodeId(quint8(id))
    , database(db)
    , model(db ? db->model.data() : nullptr)
{
    // The end of the session and the end of its model lead to the same slot: either one leaves the
    // bridges without a source.
    if (database) {
        connect(database, &QObject::destroyed, this, &ContainerWidget::onModelDestroyed);
        connect(database, &OnlineDatabase::dbLoaded, this, &ContainerWidget::followReloadedModel);
    }
    if (model)
        connect(model, &QObject::destroyed, this, &ContainerWidget::onModelDestroyed);
    // The first pane is created in here and gets its bridge at once, so database, model and nodeId
    // must already be set.
    buildUi();
    browser = new SignalBrowser(model.data(), nodeId, this);
    finishBrowser(true);
}

ContainerWidget::~ContainerWidget()
{
    // The bridges hold pointers to the panes' stores, recorders and plots. They go here, before
    // the QWidget destructor deletes the panes as child widgets.
    releaseAll();
}

void ContainerWidget::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    outerSplitter = new QSplitter(Qt::Horizontal, this);
    outerSplitter->setHandleWidth(14);
    layout->addWidget(outerSplitter);
    paneSplitter = new QSplitter(Qt::Vertical, outerSplitter);
    outerSplitter->addWidget(paneSplitter);
    // Starts with one pane; closePane refuses to remove the last one, so the container keeps at
    // least one until it is released.
    createPane(newRow());
}

// Second half of the layout, run once the browser exists. Inserting the browser at index 0 moves
// the pane area to index 1, which the collapse and stretch settings below rely on. The stretch
// factors give extra window width to the panes.
void ContainerWidget::finishBrowser(bool paneSideCollapsible)
{
    browser->setMinimumWidth(sidebarMinimumWidth);
    outerSplitter->insertWidget(0, browser);
    outerSplitter->setCollapsible(0, true);
    outerSplitter->setCollapsible(1, paneSideCollapsible);
    outerSplitter->setStretchFactor(0, 0);
    outerSplitter->setStretchFactor(1, 1);
    outerSplitter->setSizes({240, 9999});

    // Handle 1 is the one between browser and panes; a QSplitter keeps handle 0 hidden. The toggle
    // sits on the handle so that it stays reachable while the browser is collapsed.
    QSplitterHandle *handle = outerSplitter->handle(1);
    sidebarToggle = new QPushButton(handle);
    sidebarToggle->setObjectName(QStringLiteral("SidebarToggle"));
    sidebarToggle->setFixedSize(10, 48);
    sidebarToggle->setMinimumWidth(10);
    sidebarToggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    sidebarToggle->setToolTip(tr("Show / hide signal list"));
    auto *handleLayout = new QVBoxLayout(handle);
    handleLayout->setContentsMargins(0, 0, 0, 0);
    handleLayout->addStretch();
    handleLayout->addWidget(sidebarToggle, 0, Qt::AlignHCenter);
    handleLayout->addStretch();
    connect(sidebarToggle, &QPushButton::clicked, this, &ContainerWidget::toggleSidebar);
    connect(browser, &SignalBrowser::signalDoubleClicked, this,
            &ContainerWidget::onSignalDoubleClicked);
}

QSplitter *ContainerWidget::newRow()
{
    auto *row = new QSplitter(Qt::Horizontal);
    row->setHandleWidth(6);
    paneSplitter->addWidget(row);
    // Equal weights share the height evenly: with three rows the list is 300, 300, 300. Heights
    // set by hand are given up whenever a row is added.
    paneSplitter->setSizes(QList<int>(paneSplitter->count(), 300));
    return row;
}

PlotPanel *ContainerWidget::createPane(QSplitter *row)
{
    auto *pane = new PlotPanel;
    row->addWidget(pane);
    RealtimePlot *plot = pane->plot();
    plot->setMinimumHeight(100);
    plot->setMinimumWidth(120);
    plot->setAcceptDrops(true);
    plot->installEventFilter(this);
    connect(plot, &RealtimePlot::activated, this, [this, pane] { setActivePane(pane); });
    plotToPane.insert(plot, pane);
    // Node variant: the one bridge this pane needs. In the interface variant the node is not known
    // yet, so addSignal makes the bridge.
    if (!manager && database && model) {
        if (PlotBridge *bridge = createBridge(pane, nodeId, database))
            bridges[pane][nodeId] = bridge;
    }
    // Appended before setActivePane, which marks the plots by walking this list.
    panes.append(pane);
    if (!activePane)
        setActivePane(pane);
    updateCloseButtons();
    connect(pane, &PlotPanel::splitHRequested, this, [this, pane] { splitBeside(pane); });
    connect(pane, &PlotPanel::splitVRequested, this, &ContainerWidget::addPane);
    connect(pane, &PlotPanel::closeRequested, this, [this, pane] { closePane(pane); });
    // The bridges are looked up when the signal arrives, not captured, so those made after the
    // pane are held or resumed as well.
    connect(pane, &PlotPanel::pauseToggled, this, [this, pane](bool nowPaused) {
        for (PlotBridge *bridge : bridges.value(pane)) {
            if (bridge)
                bridge->setHold(nowPaused);
        }
    });
    return pane;
}

void ContainerWidget::addPane()
{
    if (released)
        return;
    createPane(newRow());
}

// Adds a column to the pane's own row, whereas addPane adds a new row below. The pane's parent
// must be a row splitter; with anything else nothing happens. The widths of the row are then
// evened out.
void ContainerWidget::splitBeside(PlotPanel *pane)
{
    auto *row = qobject_cast<QSplitter *>(pane ? pane->parentWidget() : nullptr);
    if (released || !row || row == paneSplitter)
        return;
    createPane(row);
    row->setSizes(QList<int>(row->count(), 500));
}

void ContainerWidget::setActivePane(PlotPanel *pane)
{
    if (pane == activePane)
        return;
    activePane = pane;
    for (PlotPanel *p : std::as_const(panes))
        p->plot()->setActive(p == activePane);
}

// Run after each change in the number of panes; it hides the button in the case closePane would
// refuse.
void ContainerWidget::updateCloseButtons()
{
    for (PlotPanel *p : std::as_const(panes))
        p->plot()->setCloseButtonVisible(panes.size() >= 2);
}

void ContainerWidget::closePane(PlotPanel *pane)
{
    if (panes.size() < 2 || !panes.contains(pane))
        return;
    // Taken out of the lookup while the pane still exists, so plotToPane holds no deleted plot;
    // releaseAll calls into its keys.
    plotToPane.remove(pane->plot());
    // The bridges point into the pane's store, recorder and plot, so they have to go before it.
    for (PlotBridge *bridge : bridges.value(pane))
        delete bridge;
    bridges.remove(pane);
    // Removed before a new active pane is picked, so panes.first() is one that stays.
    panes.removeOne(pane);
    if (activePane == pane) {
        activePane = nullptr;
        setActivePane(panes.first());
    }
    // Read before the pane is detached, as parentWidget() is null afterwards. The row is deleted
    // once its last pane has left it; paneSplitter itself is kept.
    QWidget *row = pane->parentWidget();
    pane->setParent(nullptr);
    delete pane;
    if (auto *split = qobject_cast<QSplitter *>(row); split && split != paneSplitter
        && split->count() == 0)
        delete split;
    updateCloseButtons();
}

// Returns null without a session or model. The container is the bridge's parent, but closePane,
// onNodeSessionRemoved and releaseAll delete bridges earlier, when what they work on goes away.
PlotBridge *ContainerWidget::createBridge(PlotPanel *pane, quint8 id, OnlineDatabase *db)
{
    if (!db || !db->model)
        return nullptr;
    auto *bridge = new PlotBridge(db->model, pane->store(), pane->liveRecorder(), pane->plot(), db,
                                  id, this);
    // A bridge can be made while its pane is paused. It missed that pauseToggled signal, so it
    // takes the state from the plot.
    bridge->setHold(pane->plot()->isPaused());
    connect(bridge, &PlotBridge::sampleReceived, this, &ContainerWidget::dataUpdated);
    connect(pane, &PlotPanel::curveRemoved, bridge, &PlotBridge::unsubscribeChannel);
    connect(pane, &PlotPanel::resubscribeRequested, bridge, &PlotBridge::resubscribeAll);
    return bridge;
}

OnlineDatabase *ContainerWidget::databaseFor(quint8 id) const
{
    if (manager)
        return databases.value(id).data();
    return database.data();
}

// Returns false when the container is released, the node has no bridge or model, or the path is
// unknown to the model. In the node variant the id must equal nodeId, the key under which
// createPane stored the bridge.
bool ContainerWidget::addSignal(PlotPanel *pane, quint8 id, const QString &path)
{
    if (!pane || released)
        return false;
    PlotBridge *bridge = nullptr;
    VarTreeModel *registers = nullptr;
    if (manager) {
        if (!bridges.value(pane).contains(id)) {
            OnlineDatabase *db = databaseFor(id);
            if (!db)
                return false;
            bridges[pane][id] = createBridge(pane, id, db);
        }
        bridge = bridges.value(pane).value(id);
        // Read from the session at each call, so after a reload the path is looked up in the new
        // model.
        if (OnlineDatabase *db = databaseFor(id))
            registers = db->model;
    } else {
        bridge = bridges.value(pane).value(id);
        registers = model;
    }
    if (!bridge || !registers)
        return false;
    const VarTreeNode *node = registers->nodeForPath(path);
    if (!node)
        return false;
    bridge->subscribe(node);
    if (pane->plot()->isYAutoscale())
        pane->plot()->enableYAutoscale();
    else
        pane->plot()->refresh();
    return true;
}

int ContainerWidget::addMarkedSignals(PlotPanel *pane, int limit)
{
    if (!browser || !pane)
        return 0;
    int added = 0;
    const QTreeWidget *tree = browser->treeWidget();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem *group = tree->topLevelItem(g);
        // The limit counts successes: with a limit of 2 and three marked rows, of which the first
        // cannot be added, the second and third are plotted.
        for (int r = 0; r < group->childCount() && added < limit; ++r) {
            const QTreeWidgetItem *row = group->child(r);
            const QString path = row->data(0, SignalTree::PathRole).toString();
            if (path.isEmpty() || row->data(0, SignalTree::PlotTextRole).toString().isEmpty())
                continue;
            if (addSignal(pane, quint8(row->data(0, SignalTree::NodeIdRole).toUInt()), path))
                ++added;
        }
    }
    return added;
}

bool ContainerWidget::dropSignals(PlotPanel *pane, const QMimeData *mime)
{
    if (mime->hasFormat(signalListMime)) {
        bool added = false;
        const QList<QByteArray> lines = mime->data(signalListMime).split('\n');
        for (const QByteArray &line : lines) {
            // The first colon splits the line: "12:a:b" gives node 12 and path "a:b". Lines that
            // are empty or have no colon are skipped without stopping the rest.
            const qsizetype colon = line.indexOf(':');
            if (line.isEmpty() || colon < 0)
                continue;
            bool ok = false;
            const uint id = line.left(colon).toUInt(&ok, 10);
            // Checked before narrowing to 8 bits, where 300 would turn into node 44. Without a
            // manager such an id becomes 0 instead, which finds a bridge only if nodeId is 0.
            if (manager && (!ok || id > 0xFF))
                continue;
            const quint8 node = ok && id <= 0xFF ? quint8(id) : 0;
            // Every line is added: a register already plotted still counts as taken.
            if (addSignal(pane, node, QString::fromUtf8(line.mid(colon + 1))))
                added = true;
        }
        return added;
    }
    // A single signal comes as two formats, the path and the decimal node id.
    const QString path = QString::fromUtf8(mime->data(signalNameMime));
    bool ok = false;
    const uint id = mime->data(nodeIdMime).toUInt(&ok, 10);
    if (manager && (!ok || id > 0xFF))
        return false;
    return addSignal(pane, ok && id <= 0xFF ? quint8(id) : 0, path);
}

bool ContainerWidget::eventFilter(QObject *watched, QEvent *event)
{
    auto *plot = qobject_cast<RealtimePlot *>(watched);
    PlotPanel *pane = plot ? plotToPane.value(plot) : nullptr;
    if (!pane)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events. Returning
        // true keeps them from the plot's own handlers.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!pane->store()->fileMode && drag->mimeData()->hasFormat(signalNameMime))
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!pane->store()->fileMode && dropSignals(pane, drop->mimeData()))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ContainerWidget::onSignalDoubleClicked(uchar id, QString path)
{
    PlotPanel *target = activePane ? activePane : (panes.isEmpty() ? nullptr : panes.first());
    if (!target || target->store()->fileMode)
        return;
    addSignal(target, id, path);
}

void ContainerWidget::toggleSidebar()
{
    if (!browser)
        return;
    if (sidebarVisible) {
        // Remembered before collapsing and held at 120 or more, so reopening gives a readable
        // list.
        sidebarWidth = std::max(browser->width(), sidebarMinimumWidth);
        browser->setMinimumWidth(0);
        outerSplitter->setSizes({0, outerSplitter->width()});
    } else {
        browser->setMinimumWidth(sidebarMinimumWidth);
        // With a total of 1000 and a remembered width of 240 the panes get 760.
        outerSplitter->setSizes({sidebarWidth, outerSplitter->width() - sidebarWidth});
    }
    sidebarVisible = !sidebarVisible;
}

void ContainerWidget::onNodeSessionReady(uchar id, QString label, OnlineDatabase *db)
{
    if (!db)
        return;
    // Compared before the entry is overwritten. The same session announced again refreshes the
    // browser but must not be connected twice, or one reload would list the node twice.
    const bool known = databases.value(id) == db;
    databases[id] = db;
    if (browser && db->model)
        browser->addNode(id, label, db->model);
    if (!known) {
        // A reloaded Reglist gives the session a new model: list its registers instead.
        connect(db, &OnlineDatabase::dbLoaded, this, [this, id, label, guard = QPointer(db)] {
            // The session may have been replaced under this id since the connection was made; a
            // reload of the replaced one must not overwrite the current node's registers.
            if (guard && browser && databases.value(id) == guard && guard->model)
                browser->addNode(id, label, guard->model);
        });
    }
}

void ContainerWidget::onNodeSessionRemoved(uchar id)
{
    // Disconnected so that a later reload of this session cannot put the node back into the
    // browser.
    if (OnlineDatabase *db = databases.take(id))
        disconnect(db, nullptr, this, nullptr);
    // Channels go before the bridges, so a curveRemoved emitted meanwhile still reaches its
    // bridge.
    for (PlotPanel *pane : std::as_const(panes))
        pane->removeChannelsOfNode(id);
    for (auto it = bridges.begin(); it != bridges.end(); ++it) {
        if (PlotBridge *bridge = it->take(id))
            delete bridge;
    }
    if (browser)
        browser->removeNode(id);
}

void ContainerWidget::followReloadedModel()
{
    if (!database || !database->model || database->model == model)
        return;
    // The old model's destroyed signal must no longer arrive here: it would release the container
    // although a new model has taken over.
    if (model)
        disconnect(model, nullptr, this, nullptr);
    model = database->model;
    connect(model, &QObject::destroyed, this, &ContainerWidget::onModelDestroyed);
    if (browser)
        browser->setModel(model);
}

void ContainerWidget::onModelDestroyed()
{
    // A reloaded Reglist was followed on the session's reload signal, before the old model went;
    // a model or session that goes otherwise ends the container's work.
    releaseAll();
    if (browser)
        browser->setEnabled(false);
    // With these cleared, a later dbLoaded is ignored by followReloadedModel. If model and session
    // both go, the second run finds the containers already empty.
    database = nullptr;
    model = nullptr;
}

// Ends the work without deleting panes: the widgets stay in their splitters, but nothing feeds
// them and drops are no longer handled here. There is no way back, since released is not reset.
void ContainerWidget::releaseAll()
{
    for (auto it = bridges.begin(); it != bridges.end(); ++it) {
        for (PlotBridge *bridge : std::as_const(*it))
            delete bridge;
    }
    bridges.clear();
    for (auto it = plotToPane.cbegin(); it != plotToPane.cend(); ++it)
        it.key()->removeEventFilter(this);
    plotToPane.clear();
    panes.clear();
    activePane = nullptr;
    released = true;
}

/*
 * Feeds register values from the tree model into the recorder's channels, with one subscription
 * per signal path. Values come two ways: onDataChanged records a change as it is signalled, and
 * onPoll reads the subscribed nodes at a fixed interval, so a value that stands still goes on
 * getting samples. While the node does not answer, onPoll writes one gap in place of readings.
 * subscribe also pins the node on the database's poll list, and unsubscribeChannel and the
 * destructor take that pin off. Subscriptions are keyed by path, which lets them carry over to a
 * reloaded model.
 */
#include "PlotBridge.h"

#include "LiveRecorder.h"
#include "OnlineDatabase.h"
#include "PlotClock.h"
#include "PlotDataStore.h"
#include "RealtimePlot.h"
#include "RegisterPollList.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <limits>
#include <utility>

PlotBridge::PlotBridge(QObject *modelObject, PlotDataStore *store, LiveRecorder *recorder,
                       RealtimePlot *plot, OnlineDatabase *database, quint8 nodeId,
                       QObject *parent)
    : QObject(parent)
    , store(store)
    , recorder(recorder)
    , plot(plot)
    , database(database)
    , pollTimer(new QTimer(this))
    , nodeId(nodeId)
{
    attachModel(qobject_cast<VarTreeModel *>(modelObject));
    if (database) {
        // The destructor goes by this pointer, as database is cleared when the database or the
        // model is destroyed.
        databasePolls = database->pollList;
        connect(database, &QObject::destroyed, this, &PlotBridge::onDbDestroyed);
        // A reloaded Reglist replaces the session's model: follow it.
        connect(database, &OnlineDatabase::dbLoaded, this, &PlotBridge::followReloadedModel);
    }
    connect(pollTimer, &QTimer::timeout, this, &PlotBridge::onPoll);
    pollTimer->setInterval(pollIntervalMs);
    pollTimer->start();
}

PlotBridge::~PlotBridge()
{
    pollTimer->stop();
    if (!databasePolls || !model)
        return;
    for (auto it = subscriptions.cbegin(); it != subscriptions.cend(); ++it) {
        if (const VarTreeNode *node = model->nodeForPath(it.key()))
            databasePolls->removeNode(node);
    }
}

// The old model is disconnected first: its deletion may come after the switch, and its destroyed
// signal would otherwise run onModelDestroyed, which stops the polling and clears the new model. A
// null model leaves the bridge idle.
void PlotBridge::attachModel(VarTreeModel *newModel)
{
    if (model)
        disconnect(model, nullptr, this, nullptr);
    model = newModel;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::dataChanged, this, &PlotBridge::onDataChanged);
    connect(model, &QObject::destroyed, this, &PlotBridge::onModelDestroyed);
}

void PlotBridge::followReloadedModel()
{
    if (!database || database->model == model || !database->model)
        return;
    RegisterPollList *polls = database->pollList;
    // The old model is still alive here (its deletion is deferred): its registers come off the
    // poll list, the same paths of the new model go on.
    for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it) {
        if (polls && model) {
            if (const VarTreeNode *old = model->nodeForPath(it.key()))
                polls->removeNode(old);
        }
    }
    // Only now, since the lookups above need the old model and those below the new one.
    attachModel(database->model);
    pollTimer->start();
    for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it) {
        // A path the new model lacks keeps its entry and channel with a null node; onPoll passes
        // over it, and a later reload that has the path again picks it up.
        it->node = model->nodeForPath(it.key());
        if (polls && it->node)
            polls->addNodes({it->node});
    }
}

QString PlotBridge::signalPath(const VarTreeNode *node)
{
    return VarTreeModel::pathForNode(node);
}

QString PlotBridge::displayNameFor(const VarTreeNode *node) const
{
    return QStringLiteral("Node %1 | %2").arg(nodeId).arg(node ? node->name() : QString());
}

void PlotBridge::subscribe(const VarTreeNode *node)
{
    if (!model || !store || !recorder || !node)
        return;
    const QString key = signalPath(node);
    const auto existing = subscriptions.find(key);
    if (existing != subscriptions.end()) {
        const int ch = existing->channel;
        if (ch >= 0 && ch < store->channelCount()) {
            if (store->isChannelInUse(ch))
                return;
            // The store has freed the channel but the subscription is still here: the same path
            // takes the channel back. Its pin dates from when the entry was inserted, so the node
            // is not added to the poll list again.
            store->setChannel(ch, displayNameFor(node), nodeId, QColor(), key);
            syncAfterSubscribe(ch);
            return;
        }
        subscriptions.erase(existing);
    }
    // The lowest free channel is taken, and the store grows only when none is free: with 0 and 2
    // in use out of three, the signal gets 1; with all three in use it gets 3 and the count
    // becomes 4.
    int ch = 0;
    while (ch < store->channelCount() && store->isChannelInUse(ch))
        ++ch;
    if (ch == store->channelCount())
        store->setChannelCount(ch + 1);
    store->setChannel(ch, displayNameFor(node), nodeId, QColor(), key);
    syncAfterSubscribe(ch);
    subscriptions.insert(key, {ch, node});
    if (database && database->pollList)
        database->pollList->addNodes({node});
    // What the model holds of a node that does not answer is not a sample of now.
    if (isNodeAnswering())
        recorder->pushSample(ch, PlotClock::nowMs(), toPlotValue(node));
}

// Without a database nothing can report an outage, so the model's values count as current.
bool PlotBridge::isNodeAnswering() const
{
    return !database || database->isNodeAnswering();
}

void PlotBridge::syncAfterSubscribe(int ch)
{
    if (!plot)
        return;
    plot->syncCurves();
    QCPGraph *curve = plot->curve(ch);
    if (!curve)
        return;
    if (ch < store->channelCount()) {
        // Name and colour are read back from the store, so setChannel has to come before this
        // call; subscribe itself passes only a default QColor.
        const PlotChannel &channel = store->channel(ch);
        curve->setPen(QPen(channel.color, 3.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        curve->setName(channel.name);
    }
    plot->setCurveVisible(ch, true);
}

void PlotBridge::onDataChanged(const QModelIndex &topLeft, const QModelIndex &,
                               const QList<int> &roles)
{
    // Under hold a change is dropped here, not queued; only the readings of onPoll are kept for
    // later.
    if (hold || !model || !recorder)
        return;
    // An empty role list means, by Qt's convention, that any role may have changed.
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole) && !roles.contains(Qt::EditRole))
        return;
    const auto *node = static_cast<const VarTreeNode *>(topLeft.internalPointer());
    if (!node)
        return;
    // A value the node sent is always taken; one changed here while the node is away is not.
    if (database && !database->isTakingNodeMessage() && !database->isNodeAnswering())
        return;
    const auto it = subscriptions.constFind(signalPath(node));
    if (it == subscriptions.constEnd())
        return;
    recorder->pushSample(it->channel, PlotClock::nowMs(), toPlotValue(node));
    emit sampleReceived();
}

void PlotBridge::onPoll()
{
    if (!model || !recorder)
        return;
    // One time for the whole pass, so the samples of one poll line up across the channels.
    const double now = PlotClock::nowMs();
    if (!isNodeAnswering()) {
        // No line may join across the outage: every curve breaks where it was noticed.
        if (!std::exchange(outage, true)) {
            // The flag was just set by the exchange, so later polls of the same outage add
            // nothing. QCustomPlot breaks a graph's line at a NaN value.
            for (auto it = subscriptions.cbegin(); it != subscriptions.cend(); ++it)
                take(it->channel, now, std::numeric_limits<double>::quiet_NaN());
        }
        return;
    }
    // An answer overdue is not yet an outage (the interface may hold it unread, as when the
    // program was held), but what the model holds is no sample of now either.
    if (database && database->awaitsReadThrough(QDeadlineTimer::current(Qt::PreciseTimer).deadline()))
        return;
    // Cleared only when readings resume, so that the next outage writes its own gap.
    outage = false;
    bool found = false;
    for (auto it = subscriptions.cbegin(); it != subscriptions.cend(); ++it) {
        const VarTreeNode *node = model->nodeForPath(it.key());
        if (!node)
            continue;
        found = true;
        take(it->channel, now, toPlotValue(node));
    }
    if (found)
        emit sampleReceived();
}

void PlotBridge::take(int channel, double time, double value)
{
    // A held sample keeps the time it was read at, so it lands in its right place on the time axis
    // when setHold passes it on.
    if (hold)
        heldSamples.append({channel, time, value});
    else
        recorder->pushSample(channel, time, value);
}

void PlotBridge::onModelDestroyed()
{
    // A reloaded Reglist was followed on the session's reload signal, which comes before the old
    // model goes; a model that goes otherwise goes with its session.
    pollTimer->stop();
    model = nullptr;
    // This also makes followReloadedModel return at once, so nothing there restarts the timer.
    database = nullptr;
}

void PlotBridge::onDbDestroyed()
{
    database = nullptr;
}

void PlotBridge::setHold(bool on)
{
    hold = on;
    if (on || !recorder)
        return;
    // The queue is emptied as it is taken, so a second release records nothing twice. Samples go
    // out in the order they were read, gaps included.
    const QList<HeldSample> held = std::exchange(heldSamples, {});
    for (const HeldSample &s : held)
        recorder->pushSample(s.channel, s.time, s.value);
}

void PlotBridge::unsubscribeChannel(int channel)
{
    // The scan runs to the end, as entries are keyed by path and the map itself does not keep two
    // from naming one channel. The store's channel is left as it is.
    for (auto it = subscriptions.begin(); it != subscriptions.end();) {
        if (it->channel != channel) {
            ++it;
            continue;
        }
        if (database && model && database->pollList) {
            if (const VarTreeNode *node = model->nodeForPath(it.key()))
                database->pollList->removeNode(node);
        }
        it = subscriptions.erase(it);
    }
}

void PlotBridge::resubscribeAll()
{
    // Works on a copy because subscribe inserts into the map. Old channel numbers are not kept:
    // each signal gets the lowest channel free at its turn, and entries with a null node are
    // dropped.
    const QList<PlotSubscription> taken = subscriptions.values();
    subscriptions.clear();
    for (const PlotSubscription &s : taken) {
        if (!s.node)
            continue;
        // Pinned again by subscribe: the earlier pin comes off so the count stays right.
        if (database && model && database->pollList)
            database->pollList->removeNode(s.node);
        subscribe(s.node);
    }
}

double PlotBridge::toPlotValue(const VarTreeNode *node)
{
    if (!node)
        return 0.0;
    const QString &property = node->entry.PROPERTY();
    // A property that names no size is read as 16 bits.
    const int width = property.contains(QStringLiteral("SIZE32"))   ? 32
                      : property.contains(QStringLiteral("SIZE16")) ? 16
                      : property.contains(QStringLiteral("SIZE8"))  ? 8
                                                                    : 16;
    const QVariant value = node->entry.value;
    const quint32 raw = value.typeId() == QMetaType::UInt ? value.toUInt()
                                                          : quint32(value.toULongLong());
    qint64 signedValue = 0;
    // Sign extension by hand: with SIZE16, raw 0xFFFE has bit 15 set, so the upper bits are filled
    // and the result is -2. 32 bits go apart, since shifting a 32-bit 1 by 32 is undefined.
    if (width < 32) {
        const quint32 mask = (1u << width) - 1u;
        quint32 v = raw & mask;
        if (v & (1u << (width - 1)))
            v |= ~mask;
        signedValue = qint32(v);
    } else {
        signedValue = qint32(raw);
    }
    const QString format = node->entry.FORMAT().trimmed();
    if (format.compare(QStringLiteral("INT"), Qt::CaseInsensitive) == 0)
        return double(signedValue);
    if (format.startsWith(u'Q', Qt::CaseInsensitive)) {
        static const QRegularExpression dotted(QStringLiteral("^Q([+-]?\\d+)\\.(\\d+)$"),
                                               QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression plain(QStringLiteral("^Q(\\d+)$"),
                                              QRegularExpression::CaseInsensitiveOption);
        // Only the fraction bits scale the value: Q1.15 and Q15 both give 15, so a raw 0x4000
        // becomes 16384 / 32768 = 0.5. A format that starts with Q but fits neither pattern leaves
        // -1 and plots as 0.
        int fraction = -1;
        if (const QRegularExpressionMatch m = dotted.match(format); m.hasMatch())
            fraction = m.captured(2).toInt();
        else if (const QRegularExpressionMatch p = plain.match(format); p.hasMatch())
            fraction = p.captured(1).toInt();
        if (fraction < 0)
            return 0.0;
        return double(signedValue) / std::ldexp(1.0, fraction);
    }
    // Other formats plot the raw value unsigned and unmasked: 0xFFFE gives 65534, where INT with
    // SIZE16 gives -2.
    return double(raw);
}

#pragma once

#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>

class LiveRecorder;
class OnlineDatabase;
class RegisterPollList;
class PlotDataStore;
class QTimer;
class RealtimePlot;
class VarTreeModel;
struct VarTreeNode;

// A register plotted by one pane: its channel and its tree node when subscribed.
struct PlotSubscription
{
    int channel = -1;
    const VarTreeNode *node = nullptr;
};

// A polled sample kept back while the pane is paused.
struct HeldSample
{
    int channel = 0;
    double time = 0;
    double value = 0;
};

// Connects one node's register tree to one trend pane: samples the subscribed registers every
// 100 ms and on every change, converts them by width and format and hands them to the pane's
// recorder, and keeps them pinned on the node's poll list while they are plotted. While the node
// does not answer, the poll takes no samples (the model only holds what the node last said): each
// curve gets a break (a not-a-number sample) where the outage was noticed, and sampling resumes
// when the node answers again. Follows a Reglist reload of the node's session onto the new model.
class PlotBridge : public QObject
{
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 100;

    PlotBridge(QObject *model, PlotDataStore *store, LiveRecorder *recorder, RealtimePlot *plot,
               OnlineDatabase *database, quint8 nodeId, QObject *parent = nullptr);
    ~PlotBridge() override;

    void subscribe(const VarTreeNode *node);
    void setHold(bool hold);
    static double toPlotValue(const VarTreeNode *node);
    static QString signalPath(const VarTreeNode *node);
    void unsubscribeChannel(int channel);
    void resubscribeAll();

    bool isHeld() const { return hold; }
    quint8 node() const { return nodeId; }
    const QHash<QString, PlotSubscription> &subscriptionList() const { return subscriptions; }
    int heldCount() const { return int(heldSamples.size()); }
    // Whether the node answers, as far as its session knows (always without a session).
    bool isNodeAnswering() const;

public slots:
    QString displayNameFor(const VarTreeNode *node) const;
    void syncAfterSubscribe(int ch);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                       const QList<int> &roles);
    void onPoll();
    void onModelDestroyed();
    void onDbDestroyed();

signals:
    void sampleReceived();

private:
    void attachModel(VarTreeModel *newModel);
    void followReloadedModel();
    void take(int channel, double time, double value);

    QPointer<VarTreeModel> model;
    PlotDataStore *store = nullptr;
    LiveRecorder *recorder = nullptr;
    QPointer<RealtimePlot> plot;
    QPointer<OnlineDatabase> database;
    // The database's poll list, for the destructor: a bridge can be destroyed among the children
    // of a database that is itself being destroyed and no longer an OnlineDatabase.
    QPointer<RegisterPollList> databasePolls;
    QTimer *pollTimer = nullptr;
    bool hold = false;
    // The node stopped answering and the curves got their break.
    bool outage = false;
    quint8 nodeId = 0;
    QHash<QString, PlotSubscription> subscriptions;
    QList<HeldSample> heldSamples;
};

#pragma once

#include "SignalBrowser.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

class OnlineDatabase;
class PlotBridge;
class PlotPanel;
class QPushButton;
class QSplitter;
class RealtimePlot;
class VarTreeModel;
class VLMQuaysight;

// The body of a trend window: the signal browser beside rows of plot panes, with one plot bridge
// per pane and node. Interface variant: any node of the manager's interface, following its node
// sessions. Node variant: the registers of one node's session.
class ContainerWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int sidebarMinimumWidth = 120;

    ContainerWidget(VLMQuaysight *manager, QWidget *parent = nullptr);
    ContainerWidget(OnlineDatabase *database, int nodeId, QWidget *parent = nullptr);
    ~ContainerWidget() override;

    void addPane();
    bool addSignal(PlotPanel *pane, quint8 nodeId, const QString &path);
    // Plots on the pane the registers the signal list offers because their Reglist marks them for
    // plotting (at most limit of them, in list order); returns how many were added.
    int addMarkedSignals(PlotPanel *pane, int limit);
    void splitBeside(PlotPanel *pane);
    void closePane(PlotPanel *pane);
    void setActivePane(PlotPanel *pane);
    void toggleSidebar();

    const QList<PlotPanel *> &paneList() const { return panes; }
    PlotPanel *currentPane() const { return activePane; }
    SignalBrowser *signalBrowser() const { return browser; }
    QSplitter *outer() const { return outerSplitter; }
    QSplitter *paneRows() const { return paneSplitter; }
    QPushButton *sidebarButton() const { return sidebarToggle; }
    QHash<quint8, PlotBridge *> bridgesOf(PlotPanel *pane) const { return bridges.value(pane); }

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void onModelDestroyed();
    void onNodeSessionReady(uchar nodeId, QString label, OnlineDatabase *db);
    void onNodeSessionRemoved(uchar nodeId);
    void onSignalDoubleClicked(uchar nodeId, QString path);

signals:
    void dataUpdated();

private:
    void buildUi();
    void finishBrowser(bool paneSideCollapsible);
    QSplitter *newRow();
    PlotPanel *createPane(QSplitter *row);
    PlotBridge *createBridge(PlotPanel *pane, quint8 nodeId, OnlineDatabase *database);
    OnlineDatabase *databaseFor(quint8 nodeId) const;
    void updateCloseButtons();
    void releaseAll();
    void followReloadedModel();
    bool dropSignals(PlotPanel *pane, const class QMimeData *mime);

    PlotPanel *activePane = nullptr;
    VLMQuaysight *manager = nullptr;
    QHash<quint8, QPointer<OnlineDatabase>> databases;
    quint8 nodeId = 0;
    QPointer<OnlineDatabase> database;
    QPointer<VarTreeModel> model;
    QPointer<SignalBrowser> browser;
    QSplitter *outerSplitter = nullptr;
    QSplitter *paneSplitter = nullptr;
    QPushButton *sidebarToggle = nullptr;
    bool sidebarVisible = true;
    int sidebarWidth = 180;
    QList<PlotPanel *> panes;
    QMap<PlotPanel *, QHash<quint8, PlotBridge *>> bridges;
    QMap<RealtimePlot *, PlotPanel *> plotToPane;
    bool released = false;
};

#pragma once

#include "VLMNodeBase.h"
#include "VLMQuaysight.h"

#include <QPointer>

class QAction;
class QScrollArea;
class QToolBar;
class QVBoxLayout;
class RealTimePlotPanel;

// What the pages of the node kinds with a device view share: the kind's status view on top, a
// tool bar, and a body that holds the real-time plot and the node's register tree, all in a
// scroll area. The content goes into the node's tab; the register tree starts hidden.
class DeviceViewPage : public VLMNodeBase
{
    Q_OBJECT

public:
    static constexpr int plotMinimumHeight = 300;

    DeviceViewPage(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
                   VLMQuaysight *manager, QWidget *parent = nullptr);
    ~DeviceViewPage() override;

    void buildPage() override;
    QWidget *mainWidget() override;

    void setPlotShown(bool shown);
    void addPlot();
    void setReglistShown(bool shown);

    QPointer<QWidget> content;
    // Around everything the page builds; contentLayout lays out the scrolled widget.
    QScrollArea *scrollArea = nullptr;
    QWidget *scrolled = nullptr;
    QVBoxLayout *contentLayout = nullptr;
    QPointer<QWidget> statusView;
    QWidget *body = nullptr;
    QPointer<RealTimePlotPanel> plotPanel;
    QVBoxLayout *bodyLayout = nullptr;
    QToolBar *toolBar = nullptr;
    QAction *showPlotAction = nullptr;
    QAction *addPlotAction = nullptr;
    QAction *showReglistAction = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The kind's status view over the page's session, a child of the content.
    virtual QWidget *createStatusView(QWidget *parent) = 0;
    // Entries of the kind after "Show Reglist".
    virtual void addToolBarEntries(QToolBar *bar);
    // A new status view replaced the one the entries act on.
    virtual void statusViewRebuilt();
};

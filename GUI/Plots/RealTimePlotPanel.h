#pragma once

#include <QWidget>

class ContainerWidget;
class OnlineDatabase;
class QTextEdit;
class QTimer;
class VLMQuaysight;

// A real-time trend as the node sessions show it: the trend container over a small status line
// that tells when data last arrived. For all nodes of an interface, or for one node.
class RealTimePlotPanel : public QWidget
{
    Q_OBJECT

public:
    RealTimePlotPanel(VLMQuaysight *manager, QWidget *parent = nullptr);
    RealTimePlotPanel(OnlineDatabase *database, int nodeId, QWidget *parent = nullptr);

    // At most this many registers start a page's plot.
    static constexpr int maxMarkedSignals = 8;

    void addPane();
    // Plots on the first pane the registers the Reglist marks for plotting, so that the plot shows
    // their curves from the start.
    void plotMarkedSignals();
    ContainerWidget *containerWidget() const { return container; }
    QTextEdit *statusText() const { return status; }

public slots:
    void onDataUpdated();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void finishUi();
    void showLastUpdate();

    ContainerWidget *container = nullptr;
    QTextEdit *status = nullptr;
    // Reports come with every sample: the line is rewritten at most once per plot refresh, with
    // the time of the latest report.
    QTimer *statusTimer = nullptr;
    qint64 lastUpdateMs = 0;
    bool updatePending = false;
};

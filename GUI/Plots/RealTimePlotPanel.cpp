/*
 * Puts a trend container above a status line with the time of the last data. Each report stores
 * its time and sets updatePending; a single-shot timer aimed at the plots' next refresh then
 * writes the line. In a hidden panel the flag stays set until showEvent() writes it.
 */
#include "RealTimePlotPanel.h"

#include "ContainerWidget.h"
#include "RealtimePlot.h"

#include <QDateTime>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

RealTimePlotPanel::RealTimePlotPanel(VLMQuaysight *manager, QWidget *parent)
    : QWidget(parent)
{
    container = new ContainerWidget(manager, this);
    finishUi();
}

RealTimePlotPanel::RealTimePlotPanel(OnlineDatabase *database, int nodeId, QWidget *parent)
    : QWidget(parent)
{
    container = new ContainerWidget(database, nodeId, this);
    finishUi();
}

// The constructors must create the container first, as it is laid out and connected here.
void RealTimePlotPanel::finishUi()
{
    setObjectName(QStringLiteral("RealTimePlotPanel"));
    setProperty("helpAnchor", QStringLiteral("trend"));
    status = new QTextEdit(this);
    status->setReadOnly(true);
    status->setMaximumHeight(50);
    status->setPlainText(tr("Waiting for data..."));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(container);
    layout->addWidget(status);
    statusTimer = new QTimer(this);
    statusTimer->setSingleShot(true);
    statusTimer->setTimerType(Qt::PreciseTimer);
    // The status line changes on the panes' refresh tick, so it repaints in their flush.
    connect(statusTimer, &QTimer::timeout, this, [this] {
        // Nobody sees the line in a hidden tab or a minimised window: it is written when they do.
        if (!isVisible())
            return;
        // A minimised window still counts as visible in Qt, so the timer looks again one refresh
        // later and the update stays pending.
        if (window()->isMinimized()) {
            statusTimer->start(RealtimePlot::msToNextRefresh());
            return;
        }
        if (std::exchange(updatePending, false))
            showLastUpdate();
    });
    connect(container, &ContainerWidget::dataUpdated, this, &RealTimePlotPanel::onDataUpdated);
    setMinimumSize(200, 150);
}

void RealTimePlotPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (std::exchange(updatePending, false))
        showLastUpdate();
}

void RealTimePlotPanel::addPane()
{
    container->addPane();
}

void RealTimePlotPanel::plotMarkedSignals()
{
    if (!container->paneList().isEmpty())
        container->addMarkedSignals(container->paneList().first(), maxMarkedSignals);
}

void RealTimePlotPanel::onDataUpdated()
{
    lastUpdateMs = QDateTime::currentMSecsSinceEpoch();
    updatePending = true;
    // A running timer serves all reports until it fires: three within one interval give one write,
    // with the third one's time.
    if (!statusTimer->isActive())
        statusTimer->start(RealtimePlot::msToNextRefresh());
}

void RealTimePlotPanel::showLastUpdate()
{
    status->setPlainText(tr("Last update: %1")
                             .arg(QDateTime::fromMSecsSinceEpoch(lastUpdateMs)
                                      .toString(QStringLiteral("hh:mm:ss.zzz"))));
}

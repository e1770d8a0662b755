#include "DeviceViewPage.h"

#include "DetachedTabWindow.h"
#include "OnlineDatabase.h"
#include "RealTimePlotPanel.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

DeviceViewPage::DeviceViewPage(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo,
                               int nodeKind, VLMQuaysight *manager, QWidget *parent)
    : VLMNodeBase(interfaceId, nodeId, hwInfo, nodeKind, manager, parent)
{
    // Without a parent: the tab host takes it over.
    content = new QWidget;
    auto *pageLayout = new QVBoxLayout(content);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
}

DeviceViewPage::~DeviceViewPage()
{
    // The session belongs to the node's session manager, not to the content.
    OnlineDatabase *session = this->session();
    if (session && content && session->parentWidget() == body) {
        session->hide();
        session->setParent(nullptr);
    }
    // Never placed in a tab: nobody else deletes it.
    if (content && !content->parent())
        delete content;
}

QWidget *DeviceViewPage::mainWidget()
{
    return content;
}

void DeviceViewPage::addToolBarEntries(QToolBar *) {}

void DeviceViewPage::statusViewRebuilt() {}

void DeviceViewPage::buildPage()
{
    splitIdentity();
    if (!content)
        return;
    if (statusView) {
        // A reloaded Reglist: the view binds the new model in the old one's place.
        QWidget *old = statusView;
        statusView = createStatusView(scrolled);
        delete contentLayout->replaceWidget(old, statusView);
        delete old;
        statusViewRebuilt();
        return;
    }
    // A page wider or taller than the window (a motor controller's three cards at 1280 x 720)
    // scrolls rather than being cut.
    scrollArea = new QScrollArea(content);
    scrollArea->setObjectName(QStringLiteral("deviceViewScrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    // No Tab stop of its own (it could show none without a frame): Tab into a card scrolls it
    // into view, the wheel scrolls the page.
    scrollArea->setFocusPolicy(Qt::NoFocus);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrolled = new QWidget;
    contentLayout = new QVBoxLayout(scrolled);
    contentLayout->setContentsMargins(8, 8, 8, 8);
    contentLayout->setSpacing(8);

    statusView = createStatusView(scrolled);
    contentLayout->addWidget(statusView, 0, Qt::AlignTop);

    toolBar = new QToolBar(scrolled);
    toolBar->setMovable(false);
    toolBar->setIconSize(QSize(16, 16));
    showPlotAction =
        toolBar->addAction(QIcon(QStringLiteral(":/resources/icons/trend.png")), tr("Show plot"));
    showPlotAction->setCheckable(true);
    addPlotAction =
        toolBar->addAction(QIcon(QStringLiteral(":/resources/icons/plus.png")), tr("Add plot"));
    toolBar->addSeparator();
    showReglistAction = toolBar->addAction(QIcon(QStringLiteral(":/resources/icons/database.png")),
                                           tr("Show Reglist"));
    showReglistAction->setCheckable(true);
    connect(showPlotAction, &QAction::toggled, this, &DeviceViewPage::setPlotShown);
    connect(addPlotAction, &QAction::triggered, this, &DeviceViewPage::addPlot);
    connect(showReglistAction, &QAction::toggled, this, &DeviceViewPage::setReglistShown);
    addToolBarEntries(toolBar);
    // A tool bar's buttons take no keyboard focus of their own: Tab could not reach them.
    for (QToolButton *button : toolBar->findChildren<QToolButton *>()) {
        if (button->defaultAction())
            button->setFocusPolicy(Qt::TabFocus);
    }
    contentLayout->addWidget(toolBar, 0, Qt::AlignTop);

    body = new QWidget(scrolled);
    bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(6);
    if (OnlineDatabase *session = this->session()) {
        session->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        bodyLayout->addWidget(session, 1);
        session->hide();
    }
    contentLayout->addWidget(body, 1);
    scrollArea->setWidget(scrolled);
    content->layout()->addWidget(scrollArea);
}

void DeviceViewPage::setPlotShown(bool shown)
{
    if (!showPlotAction)
        return;
    if (shown) {
        if (!plotPanel && !session()) {
            // The node's session is gone: there is nothing to plot.
            const QSignalBlocker blocker(showPlotAction);
            showPlotAction->setChecked(false);
            return;
        }
        if (!plotPanel) {
            plotPanel = new RealTimePlotPanel(session(), nodeId(), body);
            plotPanel->setMinimumHeight(plotMinimumHeight);
            // Its panes keep their own minimum as they come and go: see eventFilter.
            plotPanel->installEventFilter(this);
            bodyLayout->insertWidget(0, plotPanel, 1);
            // It opens with the curves of the registers the Reglist marks for plotting.
            plotPanel->plotMarkedSignals();
        }
        plotPanel->show();
        showPlotAction->setText(tr("Hide plot"));
    } else {
        if (plotPanel)
            plotPanel->hide();
        showPlotAction->setText(tr("Show plot"));
    }
}

bool DeviceViewPage::eventFilter(QObject *watched, QEvent *event)
{
    // The plot's minimum grows with its panes, so each keeps room for its axis labels and the
    // register tree beside it gives way instead. The event type is looked at first: other events
    // reach the filter while the panel is being destroyed, when it is no panel any more.
    if (event->type() == QEvent::LayoutRequest && plotPanel && watched == plotPanel.data()) {
        const int needed =
            std::max(plotMinimumHeight, plotPanel->layout()
                                            ? plotPanel->layout()->totalMinimumSize().height()
                                            : plotPanel->minimumSizeHint().height());
        if (plotPanel->minimumHeight() != needed)
            plotPanel->setMinimumHeight(needed);
    }
    return VLMNodeBase::eventFilter(watched, event);
}

void DeviceViewPage::addPlot()
{
    if (!showPlotAction)
        return;
    if (!plotPanel) {
        showPlotAction->setChecked(true);
        return;
    }
    plotPanel->show();
    showPlotAction->setChecked(true);
    plotPanel->addPane();
}

void DeviceViewPage::setReglistShown(bool shown)
{
    if (!showReglistAction)
        return;
    OnlineDatabase *session = this->session();
    if (shown) {
        if (session) {
            session->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            // The node's Configuration Menu tab may have taken it: it comes back here. A window
            // it was detached into would stay behind empty; closing it would re-attach the tree.
            if (session->parentWidget() != body) {
                auto *detached = qobject_cast<DetachedTabWindow *>(session->window());
                const bool fromWindow = detached && detached->content() == session;
                bodyLayout->addWidget(session, 1);
                if (fromWindow) {
                    detached->hide();
                    detached->deleteLater();
                }
            }
            session->show();
        }
        showReglistAction->setText(tr("Hide Reglist"));
    } else {
        // Only from this page: hidden in the Configuration Menu tab it would leave that tab empty.
        if (session && session->parentWidget() == body)
            session->hide();
        showReglistAction->setText(tr("Show Reglist"));
    }
}

#include "TrendOpeners.h"

#include "AppHooks.h"
#include "MainWindow.h"
#include "OnlineDatabase.h"
#include "PlotPanel.h"
#include "Quaysight.h"
#include "RealTimePlotPanel.h"
#include "VLMQuaysight.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace TrendOpeners {

namespace {

void openTrend(VLMQuaysight *manager, OnlineDatabase *session, quint8 nodeId, QWidget *parent)
{
    if (!manager)
        return;
    Quaysight *root = manager->rootObject();
    if (session) {
        auto *panel = new RealTimePlotPanel(session, nodeId, parent);
        if (root)
            root->openTrendTab(panel, manager->interfaceId(), manager->interfaceName(), nodeId);
        return;
    }
    auto *panel = new RealTimePlotPanel(manager, nullptr);
    if (root)
        root->openInterfaceTrendTab(panel, manager->interfaceId(), manager->interfaceName());
    else
        delete panel;
}

void openPlotData(Quaysight *root)
{
    if (!root)
        return;
    const QString path = QFileDialog::getOpenFileName(
        root->mainWindow(), QObject::tr("Open Plot Data"), PlotPanel::trendFolder(),
        QObject::tr("CSV Files (*.csv)"));
    if (!path.isEmpty())
        openPlotFile(root, path);
}

} // namespace

bool openPlotFile(Quaysight *root, const QString &path)
{
    auto *pane = new PlotPanel;
    QString error;
    if (!pane->loadFile(path, &error)) {
        delete pane;
        QMessageBox::warning(root ? root->mainWindow() : nullptr, QObject::tr("Open Plot Data"),
                             QObject::tr("Could not load %1:\n%2")
                                 .arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    pane->setProperty("tabFilePath", path);
    if (root)
        root->addTab(pane, QIcon(QStringLiteral(":/resources/icons/trend.png")),
                     QFileInfo(path).baseName(), QString(), 0);
    return true;
}

} // namespace TrendOpeners

void TrendOpeners::install()
{
    AppHooks &hooks = AppHooks::installed();
    hooks.trend = &openTrend;
    hooks.plotData = &openPlotData;
}


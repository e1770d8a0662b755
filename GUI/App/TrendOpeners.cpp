/*
 * Makes trend tabs from two sources: live panels for a node's session or a whole interface, and
 * panels filled from a saved CSV file. Files can be loaded in a blocking way or in the background;
 * both share the same failure message and the same step that adds the tab, which comes only after
 * the file has loaded.
 */
#include "TrendOpeners.h"

#include "AppHooks.h"
#include "MainWindow.h"
#include "OnlineDatabase.h"
#include "PlotPanel.h"
#include "Quaysight.h"
#include "RealTimePlotPanel.h"
#include "TrendFileLoader.h"
#include "VLMQuaysight.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace TrendOpeners {

namespace {

// The session decides the kind of trend: with one, the trend of that node; with null, the trend of
// the whole interface, where nodeId and parent are not used.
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
    // Created without a parent, so it has to be deleted here when there is no root to take it
    // over.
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
        openPlotFileInBackground(root, path);
}

} // namespace

namespace {

void showLoadFailure(Quaysight *root, const QString &path, const QString &error)
{
    QMessageBox::warning(root ? root->mainWindow() : nullptr, QObject::tr("Open Plot Data"),
                         QObject::tr("Could not load %1:\n%2")
                             .arg(QDir::toNativeSeparators(path), error));
}

// The path is set before the panel is handed over, so that addTab can already read it.
void addPlotTab(Quaysight *root, PlotPanel *pane, const QString &path)
{
    pane->setProperty("tabFilePath", path);
    if (root)
        root->addTab(pane, QIcon(QStringLiteral(":/resources/icons/trend.png")),
                     QFileInfo(path).baseName(), QString(), 0);
}

} // namespace

// Blocks until the file is read. The pane does the reading itself, so it exists before the outcome
// is known and is deleted again on failure.
bool openPlotFile(Quaysight *root, const QString &path)
{
    auto *pane = new PlotPanel;
    QString error;
    if (!pane->loadFile(path, &error)) {
        delete pane;
        showLoadFailure(root, path, error);
        return false;
    }
    addPlotTab(root, pane, path);
    return true;
}

BackgroundLoad *openPlotFileInBackground(Quaysight *root, const QString &path)
{
    if (!root)
        return nullptr;
    // Both callbacks check this pointer: if the root has gone in the meantime, the contents or the
    // error are dropped.
    const QPointer<Quaysight> guarded(root);
    return TrendFileLoader::start(
        path, QObject::tr("Open Plot Data"), root->mainWindow(),
        [guarded, path](PlotDataStore::FileContents &contents) {
            if (!guarded)
                return;
            // Created only now, so a failed load leaves no panel to clean up.
            auto *pane = new PlotPanel;
            pane->showFile(contents, 0);
            addPlotTab(guarded, pane, path);
        },
        [guarded, path](const QString &error) {
            if (guarded)
                showLoadFailure(guarded, path, error);
        });
}

} // namespace TrendOpeners

void TrendOpeners::install()
{
    AppHooks &hooks = AppHooks::installed();
    hooks.trend = &openTrend;
    hooks.plotData = &openPlotData;
}


// The context menu of a trend pane.
#include "PlotPanel.h"

#include "PlotBackground.h"
#include "PlotDataStore.h"
#include "RealtimePlot.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace {

// Draws a round dot in the curve's colour for its submenu. The one-pixel margin keeps the smoothed
// edge from being cut off, and an invalid colour falls back to a pale blue.
QIcon channelIcon(const QColor &color)
{
    QPixmap pix(14, 14);
    pix.fill(Qt::transparent);
    QPainter painter(&pix);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color.isValid() ? color : QColor(158, 219, 227));
    painter.drawEllipse(QRect(1, 1, 12, 12));
    return QIcon(pix);
}

} // namespace

// The menu can live on the stack because exec() returns only after it has closed and the chosen
// action has run.
void PlotPanel::onContextMenuRequested(QPoint globalPos)
{
    QMenu menu(this);
    populateContextMenu(&menu);
    menu.exec(globalPos);
}

void PlotPanel::populateContextMenu(QMenu *menu)
{
    const auto addInspectorToggle = [this, menu] {
        // Read when the menu is built, so the action does what its text says even if the inspector
        // has changed since.
        const bool shown = realtimePlot->isInspectorVisible();
        menu->addAction(shown ? tr("Hide inspector") : tr("Show inspector"), this,
                        [this, shown] { realtimePlot->setInspectorVisible(!shown); });
    };
    if (dataStore->fileMode) {
        if (!dataStore->fileName.isEmpty())
            menu->addAction(QIcon(), dataStore->fileName)->setEnabled(false);
        addInspectorToggle();
        menu->addSeparator();
        menu->addAction(tr("Re-export to CSV…"), this, &PlotPanel::onSaveCsv);
        menu->addAction(tr("Close file / back to live"), this, &PlotPanel::onClear);
    } else {
        menu->addAction(realtimePlot->isPaused() ? tr("Resume") : tr("Pause"), this,
                        &PlotPanel::onPauseToggle);
        addInspectorToggle();
        menu->addSeparator();
        // The same condition as for the Export button: a live plot has to be paused first.
        menu->addAction(tr("Export to CSV…"), this, &PlotPanel::onSaveCsv)
            ->setEnabled(realtimePlot->isPaused());
    }
    menu->addSeparator();
    menu->addAction(plotLightBackground() ? tr("Black background") : tr("White background"), this,
                    [] { setPlotLightBackground(!plotLightBackground()); });
    menu->addSeparator();
    menu->addAction(tr("Fit to data"), realtimePlot, &RealtimePlot::fitToData);
    menu->addAction(tr("Reset zoom"), realtimePlot, &RealtimePlot::resetZoom);
    menu->addSeparator();
    menu->addAction(tr("Split pane"), this, &PlotPanel::splitVRequested);
    menu->addAction(tr("Split horizontally"), this, &PlotPanel::splitHRequested);

    if (dataStore->channelCount() == 0)
        return;
    menu->addSeparator();
    bool anyInUse = false;
    for (int i = dataStore->channelCount() - 1; i >= 0; --i) {
        if (!dataStore->isChannelInUse(i))
            continue;
        // Set before the curve is looked up: a channel in use that has no graph yet gets no
        // submenu, but can still be removed with all the others.
        anyInUse = true;
        QCPGraph *curve = realtimePlot->curve(i);
        if (!curve)
            continue;
        QMenu *sub = menu->addMenu(channelIcon(dataStore->channel(i).color), curve->name());
        sub->addAction(tr("Change color…"), this, [this, i] { changeCurveColor(i); });
        sub->addAction(tr("Remove"), this, [this, i] {
            // Events go on while the menu is open, so the channel may have been released before
            // Remove is chosen.
            if (dataStore->isChannelInUse(i))
                removeChannel(i);
        });
    }
    if (anyInUse)
        menu->addAction(tr("Remove all curves"), this, &PlotPanel::removeAllCurves);
}

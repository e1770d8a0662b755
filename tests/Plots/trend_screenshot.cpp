// Shows an interface trend window for a screenshot under Xvfb: two panes fed by two nodes'
// sessions, one with its legend, inspector and a zoomed live window, the other following live.
// Argument "light" or "dark"; the window stays up for the given seconds (default 8).
#include "ContainerWidget.h"
#include "OverlayCanvas.h"
#include "PlotBackground.h"
#include "PlotPanel.h"
#include "RealTimePlotPanel.h"
#include "RealtimePlot.h"
#include "TrendRig.h"

#include <QApplication>
#include <QTimer>

#include <cmath>

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("VLM Quaysight"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    const QStringList args = app.arguments();
    setPlotLightBackground(args.value(1) == QStringLiteral("light"));
    const int seconds = args.value(2, QStringLiteral("8")).toInt();

    TrendRigKit::TrendRig rig;
    rig.open(3);
    rig.open(5);
    RealTimePlotPanel panel(rig.manager.get());
    panel.setWindowTitle(QStringLiteral("Real Time Trend - UDP"));
    panel.resize(1280, 760);
    panel.show();
    ContainerWidget *container = panel.containerWidget();
    container->addPane();
    PlotPanel *top = container->paneList().at(0);
    PlotPanel *bottom = container->paneList().at(1);
    container->addSignal(top, 5, QStringLiteral("Motor.Speed"));
    container->addSignal(top, 3, QStringLiteral("Motor.Speed"));
    container->addSignal(top, 5, QStringLiteral("Supply.Voltage"));
    container->addSignal(bottom, 3, QStringLiteral("Motor.Current"));

    int tick = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        ++tick;
        rig.setValue(5, 0x10, quint32(qint16(800 * std::sin(tick / 15.0))) & 0xFFFF);
        rig.setValue(3, 0x10, quint32(qint16(500 * std::cos(tick / 9.0) + 200)) & 0xFFFF);
        rig.setValue(5, 0x12, quint32(256 * (300 + 100 * std::sin(tick / 25.0))) & 0xFFFF);
        rig.setValue(3, 0x11, quint32(40 + (tick / 20) % 5 * 10));
    });
    feed.start(50);

    // After a few seconds of data: the top pane zoomed to a window that runs past now, with the
    // inspector on; the bottom one follows live.
    QTimer::singleShot(std::max(seconds - 3, 1) * 1000, [&] {
        RealtimePlot *plot = top->plot();
        plot->onZoomed(QRectF(-6, -1, 8, 2));
        plot->setInspectorVisible(true);
        plot->canvas()->inspectorShown = true; // as if the mouse were over it, at now
        plot->updateInspectorValues();
    });
    QTimer::singleShot(seconds * 1000 + 4000, &app, &QCoreApplication::quit);
    return app.exec();
}

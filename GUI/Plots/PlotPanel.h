#pragma once

#include "PlotDataStore.h"

#include <QPointer>
#include <QWidget>

class LiveRecorder;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class RealtimePlot;

// One trend pane: a tool row over a real-time plot, with the pane's data store and recorder. Live,
// it plots what its container's bridges feed it; it pauses, clears and exports to a trend CSV file,
// and shows a loaded file until the user returns to live plotting.
class PlotPanel : public QWidget
{
    Q_OBJECT

public:
    explicit PlotPanel(QWidget *parent = nullptr);
    ~PlotPanel() override;

    PlotDataStore *store() const { return dataStore; }
    LiveRecorder *liveRecorder() const { return recorder; }
    RealtimePlot *plot() const { return realtimePlot; }

    void removeChannel(int ch);
    void removeChannelsOfNode(quint8 nodeId);
    // Loads a trend CSV file: the pane changes only when the file was read; else error says why.
    bool loadFile(const QString &path, QString *error = nullptr);
    // Shows a trend file read apart (PlotDataStore::readCsv).
    void showFile(PlotDataStore::FileContents &contents);
    // Writes the store to the file; a failure is shown to the user.
    bool exportTo(const QString &path);
    void populateContextMenu(QMenu *menu);
    // The folder the file dialogs start in.
    static QString trendFolder();

    QPushButton *pauseButton = nullptr;
    QPushButton *exportButton = nullptr;
    QPushButton *loadButton = nullptr;
    QPushButton *clearButton = nullptr;
    QLabel *fileLabel = nullptr;
    QDoubleSpinBox *yMinBox = nullptr;
    QDoubleSpinBox *yMaxBox = nullptr;
    QPushButton *autoYButton = nullptr;
    QToolButton *backgroundButton = nullptr;

public slots:
    void onSaveCsv();
    void onLoadCsv();
    void onClear();
    void onPauseToggle();
    void onContextMenuRequested(QPoint globalPos);
    void onPauseStateChanged(bool nowPaused);
    void changeCurveColor(int ch);

signals:
    void closeRequested();
    void curveRemoved(int channel);
    void pauseToggled(bool nowPaused);
    void resubscribeRequested(PlotPanel *self);
    void splitHRequested();
    void splitVRequested();

private:
    void buildUi();
    void updateBackgroundButton();
    void updateAutoYButton();
    void updateModeUi();
    void removeAllCurves();

    PlotDataStore *dataStore = nullptr;
    LiveRecorder *recorder = nullptr;
    RealtimePlot *realtimePlot = nullptr;
    int themeListenerIndex = -1;
};

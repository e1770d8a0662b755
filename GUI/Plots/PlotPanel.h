#pragma once

#include "PlotDataStore.h"

#include <QPointer>
#include <QWidget>

class LiveRecorder;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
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
    // Shows a trend file read apart (PlotDataStore::readCsv). A large one is handed to the store a
    // piece at a time, so that the window is never held for the whole; the pieces follow at the
    // plot's pace, and all of them before anything reads the whole store (export). The first
    // firstPiece samples are put in place at once; with none, the pane shows the file's channels
    // on this turn and its curves on a later one, so that a new tab's layout, the legend and the
    // curves are not all drawn in one go.
    void showFile(PlotDataStore::FileContents &contents, qint64 firstPiece = samplesPerPiece);
    // Whether samples of a shown file are still to come.
    bool isTakingFile() const { return !pendingFile.channels.isEmpty(); }
    // Samples handed over a piece at a time: about what the plot reduces within a few tens of
    // milliseconds.
    static constexpr qint64 samplesPerPiece = 500'000;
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
    QLabel *fileIcon = nullptr;
    QDoubleSpinBox *yMinBox = nullptr;
    QDoubleSpinBox *yMaxBox = nullptr;
    QPushButton *autoYButton = nullptr;
    QToolButton *backgroundButton = nullptr;
    // Whether the tool row shows its buttons as icons (their names in the tool tips) because the
    // pane is too narrow for their texts.
    bool isToolRowCompact() const { return compact; }

public slots:
    void onSaveCsv();
    void onLoadCsv();
    void onClear();
    void onPauseToggle();
    void onContextMenuRequested(QPoint globalPos);
    void onPauseStateChanged(bool nowPaused);
    void changeCurveColor(int ch);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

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
    // Texts, icons and tool tips of the row's buttons for the mode, the pause and compactness.
    void applyButtonTexts();
    // Compact exactly when the texts would not fit; remeasure after their texts changed.
    void fitToolRow(bool remeasure = true);
    void takeFilePiece();
    void finishTakingFile();
    void dropPendingFile();

    PlotDataStore *dataStore = nullptr;
    LiveRecorder *recorder = nullptr;
    RealtimePlot *realtimePlot = nullptr;
    QWidget *toolRow = nullptr;
    QLabel *yLabel = nullptr;
    QLabel *arrowLabel = nullptr;
    bool compact = false;
    int fullRowWidth = -1; // what the row needs with its texts
    int themeListenerIndex = -1;
    PlotDataStore::FileContents pendingFile;
    QTimer *filePieces = nullptr;
};
